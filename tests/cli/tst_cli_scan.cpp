// wirecheck-cli scan and scan-registers against wirecheck-device: the JSON lines and their
// summary, CSV, the exit class of each outcome, the line-settings sweep behind the paced relay,
// and the usage errors.
#include "CliPeers.h"
#include "Peers.h"
#include "TlsPeers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace WirecheckPeers;

namespace {

// A sweep takes longer than one command.
CliRun RunScan(const QStringList& args) { return RunCli(args, 120000); }

// Call it only after the device has started: the tests pass port 0, and the real port is known
// from then on.
QString Addr(const DeviceProcess& d) { return QStringLiteral("127.0.0.1:%1").arg(d.port()); }

}   // namespace

// The class holds no state. Each slot starts the peers it needs as local objects, which end with
// the slot, also when a check fails and returns early.
class TestCliScan : public QObject {
    Q_OBJECT

private slots:
    void jsonLinesAndSummary()
    {
        DeviceProcess dev;
        // Units 2 and 4 answer while 1, 3 and 5 stay silent, so the scan has to step over gaps at
        // both ends and in the middle.
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "2,4"}), qPrintable(dev.errorString()));
        // A time-out with room for a busy machine; the default is the guide's arithmetic.
        const CliRun r = RunScan(
            {"--tcp", Addr(dev), "scan", "--units", "1-5", "--timeout", "500", "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        // Two findings and the summary. Silent units get no line of their own.
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject& f = lines[i];
            QCOMPARE(f["unit"].toInt(), i == 0 ? 2 : 4);
            QCOMPARE(f["kind"].toString(), QString("device"));
            // Checks the type because the time itself varies; toInt() would turn a missing value
            // into 0 and hide it.
            QVERIFY(f["response_ms"].isDouble());
            QCOMPARE(f["identity"].toObject()["vendor"].toString(), QString("Halvard"));
            QCOMPARE(f["identity"].toObject()["product_code"].toString(), QString("WRCHK-DEV"));
            QCOMPARE(f["identity"].toObject()["revision"].toString(), QString("2.0"));
            // The key is present with a JSON null rather than left out, so a reader of the lines
            // can count on finding it.
            QVERIFY(f.contains("server_id"));
            QVERIFY(f["server_id"].isNull());
            // No line settings on a TCP link.
            QVERIFY(!f.contains("baud"));
        }
        const QJsonObject summary = lines[2]["summary"].toObject();
        // One more than the five units of the range; the trace in csvAndTrace likewise reports 3
        // probes for two units. Code that compares this number with the range must allow for the
        // extra one.
        QCOMPARE(summary["probed"].toInt(), 6);
        QCOMPARE(summary["found"].toInt(), 2);
        QCOMPARE(summary["every_unit"].toBool(), false);
        QVERIFY(summary["seconds"].isDouble());
    }

    // On a serial line each finding carries the settings it answered at; the probe is 17.
    void serialLinesCarryTheirSettings()
    {
        // Declared before the device so that it is destroyed after it; the device is using end A.
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        DeviceProcess dev;
        QVERIFY2(dev.start({"--rtu", pair.pathA(), "--units", "3"}), qPrintable(dev.errorString()));
        // Only the tool is told a baud rate. The device gets none, so the 19200 checked below is
        // the tool's own setting carried into the finding.
        const CliRun r = RunScan({"--serial", pair.pathB(), "--baud", "19200", "scan", "--units", "2-4", "--probe",
                                  "server-id", "--timeout", "300", "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["unit"].toInt(), 3);
        QCOMPARE(lines[0]["baud"].toInt(), 19200);
        // Parity and stop bits were not given on the command line, so none and 1 are the defaults,
        // and the finding reports them all the same.
        QCOMPARE(lines[0]["parity"].toString(), QString("none"));
        QCOMPARE(lines[0]["stop"].toInt(), 1);
    }

    // An empty kind means that no finding is expected, only the summary. The status separates a
    // device that was found (0), nobody there (1) and answers that were all damaged (3).
    void exitClasses_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QString>("units");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("kind");
        QTest::newRow("a device") << QStringList{"--units", "2"} << "1-3" << 0 << "device";
        QTest::newRow("nothing answers") << QStringList{"--units", "9"} << "1-3" << 1 << "";
        // The gateway does answer, and its findings are listed, yet the status is 1 as for silence
        // because no device was reached.
        QTest::newRow("a gateway with nobody behind it")
            << QStringList{"--units", "9", "--gateway"} << "1-2" << 1 << "gateway-empty";
        QTest::newRow("only garbled answers")
            << QStringList{"--units", "2", "--bad-crc", "always"} << "2-2" << 3 << "garbled";
        // A server that answers for every unit id is reported with a kind of its own, so that it
        // is not taken for 247 separate devices; it still counts as found, with status 0.
        QTest::newRow("one server for every unit id") << QStringList{"--any-unit"} << "1-247" << 0 << "every-unit";
    }

    void exitClasses()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, units);
        QFETCH(int, exitCode);
        QFETCH(QString, kind);
        DeviceProcess dev;
        // RTU over TCP serves all the rows because the garbled one needs a CRC to damage, and
        // Modbus TCP frames have none.
        QVERIFY2(dev.start(QStringList{"--rtu-tcp", "127.0.0.1:0"} + device), qPrintable(dev.errorString()));
        const CliRun r = RunScan({"--rtu-tcp", Addr(dev), "scan", "--units", units, "--timeout", "200", "--format",
                                  "json", "--no-identify"});
        QCOMPARE(r.ExitCode, exitCode);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        QVERIFY(!lines.isEmpty());
        // The summary closes the output whatever the outcome, even when there is nothing else to
        // print.
        QVERIFY(lines.last().contains("summary"));
        if (kind.isEmpty())
            QCOMPARE(lines.size(), 1);
        // Stops before the last line, which is the summary and has no kind.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QCOMPARE(lines[i]["kind"].toString(), kind);
        QCOMPARE(lines.last()["summary"].toObject()["every_unit"].toBool(), kind == "every-unit");
    }

    // An answer that comes after its probe's time-out is that unit's, and counts as found: on a
    // serial line by the unit it names, on Modbus TCP by its transaction id.
    void lateAnswerIsFound_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("rtu on a pseudo-terminal") << true;
        QTest::newRow("modbus tcp") << false;
    }

    void lateAnswerIsFound()
    {
        QFETCH(bool, serial);
        SocatPair pair;
        DeviceProcess dev;
        QStringList link;
        // Unit 3 answers about 60 ms late while the scan waits 30 ms, so its probe has expired
        // when the answer comes. Units 4 and 5 follow in the range, so the scan is still busy with
        // others by then.
        const QStringList late{"--units", "3", "--late-units", "60:3"};
        if (serial) {
            QVERIFY2(pair.start(), qPrintable(pair.errorString()));
            QVERIFY2(dev.start(QStringList{"--rtu", pair.pathA()} + late), qPrintable(dev.errorString()));
            link = QStringList{"--serial", pair.pathB()};
        } else {
            QVERIFY2(dev.start(QStringList{"--tcp", "127.0.0.1:0"} + late), qPrintable(dev.errorString()));
            link = QStringList{"--tcp", Addr(dev)};
        }
        const CliRun r = RunScan(link + QStringList{"scan", "--units", "3-5", "--timeout", "30", "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        QVERIFY2(lines.size() >= 2, r.Out.constData());
        QCOMPARE(lines[0]["unit"].toInt(), 3);
        // The kind is late, not device, so the output shows that the time-out was too short for
        // this unit, while the summary still counts it as found.
        QCOMPARE(lines[0]["kind"].toString(), QString("late"));
        // Measured from the unit's own probe: anything below the 30 ms time-out would mean that
        // the answer was credited to a later one.
        QVERIFY(lines[0]["response_ms"].toInt() >= 30);
        QCOMPARE(lines.last()["summary"].toObject()["found"].toInt(), 1);
    }

    void csvAndTrace()
    {
        DeviceProcess dev;
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "1"}), qPrintable(dev.errorString()));
        const CliRun csv = RunScan(
            {"--tcp", Addr(dev), "scan", "--units", "1-2", "--timeout", "500", "--format", "csv"});
        QCOMPARE(csv.ExitCode, 0);
        // The match ends at the empty exception field, just before response_ms, which differs from
        // run to run. The identity columns after it are checked separately. Rows end in CR LF.
        QVERIFY(
            csv.Out.startsWith("unit,kind,exception,response_ms,vendor,product_code,revision,server_id\r\n1,device,,"));
        QVERIFY(csv.Out.contains(",Halvard,WRCHK-DEV,2.0,"));
        // Without --format the tool prints the readable trace.
        const CliRun trace = RunScan({"--tcp", Addr(dev), "scan", "--units", "1-2", "--timeout", "500"});
        QCOMPARE(trace.ExitCode, 0);
        QVERIFY2(trace.Out.contains("Unit 1: device, "), trace.Out.constData());
        QVERIFY(trace.Out.contains("Halvard WRCHK-DEV 2.0"));
        QVERIFY(trace.Out.contains("Probed 3 in "));
    }

    // 125 registers and 2000 bits are the most that one Modbus read may ask for. The ranges are
    // longer than two such blocks: 300 registers take 125 + 125 + 50, and 5000 bits take 2000 +
    // 2000 + 1000.
    void registerRanges_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("largest");
        QTest::newRow("holding") << "holding" << 299 << 125;
        QTest::newRow("input") << "input" << 299 << 125;
        QTest::newRow("coils") << "coils" << 4999 << 2000;
        QTest::newRow("discrete") << "discrete" << 4999 << 2000;
    }

    void registerRanges()
    {
        QFETCH(QString, table);
        QFETCH(int, last);
        QFETCH(int, largest);
        DeviceProcess dev;
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "5"}), qPrintable(dev.errorString()));
        const CliRun r = RunScan({"--tcp", Addr(dev), "scan-registers", "--unit", "5", "--table", table, "0",
                                  QString::number(last), "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        // The separate reads have to be joined into one line for the whole range, followed by the
        // summary.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["first"].toInt(), 0);
        QCOMPARE(lines[0]["last"].toInt(), last);
        // Both ends belong to the range, so 0 to 299 makes 300.
        QCOMPARE(lines[0]["count"].toInt(), last + 1);
        QCOMPARE(lines[1]["summary"].toObject()["largest_block"].toInt(), largest);
        // The device serves unit 5 only, so unit 6 stays silent and the status is 1, as for a unit
        // scan that finds nothing.
        const CliRun none = RunScan(
            {"--tcp", Addr(dev), "scan-registers", "--unit", "6", "--table", table, "0", "9", "--timeout", "200"});
        QCOMPARE(none.ExitCode, 1);
    }

    // The device sits at 9600 8O1 behind the relay; the sweep confirms it and says why the
    // other settings failed.
    void lineSettingsSweep()
    {
        PacedLine line;
        // masterPath() is called while the arguments of start() are being built, so the path has
        // to be settled before the relay runs.
        QVERIFY2(line.start(9600, 11, {"--emulate", "9600:O:1", "--master-tty", line.masterPath()}),
                 qPrintable(line.errorString()));
        DeviceProcess dev;
        QVERIFY2(dev.start({"--rtu", line.devicePath(), "--units", "7"}), qPrintable(dev.errorString()));
        // Three baud rates and two parities make six combinations, of which only 9600 with odd
        // parity fits the emulated line.
        const CliRun r = RunScan({"--serial", line.masterPath(), "scan", "--units", "7-7", "--bauds", "4800,9600,19200",
                                  "--parities", "none,odd", "--turnaround", "300", "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines[0]["unit"].toInt(), 7);
        QCOMPARE(lines[0]["baud"].toInt(), 9600);
        QCOMPARE(lines[0]["parity"].toString(), QString("odd"));
        QCOMPARE(lines[0]["identity"].toObject()["vendor"].toString(), QString("Halvard"));
        // The line settings come just before the summary, hence the second line from the end. That
        // takes at least three lines, which the size check above secures.
        const QJsonObject settings = lines[lines.size() - 2]["line_settings"].toObject();
        QCOMPARE(settings["confirmed"].toBool(), true);
        QCOMPARE(settings["baud"].toInt(), 9600);
        QCOMPARE(settings["parity"].toString(), QString("odd"));
        QCOMPARE(settings["stop"].toInt(), 1);
        // 9600 8N1 has the right speed and the wrong parity, so the device's answers arrive but
        // damaged. The text must tell this apart from silence.
        QVERIFY2(settings["text"].toString().contains("9600 8N1: garbled answers"),
                 qPrintable(settings["text"].toString()));
    }

    // No device is started for these rows. The arguments have to be refused before the link is
    // opened, otherwise a row would end with the link's status 4 instead of 64.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unit 0") << QStringList{"--tcp", "127.0.0.1:502", "scan", "--units", "0-3"};
        QTest::newRow("range backwards") << QStringList{"--tcp", "127.0.0.1:502", "scan", "--units", "9-3"};
        QTest::newRow("unknown probe") << QStringList{"--tcp", "127.0.0.1:502", "scan", "--probe", "ping"};
        // Baud rates mean nothing on a TCP link, so the option is an error there rather than being
        // ignored.
        QTest::newRow("sweep on TCP") << QStringList{"--tcp", "127.0.0.1:502", "scan", "--bauds", "9600"};
        QTest::newRow("unknown parity") << QStringList{"--serial", "/dev/null", "scan", "--parities", "weird"};
        QTest::newRow("stop bits 3") << QStringList{"--serial", "/dev/null", "scan", "--stops", "3"};
        QTest::newRow("timeout 0") << QStringList{"--tcp", "127.0.0.1:502", "scan", "--timeout", "0"};
        QTest::newRow("no link") << QStringList{"scan"};
        QTest::newRow("registers without END")
            << QStringList{"--tcp", "127.0.0.1:502", "scan-registers", "--unit", "1", "0"};
        QTest::newRow("unknown table") << QStringList{"--tcp",   "127.0.0.1:502", "scan-registers",
                                                      "--table", "flags",         "0",
                                                      "9"};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const CliRun r = RunScan(args);
        // 64 is the conventional status for wrong usage (EX_USAGE), kept apart from the scan's own
        // results 0, 1, 3 and 4. The hint goes to the error output, leaving standard output to the
        // results.
        QCOMPARE(r.ExitCode, 64);
        QVERIFY(r.Err.contains("Try 'wirecheck-cli --help'"));
    }

    // Status 4 means that the link itself failed, as opposed to 1, where it opened and nobody
    // answered.
    void linkCannotBeOpened()
    {
        const CliRun r = RunScan({"--tcp", QStringLiteral("127.0.0.1:%1").arg(FreeTcpPort()), "scan"});
        QCOMPARE(r.ExitCode, 4);
        // A sweep must not treat a port that does not exist as one more setting without an answer,
        // which would end in status 1.
        const CliRun serial = RunScan({"--serial", "/dev/wirecheck-no-such-port", "scan", "--bauds", "9600"});
        QCOMPARE(serial.ExitCode, 4);
    }

    // Modbus/TCP Security: the scan goes inside TLS with the client's certificate.
    void scanOverTls()
    {
        TestPki pki;
        QVERIFY2(pki.make(), qPrintable(pki.errorString()));
        DeviceProcess dev;
        // The device speaks plain Modbus TCP and knows nothing of TLS. The front end takes the TLS
        // connection and passes the contents to the device's port, so the device has to be started
        // first.
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "2"}), qPrintable(dev.errorString()));
        SocatTlsFront front;
        QVERIFY2(front.start(dev.port(), pki.file("server.pem"), pki.file("server.key"), pki.file("ca.pem")),
                 qPrintable(front.errorString()));
        // --ca lets the client check the server, and --cert with --key present the client to it.
        // The long connect time-out leaves room for the handshake on a busy machine.
        const CliRun r = RunScan({"--tcp", QStringLiteral("127.0.0.1:%1").arg(front.port()), "--tls", "--ca",
                                  pki.file("ca.pem"), "--cert", pki.file("client.pem"), "--key", pki.file("client.key"),
                                  "--connect-timeout", "20000", "scan", "--units", "1-3", "--timeout", "1000",
                                  "--format", "json"});
        QCOMPARE(r.ExitCode, 0);
        const QList<QJsonObject> lines = JsonLines(r.Out);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["unit"].toInt(), 2);
        QCOMPARE(lines[0]["identity"].toObject()["product_code"].toString(), QString("WRCHK-DEV"));
        // Without TLS the same server refuses the link's exchanges: nothing is found.
        const CliRun plain = RunScan({"--tcp", QStringLiteral("127.0.0.1:%1").arg(front.port()), "scan", "--units",
                                      "2-2", "--timeout", "500", "--no-identify"});
        // Both outcomes are accepted: the link may fail as a whole (4), or open and then bring no
        // usable answer (1). Unit 2 does exist behind the front end, so 0 would mean that the
        // plain scan got through.
        QVERIFY2(plain.ExitCode == 4 || plain.ExitCode == 1, plain.Err.constData());
    }

    // The usage lines are compared word for word, so a new option or a changed order in the help
    // text has to be repeated here.
    void helpDescribesTheScan()
    {
        const CliRun help = RunScan({"--help"});
        QCOMPARE(help.ExitCode, 0);
        QVERIFY(help.Out.contains("scan [--units A-B] [--probe read|server-id|device-id]"));
        QVERIFY(help.Out.contains("scan-registers --unit N --table holding|input|coils|discrete START END"));
        QVERIFY(help.Out.contains("3 only garbled answers came"));
        // --help is honoured after a command too, and before any link is opened: nothing is
        // started for this address, and the status is still 0.
        const CliRun scanHelp = RunScan({"--tcp", "127.0.0.1:502", "scan", "--help"});
        QCOMPARE(scanHelp.ExitCode, 0);
        QCOMPARE(scanHelp.Out, help.Out);
    }
};

// Each peer and each run of the tool is a separate process, so a QCoreApplication without a window
// system is enough here.
QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cli_scan.moc"
