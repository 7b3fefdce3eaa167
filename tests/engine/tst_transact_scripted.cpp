// The exchange sequences that no real device shows reliably, on a scripted transport and the
// manual clock: exact bytes, exact failures, and no real time.
#include "support_scripted.h"

#include <QTest>

namespace {

// The length is given because the text holds zero bytes; without it the string would end at the
// first one and be empty.
const std::string Read10 = std::string("\x00\x00\x00\x0A", 4);   // start 0, count 10
// One byte count and 10 * 2 bytes of registers: the part of the answer after unit and function
// code, without the checksum.
constexpr std::size_t Read10Data = 21;

// One client on the scripted transports with every hook recorded.
struct TRig {
    // Connects the client to the script and installs the recording hooks. It does not open the
    // link, so a test can still change Settings or the script before it calls Open.
    explicit TRig(uint8_t medium)
    {
        Client.Transports = ScriptedTransports(S);
        Settings.Medium = medium;
        Client.OnError = [this](THvsModbus_Error code, const std::string& message, bool allowIgnore,
                                THvsModbus_ErrorAction& action) {
            Errors.push_back(code);
            Messages.push_back(message);
            AllowIgnore = allowIgnore;
            // One queued answer is used per hook call. With the queue empty the action stays as
            // the engine set it, which lets tests rely on the engine's own default.
            if (!Answers.empty()) {
                action = Answers.front();
                Answers.pop_front();
            }
            if (OnErrorExtra)
                OnErrorExtra();
        };
        Client.OnDataOut = [this](const std::string& f) { Out.push_back(f); };
        Client.OnDataIn = [this](const std::string& f) { In.push_back(f); };
        // The sink is set without naming a client, so a second rig made in the same test takes the
        // lines over from the first.
        SetDebugSink([this](const std::string& line) { Debug.push_back(line); });
    }
    // The link is closed while script and clock still exist. The sink is cleared because its
    // lambda points at this rig.
    ~TRig()
    {
        CloseLink(Client);
        SetDebugSink({});
    }
    // The hooks hold the address of this object, so a copy would record into the original.
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    bool Open() { return OpenLink(Client, Settings); }
    // Runs one exchange against unit 1 with function 3 for ten registers. With null options the
    // limits of Settings apply.
    THvsModbus_Error Read(THvsModbus_Options* options)
    {
        return Transact(Client, 1, 3, Read10, Read10Data, Data, options);
    }
    void Reply(TScriptedReply r) { S->Replies.push_back(std::move(r)); }

    // Declared first because Scope and S are initialised from it, and members are built in this
    // order. In the reverse order of destruction the client goes before the script and the clock.
    THvsManualClock Clock;
    // Puts the manual clock in force for the life of the rig, so delays and time-outs cost no real
    // time.
    THvsScopedClock Scope{Clock.Hooks()};
    // Shared with the transports the client creates, which is how a test can read the writes and
    // counters afterwards.
    std::shared_ptr<TScript> S = std::make_shared<TScript>(Clock);
    THvsModbus Client;
    THvsModbus_Settings Settings;
    std::vector<int> Errors;
    std::vector<std::string> Messages;
    // The value from the latest hook call.
    bool AllowIgnore = false;
    std::deque<THvsModbus_ErrorAction> Answers;
    // Runs after the answer has been taken, for tests that act from inside the error hook.
    std::function<void()> OnErrorExtra;
    std::vector<std::string> Out, In, Debug;
    // What Transact hands back: the byte count followed by the register bytes. It outlives a call,
    // so tests that expect it empty clear it first.
    std::string Data;
};

// Changes the last byte of an RTU frame, which belongs to the CRC. XOR with a value other than
// zero is certain to alter it, and the length stays as it was.
std::string BadCrc(std::string frame)
{
    frame.back() = char(frame.back() ^ 0x55);
    return frame;
}

// Sets the attempt limit for one call, ahead of the limit in Settings, and leaves the other
// options at their defaults.
THvsModbus_Options Options(uint8_t retries)
{
    THvsModbus_Options o;
    o.Retries = retries;
    return o;
}

}   // namespace

// Each test makes its own rig and so starts at time 0 with an empty script. Expected clock values
// can be worked out from the delays alone.
class TstTransactScripted : public QObject {
    Q_OBJECT

private slots:
    void silentDeviceFiveAttemptsOneCall();
    void hookCallsPerLimit_data();
    void hookCallsPerLimit();
    void retryTwiceThenIgnore();
    void ignoreErrorsOption_data();
    void ignoreErrorsOption();
    void noHookAssigned_data();
    void noHookAssigned();
    void limitZeroRunsUntilAbort_data();
    void limitZeroRunsUntilAbort();
    void abortDuringTransmitDelay();
    void abortDuringSilenceThatStandsForTheDelay();
    void abortDuringSilenceAfterTheDelay();
    void abortOnLaterAttemptKeepsShortData();
    void transactionIdCountsExchanges();
    void echoOfSilentDevice_data();
    void echoOfSilentDevice();
    void echoDroppedBeforeAnswer();
    void lateAnswerDoesNotSpoilNextExchange_data();
    void lateAnswerDoesNotSpoilNextExchange();
    void tcpSplitAnswerReadWhole_data();
    void tcpSplitAnswerReadWhole();
    void tcpWaitEndsAtWholeFrame_data();
    void tcpWaitEndsAtWholeFrame();
    void tcpKeepsNewestExpectedBytes();
    void debugLines_data();
    void debugLines();
    void linkNotOpen();
    void tcpWriteFailureReconnectsOnce();
    void tcpMissingIOHandler();
    void linkClosedDuringReceiveWait();
    void tcpReceiveEndsWhenClockStands();

    void readCountLimits_data();
    void readCountLimits();
    void writeMultipleCountLimits_data();
    void writeMultipleCountLimits();
    void readByteCountMismatch();
    void writeSingleEchoMismatch();
    void writeMultipleCountMismatch();
    void functionCodeOverride();
    void exceptionAnsweredIgnore();

    void silentRetryAnswerGrantsFreshSeries();
    void retryEveryErrorAsksOnceAtTheEnd();
    void tcpForeignTransactionIdDropped_data();
    void tcpForeignTransactionIdDropped();
    void serialAnswerStillArrivingReadWhole_data();
    void serialAnswerStillArrivingReadWhole();
    void serialAnswerThatStopsShort();
    void serialExceptionEndsWithoutGapWait();
    void serialWriteWaitsForQuietLine_data();
    void serialWriteWaitsForQuietLine();
    void serialSilenceBoundedByTimeout();
    void longerAnswerIsImproperlyFormatted_data();
    void longerAnswerIsImproperlyFormatted();
    void serialSilenceBeforeRequest_data();
    void serialSilenceBeforeRequest();
    void tcpLateFrameDifferingInOneByteDropped_data();
    void tcpLateFrameDifferingInOneByteDropped();
    void serialTimingFromFraming_data();
    void serialTimingFromFraming();
};

void TstTransactScripted::silentDeviceFiveAttemptsOneCall()
{
    TRig r(mdRtu);
    // The limit comes from Settings here because the call passes no options.
    r.Settings.Retries = 5;
    QVERIFY(r.Open());
    QCOMPARE(r.Read(nullptr), meNoResponse);
    QCOMPARE(r.S->Writes.size(), std::size_t(5));
    // Silence is retried without asking, so five attempts end in a single hook call.
    QCOMPARE(r.Errors, std::vector<int>{meNoResponse});
    QCOMPARE(r.Messages.front(), std::string("No response received."));
    // Each attempt: transmit delay 50, response time-out 100, retry delay 100.
    QCOMPARE(r.Clock.Now, uint64_t(5 * 250));
}

// Silence uses up the limit before the hook is asked. A bad CRC asks after the first attempt, so
// limit 5 still gives one write.
void TstTransactScripted::hookCallsPerLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("code");
    QTest::newRow("silent, limit 1") << 1 << true << 1 << int(meNoResponse);
    QTest::newRow("silent, limit 5") << 5 << true << 5 << int(meNoResponse);
    QTest::newRow("bad CRC, limit 1") << 1 << false << 1 << int(meCrc);
    QTest::newRow("bad CRC, limit 5") << 5 << false << 1 << int(meCrc);
}

void TstTransactScripted::hookCallsPerLimit()
{
    QFETCH(int, limit);
    QFETCH(bool, silent);
    QFETCH(int, writes);
    QFETCH(int, code);
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // Enough bad answers for five attempts, so a retry that should not happen would get the same
    // answer and show in the number of writes.
    for (int i = 0; i < 5 && !silent; ++i)
        r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    auto o = Options(uint8_t(limit));
    QCOMPARE(int(r.Read(&o)), code);
    QCOMPARE(int(r.S->Writes.size()), writes);
    QCOMPARE(int(r.Out.size()), writes);
    QCOMPARE(r.Errors, std::vector<int>{code});
    // No answer is queued, so the engine's default action applies, and that does not count as
    // ignoring.
    QVERIFY(!o.Ignored);
}

void TstTransactScripted::retryTwiceThenIgnore()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    for (int i = 0; i < 3; ++i)
        r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    // The hook takes these in order, one for each failed attempt.
    r.Answers = {eaRetry, eaRetry, eaIgnore};
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meCrc);
    QCOMPARE(r.S->Writes.size(), std::size_t(2));
    QCOMPARE(r.Errors, (std::vector<int>{meCrc, meCrc, meCrc}));
    // An ignored error still returns its code; this flag is what tells the caller that the
    // operator chose to go on.
    QVERIFY(o.Ignored);
}

// The option suppresses the question, not the retry rule: silence still runs to the limit of 3,
// and a bad CRC still ends after one attempt.
void TstTransactScripted::ignoreErrorsOption_data()
{
    QTest::addColumn<bool>("inSettings");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("writes");
    QTest::newRow("bad CRC, settings option") << true << false << 1;
    QTest::newRow("bad CRC, call option") << false << false << 1;
    QTest::newRow("silent, settings option") << true << true << 3;
    QTest::newRow("silent, call option") << false << true << 3;
}

void TstTransactScripted::ignoreErrorsOption()
{
    QFETCH(bool, inSettings);
    QFETCH(bool, silent);
    QFETCH(int, writes);
    TRig r(mdRtu);
    auto o = Options(3);
    // Set in one place only, so each row shows that this place works without the other.
    if (inSettings)
        r.Settings.Options = OptionBit(moIgnoreErrors);
    else
        o.Options = OptionBit(moIgnoreErrors);
    // After the settings are complete, because OpenLink takes them as they are now.
    QVERIFY(r.Open());
    for (int i = 0; i < 3 && !silent; ++i)
        r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    QCOMPARE(r.Read(&o), silent ? meNoResponse : meCrc);
    QCOMPARE(int(r.S->Writes.size()), writes);
    // No hook call, yet the call is marked as ignored.
    QVERIFY(r.Errors.empty());
    QVERIFY(o.Ignored);
}

// Without a hook there is no one to answer Retry, so an error that would be asked about ends the
// exchange at once.
void TstTransactScripted::noHookAssigned_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("writes");
    QTest::newRow("bad CRC: one attempt") << false << 1;
    QTest::newRow("silent: the limit") << true << 3;
}

void TstTransactScripted::noHookAssigned()
{
    QFETCH(bool, silent);
    QFETCH(int, writes);
    TRig r(mdRtu);
    // Removes the rig's recording hook. The engine must cope with an empty function.
    r.Client.OnError = nullptr;
    QVERIFY(r.Open());
    for (int i = 0; i < 3 && !silent; ++i)
        r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    auto o = Options(3);
    QCOMPARE(r.Read(&o), silent ? meNoResponse : meCrc);
    QCOMPARE(int(r.S->Writes.size()), writes);
    // A missing hook is treated as a stop, unlike the ignore option.
    QVERIFY(!o.Ignored);
}

void TstTransactScripted::limitZeroRunsUntilAbort_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("abortAt");
    QTest::addColumn<int>("writes");
    // Attempts of 250 ms (silent) or 150 ms (answered at once); the flag rises in a retry pause.
    QTest::newRow("silent device") << true << 5200 << 21;
    // Attempt 34 starts at 33 * 150 = 4950 and writes at 5000. The flag at 5050 falls into its
    // retry pause, before a write 35.
    QTest::newRow("bad CRC answered retry") << false << 5050 << 34;
}

void TstTransactScripted::limitZeroRunsUntilAbort()
{
    QFETCH(bool, silent);
    QFETCH(int, abortAt);
    QFETCH(int, writes);
    TRig r(mdRtu);
    // Zero means no limit on attempts, so the abort flag is what ends the silent exchange.
    r.Settings.Retries = 0;
    QVERIFY(r.Open());
    bool abort = false;
    // The clock calls this when the engine sleeps, which lets the flag rise at a chosen time in
    // the middle of a wait.
    r.Clock.OnSleep = [&](uint64_t now) {
        if (now >= uint64_t(abortAt))
            abort = true;
    };
    // More answers than the 34 attempts need, so the abort ends the run and not an empty queue.
    for (int i = 0; i < 100 && !silent; ++i) {
        r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
        r.Answers.push_back(eaRetry);
    }
    THvsModbus_Options o;
    o.AbortFlag = &abort;
    // An abort after failed attempts returns the code of the last failure. One before the first
    // write returns meNone, as abortDuringTransmitDelay shows.
    QCOMPARE(r.Read(&o), silent ? meNoResponse : meCrc);
    QCOMPARE(int(r.S->Writes.size()), writes);
    // A silent device is not asked about, because no limit is reached. Each bad CRC is asked about
    // once and answered with Retry.
    QCOMPARE(int(r.Errors.size()), silent ? 0 : writes);
}

// A stop before the first write leaves no trace on the line: no frame, no hook call, no data. The
// code is meNone, so a caller has to look at the data to tell this from success.
void TstTransactScripted::abortDuringTransmitDelay()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    bool abort = false;
    r.Clock.OnSleep = [&](uint64_t now) {
        // 10 ms lies inside the transmit delay of 50 ms.
        if (now == 10)
            abort = true;
    };
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    THvsModbus_Options o;
    o.AbortFlag = &abort;
    QCOMPARE(r.Read(&o), meNone);
    QVERIFY(r.S->Writes.empty());
    QVERIFY(r.Out.empty());
    QVERIFY(r.Data.empty());
    QVERIFY(r.Errors.empty());
    // The delay ends with the sleep in which the flag rose; the remaining 40 ms are not waited
    // out.
    QCOMPARE(r.Clock.Now, uint64_t(10));

    // The register operation sees no data and answers false, with no hook call.
    std::array<uint16_t, 10> values{};
    // The flag is still set, so this call is stopped too, and a register function must not report
    // success without data.
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QVERIFY(r.Errors.empty());
}

void TstTransactScripted::abortDuringSilenceThatStandsForTheDelay()
{
    // Right after an answer, at a transmit delay of 0, the line's silence is the longer wait and
    // its sleep stands for the delay's: a stop during it skips the request, as during the delay.
    TRig r(mdRtu);
    r.Settings.TransmitDelay = 0;
    QVERIFY(r.Open());
    // Two answers are queued, so a second request that went out by mistake would succeed and be
    // noticed.
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    THvsModbus_Options o;
    bool abort = false;
    o.AbortFlag = &abort;
    // A complete exchange first: the silence before a request counts from the last input, so there
    // has to be one.
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    const uint64_t answeredAt = r.Clock.Now;
    // Raised at the first sleep of the second call, which with a transmit delay of 0 belongs to
    // the line's silence.
    r.Clock.OnSleep = [&](uint64_t) { abort = true; };
    // Otherwise the data of the first answer would still be there and hide what the second call
    // did.
    r.Data.clear();
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    QVERIFY(r.Data.empty());
    QVERIFY(r.Errors.empty());
    // The stop must not take longer than the short silence itself, which is 4 ms at 9600 8N1.
    QVERIFY(r.Clock.Now <= answeredAt + 4);
}

void TstTransactScripted::abortDuringSilenceAfterTheDelay()
{
    // A stray byte at the end of the transmit delay: the line must fall quiet before the request,
    // and a stop during that wait skips the request as a stop during the delay does.
    TRig r(mdRtu);
    r.Settings.TransmitDelay = 50;
    QVERIFY(r.Open());
    TScriptedReply reply = TScriptedReply::Now(ReadAnswerRtu(1, 10));
    // Segment times count from the write. The answer comes at 0 and the stray byte at 48, which is
    // 2 ms before the 50 ms delay of the next request ends.
    reply.Segments.push_back({48, std::string("\x5A")});
    r.Reply(reply);
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    THvsModbus_Options o;
    bool abort = false;
    o.AbortFlag = &abort;
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    const uint64_t delayEnds = r.Clock.Now + 50 + 1;   // the delay and its one 1 ms sleep
    // Raised no earlier than the end of the delay, so the stop falls into the wait for a quiet
    // line and not into the delay that another test covers.
    r.Clock.OnSleep = [&](uint64_t now) {
        if (now >= delayEnds)
            abort = true;
    };
    r.Data.clear();
    QCOMPARE(r.Read(&o), meNone);
    // The stray byte and the stop together must leave the second request unsent.
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    QVERIFY(r.Data.empty());
    QVERIFY(r.Errors.empty());
}

void TstTransactScripted::abortOnLaterAttemptKeepsShortData()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    bool abort = false;
    // Attempt 1: delay 0-50, wait 50-150, retry pause 150-250; attempt 2's delay starts at 250.
    r.Clock.OnSleep = [&](uint64_t now) {
        // 260 is 10 ms into the delay of the second attempt, before its write.
        if (now == 260)
            abort = true;
    };
    // The byte count announces 0x14 = 20 bytes and two follow. RtuFrame adds a matching CRC, so
    // the attempt fails for short data and not for its checksum.
    r.Reply(TScriptedReply::Now(RtuFrame(std::string("\x01\x03\x14\x00\x00", 5))));
    r.Answers = {eaRetry};
    THvsModbus_Options o = Options(3);
    o.AbortFlag = &abort;
    // The stop hides the earlier failure in the return code; the error list below still has it.
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.Errors, std::vector<int>{meShortData});
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    // What the first attempt brought is kept: the byte count and the two data bytes.
    QCOMPARE(r.Data, std::string("\x14\x00\x00", 3));
}

// The identifier belongs to the exchange and not to the attempt, so repeats carry the same one and
// an answer to an earlier attempt still fits.
void TstTransactScripted::transactionIdCountsExchanges()
{
    TRig r(mdTcp);
    QVERIFY(r.Open());
    QCOMPARE(r.Client.TransactionId, uint16_t(0));
    auto o = Options(3);
    QCOMPARE(r.Read(&o), meNoResponse);
    QCOMPARE(r.S->Writes.size(), std::size_t(3));
    // Three attempts, each with identifier 0 in its first two bytes.
    for (const auto& w : r.S->Writes)
        QCOMPARE(w.substr(0, 2), std::string("\x00\x00", 2));
    // Counted up after a failed exchange too, so that a late answer to it cannot pass for the next
    // one.
    QCOMPARE(r.Client.TransactionId, uint16_t(1));

    r.Reply(TScriptedReply::Now(ReadAnswerTcp(1, 1, 10)));
    QCOMPARE(r.Read(&o), meNone);
    // Identifier 1, protocol 0, then a length of 6 for unit, function, start and count.
    QCOMPARE(r.S->Writes.back(), std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0A", 12));
    QCOMPARE(r.Client.TransactionId, uint16_t(2));

    // RTU over TCP has no identifier to count.
    TRig rt(mdRtuOverTcp);
    QVERIFY(rt.Open());
    rt.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    QCOMPARE(rt.Read(&o), meNone);
    QCOMPARE(rt.Client.TransactionId, uint16_t(0));
}

// The engine reads its own echo, drops it and finds nothing behind it. The empty rest is judged as
// a frame, so the code is a format error of the medium and not meNoResponse.
void TstTransactScripted::echoOfSilentDevice_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("code");
    QTest::newRow("RTU") << int(mdRtu) << int(meCrc);
    QTest::newRow("ASCII") << int(mdAscii) << int(meBadFormat);
}

void TstTransactScripted::echoOfSilentDevice()
{
    QFETCH(int, medium);
    QFETCH(int, code);
    TRig r{uint8_t(medium)};
    // This tells the engine to expect an echo, and the next line makes the script produce one.
    // Both are needed.
    r.Settings.Echoback = true;
    r.S->EchoWrites = true;
    QVERIFY(r.Open());
    auto o = Options(1);
    QCOMPARE(int(r.Read(&o)), code);
    // The input hook is called once, with an empty frame: the echo is not shown as an answer.
    QCOMPARE(r.In, std::vector<std::string>{std::string()});
    QCOMPARE(r.Errors, std::vector<int>{code});
}

void TstTransactScripted::echoDroppedBeforeAnswer()
{
    TRig r(mdRtu);
    r.Settings.Echoback = true;
    r.S->EchoWrites = true;
    QVERIFY(r.Open());
    const std::string answer = ReadAnswerRtu(1, 10, 100);
    // The gap of 5 ms lets the echo arrive on its own, so it has to be removed before the answer
    // is there.
    r.Reply(TScriptedReply::After(5, answer));
    QCOMPARE(r.Read(nullptr), meNone);
    QCOMPARE(r.In, std::vector<std::string>{answer});
    // Skips unit and function code and leaves out the CRC.
    QCOMPARE(r.Data, answer.substr(2, Read10Data));
}

void TstTransactScripted::lateAnswerDoesNotSpoilNextExchange_data()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("RTU") << int(mdRtu);
    QTest::newRow("TCP") << int(mdTcp);
    QTest::newRow("RTU over TCP") << int(mdRtuOverTcp);
}

// Shows that leftover input is cleared before a request is written. Without that, each later
// exchange would read the answer to the one before it.
void TstTransactScripted::lateAnswerDoesNotSpoilNextExchange()
{
    QFETCH(int, medium);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    auto answer = [&](uint16_t tid, uint16_t first) {
        // RTU frames have no identifier, so tid is used for TCP alone; the first register value
        // tells the answers apart.
        return medium == mdTcp ? ReadAnswerTcp(tid, 1, 10, first) : ReadAnswerRtu(1, 10, first);
    };
    // The first answer comes 150 ms after the write, 50 ms after the time-out.
    r.Reply(TScriptedReply::After(150, answer(0, 100)));
    r.Reply(TScriptedReply::Now(answer(1, 200)));
    r.Reply(TScriptedReply::Now(answer(2, 300)));
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNoResponse);
    for (uint16_t first : {200, 300}) {
        QCOMPARE(r.Read(&o), meNone);
        // Data[0] is the byte count, so the first register is in bytes 1 and 2, high byte first:
        // 300 = 0x012C gives 0x01 and 0x2C.
        QCOMPARE(uint8_t(r.Data[1]), uint8_t(first >> 8));
        QCOMPARE(uint8_t(r.Data[2]), uint8_t(first & 0xFF));
    }
    QCOMPARE(r.Errors, std::vector<int>{meNoResponse});
}

// A part of an answer must not end the wait. 99 ms is the last millisecond inside the time-out of
// 100.
void TstTransactScripted::tcpSplitAnswerReadWhole_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<uint32_t>("secondMs");
    QTest::addColumn<int>("code");
    QTest::newRow("TCP, rest within the time-out") << int(mdTcp) << 40u << int(meNone);
    QTest::newRow("RTU over TCP, rest within the time-out") << int(mdRtuOverTcp) << 99u << int(meNone);
    // The MBAP header is whole and shows that data is missing, hence short data. In the RTU case
    // below the cut leaves no valid checksum at the end, hence a CRC error.
    QTest::newRow("TCP, rest after the time-out") << int(mdTcp) << 150u << int(meShortData);
    QTest::newRow("RTU over TCP, rest after the time-out") << int(mdRtuOverTcp) << 150u << int(meCrc);
}

void TstTransactScripted::tcpSplitAnswerReadWhole()
{
    QFETCH(int, medium);
    QFETCH(uint32_t, secondMs);
    QFETCH(int, code);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    const std::string answer = medium == mdTcp ? ReadAnswerTcp(0, 1, 10) : ReadAnswerRtu(1, 10);
    // Three pieces: 9 bytes at once, 5 at half the time and the rest at secondMs. With 150 the
    // first 14 bytes are in by 75 ms and the others miss the time-out.
    r.Reply({{{0, answer.substr(0, 9)}, {secondMs / 2, answer.substr(9, 5)}, {secondMs, answer.substr(14)}}});
    auto o = Options(1);
    QCOMPARE(int(r.Read(&o)), code);
    // The pieces are reported as one frame, not one call per piece.
    QCOMPARE(r.In.size(), std::size_t(1));
    if (code == meNone)
        QCOMPARE(r.In.front(), answer);
}

// These answers are complete but shorter than a good one, so the engine has to work out from the
// frame itself that nothing more will come.
void TstTransactScripted::tcpWaitEndsAtWholeFrame_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    // The length is passed on because the frames hold zero bytes.
    const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    QTest::newRow("TCP exception") << int(mdTcp) << bytes(ExceptionTcp(0, 1, 3, 2)) << int(meIllegalAddress);
    QTest::newRow("RTU over TCP exception") << int(mdRtuOverTcp) << bytes(ExceptionRtu(1, 3, 3)) << int(meIllegalValue);
    // A whole MBAP frame of another length ends the wait too.
    QTest::newRow("TCP, length 5") << int(mdTcp) << QByteArray::fromHex("0000000000050103020000") << int(meLength);
}

void TstTransactScripted::tcpWaitEndsAtWholeFrame()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    // 7 ms is far from the 100 ms time-out, so an engine that waits it out ends at 150 and fails
    // the clock check.
    r.Reply(TScriptedReply::After(7, answer.toStdString()));
    auto o = Options(1);
    QCOMPARE(int(r.Read(&o)), code);
    // Transmit delay and 7 ms, no waiting out the time-out; codes 1..17 stop without a pause.
    QCOMPARE(r.Clock.Now, uint64_t(57));
}

// Stray bytes ahead of the answer are dropped in favour of the last 25. Strays behind it are
// refused, as longerAnswerIsImproperlyFormatted shows.
void TstTransactScripted::tcpKeepsNewestExpectedBytes()
{
    TRig r(mdRtuOverTcp);
    QVERIFY(r.Open());
    const std::string answer = ReadAnswerRtu(1, 10);
    // 27 bytes arrive where 25 are expected.
    r.Reply(TScriptedReply::Now("\xEE\xEE" + answer));
    QCOMPARE(r.Read(nullptr), meNone);
    QCOMPARE(r.In.front(), answer);
}

// The hook's answer decides the wording of the closing line; the lines for the attempts are the
// same in both cases.
void TstTransactScripted::debugLines_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("last");
    QTest::newRow("stopped") << int(eaAbort) << "+++ Error: No response received.";
    QTest::newRow("ignored") << int(eaIgnore) << "+++ Error (Ignored): No response received.";
}

void TstTransactScripted::debugLines()
{
    QFETCH(int, answer);
    QFETCH(QString, last);
    TRig r(mdRtu);
    r.Settings.DebugOutput = true;
    QVERIFY(r.Open());
    // One answer is enough, since silence asks once at the limit.
    r.Answers = {THvsModbus_ErrorAction(answer)};
    auto o = Options(2);
    QCOMPARE(r.Read(&o), meNoResponse);
    // The last attempt gets its line as well, so a limit of 2 gives two lines before the final
    // one.
    const std::vector<std::string> expected{"*** Retry attempt 1 of 2 for error: No response received.",
                                            "*** Retry attempt 2 of 2 for error: No response received.",
                                            last.toStdString()};
    QCOMPARE(r.Debug, expected);

    // Off in both: nothing.
    TRig quiet(mdRtu);
    QVERIFY(quiet.Open());
    // The options are used again; neither they nor the default settings ask for debug lines.
    QCOMPARE(quiet.Read(&o), meNoResponse);
    QVERIFY(quiet.Debug.empty());
}

// Open is left out on purpose. The call must fail with one hook call and without running through
// the attempts or their delays.
void TstTransactScripted::linkNotOpen()
{
    TRig r(mdRtu);
    auto o = Options(3);
    QCOMPARE(r.Read(&o), meSendFailed);
    QVERIFY(r.S->Writes.empty());
    QCOMPARE(r.Errors, std::vector<int>{meSendFailed});
    // No time may pass: waiting cannot open a link.
    QCOMPARE(r.Clock.Now, uint64_t(0));
}

void TstTransactScripted::tcpWriteFailureReconnectsOnce()
{
    TRig r(mdTcp);
    QVERIFY(r.Open());
    // Makes the write with index 0 fail, that is the first one.
    r.S->FailingWrites = {0};
    // Identifier 0, because the retry belongs to the same exchange.
    r.Reply(TScriptedReply::Now(ReadAnswerTcp(0, 1, 10)));
    r.Answers = {eaRetry};
    auto o = Options(3);
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.Errors, std::vector<int>{meSendFailed});
    // A retry after a failed write makes the connection anew before it sends.
    QCOMPARE(r.S->Reconnects, 1);
    // The output hook reports what was really sent, so the failed write is not in the list.
    QCOMPARE(r.Out.size(), std::size_t(1));
}

void TstTransactScripted::tcpMissingIOHandler()
{
    TRig r(mdRtuOverTcp);
    QVERIFY(r.Open());
    // Set after the open, so the link counts as connected while its socket is unusable, and
    // reconnecting does not help.
    r.S->NoIOHandler = true;
    r.S->ReconnectFails = true;
    auto o = Options(2);
    // The first failure is answered with Retry. The second finds the queue empty and ends with the
    // engine's default.
    r.Answers = {eaRetry};
    QCOMPARE(r.Read(&o), meSendFailed);
    QCOMPARE(r.Errors, (std::vector<int>{meSendFailed, meSendFailed}));
    // Each of the two attempts tries to reconnect once.
    QCOMPARE(r.S->Reconnects, 2);
    QVERIFY(r.Out.empty());
}

void TstTransactScripted::linkClosedDuringReceiveWait()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    // Closes the link from inside the engine's own wait, as a user event can. The transport must
    // not be touched again after this, since it is destroyed by then.
    r.S->OnWait = [&] { QVERIFY(CloseLink(r.Client)); };
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNoResponse);
    QVERIFY(!r.Client.Connected);
    // Counts the transports that still exist.
    QCOMPARE(r.S->Alive, 0);
    // The answer was queued, but on a closed link it must not be reported.
    QVERIFY(r.In.empty());
}

// One value on each side of both limits. A refused count must not reach the line.
void TstTransactScripted::readCountLimits_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("sent");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("125") << 125 << true;
    QTest::newRow("126") << 126 << false;
}

void TstTransactScripted::readCountLimits()
{
    QFETCH(int, count);
    QFETCH(bool, sent);
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // Queued for refused counts too, so a false there comes from the check and not from a missing
    // answer.
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, count, 7)));
    // Filled with a value the answer does not contain, so a register left unset is noticed.
    std::vector<uint16_t> values(std::size_t(count), 0xFFFF);
    QCOMPARE(ReadHoldingRegisters(r.Client, 1, 0x0102, nullptr, values), sent);
    QCOMPARE(r.S->Writes.size(), std::size_t(sent ? 1 : 0));
    if (!sent)
        return;
    // The two bytes of the address differ, so a swapped order would change the request.
    std::string request("\x01\x03\x01\x02", 4);
    AppendWord(request, uint16_t(count));
    QCOMPARE(r.S->Writes.front(), RtuFrame(request));
    // The answer starts at 7 and rises by one, which also proves the order of the registers.
    for (int i = 0; i < count; ++i)
        QCOMPARE(values[std::size_t(i)], uint16_t(7 + i));
}

// The limit is two lower than for reading.
void TstTransactScripted::writeMultipleCountLimits_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("sent");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("123") << 123 << true;
    QTest::newRow("124") << 124 << false;
}

void TstTransactScripted::writeMultipleCountLimits()
{
    QFETCH(int, count);
    QFETCH(bool, sent);
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // A device confirms a block write with address and quantity. Both must match the request for
    // the call to succeed.
    std::string answer("\x01\x10\x00\x05", 4);
    AppendWord(answer, uint16_t(count));
    r.Reply(TScriptedReply::Now(RtuFrame(answer)));
    std::vector<uint16_t> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values[std::size_t(i)] = uint16_t(0x1000 + i);
    QCOMPARE(WriteMultipleRegisters(r.Client, 1, 5, nullptr, values), sent);
    QCOMPARE(r.S->Writes.size(), std::size_t(sent ? 1 : 0));
    if (!sent)
        return;
    const std::string& w = r.S->Writes.front();
    // Unit, function, two bytes of address, two of quantity, the byte count and two of CRC make 9.
    // With 123 registers the frame has 9 + 246 = 255 bytes.
    QCOMPARE(w.size(), std::size_t(9 + 2 * count));
    QCOMPARE(uint8_t(w[6]), uint8_t(2 * count));
    // High byte of the first value, 0x1000, which follows the byte count directly.
    QCOMPARE(uint8_t(w[7]), uint8_t(0x10));
}

void TstTransactScripted::readByteCountMismatch()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    std::string answer = ReadAnswerRtu(1, 10);
    // 0x12 = 18, while 20 bytes of data still follow.
    answer[2] = 0x12;
    // The old CRC is cut off and a new one added. Otherwise the frame would fail as a CRC error
    // before its content is looked at.
    r.Reply(TScriptedReply::Now(RtuFrame(answer.substr(0, answer.size() - 2))));
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, nullptr, values));
    QCOMPARE(r.Client.LastResult, meBadFormat);
    QCOMPARE(r.Errors, std::vector<int>{meBadFormat});
    QCOMPARE(r.Messages.front(), std::string("Improperly formatted response. (byte count 18 received, 20 asked for)"));
}

void TstTransactScripted::writeSingleEchoMismatch()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // A correct echo for the first write, then one with the value 9 for the same request, so the
    // second failure is due to the value alone.
    r.Reply(TScriptedReply::Now(RtuFrame(std::string("\x01\x06\x00\x05\x00\x07", 6))));
    r.Reply(TScriptedReply::Now(RtuFrame(std::string("\x01\x06\x00\x05\x00\x09", 6))));
    QVERIFY(WriteSingleRegister(r.Client, 1, 5, nullptr, 7));
    QVERIFY(!WriteSingleRegister(r.Client, 1, 5, nullptr, 7));
    // Function 6 carries the value itself and has no count, which makes the echo equal to the
    // request.
    QCOMPARE(r.S->Writes.front(), RtuFrame(std::string("\x01\x06\x00\x05\x00\x07", 6)));
    // A wrong echo is an error like any other: asked, with what differs.
    QCOMPARE(r.Client.LastResult, meBadFormat);
    QCOMPARE(r.Errors, std::vector<int>{meBadFormat});
    QCOMPARE(r.Messages.front(),
             std::string("Improperly formatted response. (echo differs: value 0007 sent, 0009 received)"));
}

void TstTransactScripted::writeMultipleCountMismatch()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // Right address, wrong quantity. The next answer has the right quantity and a wrong address,
    // so each field is checked on its own.
    r.Reply(TScriptedReply::Now(RtuFrame(std::string("\x01\x10\x00\x00\x00\x02", 6))));
    r.Reply(TScriptedReply::Now(RtuFrame(std::string("\x01\x10\x00\x01\x00\x03", 6))));
    const std::array<uint16_t, 3> values{1, 2, 3};
    QVERIFY(!WriteMultipleRegisters(r.Client, 1, 0, nullptr, values));
    QVERIFY(!WriteMultipleRegisters(r.Client, 1, 0, nullptr, values));
    QCOMPARE(r.Errors, (std::vector<int>{meBadFormat, meBadFormat}));
    QCOMPARE(r.Messages, (std::vector<std::string>{
                             "Improperly formatted response. (echo differs: quantity 0003 sent, 0002 received)",
                             "Improperly formatted response. (echo differs: address 0000 sent, 0001 received)"}));
}

void TstTransactScripted::functionCodeOverride()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    std::string answer = ReadAnswerRtu(1, 2, 40);
    // The answer has to carry the function code that was really sent, or it would not fit the
    // request; the CRC is made anew below.
    answer[1] = 4;
    r.Reply(TScriptedReply::Now(RtuFrame(answer.substr(0, answer.size() - 2))));
    THvsModbus_Options o;
    // Takes the place of the 3 that ReadHoldingRegisters sends otherwise.
    o.FunctionCode = 4;
    std::array<uint16_t, 2> values{};
    QVERIFY(ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(uint8_t(r.S->Writes.front()[1]), uint8_t(4));
    // The first register is 40 and the values rise by one.
    QCOMPARE(values[1], uint16_t(41));
}

void TstTransactScripted::exceptionAnsweredIgnore()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    r.Reply(TScriptedReply::Now(ExceptionRtu(1, 3, 2)));
    r.Answers = {eaIgnore};
    THvsModbus_Options o;
    // Makes the hook receive allowIgnore as true, so that a dialog can offer the choice.
    o.Options = OptionBit(moAllowIgnore);
    std::array<uint16_t, 10> values{};
    // Ignoring does not make up data: the call still returns false, and Ignored tells the caller
    // why no value came.
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QVERIFY(o.Ignored);
    QVERIFY(r.AllowIgnore);
    QCOMPARE(r.Client.LastResult, meIllegalAddress);
    QCOMPARE(r.Errors, std::vector<int>{meIllegalAddress});
}

namespace {

// A connection whose peer never answers and whose waits return at once without moving the
// clock, as a real socket's wait runs on real time while the engine reads a clock that stands.
class TSilentTcp final : public THvsTcpClient {
public:
    // Counts into a variable of the test, which has to outlive the client.
    explicit TSilentTcp(int& waits) : Waits(waits) {}
    bool Connect(const std::string&, uint16_t, uint16_t) override { return true; }
    bool Disconnect() override { return true; }
    // Gives up after many waits, so that a receive that never ends fails the test, not the run.
    bool HasIOHandler() override { return Waits < 1000; }
    bool Write(const std::string&) override { return true; }
    // Leaves both clocks alone: it neither waits nor moves the manual one, so an engine that looks
    // at the clock alone would ask again and again.
    void CheckForDataOnSource(uint32_t) override { ++Waits; }
    bool InputBufferIsEmpty() override { return true; }
    std::size_t InputBufferSize() override { return 0; }
    std::string InputBufferAsString() override { return {}; }
    void DiscardInput() override {}
    void Reconnect() override {}

private:
    int& Waits;
};

}   // namespace

void TstTransactScripted::tcpReceiveEndsWhenClockStands()
{
    // The manual clock moves only when the engine sleeps, never during a transport's wait.
    THvsManualClock clock;
    // Declared after the clock whose hooks it installs, so they are removed before the clock is
    // gone.
    THvsScopedClock scope(clock.Hooks());
    int waits = 0;
    THvsModbus client;
    // The plain TCP factory is the one this medium needs.
    client.Transports.CreateTcpClient = [&waits] { return std::make_unique<TSilentTcp>(waits); };
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    QVERIFY(OpenLink(client, s));
    THvsModbus_Options o = Options(1);
    std::string data;
    // Silence is recognised by the wait bringing nothing, not by the clock reaching the limit.
    QCOMPARE(Transact(client, 1, 3, Read10, Read10Data, data, &o), meNoResponse);
    // One wait that brought nothing ends the receive: the transport waited out the time-out.
    QCOMPARE(waits, 1);
    CloseLink(client);
}

namespace {

// An answer as a line at msPerByte delivers it, starting startMs after the write: one segment per
// byte, or per batchMs batch as a USB adapter hands them over.
TScriptedReply Paced(const std::string& bytes, double startMs, double msPerByte, uint32_t batchMs = 0)
{
    TScriptedReply r;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Times are cut to whole milliseconds. With start 5 and 9600 bit/s the first byte is due
        // at 6.1 and gets 6, and byte 255 is due at 297.2 and gets 297.
        uint32_t at = uint32_t(startMs + msPerByte * double(i + 1));
        // Rounds up to the next multiple, since a batch is handed over when it is full of time:
        // with 16, a byte due at 6 comes at 16 and one due at 17 comes at 32.
        if (batchMs)
            at = (at + batchMs - 1) / batchMs * batchMs;
        // Bytes due in the same millisecond share a segment. At 115200 bit/s about eleven of them
        // do.
        if (!r.Segments.empty() && r.Segments.back().first == at)
            r.Segments.back().second += bytes[i];
        else
            r.Segments.push_back({at, std::string(1, bytes[i])});
    }
    return r;
}

// Start 0 and a count of 0x7D = 125, the largest read.
const std::string Read125 = std::string("\x00\x00\x00\x7D", 4);
// One byte count and 250 bytes of registers.
constexpr std::size_t Read125Data = 251;
// 11 bits for a character, about 1.146 ms. That is slower than 8N1, so an answer paced with it is
// the harder case.
constexpr double MsPerByte9600 = 11.0 * 1000 / 9600;

}   // namespace

void TstTransactScripted::silentRetryAnswerGrantsFreshSeries()
{
    // No response is retried without asking until the limit; a Retry answer then starts over.
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // Two attempts, then Retry; two more, then Abort. That makes the four writes and two hook
    // calls below.
    r.Answers = {eaRetry, eaAbort};
    auto o = Options(2);
    QCOMPARE(r.Read(&o), meNoResponse);
    QCOMPARE(r.S->Writes.size(), std::size_t(4));
    QCOMPARE(r.Errors, (std::vector<int>{meNoResponse, meNoResponse}));
}

void TstTransactScripted::retryEveryErrorAsksOnceAtTheEnd()
{
    // A caller with no one to ask between attempts: checksum, exception and silence all count
    // as failed attempts, and the owner hears of the last one only.
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // Four different outcomes for the four attempts. The script answers them in this order, so the
    // last failure is the CRC error that is reported.
    r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    r.Reply(TScriptedReply::Now(ExceptionRtu(1, 3, 4)));
    r.Reply(TScriptedReply::Silent());
    r.Reply(TScriptedReply::Now(BadCrc(ReadAnswerRtu(1, 10))));
    auto o = Options(4);
    // Turns off the question after a failed attempt, so errors that otherwise ask at once are
    // retried up to the limit like silence.
    o.RetryEveryError = true;
    QCOMPARE(r.Read(&o), meCrc);
    QCOMPARE(r.S->Writes.size(), std::size_t(4));
    QCOMPARE(r.Errors, std::vector<int>{meCrc});

    // An answer on a later attempt ends the exchange without a hook call.
    r.Errors.clear();
    // An exception also counts as a failed attempt here, and the good answer after it ends the
    // exchange.
    r.Reply(TScriptedReply::Now(ExceptionRtu(1, 3, 4)));
    r.Reply(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    QCOMPARE(r.Read(&o), meNone);
    // Four writes from the first exchange and two from this one.
    QCOMPARE(r.S->Writes.size(), std::size_t(6));
    QVERIFY(r.Errors.empty());
}

// A late answer carries the identifier of an exchange that is over. It must not end the wait, and
// if nothing else comes the error names the identifier.
void TstTransactScripted::tcpForeignTransactionIdDropped_data()
{
    QTest::addColumn<bool>("ownAnswer");
    QTest::addColumn<int>("code");
    QTest::newRow("own answer follows") << true << int(meNone);
    QTest::newRow("only the late one") << false << int(meTransactionId);
}

void TstTransactScripted::tcpForeignTransactionIdDropped()
{
    QFETCH(bool, ownAnswer);
    QFETCH(int, code);
    TRig r(mdTcp);
    r.Settings.DebugOutput = true;
    QVERIFY(r.Open());
    // Exchange 1 writes at 50 and times out at 150; the retry pause and the transmit delay put
    // exchange 2's write at 300, and the late answer to exchange 1 comes 10 ms after it.
    r.Reply(TScriptedReply::After(260, ReadAnswerTcp(0, 1, 10, 100)));
    if (ownAnswer)
        r.Reply(TScriptedReply::After(20, ReadAnswerTcp(1, 1, 10, 200)));
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNoResponse);
    QCOMPARE(int(r.Read(&o)), code);
    QCOMPARE(r.S->Writes.size(), std::size_t(2));
    if (ownAnswer) {
        // Skips the 6 bytes before the unit, then unit and function code. The byte count comes
        // next.
        QCOMPARE(r.Data, ReadAnswerTcp(1, 1, 10, 200).substr(8));
        QCOMPARE(r.In.back(), ReadAnswerTcp(1, 1, 10, 200));
        // The wait went on for its own answer, not to the end of the time-out.
        QCOMPARE(r.Clock.Now, uint64_t(320));
    } else {
        // With no answer of its own the exchange shows the foreign frame, so the operator can see
        // what did come.
        QCOMPARE(r.In.back(), ReadAnswerTcp(0, 1, 10, 100));
    }
    // Dropped and logged once, not again each time the input is looked at.
    QVERIFY(std::count(r.Debug.begin(), r.Debug.end(), "--- Late answer dropped (transaction identifier 0)") == 1);
}

// Once bytes are coming in, the wait goes on past the time-out until the line pauses for the gap
// that ends an answer.
void TstTransactScripted::serialAnswerStillArrivingReadWhole_data()
{
    QTest::addColumn<uint32_t>("batchMs");
    QTest::addColumn<uint32_t>("gapMs");
    QTest::newRow("byte by byte") << 0u << 0u;
    QTest::newRow("16 ms batches") << 16u << 0u;
    QTest::newRow("a 30 ms gap inside") << 0u << 30u;
}

void TstTransactScripted::serialAnswerStillArrivingReadWhole()
{
    QFETCH(uint32_t, batchMs);
    QFETCH(uint32_t, gapMs);
    // 125 registers at 9600 bit/s: 255 bytes, 292 ms on the wire, well past the 100 ms time-out.
    TRig r(mdRtu);
    QVERIFY(r.Open());
    const std::string answer = ReadAnswerRtu(1, 125, 7);
    TScriptedReply reply = Paced(answer, 5, MsPerByte9600, batchMs);
    if (gapMs)
        for (std::size_t i = reply.Segments.size() / 2; i < reply.Segments.size(); ++i)
            reply.Segments[i].first += gapMs;
    r.Reply(reply);
    auto o = Options(1);
    // Called directly, because Read of the rig asks for ten registers.
    QCOMPARE(Transact(r.Client, 1, 3, Read125, Read125Data, r.Data, &o), meNone);
    // One frame, although it arrived in many segments.
    QCOMPARE(r.In, std::vector<std::string>{answer});
    QCOMPARE(r.Data, answer.substr(2, Read125Data));
    QVERIFY(r.Errors.empty());
}

void TstTransactScripted::serialAnswerThatStopsShort()
{
    // The answer stops after 100 bytes and its tail comes 200 ms later, after the next request
    // has gone out. The first is validated short, the second gets the tail mixed into its answer;
    // the quiet line the third request waits for lines the answers up again.
    TRig r(mdRtu);
    // Without delays the second request goes out while the tail is still to come, which is the
    // situation under test.
    r.Settings.TransmitDelay = 0;
    r.Settings.RetryDelay = 0;
    QVERIFY(r.Open());
    const std::string answer = ReadAnswerRtu(1, 125, 7);
    TScriptedReply reply = Paced(answer, 5, MsPerByte9600);
    // Byte 101 and those after it move by 200 ms, far more than the gap that ends an answer.
    for (std::size_t i = 100; i < reply.Segments.size(); ++i)
        reply.Segments[i].first += 200;
    r.Reply(reply);
    // The three answers start at 7, 8 and 9, so the data at the end shows which of them was taken.
    r.Reply(Paced(ReadAnswerRtu(1, 125, 8), 5, MsPerByte9600));
    const std::string third = ReadAnswerRtu(1, 125, 9);
    r.Reply(Paced(third, 5, MsPerByte9600));
    auto o = Options(1);
    QCOMPARE(Transact(r.Client, 1, 3, Read125, Read125Data, r.Data, &o), meCrc);
    // What was validated is just the part before the pause.
    QCOMPARE(r.In.back(), answer.substr(0, 100));
    QCOMPARE(Transact(r.Client, 1, 3, Read125, Read125Data, r.Data, &o), meCrc);
    // The strays have to be gone before this request is written, or they would spoil its answer as
    // well.
    QCOMPARE(Transact(r.Client, 1, 3, Read125, Read125Data, r.Data, &o), meNone);
    QCOMPARE(r.Data, third.substr(2, Read125Data));
}

// An exception is shorter than the 255 bytes expected, and on a serial line the engine waits for
// the rest. It must not add the gap on top once the time-out is over.
void TstTransactScripted::serialExceptionEndsWithoutGapWait()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // The last byte comes 5 ms after the write, so the line has long been quiet when the time-out
    // of 100 ms ends.
    r.Reply(TScriptedReply::After(5, ExceptionRtu(1, 3, 2)));
    auto o = Options(1);
    QCOMPARE(Transact(r.Client, 1, 3, Read125, Read125Data, r.Data, &o), meIllegalAddress);
    // Transmit delay and the response time-out, as for any short answer; nothing more.
    QCOMPARE(r.Clock.Now, uint64_t(150));
}

void TstTransactScripted::serialWriteWaitsForQuietLine_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<int>("noiseBytes");
    QTest::addColumn<uint64_t>("silenceMs");
    // After a clean answer: 3.5 characters of 10 bits, 3.65 ms at 9600, 1.82 ms at 19200, at
    // least 1.75 ms. After stray bytes: the gap that ends an answer, 4 characters and 32 ms.
    QTest::newRow("9600, nothing after the answer") << 9600u << 0 << uint64_t(4);
    // 3.5 characters take about 0.3 ms at this rate, so the lower bound of 1.75 ms applies and is
    // rounded up to 2.
    QTest::newRow("115200, nothing after the answer") << 115200u << 0 << uint64_t(2);
    // Four characters of 1.042 ms and 32 ms make 36.2, rounded up to 37.
    QTest::newRow("9600, tail of 20") << 9600u << 20 << uint64_t(37);
    QTest::newRow("19200, tail of 60") << 19200u << 60 << uint64_t(35);
    QTest::newRow("115200, tail of 60") << 115200u << 60 << uint64_t(33);
}

void TstTransactScripted::serialWriteWaitsForQuietLine()
{
    QFETCH(uint32_t, baud);
    QFETCH(int, noiseBytes);
    QFETCH(uint64_t, silenceMs);
    TRig r(mdRtu);
    r.Settings.BaudRate = baud;
    r.Settings.TransmitDelay = 0;
    r.Settings.RetryDelay = 0;
    QVERIFY(r.Open());
    std::vector<uint64_t> writtenAt;
    // Replaces the rig's recording: the time of the write matters here, not its bytes.
    r.Client.OnDataOut = [&](const std::string&) { writtenAt.push_back(r.Clock.Now); };
    const double msPerByte = 10.0 * 1000 / baud;
    // A sound answer, then stray bytes that go on after it.
    const std::string answer = ReadAnswerRtu(1, 10, 3);
    TScriptedReply reply = Paced(answer, 2, msPerByte);
    // The strays begin at least a millisecond after the last byte of the answer, so they do not
    // share its segment. With noiseBytes 0 the list is empty and nothing is added.
    const TScriptedReply stray = Paced(std::string(std::size_t(noiseBytes), '\x5A'), reply.Segments.back().first + 1,
                                       msPerByte);
    reply.Segments.insert(reply.Segments.end(), stray.Segments.begin(), stray.Segments.end());
    // Relative to the first write, like the other segment times, which is why writtenAt[0] is
    // added below.
    const uint64_t lastStray = reply.Segments.back().first;
    r.Reply(reply);
    // Its first register is 4 where the first answer has 3, so the check of Data[2] proves that
    // the second answer was read.
    r.Reply(TScriptedReply::After(3, ReadAnswerRtu(1, 10, 4)));
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(uint8_t(r.Data[2]), uint8_t(4));
    QCOMPARE(writtenAt.size(), std::size_t(2));
    // The second request follows the last byte after the line's silence, not earlier.
    QVERIFY2(writtenAt[1] >= writtenAt[0] + lastStray + silenceMs,
             qPrintable(QStringLiteral("%1 %2").arg(writtenAt[1]).arg(writtenAt[0] + lastStray)));
    // Bytes that come during the wait are seen at its end, and the silence counts from there.
    QVERIFY(writtenAt[1] <= writtenAt[0] + lastStray + 2 * silenceMs);
    QCOMPARE(r.S->PurgesIn, 3);   // at the open and before each write
}

void TstTransactScripted::serialSilenceBoundedByTimeout()
{
    // A line that never falls quiet holds the request back for the response time-out at most.
    TRig r(mdRtu);
    r.Settings.TransmitDelay = 0;
    r.Settings.RetryDelay = 0;
    QVERIFY(r.Open());
    // One byte per millisecond from 3 to 1002 ms, far longer than the time-out and without a pause
    // the engine could take for silence.
    TScriptedReply noise = Paced(std::string(1000, '\x33'), 2, 1.0);
    r.Reply(TScriptedReply::After(2, ReadAnswerRtu(1, 10)));
    // The noise is added to the answer already in the queue, so it belongs to the same write and
    // follows right behind it.
    r.S->Replies.front().Segments.insert(r.S->Replies.front().Segments.end(), noise.Segments.begin(),
                                         noise.Segments.end());
    std::vector<uint64_t> writtenAt;
    r.Client.OnDataOut = [&](const std::string&) { writtenAt.push_back(r.Clock.Now); };
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNone);
    // The result is left open, since noise may mix into this exchange. What counts is when its
    // request went out.
    r.Read(&o);
    QCOMPARE(writtenAt.size(), std::size_t(2));
    // The answer 2 ms after the write, the one sleep of a transmit delay of 0, the time-out.
    QCOMPARE(writtenAt[1], writtenAt[0] + 2 + 1 + 100);
}

void TstTransactScripted::longerAnswerIsImproperlyFormatted_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("detail");
    const auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
    // Ten registers asked for; eleven come, or three bytes after a whole answer.
    std::string tcp11 = ReadAnswerTcp(0, 1, 11);
    // Byte 8 follows the 7 header bytes and the function code. With it the frame's own count looks
    // right and only the length gives it away.
    tcp11[8] = 20;   // the byte count still says ten
    std::string rtu11 = ReadAnswerRtu(1, 11);
    rtu11 = RtuFrame(rtu11.substr(0, rtu11.size() - 2));
    // 9 bytes up to the data and 22 of registers make 31, where 9 + 20 = 29 are asked for.
    QTest::newRow("TCP, MBAP length of eleven registers")
        << int(mdTcp) << bytes(tcp11) << "answer of 31 bytes, 29 asked for";
    QTest::newRow("TCP, bytes after the frame")
        << int(mdTcp) << bytes(ReadAnswerTcp(0, 1, 10) + "\xA5\xA5\xA5") << "answer of 32 bytes, 29 asked for";
    // Unit, function, byte count and CRC take 5 bytes: 5 + 22 = 27 against 5 + 20 = 25.
    QTest::newRow("RTU, eleven registers under one CRC")
        << int(mdRtu) << bytes(rtu11) << "answer of 27 bytes, 25 asked for";
    QTest::newRow("RTU, bytes after the frame")
        << int(mdRtu) << bytes(ReadAnswerRtu(1, 10) + "\xA5\xA5\xA5") << "answer of 28 bytes, 25 asked for";
    // The same three bytes and the same numbers as for the serial line: the medium changes nothing
    // in the verdict.
    QTest::newRow("RTU over TCP, bytes after the frame")
        << int(mdRtuOverTcp) << bytes(ReadAnswerRtu(1, 10) + "\xA5\xA5\xA5") << "answer of 28 bytes, 25 asked for";
}

void TstTransactScripted::longerAnswerIsImproperlyFormatted()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, answer);
    QFETCH(QString, detail);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    r.Reply(TScriptedReply::Now(answer.toStdString()));
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meBadFormat);
    // The detail is kept apart from the fixed message text, and the hook gets both joined with the
    // detail in brackets.
    QCOMPARE(QString::fromStdString(r.Client.LastAnswerDetail), detail);
    QCOMPARE(r.Messages, std::vector<std::string>{"Improperly formatted response. (" + detail.toStdString() + ")"});
    // What came is shown whole.
    QCOMPARE(r.In, std::vector<std::string>{answer.toStdString()});
}

void TstTransactScripted::serialSilenceBeforeRequest_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<QStringList>("replies");
    // Index of the request to be measured, counted from 0. Its silence runs from the last input
    // before it, so index 0 cannot be used.
    QTest::addColumn<int>("write");
    QTest::addColumn<uint64_t>("silenceUs");
    // From the last byte taken to the request, on the microsecond clock: 3.5 characters of 10
    // bits after a sound answer (3645.8 us at 9600), the gap that ends an answer (4 characters and
    // two 16 ms batches) after a failed attempt, and the short silence again once an answer is
    // sound.
    const QStringList goodGood{"good", "good"};
    const QStringList badGoodGood{"bad CRC", "good", "good"};
    QTest::newRow("9600, after a sound answer: 3.65 ms") << 9600u << goodGood << 1 << uint64_t(3646);
    QTest::newRow("19200, after a sound answer: 1.82 ms") << 19200u << goodGood << 1 << uint64_t(1823);
    // 3.5 characters would be about 304 us, so the lower bound decides.
    QTest::newRow("115200, at least 1.75 ms") << 115200u << goodGood << 1 << uint64_t(1750);
    // Request 1 is the repeat within the first call. After a bad CRC the engine cannot know where
    // frames begin, so it waits for the longer gap.
    QTest::newRow("9600, after a failed attempt: the gap") << 9600u << badGoodGood << 1 << uint64_t(37000);
    // Request 2 follows the good repeat, so the long gap must not stick once an answer was
    // accepted.
    QTest::newRow("9600, after a failed attempt and a sound answer") << 9600u << badGoodGood << 2 << uint64_t(3646);
    // A whole frame whose byte count lies is refused, but nothing else is on the line.
    QTest::newRow("9600, after a frame refused by its content")
        << 9600u << QStringList{"byte count", "good"} << 1 << uint64_t(3646);
}

void TstTransactScripted::serialSilenceBeforeRequest()
{
    QFETCH(uint32_t, baud);
    QFETCH(QStringList, replies);
    QFETCH(int, write);
    QFETCH(uint64_t, silenceUs);
    TRig r(mdRtu);
    r.Settings.BaudRate = baud;
    r.Settings.TransmitDelay = 0;
    r.Settings.RetryDelay = 0;
    QVERIFY(r.Open());
    // A few microseconds past the millisecond, so that a millisecond clock would show.
    r.Clock.Micros = 370;
    std::vector<uint64_t> writtenUs, inputUs;
    r.Client.OnDataOut = [&](const std::string&) { writtenUs.push_back(NowUs()); };
    // Takes the engine's own time stamp of the last input, so both ends of the measured span come
    // from the same clock.
    r.Client.OnDataIn = [&](const std::string&) { inputUs.push_back(r.Client.SerialInputAtUs); };
    for (const QString& reply : replies) {
        std::string answer = ReadAnswerRtu(1, 10);
        if (reply == "bad CRC")
            answer = BadCrc(answer);
        if (reply == "byte count") {
            // 18 in place of 20, under a new CRC: the frame is intact and only its content is
            // wrong.
            answer[2] = 18;
            answer = RtuFrame(answer.substr(0, answer.size() - 2));
        }
        r.Reply(TScriptedReply::After(3, answer));
    }
    auto o = Options(2);
    // Lets a failed attempt and its repeat happen inside one call, so the read succeeds although
    // its first answer was refused.
    o.RetryEveryError = true;
    std::array<uint16_t, 10> values{};
    // A call uses one reply, or two if the first is refused, so the loop runs until the script is
    // empty and not a fixed number of times.
    while (r.S->Replies.size() > 0)
        QVERIFY(ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    // Guards the index used in the next line.
    QVERIFY(std::size_t(write) < writtenUs.size());
    // The hooks run once per attempt, so input write - 1 is the answer that came just before this
    // request.
    QCOMPARE(writtenUs[std::size_t(write)] - inputUs[std::size_t(write) - 1], silenceUs);
}

// Identifiers that share one byte with the right one, so a comparison that looks at a single byte
// lets a late frame through.
void TstTransactScripted::tcpLateFrameDifferingInOneByteDropped_data()
{
    QTest::addColumn<uint16_t>("own");
    QTest::addColumn<uint16_t>("late");
    QTest::newRow("high byte differs") << uint16_t(0x0106) << uint16_t(0x0006);
    QTest::newRow("low byte differs") << uint16_t(0x0106) << uint16_t(0x0105);
    QTest::newRow("both differ") << uint16_t(0x0106) << uint16_t(0x0205);
}

void TstTransactScripted::tcpLateFrameDifferingInOneByteDropped()
{
    QFETCH(uint16_t, own);
    QFETCH(uint16_t, late);
    TRig r(mdTcp);
    r.Settings.DebugOutput = true;
    QVERIFY(r.Open());
    // Sets the identifier the next exchange will use, in place of running 262 exchanges to reach
    // 0x0106.
    r.Client.TransactionId = own;
    TScriptedReply reply;
    // The late frame comes first, within the time-out. Its values start at 100 and those of the
    // own answer at 200.
    reply.Segments = {{5, ReadAnswerTcp(late, 1, 10, 100)}, {10, ReadAnswerTcp(own, 1, 10, 200)}};
    r.Reply(reply);
    auto o = Options(1);
    QCOMPARE(r.Read(&o), meNone);
    QCOMPARE(r.Data, ReadAnswerTcp(own, 1, 10, 200).substr(8));
    // The log line gives the identifier in decimal: 0x0105 appears as 261.
    const std::string dropped = "--- Late answer dropped (transaction identifier " + std::to_string(late) + ")";
    QCOMPARE(std::count(r.Debug.begin(), r.Debug.end(), dropped), 1);
}

void TstTransactScripted::serialTimingFromFraming_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<uint32_t>("charMicros");
    QTest::addColumn<uint32_t>("silenceMs");
    QTest::addColumn<uint32_t>("gapMs");
    // Start bit, 8 data bits and a stop bit are 10 bits: 1041.7 us. 3.5 of them make 3.65 ms,
    // rounded up to 4.
    QTest::newRow("9600 8N1") << 9600u << int(mdRtu) << 0 << 0 << 1042u << 4u << 37u;
    // Parity adds an eleventh bit. 3.5 * 1.146 ms is just over 4 ms, and rounding up makes it 5,
    // so the silence is not cut short.
    QTest::newRow("9600 8E1") << 9600u << int(mdRtu) << 1 << 0 << 1146u << 5u << 37u;
    QTest::newRow("9600 8N2") << 9600u << int(mdRtu) << 0 << 2 << 1146u << 5u << 37u;
    // Seven data bits and a parity bit are again 10 bits in all, so the times equal those of 8N1.
    QTest::newRow("9600 7E1 ASCII") << 9600u << int(mdAscii) << 1 << 0 << 1042u << 4u << 37u;
    QTest::newRow("19200 8N1") << 19200u << int(mdRtu) << 0 << 0 << 521u << 2u << 35u;
    QTest::newRow("115200 8N1: at least 1.75 ms") << 115200u << int(mdRtu) << 0 << 0 << 87u << 2u << 33u;
    // 10.5 bits take 8750 us, so half a stop bit is not lost in whole-number arithmetic. The
    // silence is 30.6 ms, rounded up to 31, and the gap is 35 + 32 = 67.
    QTest::newRow("1200 8N1.5") << 1200u << int(mdRtu) << 0 << 1 << 8750u << 31u << 67u;
}

void TstTransactScripted::serialTimingFromFraming()
{
    QFETCH(uint32_t, baud);
    QFETCH(int, medium);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(uint32_t, charMicros);
    QFETCH(uint32_t, silenceMs);
    QFETCH(uint32_t, gapMs);
    // No link and no clock: the three functions work out their times from the settings alone.
    THvsModbus_Settings s;
    s.BaudRate = baud;
    s.Medium = uint8_t(medium);
    s.Parity = uint8_t(parity);
    s.StopBits = uint8_t(stopBits);
    QCOMPARE(SerialCharacterMicros(s), charMicros);
    QCOMPARE(SerialSilenceMs(s), silenceMs);
    QCOMPARE(SerialCharacterGapMs(s), gapMs);
}

QTEST_GUILESS_MAIN(TstTransactScripted)
#include "tst_transact_scripted.moc"
