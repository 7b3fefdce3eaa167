// Who goes next on one link, on the manual clock: exact times and order. Then the situations in
// which one link's timing used to depend on another's, each link on a timeline of its own (its
// worker's), its device answering on the scripted transport.
#include "LinkScheduler.h"
#include "support_scripted.h"

#include <QTest>

#include <map>
#include <optional>

namespace {

using TNext = TLinkScheduler::TNext;

// Runs what the scheduler gives until the clock reaches end; each request takes its duration.
// Gives "poll 1 @0", "job 7 @20", ... in the order they started.
QStringList Run(TLinkScheduler& s, uint64_t end, const std::map<uint64_t, uint32_t>& durationMs, uint64_t start = 0)
{
    QStringList order;
    uint64_t now = start;
    while (now < end) {
        const TNext next = s.Next(now);
        if (next.Kind == TNext::None) {
            now = next.AtMs ? std::min<uint64_t>(next.AtMs, end) : end;
            continue;
        }
        s.Started(next, now);
        order << QStringLiteral("%1 %2 @%3")
                     .arg(next.Kind == TNext::Job ? QStringLiteral("job") : QStringLiteral("poll"))
                     .arg(next.Id)
                     .arg(now);
        const auto it = durationMs.find(next.Id);
        now += it == durationMs.end() ? 0 : it->second;
        s.Finished(now);
    }
    return order;
}

// One link with its own manual clock (its worker's time), its scheduler, and a device on the
// scripted transport that answers each read after AnswerMs.
struct TTimeline {
    explicit TTimeline(uint32_t answerMs) : AnswerMs(answerMs)
    {
        Client.Transports = ScriptedTransports(Script);
        Settings.Medium = mdRtu;
        Settings.BaudRate = 115200;
        Settings.TransmitDelay = 0;
        Settings.ResponseTimeout = 1000;
        Client.OnDataOut = [this](const std::string&) { SentAt = NowMs(); };
        Client.OnDataIn = [this](const std::string&) { AnsweredAt = NowMs(); };
    }
    ~TTimeline()
    {
        THvsScopedClock scope(Clock.Hooks());
        CloseLink(Client);
    }

    struct TPoll {
        uint64_t StartMs;
        uint64_t ResponseMs;
    };

    // The console's run claims the link at ClaimAt and releases it at ReleaseAt.
    std::optional<uint64_t> ClaimAt;
    uint64_t ReleaseAt = 0;
    std::optional<uint64_t> LetGoAt;   // when the worker had closed the link for the claim

    void RunUntil(uint64_t end)
    {
        THvsScopedClock scope(Clock.Hooks());
        while (Clock.Now < end) {
            if (ClaimAt && !LetGoAt && Clock.Now >= *ClaimAt) {
                // The job in flight has finished (steps are whole): close, wait for the release.
                LetGoAt = Clock.Now;
                CloseLink(Client);
                Clock.Now = std::max(Clock.Now, ReleaseAt);
                continue;
            }
            const TNext next = Scheduler.Next(Clock.Now);
            if (next.Kind == TNext::None) {
                // Asleep until the next poll falls due, the claim comes, or the end.
                uint64_t to = std::min<uint64_t>(next.AtMs ? next.AtMs : end, end);
                if (ClaimAt && !LetGoAt)
                    to = std::min(to, *ClaimAt);
                Clock.Now = to;
                continue;
            }
            Scheduler.Started(next, Clock.Now);
            const uint64_t startedAt = Clock.Now;
            if (!Client.Connected)
                QVERIFY(OpenLink(Client, Settings));
            Script->Replies.push_back(TScriptedReply::After(AnswerMs, ReadAnswerRtu(1, 10)));
            std::vector<uint16_t> values(10);
            SentAt = AnsweredAt = 0;
            THvsModbus_Options options;
            InitOptions(options);
            options.Retries = 1;
            QVERIFY(ReadHoldingRegisters(Client, 1, 0, &options, values));
            Polls[next.Id].push_back(TPoll{startedAt, AnsweredAt - SentAt});
            Scheduler.Finished(Clock.Now);
        }
    }

    std::vector<uint64_t> Starts(uint64_t id) const
    {
        std::vector<uint64_t> out;
        if (Polls.count(id))
            for (const TPoll& p : Polls.at(id))
                out.push_back(p.StartMs);
        return out;
    }
    std::vector<uint64_t> Responses(uint64_t id) const
    {
        std::vector<uint64_t> out;
        if (Polls.count(id))
            for (const TPoll& p : Polls.at(id))
                out.push_back(p.ResponseMs);
        return out;
    }

    THvsManualClock Clock;
    std::shared_ptr<TScript> Script = std::make_shared<TScript>(Clock);
    THvsModbus Client;
    THvsModbus_Settings Settings;
    TLinkScheduler Scheduler;
    uint32_t AnswerMs;
    uint64_t SentAt = 0;
    uint64_t AnsweredAt = 0;
    std::map<uint64_t, std::vector<TPoll>> Polls;
};

std::vector<uint64_t> Every(uint64_t first, uint64_t step, uint64_t end)
{
    std::vector<uint64_t> out;
    for (uint64_t t = first; t < end; t += step)
        out.push_back(t);
    return out;
}

}   // namespace

Q_DECLARE_METATYPE(std::vector<uint64_t>)

class TstScheduler : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void latePollKeepsItsPhase();
    void pausedPollerIsDueAtOnceWhenResumed();
    void removedPollerKeepsTheTurn();
    void lateness();
    void situations_data();
    void situations();
};

void TstScheduler::order_data()
{
    // Pollers 1 and 2 (and 3) with their periods; jobs pushed at the start; each request's time.
    QTest::addColumn<QList<uint32_t>>("periods");
    QTest::addColumn<QList<uint64_t>>("jobs");
    QTest::addColumn<uint32_t>("gapMs");
    QTest::addColumn<uint32_t>("requestMs");
    QTest::addColumn<uint64_t>("endMs");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one poller at its period") << QList<uint32_t>{50} << QList<uint64_t>{} << 0u << 10u << uint64_t(160)
                                              << QStringList{"poll 1 @0", "poll 1 @50", "poll 1 @100", "poll 1 @150"};
    QTest::newRow("two due pollers in turn")
        << QList<uint32_t>{100, 100} << QList<uint64_t>{} << 0u << 10u << uint64_t(150)
        << QStringList{"poll 1 @0", "poll 2 @10", "poll 1 @100", "poll 2 @110"};
    QTest::newRow("writes first, in the order they came")
        << QList<uint32_t>{100} << QList<uint64_t>{7, 8} << 0u << 10u << uint64_t(110)
        << QStringList{"job 7 @0", "job 8 @10", "poll 1 @20", "poll 1 @100"};
    QTest::newRow("the minimum gap between requests")
        << QList<uint32_t>{20, 20} << QList<uint64_t>{} << 15u << 10u << uint64_t(100)
        << QStringList{"poll 1 @0", "poll 2 @25", "poll 1 @50", "poll 2 @75"};
    QTest::newRow("a busy line serves every poller in turn")
        << QList<uint32_t>{10, 10, 10} << QList<uint64_t>{} << 0u << 20u << uint64_t(120)
        << QStringList{"poll 1 @0", "poll 2 @20", "poll 3 @40", "poll 1 @60", "poll 2 @80", "poll 3 @100"};
}

void TstScheduler::order()
{
    QFETCH(QList<uint32_t>, periods);
    QFETCH(QList<uint64_t>, jobs);
    QFETCH(uint32_t, gapMs);
    QFETCH(uint32_t, requestMs);
    QFETCH(uint64_t, endMs);
    QFETCH(QStringList, expected);
    TLinkScheduler s;
    s.SetMinimumGapMs(gapMs);
    std::map<uint64_t, uint32_t> durations;
    for (int i = 0; i < periods.size(); ++i) {
        s.AddPoller(uint64_t(i + 1), periods[i], 0);
        durations[uint64_t(i + 1)] = requestMs;
    }
    for (uint64_t j : jobs) {
        s.PushJob(j);
        durations[j] = requestMs;
    }
    QCOMPARE(Run(s, endMs, durations), expected);
    QCOMPARE(s.QueuedJobs(), std::size_t(0));
}

void TstScheduler::latePollKeepsItsPhase()
{
    // A 50 ms poll on a device that takes 120 ms: each starts at the next boundary after the last
    // started, none is made up for.
    TLinkScheduler s;
    s.AddPoller(1, 50, 0);
    QCOMPARE(Run(s, 500, {{1, 120}}),
             (QStringList{"poll 1 @0", "poll 1 @120", "poll 1 @240", "poll 1 @360", "poll 1 @480"}));
    // Asked what comes when nothing is due: the next boundary.
    TLinkScheduler t;
    t.AddPoller(1, 50, 0);
    t.Started(t.Next(0), 0);
    t.Finished(5);
    const TNext wait = t.Next(5);
    QCOMPARE(wait.Kind, TNext::None);
    QCOMPARE(wait.AtMs, uint64_t(50));
}

void TstScheduler::pausedPollerIsDueAtOnceWhenResumed()
{
    TLinkScheduler s;
    s.AddPoller(1, 100, 0);
    s.SetPollerActive(1, false, 0);
    QCOMPARE(s.Next(0).Kind, TNext::None);
    QCOMPARE(s.Next(0).AtMs, uint64_t(0));   // nothing to wake for
    s.SetPollerActive(1, true, 37);
    QCOMPARE(Run(s, 240, {{1, 5}}, 37), (QStringList{"poll 1 @37", "poll 1 @137", "poll 1 @237"}));
    // Asked for now: due at once, and the phase stays.
    s.PollNow(1, 250);
    QCOMPARE(Run(s, 400, {{1, 5}}, 250), (QStringList{"poll 1 @250", "poll 1 @337"}));
}

void TstScheduler::removedPollerKeepsTheTurn()
{
    TLinkScheduler s;
    for (uint64_t id : {1, 2, 3})
        s.AddPoller(id, 100, 0);
    s.Started(s.Next(0), 0);   // 1 runs
    s.Finished(10);
    s.RemovePoller(1);   // its window closed while it ran
    QCOMPARE(Run(s, 30, {{2, 10}, {3, 10}}, 10), (QStringList{"poll 2 @10", "poll 3 @20"}));
    s.RemovePoller(3);
    QCOMPARE(s.PollerCount(), std::size_t(1));
    QCOMPARE(Run(s, 150, {{2, 10}}, 30), (QStringList{"poll 2 @100"}));
}

void TstScheduler::lateness()
{
    TLinkScheduler s;
    s.AddPoller(1, 100, 0);
    s.AddPoller(2, 100, 0);
    Run(s, 200, {{1, 30}, {2, 30}});
    // 1 at 0 and 100 on time; 2 at 30 and 130, 30 ms late each.
    QCOMPARE(s.Lateness().Count, uint64_t(4));
    QCOMPARE(s.Lateness().MaxMs, uint64_t(30));
    QCOMPARE(s.Lateness().MeanMs(), 15.0);
}

void TstScheduler::situations_data()
{
    // Link A's monitor (its device's answer time and its period) beside another link whose
    // device answers slowly, or a console run that starts while A's poll waits: A's polls start
    // on its period and its response times are its device's, whatever the other does.
    QTest::addColumn<uint32_t>("answerMs");
    QTest::addColumn<uint32_t>("periodMs");
    QTest::addColumn<uint32_t>("otherAnswerMs");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<std::vector<uint64_t>>("starts");
    QTest::addColumn<uint64_t>("letGoAt");
    // A 20 ms device every 50 ms beside a 200 ms one: every 50 ms, 20 ms each.
    QTest::newRow("fast device beside a slow one") << 20u << 50u << 200u << false << Every(0, 50, 2000) << uint64_t(0);
    // Start pressed at 100 ms while A waits for a 300 ms answer, the run on another link: A goes
    // on at its period of 400 ms, its answers take 300 ms.
    QTest::newRow("Start pressed while a monitor waits, run on another link")
        << 300u << 400u << 20u << false << Every(0, 400, 2000) << uint64_t(0);
    // The same run on A's link: the poll in flight ends at 302 (its 300 ms answer and the line's
    // silence before and after it, 1 ms each at 115200 baud), the link is closed then; the
    // polls go on at the release (1800), on their old phase.
    QTest::newRow("Start pressed while a monitor waits, run on its link")
        << 300u << 400u << 20u << true << std::vector<uint64_t>{0, 1800} << uint64_t(302);
    // A row menu held open from 200 to 1700 during a console loop on another link: the menu runs
    // no event loop of its own, so neither the monitor nor the console's exchanges wait for it.
    QTest::newRow("row menu open during a console loop")
        << 20u << 100u << 20u << false << Every(0, 100, 2000) << uint64_t(0);
}

void TstScheduler::situations()
{
    QFETCH(uint32_t, answerMs);
    QFETCH(uint32_t, periodMs);
    QFETCH(uint32_t, otherAnswerMs);
    QFETCH(bool, claimed);
    QFETCH(std::vector<uint64_t>, starts);
    QFETCH(uint64_t, letGoAt);

    // Alone first, then beside the other link with the console's run: each link on its own time.
    TTimeline alone(answerMs);
    alone.Scheduler.AddPoller(1, periodMs, 0);
    TTimeline a(answerMs);
    a.Scheduler.AddPoller(1, periodMs, 0);
    TTimeline other(otherAnswerMs);
    other.Scheduler.AddPoller(2, 50, 0);
    if (claimed) {
        a.ClaimAt = 100;
        a.ReleaseAt = 1800;
    }
    constexpr uint64_t end = 2000;
    alone.RunUntil(end);
    // The two workers interleave in slices, as threads would.
    for (uint64_t t = 10; t <= end; t += 10) {
        a.RunUntil(t);
        other.RunUntil(t);
    }
    if (!claimed) {
        QCOMPARE(a.Starts(1), alone.Starts(1));
        QCOMPARE(a.Responses(1), alone.Responses(1));
    }
    std::vector<uint64_t> got = a.Starts(1);
    if (claimed)
        got.resize(std::min<std::size_t>(got.size(), starts.size()));
    QCOMPARE(got, starts);
    for (uint64_t ms : a.Responses(1))
        QCOMPARE(ms, uint64_t(answerMs));
    if (claimed) {
        QVERIFY(a.LetGoAt.has_value());
        QCOMPARE(*a.LetGoAt, letGoAt);
        // The claim waited for the poll in flight only: within one response time-out and the
        // line's silence.
        QVERIFY(*a.LetGoAt - *a.ClaimAt <= uint64_t(a.Settings.ResponseTimeout) + 1);
    }
    // The other link kept its own pace: its device's answer time, back to back when it is slower
    // than its period.
    for (uint64_t ms : other.Responses(2))
        QCOMPARE(ms, uint64_t(otherAnswerMs));
}

QTEST_GUILESS_MAIN(TstScheduler)
#include "tst_scheduler.moc"
