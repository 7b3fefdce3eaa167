// The engine on a serial line that runs at its bit rate: wirecheck-device behind the paced relay,
// with USB-style batching, a gap inside an answer and a burst of noise, and the line settings as
// the opened port carries them.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include "Peers.h"

#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;
using WirecheckPeers::SocatPair;

namespace {

// The console's defaults (transmit delay 50 ms, time-out 100 ms, retry pause 100 ms) with its
// retry limit of 1, on the master's end of the line.
struct TPacedRig {
    TPacedRig() { InitSettings(Settings); }
    ~TPacedRig()
    {
        CloseLink(Client);
        SetSerialPortResolver({});
    }

    bool Start(int baud, const QStringList& relayOptions)
    {
        if (!Line.start(baud, 10, relayOptions)) {
            Why = Line.errorString();
            return false;
        }
        if (!Device.start({"--rtu", Line.devicePath(), "--baud", QString::number(baud)})) {
            Why = Device.errorString();
            return false;
        }
        const QString master = Line.masterPath();
        SetSerialPortResolver([master](int n) { return n == 1 ? master : QString(); });
        Settings.Medium = mdRtu;
        Settings.BaudRate = uint32_t(baud);
        Settings.ComPort = 1;
        Client.Transports = QtTransports();
        if (!OpenLink(Client, Settings)) {
            Why = QString::fromStdString(Client.LastOpenError);
            return false;
        }
        return true;
    }

    // Polls reads of count registers; gives how many were valid with the device's values.
    int Poll(int polls, int count)
    {
        THvsModbus_Options o;
        InitOptions(o);
        o.Retries = 1;
        std::vector<uint16_t> values(static_cast<std::size_t>(count));
        int valid = 0;
        for (int i = 0; i < polls; ++i) {
            values.assign(values.size(), 0);
            if (!ReadHoldingRegisters(Client, 1, 0, &o, values))
                continue;
            bool same = true;
            for (int r = 0; r < count; ++r)
                same = same && values[std::size_t(r)] == wirecheck::DeviceStartValue(r);
            valid += same ? 1 : 0;
        }
        return valid;
    }

    PacedLine Line;
    DeviceProcess Device;
    THvsModbus Client;
    THvsModbus_Settings Settings;
    QString Why;
};

}   // namespace

class TstEnginePaced : public QObject {
    Q_OBJECT

private slots:
    void longAnswerAtDefaults_data();
    void longAnswerAtDefaults();
    void recoversAfterDisturbance_data();
    void recoversAfterDisturbance();
    void parityReachesThePort_data();
    void parityReachesThePort();
};

void TstEnginePaced::longAnswerAtDefaults_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("relay");
    QTest::newRow("9600") << 9600 << QStringList{};
    QTest::newRow("9600, 16 ms batches") << 9600 << QStringList{"--batch", "16"};
    QTest::newRow("19200, 16 ms batches") << 19200 << QStringList{"--batch", "16"};
}

void TstEnginePaced::longAnswerAtDefaults()
{
    QFETCH(int, baud);
    QFETCH(QStringList, relay);
    // 125 registers: 255 bytes, 292 ms on the wire at 9600 bit/s, longer than the 100 ms time-out.
    TPacedRig r;
    QVERIFY2(r.Start(baud, relay), qPrintable(r.Why));
    const int valid = r.Poll(20, 125);
    qInfo("125 registers at %d bit/s: %d of 20 valid", baud, valid);
    QCOMPARE(valid, 20);
    CloseLink(r.Client);
    const QJsonObject tally = r.Device.stop();
    QCOMPARE(tally.value("requests").toInt(), 20);
}

void TstEnginePaced::recoversAfterDisturbance_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("relay");
    // Answer 5 stops after 40 of its 125 bytes for 1.5 s, past the time-out, so its tail arrives
    // during the polls that follow; or 100 bytes of noise arrive with request 5. No transmit
    // delay: each request follows the last answer at once.
    QTest::newRow("9600, tail of an interrupted answer") << 9600 << QStringList{"--gap", "5:40:1500"};
    QTest::newRow("9600, noise burst") << 9600 << QStringList{"--noise", "5:100"};
    QTest::newRow("19200, 16 ms batches, tail") << 19200 << QStringList{"--batch", "16", "--gap", "5:40:1500"};
    QTest::newRow("19200, 16 ms batches, noise") << 19200 << QStringList{"--batch", "16", "--noise", "5:100"};
}

void TstEnginePaced::recoversAfterDisturbance()
{
    QFETCH(int, baud);
    QFETCH(QStringList, relay);
    TPacedRig r;
    r.Settings.TransmitDelay = 0;
    r.Settings.ResponseTimeout = 1000;
    QVERIFY2(r.Start(baud, relay), qPrintable(r.Why));
    const int valid = r.Poll(100, 60);
    qInfo("after the disturbance at %d bit/s: %d of 100 valid", baud, valid);
    QVERIFY2(valid >= 97, qPrintable(QString::number(valid)));
    CloseLink(r.Client);
    const QJsonObject tally = r.Line.stop();
    QVERIFY(tally.value("gaps").toInt() + tally.value("noise").toInt() == 1);
}

void TstEnginePaced::parityReachesThePort_data()
{
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<uint>("flags");
    // The settings' parity codes: 0 none, 1 even, 2 mark, 3 odd, 4 space.
    // The kernel's pseudo-terminal clears the parity enable bit and the character size it is given
    // but keeps the rest: odd, mark and space show, even looks like none.
    QTest::newRow("none") << 0 << 0 << 0u;
    QTest::newRow("even") << 1 << 0 << 0u;
    QTest::newRow("odd") << 3 << 0 << uint(PARODD);
    QTest::newRow("mark") << 2 << 0 << uint(PARODD | CMSPAR);
    QTest::newRow("space") << 4 << 0 << uint(CMSPAR);
    QTest::newRow("odd, two stop bits") << 3 << 2 << uint(PARODD | CSTOPB);
    QTest::newRow("space, two stop bits") << 4 << 2 << uint(CMSPAR | CSTOPB);
}

void TstEnginePaced::parityReachesThePort()
{
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(uint, flags);
    // A pseudo-terminal keeps most of the line settings it is given, so they can be read back.
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString node = pair.pathB();
    SetSerialPortResolver([node](int) { return node; });
    THvsModbus client;
    client.Transports = QtTransports();
    THvsModbus_Settings s;
    InitSettings(s);
    s.Medium = mdRtu;
    s.BaudRate = 19200;
    s.Parity = uint8_t(parity);
    s.StopBits = uint8_t(stopBits);
    QVERIFY2(OpenLink(client, s), client.LastOpenError.c_str());
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t{};
    QCOMPARE(::tcgetattr(fd, &t), 0);
    ::close(fd);
    CloseLink(client);
    SetSerialPortResolver({});
    QCOMPARE(uint(t.c_cflag & (PARODD | CMSPAR | CSTOPB)), flags);
    QCOMPARE(::cfgetospeed(&t), speed_t(B19200));
}

QTEST_GUILESS_MAIN(TstEnginePaced)
#include "tst_engine_paced.moc"
