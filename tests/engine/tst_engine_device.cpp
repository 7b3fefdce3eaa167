// The engine against wirecheck-device on every link: Modbus TCP, RTU on a pseudo-terminal pair
// and RTU over TCP, with the device's faults giving the exact result, hook calls and tally.
#include "support_device.h"

#include "DeviceContents.h"

#include "HvsSerialTransport.h"

#include <QJsonObject>
#include <QTest>

using wirecheck::DeviceStartValue;
using WirecheckPeers::ExceptionCount;

namespace {

// One row per link, so a test with this data function runs three times and must hold on each
// medium. The medium travels as an int because that is the type the tests fetch.
void AddLinkRows()
{
    QTest::addColumn<int>("medium");
    for (int m : {int(mdTcp), int(mdRtu), int(mdRtuOverTcp)})
        QTest::newRow(qPrintable(MediumName(m))) << m;
}

// Sets the retry limit alone and leaves the other options at their defaults. The limit counts all
// attempts, the first one included: Options(3) against a silent device puts three frames on the
// wire, and Options(1) means no repeat.
THvsModbus_Options Options(uint8_t retries)
{
    THvsModbus_Options o;
    o.Retries = retries;
    return o;
}

}   // namespace

// A macro and not a function, because QVERIFY2 returns from the function it stands in, and a
// failed start has to end the test itself. Braces do not shield commas from the preprocessor, so a
// list with several entries needs its own parentheses at the call.
#define START_RIG(rig, medium, args) QVERIFY2((rig).Start((medium), (args)), qPrintable((rig).Why))

// Tests build their own rig, so no fault option or device count carries over from one to the next.
// They compare two independent views: the engine's result, hook calls and traced frames, and the
// tally the device hands over when it is stopped.
class TstEngineDevice : public QObject {
    Q_OBJECT

private slots:
    void readsAndWrites_data() { AddLinkRows(); }
    void readsAndWrites();
    void echoMode();
    void badCrc_data();
    void badCrc();
    void noAnswer_data() { AddLinkRows(); }
    void noAnswer();
    void exceptions_data();
    void exceptions();
    void lateAnswer_data() { AddLinkRows(); }
    void lateAnswer();
    void splitAnswer_data() { AddLinkRows(); }
    void splitAnswer();
    void otherUnitAnswersNothing();
    void serialDeviceUnplugged();
    void lateTcpAnswersDropped();
    void peerClosesMidAnswer();
};

// Seven exchanges in a fixed order: three reads, two writes, two reads back. The first reads
// expect start values, so they use registers that the later writes leave alone.
void TstEngineDevice::readsAndWrites()
{
    QFETCH(int, medium);
    TDeviceRig r;
    START_RIG(r, medium, QStringList{});
    THvsModbus_Options o = Options(1);

    struct TRead {
        uint16_t Start;
        int Count;
    };
    // 125 registers is the most one Modbus read may ask for, so the last case gives the longest
    // answer.
    for (const TRead& read : {TRead{0, 1}, TRead{100, 10}, TRead{1000, 125}}) {
        std::vector<uint16_t> values(static_cast<std::size_t>(read.Count));
        QVERIFY2(ReadHoldingRegisters(r.Client, 1, read.Start, &o, values),
                 qPrintable(QString("read %1: code %2").arg(read.Count).arg(r.Client.LastResult)));
        for (int i = 0; i < read.Count; ++i)
            QCOMPARE(values[std::size_t(i)], DeviceStartValue(read.Start + uint32_t(i)));
    }

    QVERIFY(WriteSingleRegister(r.Client, 1, 5, &o, 0xBEEF));
    // 123 registers is the most one Modbus write may carry. The values climb by 3 from 0xA000 to
    // 0xA16E, so each register differs and a shifted or swapped one shows.
    std::vector<uint16_t> written(123);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = uint16_t(0xA000 + i * 3);
    QVERIFY(WriteMultipleRegisters(r.Client, 1, 2000, &o, written));

    std::array<uint16_t, 1> single{};
    QVERIFY(ReadHoldingRegisters(r.Client, 1, 5, &o, single));
    QCOMPARE(single[0], uint16_t(0xBEEF));
    std::vector<uint16_t> back(123);
    QVERIFY(ReadHoldingRegisters(r.Client, 1, 2000, &o, back));
    QCOMPARE(back, written);

    QVERIFY(r.Errors.empty());
    QCOMPARE(r.Out.size(), std::size_t(7));
    QCOMPARE(r.In.size(), std::size_t(7));
    // The third answer holds 125 registers: 250 data bytes plus function code and byte count make
    // 252. RTU adds an address and two CRC bytes for 255, TCP a header of 7 for 259.
    QCOMPARE(r.In[2].size(), std::size_t(medium == mdTcp ? 259 : 255));
    // The first TCP exchange uses identifier 0, so the counter stands at 7 after seven of them.
    // The two RTU framings carry no identifier and leave it at 0.
    QCOMPARE(r.Client.TransactionId, uint16_t(medium == mdTcp ? 7 : 0));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["requests"].toInt(), 7);
    QCOMPARE(tally["valid"].toInt(), 7);
    QCOMPARE(tally["writes"].toInt(), 2);
    QCOMPARE(tally["rx_errors"].toInt(), 0);
}

// The device sends each request back before its answer, as a two-wire adapter would. The Echoback
// setting and the device option must go together, since the engine has to know that those bytes
// come first.
void TstEngineDevice::echoMode()
{
    TDeviceRig r;
    r.Settings.Echoback = true;
    START_RIG(r, mdRtu, (QStringList{"--echo", "always"}));
    std::array<uint16_t, 10> values{};
    // With no options given, the client's settings alone decide retries and flags.
    QVERIFY2(ReadHoldingRegisters(r.Client, 1, 40, nullptr, values), qPrintable(QString::number(r.Client.LastResult)));
    QCOMPARE(values[9], DeviceStartValue(49));
    QVERIFY(WriteSingleRegister(r.Client, 1, 40, nullptr, 77));
    // The echo is dropped before the trace sees the answer.
    QCOMPARE(r.In.size(), std::size_t(2));
    // Address, function, byte count, 20 data bytes and two CRC bytes make 25. With the echo left
    // in, it would be 33.
    QCOMPARE(r.In[0].size(), std::size_t(25));
    // A single-register write is confirmed by repeating the request, so the answer equals the
    // frame sent. The size of the trace shows that it was recorded once and not twice.
    QCOMPARE(r.In[1], r.Out[1]);
    QVERIFY(r.Errors.empty());
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["echo"].toInt(), 2);
    QCOMPARE(tally["valid"].toInt(), 2);
}

// Modbus TCP has no row because its frames carry no checksum to spoil.
void TstEngineDevice::badCrc_data()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("RTU") << int(mdRtu);
    QTest::newRow("RTU over TCP") << int(mdRtuOverTcp);
}

void TstEngineDevice::badCrc()
{
    QFETCH(int, medium);
    TDeviceRig r;
    START_RIG(r, medium, (QStringList{"--bad-crc", "always"}));
    // Codes 1..17 go to the owner after every attempt: retry once, then stop.
    r.Answers = {eaRetry, eaAbort};
    // The limit of 3 lies above the two attempts expected, so it is the owner's eaAbort that ends
    // the call and not the limit.
    THvsModbus_Options o = Options(3);
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(r.Client.LastResult, meCrc);
    QCOMPARE(r.Errors, (std::vector<int>{meCrc, meCrc}));
    QCOMPARE(r.Out.size(), std::size_t(2));
    // Answers that fail the checksum are still traced, one per attempt.
    QCOMPARE(r.In.size(), std::size_t(2));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["bad_crc"].toInt(), 2);
    QCOMPARE(tally["requests"].toInt(), 2);
}

void TstEngineDevice::noAnswer()
{
    QFETCH(int, medium);
    TDeviceRig r;
    // The call waits out this time once per attempt, so a short value keeps three attempts near
    // one second.
    r.Settings.ResponseTimeout = 300;
    START_RIG(r, medium, (QStringList{"--drop", "always"}));
    THvsModbus_Options o = Options(3);
    std::array<uint16_t, 4> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(r.Client.LastResult, meNoResponse);
    // Retried silently up to the limit, then the owner is asked once.
    QCOMPARE(r.Errors, std::vector<int>{meNoResponse});
    QCOMPARE(r.Out.size(), std::size_t(3));
    QVERIFY(r.In.empty());
    // Three sends move the TCP identifier on by one: it counts calls, not attempts.
    QCOMPARE(r.Client.TransactionId, uint16_t(medium == mdTcp ? 1 : 0));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["dropped"].toInt(), 3);
}

// The attempts column separates passing conditions from final ones under a limit of 2. Busy,
// negative acknowledge and a silent gateway target are tried again, while the other exceptions
// listed end the call after one request.
void TstEngineDevice::exceptions_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("attempts");
    QTest::newRow("TCP, illegal function") << int(mdTcp) << 1 << int(meIllegalFunction) << 1;
    QTest::newRow("RTU, illegal address") << int(mdRtu) << 2 << int(meIllegalAddress) << 1;
    QTest::newRow("RTU over TCP, illegal value") << int(mdRtuOverTcp) << 3 << int(meIllegalValue) << 1;
    QTest::newRow("TCP, device failure") << int(mdTcp) << 4 << int(meDeviceFailure) << 1;
    // Acknowledge is not reported as an error of its own. The engine looks for data after it,
    // finds none and reports short data.
    QTest::newRow("RTU, acknowledge") << int(mdRtu) << 5 << int(meShortData) << 1;
    QTest::newRow("TCP, device busy") << int(mdTcp) << 6 << int(meDeviceBusy) << 2;
    QTest::newRow("RTU, negative acknowledge") << int(mdRtu) << 7 << int(meNak) << 2;
    QTest::newRow("RTU over TCP, gateway target") << int(mdRtuOverTcp) << 11 << int(meGatewayTarget) << 2;
    QTest::newRow("TCP, unknown 9") << int(mdTcp) << 9 << int(meUnknownException) << 1;
}

void TstEngineDevice::exceptions()
{
    QFETCH(int, medium);
    QFETCH(int, exception);
    QFETCH(int, code);
    QFETCH(int, attempts);
    TDeviceRig r;
    START_RIG(r, medium, (QStringList{"--exception", QString("%1:always").arg(exception)}));
    THvsModbus_Options o = Options(2);
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(int(r.Client.LastResult), code);
    // The owner hears of the exception once, even where two requests went out.
    QCOMPARE(r.Errors, std::vector<int>{code});
    QCOMPARE(int(r.Out.size()), attempts);
    const QJsonObject tally = r.Stop();
    QCOMPARE(ExceptionCount(tally, exception), attempts);
}

void TstEngineDevice::lateAnswer()
{
    QFETCH(int, medium);
    TDeviceRig r;
    // Request 2 is answered 1.5 s late, after its 700 ms time-out but before the next request
    // goes out (the retry pause is 2 s).
    r.Settings.ResponseTimeout = 700;
    r.Settings.RetryDelay = 2000;
    START_RIG(r, medium, (QStringList{"--late", "1500:every:2"}));
    // A single attempt keeps the numbering simple: the device delays every second request, and a
    // repeat would shift which one that is.
    THvsModbus_Options o = Options(1);
    std::array<uint16_t, 10> values{};
    QVERIFY(ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    // Counted from this request, the time-out falls at 700 ms, the late answer at 1500 ms and the
    // end of the pause at about 2700 ms. The stale bytes are therefore already waiting when the
    // third request is due.
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 100, &o, values));
    QCOMPARE(r.Client.LastResult, meNoResponse);
    // The late answer (registers 100..) must not be taken for the answer to the next request.
    QVERIFY2(ReadHoldingRegisters(r.Client, 1, 200, &o, values), qPrintable(QString::number(r.Client.LastResult)));
    // RTU has no identifier to tell answers apart, so the register values are the proof: a stale
    // answer would show those of 100 to 109.
    QCOMPARE(values[0], DeviceStartValue(200));
    QCOMPARE(values[9], DeviceStartValue(209));
    QCOMPARE(r.Errors, std::vector<int>{meNoResponse});
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["late"].toInt(), 1);
    QCOMPARE(tally["requests"].toInt(), 3);
}

void TstEngineDevice::splitAnswer()
{
    QFETCH(int, medium);
    TDeviceRig r;
    START_RIG(r, medium, (QStringList{"--split", "50:always"}));
    THvsModbus_Options o = Options(1);
    std::vector<uint16_t> values(125);
    // The start moves by one each round, so bytes left from the previous answer would give wrong
    // values.
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(ReadHoldingRegisters(r.Client, 1, uint16_t(300 + i), &o, values),
                 qPrintable(QString::number(r.Client.LastResult)));
        // The last register arrives at the very end of the answer. It is right only if the engine
        // waited for the second piece: 300 + 124 = 424 in the first round.
        QCOMPARE(values[124], DeviceStartValue(424 + uint32_t(i)));
    }
    QVERIFY(WriteSingleRegister(r.Client, 1, 9, &o, 9));
    QVERIFY(r.Errors.empty());
    // Three reads and one write give four trace entries, so the pieces of an answer are joined
    // before they are traced.
    QCOMPARE(r.In.size(), std::size_t(4));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["split"].toInt(), 4);
}

// A device must stay silent when another unit is addressed, and the engine sees that as no
// response. The second read shows that the link stays usable afterwards.
void TstEngineDevice::otherUnitAnswersNothing()
{
    TDeviceRig r;
    r.Settings.ResponseTimeout = 1000;
    START_RIG(r, mdRtu, (QStringList{"--unit", "7"}));
    THvsModbus_Options o = Options(1);
    std::array<uint16_t, 2> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(r.Client.LastResult, meNoResponse);
    QVERIFY(ReadHoldingRegisters(r.Client, 7, 0, &o, values));
    QCOMPARE(values[1], DeviceStartValue(1));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["other_unit"].toInt(), 1);
}

void TstEngineDevice::serialDeviceUnplugged()
{
    TDeviceRig r;
    // Answers come a little late, so the line can go while the engine waits for one.
    START_RIG(r, mdRtu, (QStringList{"--late", "300:always"}));
    THvsModbus_Options o = Options(2);
    std::array<uint16_t, 10> values{};
    for (int i = 0; i < 2; ++i)
        QVERIFY2(ReadHoldingRegisters(r.Client, 1, 0, &o, values), qPrintable(QString::number(r.Client.LastResult)));
    // The adapter is pulled just after the next request has left.
    bool pulled = false;
    // The hook runs on each send, and the flag makes sure the pair is stopped only once.
    r.Client.OnDataOut = [&](const std::string&) {
        if (!pulled)
            r.Pair.stop();
        pulled = true;
    };
    // The first call may already have its request out and then merely miss the answer. Later ones
    // find the line gone, so either result is accepted here, but the last call has to fail on
    // sending.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
        QVERIFY2(r.Client.LastResult == meSendFailed || r.Client.LastResult == meNoResponse,
                 qPrintable(QString::number(r.Client.LastResult)));
    }
    QVERIFY(pulled);
    QCOMPARE(r.Client.LastResult, meSendFailed);
    // The error text and the queue length are read from the Qt port class itself, so the client's
    // port is cast down and checked for null before use.
    auto* port = dynamic_cast<THvsQtSerialPort*>(r.Client.SerialPort.get());
    QVERIFY(port);
    QVERIFY2(QString::fromStdString(port->LastError()).contains("The serial device disappeared (unplugged?)"),
             port->LastError().c_str());
    // Bytes that could not be sent must not stay queued for a later connection.
    QCOMPARE(port->QueuedBytes(), std::size_t(0));
    QVERIFY(CloseLink(r.Client));
}

void TstEngineDevice::lateTcpAnswersDropped()
{
    // Every third request is answered 1.5 s late: after its own 1 s time-out, while the next
    // exchange waits. That one drops the late answer by its transaction identifier and takes its
    // own, which the device sends right after. Every answer goes out in two segments 30 ms apart,
    // so the late answer and the next one do not arrive as one.
    TDeviceRig r;
    r.Settings.ResponseTimeout = 1000;
    START_RIG(r, mdTcp, (QStringList{"--late", "1500:every:3", "--split", "30:always"}));
    THvsModbus_Options o = Options(1);
    std::array<uint16_t, 10> values{};
    int valid = 0;
    for (int i = 0; i < 9; ++i) {
        // Clearing the buffer keeps values of an earlier round from counting as a valid answer,
        // and the start differs each round for the same reason.
        values.fill(0);
        const uint16_t start = uint16_t(10 * i);
        if (ReadHoldingRegisters(r.Client, 1, start, &o, values) && values[0] == DeviceStartValue(start) &&
            values[9] == DeviceStartValue(start + 9))
            ++valid;
    }
    qInfo("late TCP answers: %d of 9 valid", valid);
    // Requests 3, 6 and 9 are the late ones, which leaves six. A stale answer taken for the next
    // request would lower the count further.
    QCOMPARE(valid, 6);
    QCOMPARE(r.Errors, (std::vector<int>{meNoResponse, meNoResponse, meNoResponse}));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally["late"].toInt(), 3);
    QCOMPARE(tally["requests"].toInt(), 9);
}

void TstEngineDevice::peerClosesMidAnswer()
{
    // The device sends 9 bytes of its answer and closes the connection: no answer, and the
    // transport says who ended it.
    TDeviceRig r;
    START_RIG(r, mdTcp, (QStringList{"--close", "9:every:1"}));
    THvsModbus_Options o = Options(1);
    std::array<uint16_t, 10> values{};
    QVERIFY(!ReadHoldingRegisters(r.Client, 1, 0, &o, values));
    QCOMPARE(r.Client.LastResult, meNoResponse);
    QVERIFY2(r.Client.LastTransportDetail.find("closed the connection") != std::string::npos,
             r.Client.LastTransportDetail.c_str());
    // What did come is shown: the MBAP header, unit, function and byte count of 10 registers.
    QCOMPARE(r.In.size(), std::size_t(1));
    // The length field 0x0017 is 23: unit, function, byte count and 20 data bytes. The nine bytes
    // shown end with the byte count 0x14, so none of the data arrived.
    QCOMPARE(QByteArray::fromStdString(r.In.front()).toHex(), QByteArray("000000000017010314"));
    const QJsonObject tally = r.Stop();
    QVERIFY(tally["closed"].toInt() >= 1);
}

QTEST_GUILESS_MAIN(TstEngineDevice)
#include "tst_engine_device.moc"
