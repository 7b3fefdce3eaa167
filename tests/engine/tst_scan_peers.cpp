// The unit sweep against real devices: wirecheck-device serving several units on Modbus TCP, RTU
// on a pseudo-terminal and RTU over TCP, as a gateway (0Bh for the others) and as a server that
// answers every unit id; pymodbus serving several units on a serial line at its bit rate.
#include "HvsModbusScan.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include "Peers.h"

#include <QProcess>
#include <QTest>

#include <csignal>

#include <set>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;
using WirecheckPeers::SocatPair;

namespace {

// One client with its settings, opened and closed as a unit. The tests declare it after the pair
// and the device, so it is destroyed first and closes the link while the peer is still there.
struct TLink {
    TLink()
    {
        InitSettings(Settings);
        Settings.ConnectTimeout = 3000;
        Client.Transports = QtTransports();
    }
    ~TLink()
    {
        CloseLink(Client);
        // The resolver is set through a free function, not on the client, so without this the
        // lambda with this test's path would stay in force for the next test.
        SetSerialPortResolver({});
    }
    bool OpenTcp(uint8_t medium, quint16 port)
    {
        Settings.Medium = medium;
        Settings.Host = "127.0.0.1";
        Settings.TcpPort = port;
        return OpenLink(Client, Settings);
    }
    bool OpenSerial(const QString& path, uint32_t baud)
    {
        // The path is captured by value because the resolver outlives this call. Only port 1, the
        // ComPort set below, resolves to it; another number gives an empty path.
        SetSerialPortResolver([path](int n) { return n == 1 ? path : QString(); });
        Settings.Medium = mdRtu;
        Settings.ComPort = 1;
        Settings.BaudRate = baud;
        return OpenLink(Client, Settings);
    }
    // Needs an open link. Identification and the every-unit check stay at the request's defaults,
    // and the stop flag is never raised, so the sweep ends by itself.
    THvsScanSummary Scan(uint8_t first, uint8_t last, uint16_t timeoutMs = 250)
    {
        THvsScanRequest r;
        r.FirstUnit = first;
        r.LastUnit = last;
        r.TimeoutMs = timeoutMs;
        std::atomic<bool> stop{false};
        return ScanUnits(Client, r, stop, {});
    }

    THvsModbus Client;
    THvsModbus_Settings Settings;
};

// Keeps just the kinds that ScanFound accepts: a gateway's 0Bh findings drop out, so five findings
// of which one is a device give a set of one. Being a set, it ignores the order of the findings.
std::set<int> FoundUnits(const THvsScanSummary& s)
{
    std::set<int> units;
    for (const THvsScanFinding& f : s.Findings)
        if (ScanFound(f.Kind))
            units.insert(f.Unit);
    return units;
}

// Starts the device with the arguments on the medium and opens the link to it.
bool StartDevice(int medium, QStringList arguments, SocatPair& pair, DeviceProcess& device, TLink& link, QString& why)
{
    // The pair has to start before the arguments are built, since they carry its path. The device
    // takes end A and the client end B. On the TCP media the pair stays unstarted.
    if (medium == mdRtu) {
        if (!pair.start()) {
            why = pair.errorString();
            return false;
        }
        arguments = QStringList{"--rtu", pair.pathA()} + arguments;
    } else {
        // Port 0 lets the system pick a free port, so tests cannot collide on a fixed one. The
        // real number is read from device.port() once the device has started.
        arguments = QStringList{medium == mdTcp ? "--tcp" : "--rtu-tcp", "127.0.0.1:0"} + arguments;
    }
    if (!device.start(arguments, 240)) {
        why = device.errorString();
        return false;
    }
    const bool open = medium == mdRtu ? link.OpenSerial(pair.pathB(), 9600)
                                      : link.OpenTcp(uint8_t(medium), device.port());
    if (!open)
        why = QString::fromStdString(link.Client.LastOpenError);
    return open;
}

// The rows for the tests that run on all three media. The column's name and type must match
// QFETCH(int, medium), hence the casts to int.
void AddMedia()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("tcp") << int(mdTcp);
    QTest::newRow("rtu on a pseudo-terminal") << int(mdRtu);
    QTest::newRow("rtu over tcp") << int(mdRtuOverTcp);
}

}   // namespace

class TestScanPeers : public QObject {
    Q_OBJECT

private slots:
    void severalUnits_data() { AddMedia(); }
    void severalUnits()
    {
        QFETCH(int, medium);
        SocatPair pair;
        DeviceProcess device;
        TLink link;
        QString why;
        QVERIFY2(StartDevice(medium, {"--units", "2,4"}, pair, device, link, why), qPrintable(why));
        const THvsScanSummary s = link.Scan(1, 5);
        // The parentheses around the set keep the preprocessor from splitting the macro's
        // arguments at the comma inside the braces.
        QCOMPARE(FoundUnits(s), (std::set<int>{2, 4}));
        QVERIFY(!s.EveryUnit);
        // 247 first, then the range; one attempt each.
        QCOMPARE(s.Probed, 6);
        // Both devices were also asked for their identity, yet Probed above is 6: identification
        // requests are not counted as probes.
        for (const THvsScanFinding& f : s.Findings) {
            QCOMPARE(int(f.Kind), int(skDevice));
            QCOMPARE(QString::fromStdString(ScanIdentityText(f.Identity)), QString("Halvard WRCHK-DEV 2.0"));
        }
        link.Client.Settings.ResponseTimeout = 1000;
        // The link is the owner's again, and still carries exchanges.
        std::vector<uint16_t> value(1);
        QVERIFY(ReadHoldingRegisters(link.Client, 4, 0, nullptr, value));
        QCOMPARE(value[0], wirecheck::DeviceStartValue(0));
    }

    void gateway_data() { AddMedia(); }
    void gateway()
    {
        QFETCH(int, medium);
        SocatPair pair;
        DeviceProcess device;
        TLink link;
        QString why;
        QVERIFY2(StartDevice(medium, {"--units", "3", "--gateway"}, pair, device, link, why), qPrintable(why));
        const THvsScanSummary s = link.Scan(1, 5);
        QCOMPARE(FoundUnits(s), (std::set<int>{3}));
        // Units 1, 2, 4 and 5 give a gateway finding each and unit 3 a device. Unit 247 lies
        // outside 1..5 and adds no finding.
        QCOMPARE(s.Findings.size(), std::size_t(5));
        for (const THvsScanFinding& f : s.Findings)
            if (f.Unit != 3) {
                QCOMPARE(int(f.Kind), int(skGatewayEmpty));
                QCOMPARE(int(f.ExceptionCode), 0x0B);
            }
        QCOMPARE(s.Found, 1);
    }

    void everyUnit_data() { AddMedia(); }
    void everyUnit()
    {
        QFETCH(int, medium);
        SocatPair pair;
        DeviceProcess device;
        TLink link;
        QString why;
        QVERIFY2(StartDevice(medium, {"--any-unit"}, pair, device, link, why), qPrintable(why));
        const THvsScanSummary s = link.Scan(1, 247);
        QVERIFY(s.EveryUnit);
        QCOMPARE(s.Findings.size(), std::size_t(1));
        QCOMPARE(int(s.Findings[0].Kind), int(skEveryUnit));
        // The bound shows that the sweep broke off early: asking the whole range would take at
        // least 247 probes. One finding stands for all the ids and counts as one found.
        QVERIFY(s.Probed <= 10);
        QCOMPARE(s.Found, 1);
        QCOMPARE(QString::fromStdString(ScanKindText(s.Findings[0])), QString("answers every unit id"));
    }

    // Ten real devices at 1..10 answer alike, but 245..247 stay silent: ten devices.
    void tenDevicesAreNoEveryUnitServer()
    {
        SocatPair pair;
        DeviceProcess device;
        TLink link;
        QString why;
        QVERIFY2(StartDevice(mdTcp, {"--units", "1-10"}, pair, device, link, why), qPrintable(why));
        // Units 11 and 12 lie in the range but are not served, so they must be missing from the
        // set.
        const THvsScanSummary s = link.Scan(1, 12);
        QVERIFY(!s.EveryUnit);
        QCOMPARE(FoundUnits(s), (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }

    // An independent implementation serving three units behind a line at 9600 bit/s, at the
    // default time-out arithmetic with a longer allowance for a Python device on a busy machine.
    void pymodbusOnAPacedLine()
    {
        PacedLine line;
        // Ten bits a character: start, eight data and one stop bit, without parity.
        QVERIFY2(line.start(9600, 10), qPrintable(line.errorString()));
        QProcess peer;
        // The timeout command ends the peer after 240 s, even if this test never gets to its own
        // kill below.
        peer.start("timeout", {"240", "/usr/bin/python3", WIRECHECK_PEERS "/pymodbus_units.py", line.devicePath(),
                               "9600", "1,3,7", "240"});
        QVERIFY(peer.waitForStarted(10000));
        QByteArray said;
        // At most 300 waits of 100 ms, about 30 s. The output is collected because "ready" may
        // arrive in pieces, and the loop ends early if the peer exits.
        for (int i = 0; i < 300 && !said.contains("ready") && peer.state() == QProcess::Running; ++i) {
            peer.waitForReadyRead(100);
            said += peer.readAllStandardOutput();
        }
        QVERIFY2(said.contains("ready"), peer.readAllStandardError().constData());
        TLink link;
        QVERIFY(link.OpenSerial(line.masterPath(), 9600));
        THvsScanRequest r;
        r.FirstUnit = 1;
        r.LastUnit = 8;
        // TimeoutMs is left alone, so the time-out is computed from the line. At 9600 8N1 the
        // arithmetic gives 34 ms plus the allowance, here 434 ms.
        r.TurnaroundMs = 400;
        std::atomic<bool> stop{false};
        std::vector<THvsScanFinding> reported;
        const THvsScanSummary s = ScanUnits(link.Client, r, stop,
                                            {[&](const THvsScanFinding& f) { reported.push_back(f); }, {}});
        QCOMPARE(FoundUnits(s), (std::set<int>{1, 3, 7}));
        QVERIFY(!s.EveryUnit);
        // The hook must have been called as often as there are findings in the summary.
        QCOMPARE(reported.size(), s.Findings.size());
        for (const THvsScanFinding& f : s.Findings) {
            QCOMPARE(f.BaudRate, 9600u);
            QCOMPARE(QString::fromStdString(ScanIdentityText(f.Identity)), QString("Pymodbus Peer PM-UNITS 3.0"));
        }
        ::kill(pid_t(peer.processId()), SIGTERM);
        // The signal goes to the timeout command, which passes it on to Python. Waiting here lets
        // the process end before its QProcess is destroyed.
        peer.waitForFinished(5000);
    }

    // Modbus ASCII: the same classes and identification in its text frames.
    void pymodbusAscii()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        QProcess peer;
        peer.start("timeout", {"240", "/usr/bin/python3", WIRECHECK_PEERS "/pymodbus_units.py", pair.pathA(), "9600",
                               "2,5", "240", "ascii"});
        QVERIFY(peer.waitForStarted(10000));
        QByteArray said;
        for (int i = 0; i < 300 && !said.contains("ready") && peer.state() == QProcess::Running; ++i) {
            peer.waitForReadyRead(100);
            said += peer.readAllStandardOutput();
        }
        QVERIFY2(said.contains("ready"), peer.readAllStandardError().constData());
        TLink link;
        const QString path = pair.pathB();
        // OpenSerial would set the medium to RTU, so the port is set up by hand for ASCII.
        SetSerialPortResolver([path](int n) { return n == 1 ? path : QString(); });
        link.Settings.Medium = mdAscii;
        link.Settings.ComPort = 1;
        QVERIFY(OpenLink(link.Client, link.Settings));
        THvsScanRequest r;
        r.FirstUnit = 1;
        r.LastUnit = 6;
        r.TurnaroundMs = 400;
        r.DetectEveryUnit = false;
        std::atomic<bool> stop{false};
        const THvsScanSummary s = ScanUnits(link.Client, r, stop, {});
        QCOMPARE(FoundUnits(s), (std::set<int>{2, 5}));
        for (const THvsScanFinding& f : s.Findings)
            QCOMPARE(QString::fromStdString(ScanIdentityText(f.Identity)), QString("Pymodbus Peer PM-UNITS 3.0"));
        ::kill(pid_t(peer.processId()), SIGTERM);
        peer.waitForFinished(5000);
    }

    // The link went away: the sweep ends and says so.
    void linkLost()
    {
        SocatPair pair;
        DeviceProcess device;
        TLink link;
        QString why;
        QVERIFY2(StartDevice(mdTcp, {"--units", "1"}, pair, device, link, why), qPrintable(why));
        // The device has to be up for the link to open, so it is stopped only now, with the
        // connection established.
        device.stop();
        const THvsScanSummary s = link.Scan(1, 20);
        // Without this flag, a dead link would look like twenty silent units.
        QVERIFY(s.LinkLost);
        QCOMPARE(s.Found, 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScanPeers)
#include "tst_scan_peers.moc"
