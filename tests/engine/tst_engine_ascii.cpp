// The engine's ASCII framing against an independent device: pymodbus as a serial Modbus ASCII
// device on a socat pseudo-terminal pair.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"

#include "Peers.h"

#include "DeviceContents.h"

#include <QProcess>
#include <QTest>

using wirecheck::DeviceStartValue;

// One device process serves all tests, while init gives each test a new client and a newly opened
// link. What a test writes can therefore still be in the device for the next one, so checks
// against DeviceStartValue must use addresses that no earlier test has written.
class TstEngineAscii : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readsAndWrites();
    void exceptionFromDevice();
    void otherUnitIsSilent();

private:
    WirecheckPeers::SocatPair Pair;
    QProcess Device;
    THvsModbus Client;
    std::vector<int> Errors;
    std::vector<std::string> In;
};

void TstEngineAscii::initTestCase()
{
    QVERIFY2(Pair.start(), qPrintable(Pair.errorString()));
    // Bounded twice: by its own time limit and by timeout(1).
    Device.setProcessChannelMode(QProcess::SeparateChannels);
    Device.start("timeout", {"300", "/usr/bin/python3", QStringLiteral(WIRECHECK_TEST_DATA "/ascii_device.py"),
                             Pair.pathA(), "290", "1"});
    QVERIFY2(Device.waitForStarted(15000), qPrintable(Device.errorString()));
    QByteArray out;
    // Output may come in pieces, so it is collected until the word appears. The loop also ends
    // when the process exits or stays quiet for 30 seconds; the check below then fails and prints
    // the device's error output.
    while (!out.contains("ready") && Device.state() == QProcess::Running)
        if (Device.waitForReadyRead(30000))
            out += Device.readAllStandardOutput();
        else
            break;
    QVERIFY2(out.contains("ready"), Device.readAllStandardError().constData());
}

void TstEngineAscii::cleanupTestCase()
{
    if (Device.state() != QProcess::NotRunning) {
        // The device gets five seconds to end by itself before it is killed. The terminal pair
        // goes last, after the process that uses it.
        Device.terminate();
        if (!Device.waitForFinished(5000)) {
            Device.kill();
            Device.waitForFinished(5000);
        }
    }
    Pair.stop();
}

void TstEngineAscii::init()
{
    // The assignment replaces hooks and results left from the previous test, so transports and
    // hooks have to be set after it.
    Client = THvsModbus{};
    Client.Transports = QtTransports();
    const QString console = Pair.pathB();
    // Every port number resolves to the client's end of the pair, so ComPort can keep its default.
    SetSerialPortResolver([console](int) { return console; });
    Errors.clear();
    In.clear();
    Client.OnError = [this](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction&) {
        Errors.push_back(code);
    };
    Client.OnDataIn = [this](const std::string& f) { In.push_back(f); };
    THvsModbus_Settings s;
    s.Medium = mdAscii;
    s.Parity = 1;   // even, 7 data bits
    s.TransmitDelay = 0;
    s.RetryDelay = 10;
    // pymodbus answers from Python: allow for a loaded machine.
    s.ResponseTimeout = 3000;
    QVERIFY2(OpenLink(Client, s), Client.LastOpenError.c_str());
}

// Qt Test also calls this after a failed test, so the link is closed before init replaces the
// client.
void TstEngineAscii::cleanup()
{
    CloseLink(Client);
    SetSerialPortResolver({});
}

void TstEngineAscii::readsAndWrites()
{
    THvsModbus_Options o;
    o.Retries = 1;
    // The reads run from a single register up to 125, the most that one Modbus read may ask for.
    for (auto [start, count] : {std::pair{0, 1}, std::pair{10, 10}, std::pair{500, 125}}) {
        std::vector<uint16_t> values(static_cast<std::size_t>(count));
        QVERIFY2(ReadHoldingRegisters(Client, 1, uint16_t(start), &o, values),
                 qPrintable(QString("read %1: code %2").arg(count).arg(Client.LastResult)));
        for (int i = 0; i < count; ++i)
            QCOMPARE(values[std::size_t(i)], DeviceStartValue(uint32_t(start + i)));
    }
    // 125 registers: ":" + 2 * (3 + 250 + 1) digits + CR LF.
    QCOMPARE(In.back().size(), std::size_t(511));
    QCOMPARE(In.back().front(), ':');
    QCOMPARE(In.back().substr(In.back().size() - 2), std::string("\r\n"));

    QVERIFY(WriteSingleRegister(Client, 1, 7, &o, 0xCAFE));
    // 123 registers are the most that one Modbus multiple write can carry.
    std::vector<uint16_t> written(123);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = uint16_t(0x0F00 + i);
    QVERIFY(WriteMultipleRegisters(Client, 1, 1000, &o, written));
    std::array<uint16_t, 1> single{};
    QVERIFY(ReadHoldingRegisters(Client, 1, 7, &o, single));
    QCOMPARE(single[0], uint16_t(0xCAFE));
    std::vector<uint16_t> back(123);
    QVERIFY(ReadHoldingRegisters(Client, 1, 1000, &o, back));
    QCOMPARE(back, written);
    // Also catches an error that reached the hook although the call itself returned true.
    QVERIFY(Errors.empty());
}

void TstEngineAscii::exceptionFromDevice()
{
    THvsModbus_Options o;
    o.Retries = 1;
    // Ten registers from 4090 would end at 4099, four past the last valid address, 4095.
    std::array<uint16_t, 10> values{};
    // The device holds 4096 registers.
    QVERIFY(!ReadHoldingRegisters(Client, 1, 4090, &o, values));
    QCOMPARE(Client.LastResult, meIllegalAddress);
    QCOMPARE(Errors, std::vector<int>{meIllegalAddress});
}

void TstEngineAscii::otherUnitIsSilent()
{
    THvsModbus_Options o;
    o.Retries = 1;
    std::array<uint16_t, 2> values{};
    // Nothing answers as unit 9, so the call must run into the response time-out.
    QVERIFY(!ReadHoldingRegisters(Client, 9, 0, &o, values));
    QCOMPARE(Client.LastResult, meNoResponse);
    // The link is not spoiled for the device that is there.
    QVERIFY(ReadHoldingRegisters(Client, 1, 0, &o, values));
    // The tests above leave address 1 unwritten, so it still holds its start value.
    QCOMPARE(values[1], DeviceStartValue(1));
}

// QProcess needs a core application object, but no GUI.
QTEST_GUILESS_MAIN(TstEngineAscii)
#include "tst_engine_ascii.moc"
