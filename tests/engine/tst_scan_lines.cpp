// The line-settings sweep against a device at other settings: the paced relay reads the master's
// settings from its pseudo-terminal and, where they differ from the device's, delivers garbage or
// nothing, as a UART at the wrong speed or framing would. A pseudo-terminal keeps the bit rate,
// odd parity and two stop bits but not even parity, so the devices sit at odd parity, two stop
// bits or another bit rate.
#include "HvsModbusScan.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include "Peers.h"

#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

struct TEmulatedLine {
    ~TEmulatedLine() { SetSerialPortResolver({}); }

    // The device's settings as the relay's "BAUD:PARITY:STOP".
    bool Start(int baud, const QString& parity, int stop)
    {
        const double bits = 1 + 8 + (parity == "N" ? 0 : 1) + stop;
        if (!Line.start(baud, bits,
                        {"--emulate", QString("%1:%2:%3").arg(baud).arg(parity).arg(stop), "--master-tty",
                         Line.masterPath()})) {
            Why = Line.errorString();
            return false;
        }
        if (!Device.start({"--rtu", Line.devicePath(), "--units", "7"})) {
            Why = Device.errorString();
            return false;
        }
        const QString master = Line.masterPath();
        SetSerialPortResolver([master](int n) { return n == 1 ? master : QString(); });
        InitSettings(Base);
        Base.Medium = mdRtu;
        Base.ComPort = 1;
        Client.Transports = QtTransports();
        return true;
    }

    PacedLine Line;
    DeviceProcess Device;
    THvsModbus Client;
    THvsModbus_Settings Base;
    QString Why;
};

}   // namespace

class TestScanLines : public QObject {
    Q_OBJECT

private slots:
    void confirmsTheDevicesSetting_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("parities");
        QTest::addColumn<QString>("stops");
        QTest::addColumn<QString>("confirmed");
        QTest::newRow("9600 8O1") << 9600 << "O" << 1 << "N,E,O"
                                  << "1"
                                  << "9600 8O1";
        QTest::newRow("9600 8N2") << 9600 << "N" << 2 << "N,O"
                                  << "1,2"
                                  << "9600 8N2";
        QTest::newRow("19200 8O2") << 19200 << "O" << 2 << "N,O"
                                   << "1,2"
                                   << "19200 8O2";
        QTest::newRow("4800 8N1") << 4800 << "N" << 1 << "N,O"
                                  << "1"
                                  << "4800 8N1";
    }

    void confirmsTheDevicesSetting()
    {
        QFETCH(int, baud);
        QFETCH(QString, parity);
        QFETCH(int, stop);
        QFETCH(QString, parities);
        QFETCH(QString, stops);
        QFETCH(QString, confirmed);
        TEmulatedLine line;
        QVERIFY2(line.Start(baud, parity, stop), qPrintable(line.Why));
        THvsLineSweepRequest request;
        request.BaudRates = {2400, 4800, 9600, 19200, 38400};
        request.Parities.clear();
        for (const QString& p : parities.split(','))
            request.Parities.push_back(p == "E" ? 1 : p == "O" ? 3 : 0);
        request.StopBits.clear();
        for (const QString& s : stops.split(','))
            request.StopBits.push_back(s == "2" ? 2 : 0);
        request.Units.FirstUnit = request.Units.LastUnit = 7;
        // A Python relay on a busy machine: a longer allowance, as the guide advises for slow
        // paths.
        request.Units.TurnaroundMs = 300;
        std::atomic<bool> stopFlag{false};
        std::vector<THvsLineTrial> trials;
        int progress = 0;
        THvsLineSweepHooks hooks;
        hooks.OnTrial = [&](const THvsLineTrial& t) { trials.push_back(t); };
        hooks.OnProgress = [&](const THvsLineSweepProgress& p) {
            ++progress;
            QVERIFY(p.LeftMs > 0);
        };
        const THvsLineSweepResult r = ScanLineSettings(line.Client, line.Base, request, stopFlag, hooks);
        QVERIFY2(r.Confirmed, r.Text.c_str());
        QCOMPARE(QString::fromStdString(LineSettingText(r.Setting)), confirmed);
        QVERIFY2(QString::fromStdString(r.Text).startsWith("Confirmed " + confirmed), r.Text.c_str());
        // Every other parity and stop bit count at the bit rate that answered was tried too, and
        // none beyond it.
        const std::size_t perRate = request.Parities.size() * request.StopBits.size();
        int atRate = 0;
        for (const THvsLineTrial& t : r.Trials) {
            QVERIFY(t.Setting.BaudRate <= uint32_t(baud));
            if (t.Setting.BaudRate == uint32_t(baud)) {
                ++atRate;
                if (LineSettingText(t.Setting) != confirmed.toStdString())
                    QVERIFY2(t.Verdict != lvClean, LineVerdictText(t).c_str());
            } else {
                QCOMPARE(int(t.Verdict), int(lvSilent));
            }
        }
        QCOMPARE(atRate, int(perRate));
        QCOMPARE(trials.size(), r.Trials.size());
        QCOMPARE(progress, int(r.Trials.size()));
        // The confirmed setting's device was asked what it is.
        bool identified = false;
        for (const THvsLineTrial& t : r.Trials)
            for (const THvsScanFinding& f : t.Findings)
                if (t.Setting == r.Setting && f.Unit == 7)
                    identified = ScanIdentityText(f.Identity) == "Halvard WRCHK-DEV 2.0";
        QVERIFY(identified);
        QVERIFY(!line.Client.Connected);
    }

    // Even and no parity look alike on a pseudo-terminal: both answer cleanly, and the result
    // says so instead of guessing.
    void parityNotDetermined()
    {
        TEmulatedLine line;
        QVERIFY2(line.Start(9600, "N", 1), qPrintable(line.Why));
        THvsLineSweepRequest request;
        request.BaudRates = {9600};
        request.Parities = {0, 1, 3};
        request.Units.FirstUnit = request.Units.LastUnit = 7;
        request.Units.TurnaroundMs = 300;
        std::atomic<bool> stopFlag{false};
        const THvsLineSweepResult r = ScanLineSettings(line.Client, line.Base, request, stopFlag, {});
        QVERIFY(!r.Confirmed);
        QVERIFY2(QString::fromStdString(r.Text).startsWith(
                     "Parity not determined: clean answers at 9600 8N1, 9600 8E1; "
                     "9600 8O1: garbled answers"),
                 r.Text.c_str());
    }

    // The port checks parity (and drops what fails it) only when the scan asks for it.
    void parityCheckOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("check");
        QTest::newRow("off by default") << false;
        QTest::newRow("on for the sweep") << true;
    }

    void parityCheckOnlyWhenAsked()
    {
        QFETCH(bool, check);
        WirecheckPeers::SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        const QString path = pair.pathB();
        SetSerialPortResolver([path](int) { return path; });
        THvsModbus client;
        client.Transports = QtTransports();
        THvsModbus_Settings s;
        InitSettings(s);
        s.Medium = mdRtu;
        s.Parity = 3;
        s.ParityCheck = check;
        QVERIFY(OpenLink(client, s));
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios t{};
        QCOMPARE(::tcgetattr(fd, &t), 0);
        ::close(fd);
        QCOMPARE(bool(t.c_iflag & INPCK), check);
        // Qt itself may set IGNPAR; checked, failing characters must be dropped, not marked.
        if (check) {
            QVERIFY(t.c_iflag & IGNPAR);
            QVERIFY(!(t.c_iflag & PARMRK));
        }
        // What the sweep reads around each probe: a pseudo-terminal keeps no error counts.
        THvsLineErrors errors;
        QVERIFY(!client.SerialPort->LineErrors(errors));
        CloseLink(client);
        SetSerialPortResolver({});
    }

    // Stop ends the sweep within the setting being probed.
    void stopEndsTheSweep()
    {
        TEmulatedLine line;
        QVERIFY2(line.Start(9600, "O", 1), qPrintable(line.Why));
        THvsLineSweepRequest request;
        request.BaudRates = {9600, 19200};
        request.Units.FirstUnit = 1;
        request.Units.LastUnit = 20;
        std::atomic<bool> stopFlag{false};
        THvsLineSweepHooks hooks;
        hooks.OnProgress = [&](const THvsLineSweepProgress& p) {
            if (p.SettingsDone == 1)
                stopFlag = true;
        };
        const THvsLineSweepResult r = ScanLineSettings(line.Client, line.Base, request, stopFlag, hooks);
        QVERIFY(r.Stopped);
        QCOMPARE(r.Trials.size(), std::size_t(2));
        QVERIFY(r.Trials[1].Findings.empty());
        QCOMPARE(int(r.Trials[1].Verdict), int(lvNotTried));
        QVERIFY(QString::fromStdString(r.Text).endsWith("(stopped)"));
    }
};

QTEST_GUILESS_MAIN(TestScanLines)
#include "tst_scan_lines.moc"
