// The link service against real devices (wirecheck-device on loopback): jobs on the link's own
// worker, results to a guarded receiver, long jobs stopped by their flag, the console's claim
// and its release, the close with a worker stuck in a system call, and a fast device's polls
// beside a slow one's (figures printed, not asserted).
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsShared.h"
#include "LinkService.h"
#include "Peers.h"
#include "TlsPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

using WirecheckPeers::DeviceProcess;

namespace {

constexpr int PeerWaitMs = 30000;

THvsModbus_Settings Tcp(quint16 port, uint16_t timeoutMs = 1000)
{
    THvsModbus_Settings s;
    InitSettings(s);
    s.Medium = mdTcp;
    s.Host = "127.0.0.1";
    s.TcpPort = port;
    s.TransmitDelay = 0;
    s.ResponseTimeout = timeoutMs;
    s.ConnectTimeout = 3000;
    return s;
}

bool ReadTen(THvsModbus& client)
{
    THvsModbus_Options options;
    InitOptions(options);
    options.Retries = 1;
    std::vector<uint16_t> values(10);
    return ReadHoldingRegisters(client, 1, 0, &options, values);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// What one poller's polls gave, collected on the GUI thread from its posts.
struct TPollLog {
    std::vector<double> ResponseMs;
    std::vector<uint64_t> StartMs;
    int Failed = 0;
    double ScanRatio(uint32_t periodMs) const
    {
        if (StartMs.size() < 2)
            return 0;
        const double span = double(StartMs.back() - StartMs.front());
        return span > 0 ? double(StartMs.size() - 1) * double(periodMs) / span : 0;
    }
};

TLinkJob Poll(QObject* receiver, TPollLog& log)
{
    (void)receiver;
    return [&log](TLinkJobContext& job) {
        const bool ok = job.LinkOpen && ReadTen(job.Client);
        const double ms = job.LastResponseMs();
        const uint64_t at = job.StartedAtMs;
        job.Post([&log, ok, ms, at] {
            if (!ok) {
                ++log.Failed;
                return;
            }
            log.ResponseMs.push_back(ms);
            log.StartMs.push_back(at);
        });
    };
}

bool Idle(const TLinkService& links)
{
    for (const TLinkService::TLinkInfo& l : links.Links())
        if (l.Busy || l.QueuedJobs > 0)
            return false;
    return true;
}

}   // namespace

class TstLinks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void jobRunsOnItsWorker();
    void goneReceiverHearsNothing();
    void longJobHoldsTheLinkUntilStopped();
    void claimWaitsForTheJobInFlightThenReleases();
    void claimEndsALongJob();
    void claimEndsAnExchangeThatRetries();
    void closeLeavesAStuckWorker();
    void fastDeviceBesideASlowOne();
    void tlsFailureSaysWhyOnTheWorker();
    void ownSettingsLastForTheJob();
    // Two monitors share a worker only when they would use the same connection.
    void linkKeys_data();
    void linkKeys();
};

void TstLinks::initTestCase() { InstallQtEventPump(); }

void TstLinks::jobRunsOnItsWorker()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TLinkService links;
    // Where the transport is made: on the worker, never on this thread.
    auto madeOn = std::make_shared<std::atomic<bool>>(false);
    THvsTransportFactory factory = QtTransports();
    const auto makeTcp = factory.CreateTcpClient;
    QThread* gui = QThread::currentThread();
    factory.CreateTcpClient = [makeTcp, madeOn, gui] {
        *madeOn = QThread::currentThread() != gui;
        return makeTcp();
    };
    links.SetTransports(factory);

    struct TSeen {
        bool Open = false;
        bool Read = false;
        bool OtherThread = false;
        bool PumpRanEvents = false;
        bool SignalsBlocked = false;
    };
    bool guiEventRan = false;
    QObject receiver;
    TSeen seen;
    bool done = false;
    bool doneOnGui = false;
    links.RunThen<TSeen>(
        Tcp(device.port()), &receiver,
        [gui, &guiEventRan](TLinkJobContext& job) {
            TSeen s;
            s.Open = job.LinkOpen;
            s.Read = ReadTen(job.Client);
            s.OtherThread = QThread::currentThread() != gui;
            // The engine's pump does nothing here: the window's events stay on its thread.
            QTimer::singleShot(0, QCoreApplication::instance(), [&guiEventRan] { guiEventRan = true; });
            ProcessEvents();
            s.PumpRanEvents = guiEventRan;
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            s.SignalsBlocked = sigismember(&now, SIGTERM) && sigismember(&now, SIGINT) && sigismember(&now, SIGHUP);
            return s;
        },
        [&](TSeen s) {
            seen = s;
            done = true;
            doneOnGui = QThread::currentThread() == gui;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, PeerWaitMs);
    QVERIFY(doneOnGui);
    QVERIFY(seen.Open);
    QVERIFY(seen.Read);
    QVERIFY(seen.OtherThread);
    QVERIFY(*madeOn);
    QVERIFY(!seen.PumpRanEvents);
    QVERIFY(seen.SignalsBlocked);
    QVERIFY(guiEventRan);
    // Nothing holds the link any more: it closes and its worker ends.
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
}

void TstLinks::goneReceiverHearsNothing()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--late", "300:always"}), qPrintable(device.errorString()));
    TLinkService links;
    auto* receiver = new QObject;
    bool posted = false;
    bool done = false;
    bool ran = false;
    links.Post(
        Tcp(device.port()), receiver,
        [&ran, &posted](TLinkJobContext& job) {
            ran = ReadTen(job.Client);
            job.Post([&posted] { posted = true; });
        },
        [&done] { done = true; });
    // A second job queued behind it is dropped once its receiver has gone.
    bool secondRan = false;
    auto* second = new QObject;
    links.Post(Tcp(device.port()), second, [&secondRan](TLinkJobContext&) { secondRan = true; });
    QTRY_VERIFY_WITH_TIMEOUT(!Idle(links), PeerWaitMs);
    delete receiver;
    delete second;
    QTRY_VERIFY_WITH_TIMEOUT(links.LinkCount() == 0, PeerWaitMs);
    QCoreApplication::processEvents();
    QVERIFY(ran);
    QVERIFY(!posted);
    QVERIFY(!done);
    Q_UNUSED(secondRan);
}

void TstLinks::longJobHoldsTheLinkUntilStopped()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TLinkService links;
    QObject receiver;
    TPollLog polls;
    const TLinkService::TPollerId poller = links.AddPoller(Tcp(device.port()), &receiver, 20, Poll(&receiver, polls));
    QTRY_VERIFY_WITH_TIMEOUT(polls.ResponseMs.size() >= 2, PeerWaitMs);
    // A scan-like job: exchange after exchange until its flag says stop.
    int exchanges = 0;
    std::atomic<int> running{0};
    bool ended = false;
    const TLinkJobHandle scan = links.RunLong(
        Tcp(device.port()), &receiver,
        [&running](TLinkJobContext& job) {
            while (!job.StopRequested()) {
                ReadTen(job.Client);
                running.fetch_add(1);
            }
        },
        [&] {
            ended = true;
            exchanges = running.load();
        });
    QTRY_VERIFY_WITH_TIMEOUT(running.load() >= 5, PeerWaitMs);
    // No poll runs while the long job holds the link.
    const std::size_t pollsDuring = polls.ResponseMs.size();
    const int before = running.load();
    QTRY_VERIFY_WITH_TIMEOUT(running.load() >= before + 20, PeerWaitMs);
    QCOMPARE(polls.ResponseMs.size(), pollsDuring);
    QVERIFY(!scan.Finished());
    TLinkJobHandle copy = scan;
    copy.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(ended, PeerWaitMs);
    QVERIFY(scan.Finished());
    QVERIFY(exchanges >= before + 20);
    // The polls go on after it.
    QTRY_VERIFY_WITH_TIMEOUT(polls.ResponseMs.size() >= pollsDuring + 2, PeerWaitMs);
    QCOMPARE(polls.Failed, 0);
    links.RemovePoller(poller);
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
}

void TstLinks::claimWaitsForTheJobInFlightThenReleases()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--late", "300:always"}), qPrintable(device.errorString()));
    TLinkService links;
    QObject receiver;
    TPollLog polls;
    QStringList claims;
    connect(&links, &TLinkService::ClaimChanged, this, [&claims](const QString& key, bool on) {
        claims << (on ? QStringLiteral("claimed ") : QStringLiteral("released ")) + key;
    });
    const THvsModbus_Settings settings = Tcp(device.port());
    const QString key = TLinkService::KeyOf(settings);
    links.AddPoller(settings, &receiver, 50, Poll(&receiver, polls), QStringLiteral("tank"));
    QTRY_VERIFY_WITH_TIMEOUT(polls.ResponseMs.size() >= 1, PeerWaitMs);
    // Claimed while a poll waits for its late answer: the poll ends, the link is closed.
    QTRY_VERIFY_WITH_TIMEOUT(!Idle(links), PeerWaitMs);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(links.Claim(settings));
    const qint64 claimMs = waited.elapsed();
    QVERIFY(links.Claimed(key));
    QCOMPARE(claims, QStringList{QStringLiteral("claimed ") + key});
    const QList<TLinkService::TLinkInfo> info = links.Links();
    QCOMPARE(info.size(), 1);
    QVERIFY(!info.first().Open);
    QVERIFY(!info.first().Busy);
    QCOMPARE(info.first().Pollers, QStringList{QStringLiteral("tank")});
    // The poll that was in flight came back; none runs while the console holds the link.
    QCoreApplication::processEvents();
    const std::size_t heldAt = polls.ResponseMs.size() + std::size_t(polls.Failed);
    const uint64_t requestsAt = info.first().Requests;
    QTest::qWait(400);
    QCOMPARE(polls.ResponseMs.size() + std::size_t(polls.Failed), heldAt);
    QCOMPARE(links.Links().first().Requests, requestsAt);
    links.Release();
    QVERIFY(!links.Claimed(key));
    QCOMPARE(claims.last(), QStringLiteral("released ") + key);
    QTRY_VERIFY_WITH_TIMEOUT(polls.ResponseMs.size() >= heldAt + 2, PeerWaitMs);
    QCOMPARE(polls.Failed, 0);
    qInfo("claim of a link with a poll in flight (300 ms answers): %lld ms", claimMs);
}

void TstLinks::claimEndsALongJob()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TLinkService links;
    QObject receiver;
    const THvsModbus_Settings settings = Tcp(device.port());
    std::atomic<int> exchanges{0};
    bool ended = false;
    const TLinkJobHandle capture = links.RunLong(
        settings, &receiver,
        [&exchanges](TLinkJobContext& job) {
            while (!job.StopRequested()) {
                ReadTen(job.Client);
                exchanges.fetch_add(1);
            }
        },
        [&ended] { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(exchanges.load() >= 5, PeerWaitMs);
    // The console's run wants the port: the long job hears it, ends, and the link is let go.
    QVERIFY(links.Claim(settings));
    QVERIFY(capture.Finished());
    QVERIFY(!links.Links().first().Open);
    const int atClaim = exchanges.load();
    QTRY_VERIFY_WITH_TIMEOUT(ended, PeerWaitMs);
    QCOMPARE(exchanges.load(), atClaim);
    links.Release();
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
}

void TstLinks::claimEndsAnExchangeThatRetries()
{
    // A silent device and an exchange that retries until it is stopped (no retry limit): the
    // claim's stop reaches the engine through the job's flag and the link is let go.
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--drop", "always"}), qPrintable(device.errorString()));
    TLinkService links;
    QObject receiver;
    const THvsModbus_Settings settings = Tcp(device.port(), 200);
    std::atomic<bool> started{false};
    THvsModbus_Error result = meNone;
    bool ended = false;
    links.RunLong(
        settings, &receiver,
        [&started, &result](TLinkJobContext& job) {
            THvsModbus_Options options;
            InitOptions(options);
            options.StopSignal = &job.StopFlag();
            job.Client.Settings.Retries = 0;
            job.Client.Settings.RetryDelay = 20;
            started = true;
            std::vector<uint16_t> values(10);
            ReadHoldingRegisters(job.Client, 1, 0, &options, values);
            result = job.Client.LastResult;
        },
        [&ended] { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), PeerWaitMs);
    QTest::qWait(500);   // a few attempts go by
    QVERIFY(links.Claim(settings));
    QTRY_VERIFY_WITH_TIMEOUT(ended, PeerWaitMs);
    QCOMPARE(result, meNoResponse);
    links.Release();
    const QJsonObject tally = device.stop();
    QVERIFY(tally.value("dropped").toInt() >= 2);
}

void TstLinks::closeLeavesAStuckWorker()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    auto links = std::make_unique<TLinkService>();
    QObject receiver;
    std::atomic<bool> stuck{false};
    bool posted = false;
    // A job in a system call that does not return soon (as a hung driver would keep it).
    links->Post(
        Tcp(device.port()), &receiver,
        [&stuck, &posted](TLinkJobContext& job) {
            stuck = true;
            ::poll(nullptr, 0, 4000);
            job.Post([&posted] { posted = true; });
        },
        {}, TLinkJobOptions{false, QStringLiteral("stuck")});
    QTRY_VERIFY_WITH_TIMEOUT(stuck.load(), PeerWaitMs);
    QElapsedTimer t;
    t.start();
    links->Shutdown(300);
    const qint64 closeMs = t.elapsed();
    QCOMPARE(links->StuckWorkers(), 1);
    QCOMPARE(links->LinkCount(), 0);
    // Closed: nothing more is taken.
    QVERIFY(!links->Post(Tcp(device.port()), &receiver, [](TLinkJobContext&) {}).Valid());
    links.reset();
    // The stuck job returns later and posts to no one.
    QTest::qWait(4500);
    QVERIFY(!posted);
    qInfo("close with a worker stuck in a system call: %lld ms", closeMs);
}

void TstLinks::fastDeviceBesideASlowOne()
{
    // A 20 ms device polled every 50 ms, alone and then beside a 200 ms device polled every
    // 50 ms on its own link: the figures are printed; the benchmark holds the goals.
    DeviceProcess fast;
    DeviceProcess slow;
    QVERIFY2(fast.start({"--tcp", "127.0.0.1:0", "--late", "20:always"}), qPrintable(fast.errorString()));
    QVERIFY2(slow.start({"--tcp", "127.0.0.1:0", "--late", "200:always"}), qPrintable(slow.errorString()));
    TLinkService links;
    QObject receiver;
    TPollLog alone;
    TPollLog beside;
    TPollLog slowPolls;
    const TLinkService::TPollerId a = links.AddPoller(Tcp(fast.port()), &receiver, 50, Poll(&receiver, alone));
    QTRY_VERIFY_WITH_TIMEOUT(alone.ResponseMs.size() >= 40, PeerWaitMs);
    links.RemovePoller(a);
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
    const TLinkService::TPollerId b = links.AddPoller(Tcp(slow.port()), &receiver, 50, Poll(&receiver, slowPolls));
    const TLinkService::TPollerId a2 = links.AddPoller(Tcp(fast.port()), &receiver, 50, Poll(&receiver, beside));
    QTRY_VERIFY_WITH_TIMEOUT(beside.ResponseMs.size() >= 40 && slowPolls.ResponseMs.size() >= 5, PeerWaitMs);
    links.RemovePoller(a2);
    links.RemovePoller(b);
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
    QCOMPARE(alone.Failed + beside.Failed + slowPolls.Failed, 0);
    qInfo("20 ms device every 50 ms alone: response p50 %.1f p99 %.1f max %.1f ms, scan rate %.3f of its setting",
          Percentile(alone.ResponseMs, 0.5), Percentile(alone.ResponseMs, 0.99), Percentile(alone.ResponseMs, 1),
          alone.ScanRatio(50));
    qInfo("  beside a 200 ms device: response p50 %.1f p99 %.1f max %.1f ms, scan rate %.3f; the slow one %.1f ms",
          Percentile(beside.ResponseMs, 0.5), Percentile(beside.ResponseMs, 0.99), Percentile(beside.ResponseMs, 1),
          beside.ScanRatio(50), Percentile(slowPolls.ResponseMs, 0.5));
}

void TstLinks::tlsFailureSaysWhyOnTheWorker()
{
    // A peer that answers the TLS greeting with a record that holds a broken server hello:
    // OpenSSL's reason for the failed handshake is in the error queue of the thread that met
    // it. The worker's text is the one the window's thread gets for the same failure.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> peers;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            peer->write(QByteArray("\x16\x03\x03\x00\x04\x02\x00\x00\x00", 9));
            peers << peer;
        }
    });
    WirecheckPeers::TestPki pki;
    QVERIFY2(pki.make(), qPrintable(pki.errorString()));
    THvsModbus_Settings s = Tcp(server.serverPort());
    s.Tls = true;
    s.TlsCaFile = pki.file(QStringLiteral("ca.pem")).toStdString();
    THvsModbus here;
    here.Transports = QtTransports();
    QVERIFY(!OpenLink(here, s));
    const QString onGui = QString::fromStdString(here.LastOpenError);
    CloseLink(here);
    TLinkService links;
    QObject receiver;
    QString onWorker;
    bool done = false;
    links.RunThen<QString>(
        s, &receiver, [](TLinkJobContext& job) { return job.LinkOpen ? QString() : job.OpenError; },
        [&](QString why) {
            onWorker = why;
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, PeerWaitMs);
    QVERIFY2(onGui.startsWith(QStringLiteral("The TLS handshake with 127.0.0.1:%1 failed: ").arg(server.serverPort())),
             qPrintable(onGui));
    QVERIFY2(!onGui.endsWith(QStringLiteral("unknown reason.")), qPrintable(onGui));
    QCOMPARE(onWorker, onGui);
    qInfo("TLS failure on the worker: %s", qPrintable(onWorker));
}

void TstLinks::ownSettingsLastForTheJob()
{
    // A scan-like job opens the port with settings of its own (here another device) and hooks of
    // its own; the polls after it find the link's own device and the worker's response times.
    DeviceProcess own;
    DeviceProcess other;
    QVERIFY2(own.start({"--tcp", "127.0.0.1:0"}), qPrintable(own.errorString()));
    QVERIFY2(other.start({"--tcp", "127.0.0.1:0"}), qPrintable(other.errorString()));
    TLinkService links;
    QObject receiver;
    const THvsModbus_Settings settings = Tcp(own.port());
    bool openedOwnWay = false;
    bool read = false;
    bool done = false;
    TLinkJobOptions options;
    options.OpenLink = false;
    options.Label = QStringLiteral("scan");
    const THvsModbus_Settings elsewhere = Tcp(other.port());
    links.Post(
        settings, &receiver,
        [&openedOwnWay, &read, elsewhere](TLinkJobContext& job) {
            openedOwnWay = !job.LinkOpen && !job.Client.Connected && OpenLink(job.Client, elsewhere);
            job.Client.OnDataIn = nullptr;
            job.Client.OnDataOut = nullptr;
            read = ReadTen(job.Client);
        },
        [&done] { done = true; }, options);
    QTRY_VERIFY_WITH_TIMEOUT(done, PeerWaitMs);
    QVERIFY(openedOwnWay);
    QVERIFY(read);
    TPollLog polls;
    const TLinkService::TPollerId poller = links.AddPoller(settings, &receiver, 20, Poll(&receiver, polls));
    QTRY_VERIFY_WITH_TIMEOUT(polls.ResponseMs.size() >= 3, PeerWaitMs);
    for (double ms : polls.ResponseMs)
        QVERIFY(ms >= 0);
    links.RemovePoller(poller);
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
    QCOMPARE(other.stop().value("requests").toInt(), 1);
    QVERIFY(own.stop().value("requests").toInt() >= 3);
}

void TstLinks::linkKeys_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("key");
    QTest::newRow("Modbus TCP") << int(mdTcp) << false << QStringLiteral("tcp:127.0.0.1:1502:%1").arg(int(mdTcp));
    QTest::newRow("Modbus/TCP Security") << int(mdTcp) << true
                                         << QStringLiteral("tcp:127.0.0.1:1502:%1:tls").arg(int(mdTcp));
    QTest::newRow("RTU over TCP") << int(mdRtuOverTcp) << false
                                  << QStringLiteral("tcp:127.0.0.1:1502:%1").arg(int(mdRtuOverTcp));
}

void TstLinks::linkKeys()
{
    QFETCH(int, medium);
    QFETCH(bool, tls);
    QFETCH(QString, key);
    THvsModbus_Settings s;
    s.Medium = uint8_t(medium);
    s.Host = " 127.0.0.1 ";
    s.TcpPort = 1502;
    s.Tls = tls;
    QCOMPARE(TLinkService::KeyOf(s), key);
}

QTEST_MAIN(TstLinks)
#include "tst_links.moc"
