// The run's sequences without a window: reopen, command line, passes and their end, on the
// scripted transport and the manual clock, with every output call recorded.
#include "HvsRunLoop.h"
#include "support_scripted.h"

#include <QStringList>
#include <QTest>

namespace {

// Every output call as one text, in order.
class TRecorder : public TRunOutput {
public:
    void LinkClosed() override
    {
        Calls << QStringLiteral("closed");
        ClosedAt = Clock ? Clock->Now : 0;
    }
    void LinkOpened(const TRunRequest&) override
    {
        Calls << QStringLiteral("opened");
        OpenedAt = Clock ? Clock->Now : 0;
    }
    void LinkFailed(const TRunRequest&) override { Calls << QStringLiteral("failed"); }
    void TraceLine(const QString& text) override { Calls << QStringLiteral("line ") + text; }
    bool HexTrace() const override { return Hex; }
    void Valid() override { Calls << QStringLiteral("valid"); }
    void ReadValues(std::span<const std::uint16_t> values) override
    {
        QString t = QStringLiteral("values");
        for (uint16_t v : values)
            t += u' ' + QString::number(v);
        Calls << t;
    }
    void ReadFailed(std::size_t count) override { Calls << QStringLiteral("read failed %1").arg(count); }
    bool PassEnded() override
    {
        ++Passes;
        if (Passes == StopAfterPass && Stop)
            *Stop = true;
        return Passes == EndAfterPass;
    }
    void ErrorQuestion(THvsModbus_Error code, const std::string&, bool allowIgnore,
                       THvsModbus_ErrorAction& action) override
    {
        Calls << QStringLiteral("error %1%2").arg(int(code)).arg(allowIgnore ? " ignorable" : "");
        action = Answer;
        if (action == eaAbort && Stop)
            *Stop = true;
    }

    QStringList Calls;
    bool Hex = true;
    int Passes = 0;
    int StopAfterPass = 0;   // raises the stop flag after that pass
    int EndAfterPass = 0;    // ends the run after that pass
    bool* Stop = nullptr;
    THvsModbus_ErrorAction Answer = eaIgnore;
    // When the link was closed and opened, on this clock.
    const THvsManualClock* Clock = nullptr;
    uint64_t ClosedAt = 0, OpenedAt = 0;
};

// A client on the scripted serial port, a request for it and the recorder bound to its hooks.
struct TRig {
    TRig()
    {
        Client.Transports = ScriptedTransports(S);
        BindRunOutput(Client, Out);
        Out.Stop = &StopFlag;
        Out.Clock = &Clock;
        Request.Link.Medium = mdRtu;
        Request.Link.TransmitDelay = 5;
        Request.Link.ResponseTimeout = 100;
        Request.Device = 1;
        Request.StartRegister = 0;
        Request.WriteValues.assign(123, 0);
        for (int i = 0; i < 123; ++i)
            Request.WriteValues[std::size_t(i)] = uint16_t(0x100 + i);
    }
    ~TRig() { CloseLink(Client); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    void Read(int count)
    {
        Request.Command = rcReadHolding;
        Request.CommandText = QStringLiteral("Read Holding Register(s)");
        Request.ReadCount = uint8_t(count);
        Request.ReadCountText = QString::number(count);
    }
    std::uint64_t Run() { return RunTest(Client, Request, StopFlag, Out); }
    QByteArray Written(std::size_t i) const
    {
        return i < S->Writes.size() ? QByteArray::fromStdString(S->Writes[i]).toHex().toUpper() : QByteArray();
    }

    THvsManualClock Clock;
    THvsScopedClock Scope{Clock.Hooks()};
    std::shared_ptr<TScript> S = std::make_shared<TScript>(Clock);
    THvsModbus Client;
    TRecorder Out;
    TRunRequest Request;
    bool StopFlag = true;   // the run clears it
};

}   // namespace

class TstRunLoop : public QObject {
    Q_OBJECT

private slots:
    void singleRead();
    void requestLines_data();
    void requestLines();
    void linkDoesNotOpen();
    void reopenPausesBeforeTheOpen();
    void reopenPauseLasts250Ms();
    void loopEnds_data();
    void loopEnds();
    void failedReadMarksTable();
    void abortStopsTheLoop();
    void stopDuringTransmitDelaySendsNothing();
    void writes_data();
    void writes();
    void writeEchoThatDiffersIsAnError_data();
    void writeEchoThatDiffersIsAnError();
    void noCommandSendsNothing();
};

void TstRunLoop::singleRead()
{
    TRig r;
    r.Read(3);
    r.S->Replies.push_back(TScriptedReply::Now(ReadAnswerRtu(1, 3, 7)));
    QCOMPARE(r.Run(), std::uint64_t(1));
    QCOMPARE(r.StopFlag, false);
    QCOMPARE(r.Out.Calls,
             QStringList({"closed", "opened", "line Read Holding Register(s)",
                          "line Device Address: 01h, Register: 0000h, Number of Registers: 3",
                          "line |-> Read Register: 0000h, Number of Registers : 3", "valid", "values 7 8 9"}));
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    QCOMPARE(r.Written(0), QByteArray("01030000000305CB"));
    // The link stays open for the owner to restore first.
    QVERIFY(r.Client.Connected);
}

void TstRunLoop::requestLines_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("header");
    QTest::newRow("one register, no count") << 1 << true << "Device Address: 11h, Register: 0100h"
                                            << "|-> Read Register: 0100h";
    QTest::newRow("ten, decimal") << 10 << false << "Device Address: 17d, Register: 256d, Number of Registers: 10"
                                  << "|-> Read Register: 256d, Number of Registers : 10";
}

void TstRunLoop::requestLines()
{
    QFETCH(int, count);
    QFETCH(bool, hex);
    QFETCH(QString, request);
    QFETCH(QString, header);
    TRig r;
    r.Read(count);
    r.Request.Device = 0x11;
    r.Request.StartRegister = 0x100;
    r.Out.Hex = hex;
    r.Run();
    QCOMPARE(r.Out.Calls.value(3), QStringLiteral("line ") + request);
    QCOMPARE(r.Out.Calls.value(4), QStringLiteral("line ") + header);
}

void TstRunLoop::linkDoesNotOpen()
{
    TRig r;
    r.Read(3);
    r.S->OpenFails = true;
    QCOMPARE(r.Run(), std::uint64_t(0));
    QCOMPARE(r.Out.Calls, QStringList({"closed", "failed"}));
    QVERIFY(r.S->Writes.empty());
    QCOMPARE(r.Out.Passes, 0);
}

void TstRunLoop::reopenPausesBeforeTheOpen()
{
    TRig r;
    r.Read(1);
    uint64_t openedAt = 0;
    r.S->OnWait = [&] {
        if (!openedAt)
            openedAt = r.Clock.Now;
    };
    r.Run();
    // 250 ms between closing and opening, then the transmit delay before the write.
    QVERIFY2(openedAt >= RunReopenPauseMs + 5, qPrintable(QString::number(openedAt)));
}

void TstRunLoop::reopenPauseLasts250Ms()
{
    // A device that has just seen the link close gets a quarter of a second before it opens again.
    TRig r;
    r.Read(1);
    r.Clock.Now = 1000;
    r.Run();
    QCOMPARE(r.Out.Calls.mid(0, 2), QStringList({"closed", "opened"}));
    QCOMPARE(r.Out.ClosedAt, uint64_t(1000));
    QCOMPARE(r.Out.OpenedAt - r.Out.ClosedAt, uint64_t(250));
}

void TstRunLoop::loopEnds_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<int>("endAfter");
    QTest::addColumn<int>("exchanges");
    QTest::newRow("single pass") << false << 0 << 0 << 0 << 1;
    QTest::newRow("loop bound 4") << true << 4 << 0 << 0 << 4;
    QTest::newRow("loop, stop after 2") << true << 50 << 2 << 0 << 2;
    QTest::newRow("loop, owner ends after 3") << true << 50 << 0 << 3 << 3;
}

void TstRunLoop::loopEnds()
{
    QFETCH(bool, loop);
    QFETCH(int, limit);
    QFETCH(int, stopAfter);
    QFETCH(int, endAfter);
    QFETCH(int, exchanges);
    TRig r;
    r.Read(2);
    r.Request.Loop = loop;
    r.Request.ExchangeLimit = std::uint64_t(limit);
    r.Out.StopAfterPass = stopAfter;
    r.Out.EndAfterPass = endAfter;
    for (int i = 0; i < 60; ++i)
        r.S->Replies.push_back(TScriptedReply::Now(ReadAnswerRtu(1, 2)));
    QCOMPARE(r.Run(), std::uint64_t(exchanges));
    QCOMPARE(int(r.S->Writes.size()), exchanges);
    QCOMPARE(int(r.Out.Calls.count(QStringLiteral("valid"))), exchanges);
    QCOMPARE(r.Out.Calls.value(2), loop ? QStringLiteral("line Read Holding Register(s), Repeat Loop")
                                        : QStringLiteral("line Read Holding Register(s)"));
}

void TstRunLoop::failedReadMarksTable()
{
    TRig r;
    r.Read(5);
    r.Out.Answer = eaIgnore;
    // Silence: one attempt (the run's retry limit is 1), then the question.
    QCOMPARE(r.Run(), std::uint64_t(1));
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    QCOMPARE(r.Out.Calls.mid(5),
             QStringList({QStringLiteral("error %1 ignorable").arg(int(meNoResponse)), "read failed 5"}));
}

void TstRunLoop::abortStopsTheLoop()
{
    TRig r;
    r.Read(2);
    r.Request.Loop = true;
    r.Request.ExchangeLimit = 10;
    r.Out.Answer = eaAbort;
    r.S->Replies.push_back(TScriptedReply::Now(ExceptionRtu(1, 3, 2)));
    QCOMPARE(r.Run(), std::uint64_t(1));
    QCOMPARE(r.StopFlag, true);
    QVERIFY(r.Out.Calls.contains(QStringLiteral("error %1 ignorable").arg(int(meIllegalAddress))));
    QCOMPARE(r.Out.Calls.last(), QStringLiteral("read failed 2"));
}

void TstRunLoop::stopDuringTransmitDelaySendsNothing()
{
    TRig r;
    r.Read(2);
    r.Request.Loop = true;
    r.Request.ExchangeLimit = 10;
    // The first sleep after the open is the transmit delay.
    bool opened = false;
    r.Clock.OnSleep = [&](uint64_t) {
        if (r.Client.Connected && !opened) {
            opened = true;
            r.StopFlag = true;
        }
    };
    QCOMPARE(r.Run(), std::uint64_t(1));
    QVERIFY(r.S->Writes.empty());
    QCOMPARE(r.Out.Calls.last(), QStringLiteral("read failed 2"));
    QVERIFY(!r.Out.Calls.contains(QStringLiteral("valid")));
}

void TstRunLoop::writes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("reverseCrc");
    QTest::addColumn<QByteArray>("frame");
    // Write single sends value 1 whatever the count; write multiple the first count values.
    QTest::newRow("write single 0106000A0100") << int(rcWriteSingle) << 3 << 6 << false << QByteArray("0106000A0100");
    QTest::newRow("write single as 0x46") << int(rcWriteSingle) << 3 << 0x46 << false << QByteArray("0146000A0100");
    QTest::newRow("write multiple 2 values")
        << int(rcWriteMultiple) << 2 << 16 << false << QByteArray("0110000A00020401000101");
    QTest::newRow("write single, reversed CRC") << int(rcWriteSingle) << 1 << 6 << true << QByteArray("0106000A0100");
}

void TstRunLoop::writes()
{
    QFETCH(int, command);
    QFETCH(int, count);
    QFETCH(int, function);
    QFETCH(bool, reverseCrc);
    QFETCH(QByteArray, frame);
    TRig r;
    r.Request.Command = TRunCommand(command);
    r.Request.CommandText = QStringLiteral("Write");
    r.Request.StartRegister = 10;
    r.Request.WriteCount = uint8_t(count);
    r.Request.WriteCountText = QString::number(count);
    r.Request.WriteSingleFunction = uint8_t(function);
    r.Request.WriteMultipleFunction = uint8_t(function);
    r.Request.ReverseCrc = reverseCrc;
    const std::string body = QByteArray::fromHex(frame).toStdString();
    const std::string sent = RtuFrame(body, reverseCrc);
    // The device answers a write with the start and the value or count.
    r.S->Replies.push_back(TScriptedReply::Now(RtuFrame(body.substr(0, 6), reverseCrc)));
    QCOMPARE(r.Run(), std::uint64_t(1));
    QCOMPARE(r.Written(0), QByteArray::fromStdString(sent).toHex().toUpper());
    QCOMPARE(r.Out.Calls.last(), QStringLiteral("valid"));
    QCOMPARE(r.Out.Calls.value(4),
             command == rcWriteMultiple && count >= 2
                 ? QStringLiteral("line |-> Write Register: 000Ah, Number of Registers : %1").arg(count)
                 : QStringLiteral("line |-> Write Register: 000Ah"));
}

void TstRunLoop::writeEchoThatDiffersIsAnError_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("echo");
    QTest::newRow("write single, other value") << int(rcWriteSingle) << QByteArray("0106000A0101");
    QTest::newRow("write single, other address") << int(rcWriteSingle) << QByteArray("0106000B0100");
    QTest::newRow("write multiple, other count") << int(rcWriteMultiple) << QByteArray("0110000A0003");
}

void TstRunLoop::writeEchoThatDiffersIsAnError()
{
    QFETCH(int, command);
    QFETCH(QByteArray, echo);
    TRig r;
    r.Request.Command = TRunCommand(command);
    r.Request.CommandText = QStringLiteral("Write");
    r.Request.StartRegister = 10;
    r.Request.WriteCount = 2;
    r.Request.WriteCountText = QStringLiteral("2");
    r.Out.Answer = eaIgnore;
    r.S->Replies.push_back(TScriptedReply::Now(RtuFrame(QByteArray::fromHex(echo).toStdString())));
    QCOMPARE(r.Run(), std::uint64_t(1));
    // Put to the owner like any failure, never counted valid.
    QCOMPARE(r.Out.Calls.last(), QStringLiteral("error %1 ignorable").arg(int(meBadFormat)));
    QVERIFY(!r.Out.Calls.contains(QStringLiteral("valid")));
}

void TstRunLoop::noCommandSendsNothing()
{
    TRig r;
    r.Request.Command = rcNone;
    r.Request.Loop = true;
    QCOMPARE(r.Run(), std::uint64_t(0));
    QCOMPARE(r.Out.Calls, QStringList({"closed", "opened"}));
    QVERIFY(r.S->Writes.empty());
}

QTEST_APPLESS_MAIN(TstRunLoop)
#include "tst_runloop.moc"
