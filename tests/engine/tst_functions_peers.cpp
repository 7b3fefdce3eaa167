// The operations beside the register operations against real peers on real links: the project's
// device (TCP, RTU on a pseudo-terminal pair, RTU over TCP), libmodbus's own server loop (TCP and
// RTU) and pymodbus (TCP, RTU, RTU over TCP) for device identification and diagnostics.
#include "support_device.h"

#include "DeviceContents.h"

#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace wirecheck;

namespace {

void AddLinkRows()
{
    QTest::addColumn<int>("medium");
    for (int m : {int(mdTcp), int(mdRtu), int(mdRtuOverTcp)})
        QTest::newRow(qPrintable(MediumName(m))) << m;
}

// A peer program under timeout(1), ready once it prints its ready line, stopped by its id.
struct TPeer {
    QProcess Process;
    quint16 Port = 0;
    QString Why;

    bool Start(const QString& program, const QStringList& args, int seconds = 240)
    {
        Process.setProcessChannelMode(QProcess::SeparateChannels);
        Process.start("timeout", QStringList{QString::number(seconds + 20), program} + args);
        if (!Process.waitForStarted(15000)) {
            Why = Process.errorString();
            return false;
        }
        QByteArray out;
        while (!out.contains("ready") && Process.state() == QProcess::Running && Process.waitForReadyRead(30000))
            out += Process.readAllStandardOutput();
        if (!out.contains("ready")) {
            Why = "no ready line: " + QString::fromUtf8(out + Process.readAllStandardError());
            return false;
        }
        const QJsonObject line = QJsonDocument::fromJson(out.trimmed().split('\n').first()).object();
        if (line.contains("port"))
            Port = quint16(line.value("port").toInt());
        return true;
    }
    ~TPeer()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(5000)) {
                Process.kill();
                Process.waitForFinished(5000);
            }
        }
    }
};

// A client on its own link to a peer that the test starts itself.
struct TLink {
    TLink()
    {
        Client.Transports = QtTransports();
        Settings.TransmitDelay = 0;
        Settings.RetryDelay = 10;
        Settings.Retries = 1;
        Settings.ResponseTimeout = 1500;
        Client.OnError = [this](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& a) {
            Errors.push_back(code);
            a = eaAbort;
        };
    }
    ~TLink()
    {
        CloseLink(Client);
        SetSerialPortResolver({});
    }
    bool OpenTcp(int medium, quint16 port)
    {
        Settings.Medium = uint8_t(medium);
        Settings.TcpPort = port;
        return OpenLink(Client, Settings);
    }
    bool OpenSerial(const QString& path)
    {
        Settings.Medium = mdRtu;
        SetSerialPortResolver([path](int n) { return n == 1 ? path : QString(); });
        Settings.ComPort = 1;
        return OpenLink(Client, Settings);
    }
    THvsModbus Client;
    THvsModbus_Settings Settings;
    std::vector<int> Errors;
};

QString Code(const THvsModbus& c) { return QString("result %1").arg(int(c.LastResult)); }

// One wait of the engine on the serial port: for how many bytes, how long at most, and whether
// they had come when it returned.
struct TPortWait {
    std::size_t Count = 0;
    uint32_t TimeoutMs = 0;
    bool Came = false;
};

// The real serial port with the waits of each request written down, one list a request.
class TRecordingPort : public THvsSerialPort {
public:
    TRecordingPort(std::unique_ptr<THvsSerialPort> port, std::vector<std::vector<TPortWait>>& waits)
        : Port(std::move(port)), Waits(waits)
    {}
    bool Open(const THvsSerialConfig& config) override { return Port->Open(config); }
    void Close() override { Port->Close(); }
    bool PurgeInput() override { return Port->PurgeInput(); }
    bool PurgeOutput() override { return Port->PurgeOutput(); }
    bool Write(const std::string& bytes) override
    {
        Waits.emplace_back();
        return Port->Write(bytes);
    }
    void WaitForBytes(std::size_t count, uint32_t timeoutMs) override
    {
        Port->WaitForBytes(count, timeoutMs);
        if (!Waits.empty())
            Waits.back().push_back({count, timeoutMs, Port->QueuedBytes() >= count});
    }
    std::size_t QueuedBytes() override { return Port->QueuedBytes(); }
    std::string Read(std::size_t count) override { return Port->Read(count); }
    bool IsOpen() override { return Port->IsOpen(); }
    std::string LastError() const override { return Port->LastError(); }

private:
    std::unique_ptr<THvsSerialPort> Port;
    std::vector<std::vector<TPortWait>>& Waits;
};

void RecordSerialWaits(TDeviceRig& r, std::vector<std::vector<TPortWait>>& waits)
{
    r.Client.Transports.CreateSerialPort = [&waits] {
        return std::make_unique<TRecordingPort>(QtTransports().CreateSerialPort(), waits);
    };
}

// Bits, input registers, coil and mask writes, read/write and server id, with the contents the
// device and the libmodbus peer share; serverIdPrefix is what the peer's answer starts with.
void CheckBitsAndRegisters(THvsModbus& c, const std::string& serverIdPrefix, bool tallyWrites)
{
    Q_UNUSED(tallyWrites);
    for (int n : {1, 8, 9, 2000}) {
        std::vector<uint8_t> bits(std::size_t(n), 7);
        const uint16_t start = uint16_t(n == 2000 ? 63000 : 10);
        QVERIFY2(ReadCoils(c, 1, start, nullptr, bits), qPrintable(Code(c)));
        for (int i = 0; i < n; ++i)
            QCOMPARE(bool(bits[std::size_t(i)]), DeviceCoilStart(start + uint32_t(i)));
        QVERIFY2(ReadDiscreteInputs(c, 1, start, nullptr, bits), qPrintable(Code(c)));
        for (int i = 0; i < n; ++i)
            QCOMPARE(bool(bits[std::size_t(i)]), DeviceDiscreteInput(start + uint32_t(i)));
    }
    std::vector<uint16_t> in(125);
    QVERIFY2(ReadInputRegisters(c, 1, 500, nullptr, in), qPrintable(Code(c)));
    for (std::size_t i = 0; i < in.size(); ++i)
        QCOMPARE(in[i], DeviceInputRegister(500 + uint32_t(i)));

    // Coil 301 starts off (301 % 3 != 0), coil 300 on.
    std::vector<uint8_t> two(2);
    QVERIFY(WriteSingleCoil(c, 1, 301, nullptr, true));
    QVERIFY(WriteSingleCoil(c, 1, 300, nullptr, false));
    QVERIFY(ReadCoils(c, 1, 300, nullptr, two));
    QCOMPARE(two, (std::vector<uint8_t>{0, 1}));
    std::vector<uint8_t> pattern(1968);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t((i * 7 / 3) % 2);
    QVERIFY2(WriteMultipleCoils(c, 1, 4000, nullptr, pattern), qPrintable(Code(c)));
    std::vector<uint8_t> back(1968);
    QVERIFY(ReadCoils(c, 1, 4000, nullptr, back));
    QCOMPARE(back, pattern);

    // Mask write: (value AND and) OR (or AND NOT and).
    const uint16_t before = DeviceStartValue(700);
    QVERIFY2(MaskWriteRegister(c, 1, 700, nullptr, 0x00F2, 0x0025), qPrintable(Code(c)));
    std::vector<uint16_t> one(1);
    QVERIFY(ReadHoldingRegisters(c, 1, 700, nullptr, one));
    QCOMPARE(one[0], uint16_t((before & 0x00F2) | (0x0025 & ~0x00F2)));

    // Read/write: the write comes first, so a read of the written range sees it.
    std::vector<uint16_t> read(121);
    std::vector<uint16_t> write(121);
    for (std::size_t i = 0; i < write.size(); ++i)
        write[i] = uint16_t(0xC000 + i);
    QVERIFY2(ReadWriteMultipleRegisters(c, 1, 800, 800, nullptr, read, write), qPrintable(Code(c)));
    QCOMPARE(read, write);
    std::vector<uint16_t> read125(125);
    QVERIFY(ReadWriteMultipleRegisters(c, 1, 2000, 900, nullptr, read125, std::vector<uint16_t>{1}));
    QCOMPARE(read125[124], DeviceStartValue(2124));

    std::string id;
    QVERIFY2(ReportServerId(c, 1, nullptr, id), qPrintable(Code(c)));
    QVERIFY2(id.find(serverIdPrefix) != std::string::npos, id.c_str());

    // Past the top of the address space: the peer's exception reaches the hook.
    std::vector<uint8_t> past(10);
    QVERIFY(!ReadCoils(c, 1, 65530, nullptr, past));
    QCOMPARE(c.LastResult, meIllegalAddress);
}

void CheckIdentification(THvsModbus& c, const std::vector<std::string>& basic, uint8_t extendedFirst,
                         std::size_t extendedCount, const std::vector<std::size_t>& echoSizes)
{
    THvsModbus_DeviceIdentification id;
    QVERIFY2(ReadDeviceIdentification(c, 1, diBasic, 0, nullptr, id), qPrintable(Code(c)));
    QCOMPARE(id.Objects.size(), basic.size());
    for (std::size_t i = 0; i < basic.size(); ++i) {
        QCOMPARE(int(id.Objects[i].Id), int(i));
        QCOMPARE(id.Objects[i].Value, basic[i]);
    }
    QVERIFY2(ReadDeviceIdentification(c, 1, diRegular, 0, nullptr, id), qPrintable(Code(c)));
    QCOMPARE(id.Objects.size(), std::size_t(7));
    // The extended objects do not fit one answer: "more follows" is followed.
    QVERIFY2(ReadDeviceIdentification(c, 1, diExtended, 0, nullptr, id), qPrintable(Code(c)));
    QCOMPARE(id.Objects.size(), 7 + extendedCount);
    QCOMPARE(int(id.Objects.back().Id), extendedFirst + int(extendedCount) - 1);
    QVERIFY(ReadDeviceIdentification(c, 1, diObject, 2, nullptr, id));
    QCOMPARE(id.Objects.size(), std::size_t(1));
    QCOMPARE(id.Objects[0].Value, basic[2]);

    for (std::size_t n : echoSizes) {
        std::string data;
        for (std::size_t i = 0; i < n; ++i)
            data += char(i * 37);
        QVERIFY2(DiagnosticsEcho(c, 1, nullptr, data), qPrintable(Code(c) + QString(" for %1 bytes").arg(n)));
    }
}

}   // namespace

#define START_RIG(rig, medium, args) QVERIFY2((rig).Start((medium), (args)), qPrintable((rig).Why))

class TstFunctionsPeers : public QObject {
    Q_OBJECT

private slots:
    void device_data() { AddLinkRows(); }
    void device();
    void deviceFaults_data() { AddLinkRows(); }
    void deviceFaults();
    void libmodbusServer_data();
    void libmodbusServer();
    void pymodbus_data() { AddLinkRows(); }
    void pymodbus();
    void ownLengthSerial_data();
    void ownLengthSerial();
    void ownLengthSerialGap();
};

void TstFunctionsPeers::device()
{
    QFETCH(int, medium);
    TDeviceRig r;
    // Generous, for a loaded machine.
    r.Settings.ResponseTimeout = 1500;
    START_RIG(r, medium, QStringList{});
    CheckBitsAndRegisters(r.Client, DeviceServerIdText, true);
    if (QTest::currentTestFailed())
        return;
    const std::size_t before = r.Out.size();
    CheckIdentification(r.Client, {"Halvard", "WRCHK-DEV", "2.0"}, 0x80, 8, {0, 2, 250});
    if (QTest::currentTestFailed())
        return;
    // Basic, regular, extended in two answers, one object, three echoes.
    QCOMPARE(r.Out.size() - before, std::size_t(1 + 1 + 2 + 1 + 3));
    const QJsonObject tally = r.Stop();
    QCOMPARE(tally.value("exceptions").toObject().value("2").toInt(), 1);
}

void TstFunctionsPeers::deviceFaults()
{
    QFETCH(int, medium);
    {
        TDeviceRig r;
        r.Settings.ResponseTimeout = 1500;
        // Every second request gets no answer: with two attempts the device identification
        // still completes across its exchanges, and so does a read of coils.
        START_RIG(r, medium, (QStringList{"--drop", "every:2"}));
        THvsModbus_Options o;
        o.Retries = 2;
        THvsModbus_DeviceIdentification id;
        QVERIFY2(ReadDeviceIdentification(r.Client, 1, diExtended, 0, &o, id), qPrintable(Code(r.Client)));
        QCOMPARE(id.Objects.size(), std::size_t(15));
        std::vector<uint8_t> bits(9);
        QVERIFY2(ReadCoils(r.Client, 1, 0, &o, bits), qPrintable(Code(r.Client)));
        QVERIFY(r.Stop().value("dropped").toInt() >= 2);
    }
    TDeviceRig r;
    r.Settings.ResponseTimeout = 1500;
    START_RIG(r, medium, (QStringList{"--exception", "6:always"}));
    THvsModbus_DeviceIdentification id;
    QVERIFY(!ReadDeviceIdentification(r.Client, 1, diBasic, 0, nullptr, id));
    QCOMPARE(r.Client.LastResult, meDeviceBusy);
    QVERIFY(!DiagnosticsEcho(r.Client, 1, nullptr, "ab"));
    QCOMPARE(r.Client.LastResult, meDeviceBusy);
    std::vector<uint8_t> bits(9);
    QVERIFY(!ReadDiscreteInputs(r.Client, 1, 0, nullptr, bits));
    QCOMPARE(r.Client.LastResult, meDeviceBusy);
}

void TstFunctionsPeers::ownLengthSerial_data()
{
    QTest::addColumn<QStringList>("deviceArguments");
    QTest::addColumn<bool>("echo");
    QTest::newRow("RTU") << QStringList{} << false;
    QTest::newRow("RTU, request echoed") << QStringList{"--echo"} << true;
    // A pause inside the answer well below the inter-character gap (37 ms at 9600 bit/s).
    QTest::newRow("RTU, answer in two parts") << QStringList{"--split", "3:always"} << false;
}

// Answers that give their own length (report server id, device identification) on a serial line:
// each receive ends with the wait that brought the answer's last byte, never by waiting out the
// response time-out or a gap.
void TstFunctionsPeers::ownLengthSerial()
{
    QFETCH(QStringList, deviceArguments);
    QFETCH(bool, echo);
    TDeviceRig r;
    std::vector<std::vector<TPortWait>> waits;
    RecordSerialWaits(r, waits);
    r.Settings.ResponseTimeout = 5000;
    r.Settings.Echoback = echo;
    START_RIG(r, mdRtu, deviceArguments);
    std::string server;
    QVERIFY2(ReportServerId(r.Client, 1, nullptr, server), qPrintable(Code(r.Client)));
    QCOMPARE(server.substr(2), std::string(DeviceServerIdText));
    CheckIdentification(r.Client, {"Halvard", "WRCHK-DEV", "2.0"}, 0x80, 8, {});
    if (QTest::currentTestFailed())
        return;
    // An unknown object: the exception answer is whole at its five bytes.
    THvsModbus_DeviceIdentification id;
    QVERIFY(!ReadDeviceIdentification(r.Client, 1, diObject, 0x7F, nullptr, id));
    QCOMPARE(r.Client.LastResult, meIllegalAddress);
    // Server id, basic, regular, extended in two answers, one object, the unknown one.
    QCOMPARE(waits.size(), std::size_t(1 + 1 + 1 + 2 + 1 + 1));
    for (std::size_t n = 0; n < waits.size(); ++n) {
        QVERIFY2(!waits[n].empty(), qPrintable(QString("request %1").arg(n + 1)));
        QCOMPARE(waits[n].front().TimeoutMs, uint32_t(r.Settings.ResponseTimeout));
        QVERIFY2(waits[n].back().Came, qPrintable(QString("request %1: the last of %2 waits ran out (%3 bytes, %4 ms)")
                                                      .arg(n + 1)
                                                      .arg(waits[n].size())
                                                      .arg(waits[n].back().Count)
                                                      .arg(waits[n].back().TimeoutMs)));
    }
    QCOMPARE(r.Errors.size(), std::size_t(1));
}

// An answer that stops part-way: the receive ends when the inter-character gap has passed after
// its last character, not at the response time-out, and the exchange fails.
void TstFunctionsPeers::ownLengthSerialGap()
{
    TDeviceRig r;
    std::vector<std::vector<TPortWait>> waits;
    RecordSerialWaits(r, waits);
    r.Settings.ResponseTimeout = 5000;
    r.Settings.Retries = 1;
    START_RIG(r, mdRtu, (QStringList{"--split", "1500:always"}));
    std::string server;
    QVERIFY(!ReportServerId(r.Client, 1, nullptr, server));
    QVERIFY(r.Client.LastResult != meNone);
    QVERIFY(!waits.empty());
    for (const auto& request : waits) {
        QVERIFY(request.size() >= 2);
        QVERIFY(request.front().Came);
        QCOMPARE(request.back().TimeoutMs, SerialCharacterGapMs(r.Settings));
        QVERIFY(!request.back().Came);
    }
}

void TstFunctionsPeers::libmodbusServer_data()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("TCP") << int(mdTcp);
    QTest::newRow("RTU") << int(mdRtu);
    QTest::newRow("RTU over TCP") << int(mdRtuOverTcp);
}

void TstFunctionsPeers::libmodbusServer()
{
    QFETCH(int, medium);
    const QString server = QStringLiteral(WIRECHECK_BINARY_DIR "/tests/libmodbus-server");
    WirecheckPeers::SocatPair pair;
    TPeer peer;
    QProcess bridge;
    TLink link;
    const auto stopBridge = qScopeGuard([&] {
        CloseLink(link.Client);
        if (bridge.state() != QProcess::NotRunning) {
            bridge.terminate();
            if (!bridge.waitForFinished(5000)) {
                bridge.kill();
                bridge.waitForFinished(5000);
            }
        }
    });
    if (medium == mdTcp) {
        QVERIFY2(peer.Start(server, {"tcp", "0", "240"}), qPrintable(peer.Why));
        QVERIFY(link.OpenTcp(mdTcp, peer.Port));
    } else {
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        QVERIFY2(peer.Start(server, {"rtu", pair.pathA(), "240"}), qPrintable(peer.Why));
        link.Settings.ResponseTimeout = 1500;
        if (medium == mdRtu) {
            QVERIFY(link.OpenSerial(pair.pathB()));
        } else {
            // libmodbus serves no RTU over TCP: socat carries the frames between a TCP port and the
            // server's serial line. It takes one connection, so the first connect that succeeds is the link.
            const quint16 port = WirecheckPeers::FreeTcpPort();
            bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            bridge.start("timeout", {"260", "socat", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                     QStringLiteral("OPEN:%1,raw,echo=0").arg(pair.pathB())});
            QVERIFY2(bridge.waitForStarted(15000), qPrintable(bridge.errorString()));
            link.Settings.ConnectTimeout = 1000;
            bool open = false;
            for (int attempt = 0; attempt < 100 && !open && bridge.state() == QProcess::Running; ++attempt) {
                open = link.OpenTcp(mdRtuOverTcp, port);
                if (!open)
                    QTest::qWait(100);
            }
            QVERIFY2(open, "socat does not take the connection");
        }
    }
    // libmodbus reports its own name and version as the server id's additional data.
    CheckBitsAndRegisters(link.Client, "LMB", false);
}

void TstFunctionsPeers::pymodbus()
{
    QFETCH(int, medium);
    const QString script = QStringLiteral(WIRECHECK_PEERS "/pymodbus_fields.py");
    WirecheckPeers::SocatPair pair;
    TPeer peer;
    TLink link;
    link.Settings.ResponseTimeout = 2000;
    if (medium == mdRtu) {
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        QVERIFY2(peer.Start("/usr/bin/python3", {script, "rtu", pair.pathA(), "240"}), qPrintable(peer.Why));
        QVERIFY(link.OpenSerial(pair.pathB()));
    } else {
        const quint16 port = WirecheckPeers::FreeTcpPort();
        QVERIFY2(peer.Start("/usr/bin/python3",
                            {script, medium == mdTcp ? "tcp" : "rtu-tcp", QString::number(port), "240"}),
                 qPrintable(peer.Why));
        QVERIFY(link.OpenTcp(medium, port));
    }
    // pymodbus echoes query data of one word only.
    CheckIdentification(link.Client, {"Pymodbus Peer", "PM-43", "3.0"}, 0x80, 6, {2});
}

QTEST_MAIN(TstFunctionsPeers)
#include "tst_functions_peers.moc"
