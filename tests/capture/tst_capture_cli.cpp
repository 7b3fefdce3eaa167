// wirecheck-cli decode and listen --read-pcap run as the program: fields and exit status of a
// decoded frame, one JSON (or CSV, or trace) line per exchange of a capture, RTU over TCP on a
// port the user names, and the usage errors.
#include "support_pcapng.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// ExitCode stays at -1 when the program did not finish in time or ended abnormally. No test
// expects -1, so either case fails the comparison of the exit status.
struct TRun {
    int ExitCode = -1;
    QByteArray Out, Err;
};

TRun Cli(const QStringList& args)
{
    QProcess p;
    // The timeout command passes on the exit status of wirecheck-cli and ends it after 60 seconds
    // with status 124. A hung program therefore shows up as a wrong exit status instead of
    // blocking the test run.
    p.start("timeout", QStringList{"60", WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"} + args);
    TRun r;
    // The 90 seconds must stay above the 60 given to timeout, so that timeout acts first.
    if (!p.waitForFinished(90000)) {
        ::kill(pid_t(p.processId()), SIGTERM);
        p.waitForFinished();
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

// The conversion goes by length, so zero bytes survive. Nearly every Modbus TCP frame here starts
// with one.
std::string FromHex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// Two connections: Modbus TCP on 502 and RTU frames over TCP on 1502, with an exception, an
// unanswered request and a request answered over two segments.
void MakeCapture(const std::string& path)
{
    const TIp4 lo = Loopback4();
    TPcapngBuilder b;
    // The arguments are source, destination, sequence number, flags, payload and time in
    // microseconds. A SYN takes one sequence number, so data starts at 11 after the SYN at 10;
    // each 12-byte request then moves it on, to 23 and 35.
    b.Tcp4(lo, 40001, lo, 502, 10, tfSyn, "", 1000000);
    b.Tcp4(lo, 502, lo, 40001, 70, tfSyn | tfAck, "", 1000010);
    b.Tcp4(lo, 40001, lo, 502, 11, tfAck | tfPsh, FromHex("000100000006010300000001"), 1000100);
    // Sent 2000 microseconds after its request, which readPcapJson() expects as a turnaround of
    // 2.0 ms. The frame has 11 bytes, so the next answer has sequence number 71 + 11 = 82.
    b.Tcp4(lo, 502, lo, 40001, 71, tfAck | tfPsh, FromHex("0001000000050103021234"), 1002100);
    b.Tcp4(lo, 40001, lo, 502, 23, tfAck | tfPsh, FromHex("000200000006010300FF0001"), 1100000);
    b.Tcp4(lo, 502, lo, 40001, 82, tfAck | tfPsh, FromHex("000200000003018302"), 1101000);
    // Unit 2 is asked and nothing follows, which makes this the exchange without an answer.
    b.Tcp4(lo, 40001, lo, 502, 35, tfAck | tfPsh, FromHex("000300000006020300000001"), 1200000);
    b.Tcp4(lo, 40002, lo, 1502, 500, tfSyn, "", 2000000);
    b.Tcp4(lo, 1502, lo, 40002, 900, tfSyn | tfAck, "", 2000010);
    b.Tcp4(lo, 40002, lo, 1502, 501, tfAck | tfPsh, FromHex("010300000001840A"), 2000100);
    // The first three bytes of the answer come 3000 microseconds after the request and the other
    // four 100 microseconds later, at sequence number 904. The expected turnaround of 3.0 ms is
    // thus counted to the first segment, not to the end of the frame.
    b.Tcp4(lo, 1502, lo, 40002, 901, tfAck | tfPsh, FromHex("010302"), 2003100);
    b.Tcp4(lo, 1502, lo, 40002, 904, tfAck | tfPsh, FromHex("00057847"), 2003200);
    b.Save(path);
}

// A line that does not parse as a JSON object still counts, as an empty object. The number of
// lines stays true and the checks on the members then fail.
QList<QJsonObject> JsonLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(l).object();
    return lines;
}

}   // namespace

// Qt Test runs initTestCase() before the other slots, and a slot ending in _data only supplies the
// rows for the test of the same name. The capture is written once and then only read, so the tests
// do not depend on each other.
class TstCaptureCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void decodeJson();
    void readPcapJson();
    void readPcapFormats_data();
    void readPcapFormats();
    void usage_data();
    void usage();
    void unreadableFile();
    void helpNamesTheCommands();

private:
    // The directory and the capture in it are removed when the test object is destroyed.
    QTemporaryDir Dir;
    QString Capture;
};

void TstCaptureCli::initTestCase()
{
    QVERIFY(Dir.isValid());
    Capture = Dir.filePath("two-links.pcapng");
    MakeCapture(Capture.toStdString());
}

void TstCaptureCli::decode_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Lines that must each appear whole in the output. Their order is not checked, and further
    // lines are allowed.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("01 03 00 00 00 0A C5 CD")
        << QStringList{"decode", "01", "03", "00", "00", "00", "0A", "C5", "CD"} << 0
        << QStringList{"RTU Read Holding Registers request: 10 registers from 0", "Checksum: correct",
                       "Starting address: 0 (0x0000)", "Quantity of registers: 10 (0x000A)", "CRC: C5CD (correct)"};
    // The right CRC ends in 47, as in the capture's answer. The register is still decoded and
    // printed, but the exit status is 3.
    QTest::newRow("01030200057848 bad CRC")
        << QStringList{"decode", "01030200057848"} << 3 << QStringList{"Checksum: wrong", "Register 0: 5 (0x0005)"};
    // No medium is given. The bytes fit a Modbus TCP header: protocol 0000 and length 0006, with
    // exactly six bytes after it.
    QTest::newRow("000100000006010300000001 guessed TCP")
        << QStringList{"decode", "000100000006010300000001"} << 0
        << QStringList{"TCP Read Holding Registers request: 1 register from 0", "Checksum: none on TCP",
                       "Transaction ID: 1 (0x0001)"};
    // The LRC is the two's complement of the byte sum: 01 + 03 + 01 = 05, which gives FB.
    QTest::newRow(":010300000001FB ASCII")
        << QStringList{"decode", ":010300000001FB"} << 0
        << QStringList{"ASCII Read Holding Registers request: 1 register from 0", "LRC: FB (correct)"};
    // A Write Single Register answer repeats its request byte for byte, so only the option can
    // settle the direction. Without it, as in the next row, both are named. 0x1234 is 4660.
    QTest::newRow("010600011234D57D --answer") << QStringList{"decode", "--answer", "010600011234D57D"} << 0
                                               << QStringList{"RTU Write Single Register answer: register 1 = 4660"};
    QTest::newRow("010600011234D57D either")
        << QStringList{"decode", "010600011234D57D"} << 0
        << QStringList{"RTU Write Single Register request or answer: register 1 = 4660"};
    QTest::newRow("01030000 --medium tcp too short") << QStringList{"decode", "--medium", "tcp", "01030000"} << 3
                                                     << QStringList{"Problem: too short for a TCP frame"};
}

void TstCaptureCli::decode()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    const TRun r = Cli(args);
    QVERIFY2(r.ExitCode == exitCode, r.Err.constData());
    const QStringList got = QString::fromUtf8(r.Out).split('\n');
    for (const QString& line : lines)
        QVERIFY2(got.contains(line), qPrintable(line + " not in:\n" + got.join('\n')));
}

void TstCaptureCli::decodeJson()
{
    // An exception answer has the high bit of the function code set, 0x80 + 3 = 0x83, so the
    // direction is found without --answer.
    const TRun r = Cli({"decode", "--format", "json", "018302C0F1"});
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.Out).object();
    QCOMPARE(o["direction"].toString(), QString("answer"));
    QCOMPARE(o["checksum"].toString(), QString("correct"));
    QCOMPARE(o["function"].toInt(), 0x83);
    const QJsonArray fields = o["fields"].toArray();
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[2].toObject()["value"].toString(), QString("2 Illegal Data Address"));
}

void TstCaptureCli::readPcapJson()
{
    const TRun r = Cli({"listen", "--read-pcap", Capture, "--rtu-over-tcp-port", "1502", "--format", "json"});
    QVERIFY2(r.ExitCode == 0, r.Err.constData());
    const QList<QJsonObject> lines = JsonLines(r.Out);
    QCOMPARE(lines.size(), 4);
    // Every member must be there even for the unanswered request, whose response is a JSON null.
    // isNull() below is false for an absent member, so the two checks belong together.
    for (const QJsonObject& o : lines)
        for (const char* key : {"time", "unit", "function", "request", "response", "turnaround_ms", "status", "flags"})
            QVERIFY2(o.contains(key), key);
    QCOMPARE(lines[0]["status"].toString(), QString("valid"));
    QCOMPARE(lines[0]["request"].toString(), QString("000100000006010300000001"));
    QCOMPARE(lines[0]["response"].toString(), QString("0001000000050103021234"));
    QCOMPARE(lines[0]["turnaround_ms"].toDouble(), 2.0);
    QCOMPARE(lines[0]["time"].toString(), QString("1970-01-01T00:00:01.000100Z"));
    QCOMPARE(lines[1]["status"].toString(), QString("exception 2"));
    QCOMPARE(lines[2]["status"].toString(), QString("no answer"));
    QVERIFY(lines[2]["response"].isNull());
    QCOMPARE(lines[2]["unit"].toInt(), 2);
    QCOMPARE(lines[3]["status"].toString(), QString("valid"));
    QCOMPARE(lines[3]["response"].toString(), QString("01030200057847"));
    QCOMPARE(lines[3]["turnaround_ms"].toDouble(), 3.0);

    // Without the RTU port named, that connection is none of Modbus TCP's.
    const TRun plain = Cli({"listen", "--read-pcap", Capture, "--format", "json"});
    QCOMPARE(plain.ExitCode, 0);
    QCOMPARE(JsonLines(plain.Out).size(), 3);
}

void TstCaptureCli::readPcapFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("first");
    // Three Modbus TCP exchanges are seen, as port 1502 is not named. CSV adds a header line and
    // so has 4 lines.
    QTest::addColumn<int>("lines");
    QTest::newRow("csv") << "csv"
                         << "time,unit,function,status,request,response" << 4;
    QTest::newRow("trace") << "trace"
                           << "1970-01-01T00:00:01.000100Z unit 1 Read Holding Registers" << 3;
}

void TstCaptureCli::readPcapFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, first);
    QFETCH(int, lines);
    const TRun r = Cli({"listen", "--read-pcap", Capture, "--format", format});
    QCOMPARE(r.ExitCode, 0);
    // Without trimming, the final newline would add an empty element and the count would be one
    // too high.
    const QStringList got = QString::fromUtf8(r.Out).trimmed().split('\n');
    QCOMPARE(got.size(), lines);
    QVERIFY2(got[0].startsWith(first), qPrintable(got[0]));
}

void TstCaptureCli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // The tests make no file called x. Status 64 is wanted, not the 4 of an unreadable file, so
    // the arguments have to be checked before the capture is opened.
    QTest::newRow("listen alone") << QStringList{"listen"} << "either --serial DEVICE or --read-pcap FILE";
    QTest::newRow("both") << QStringList{"--serial", "/dev/null", "listen", "--read-pcap", "x"}
                          << "either --serial DEVICE or --read-pcap FILE";
    QTest::newRow("bad format") << QStringList{"listen", "--read-pcap", "x", "--format", "xml"}
                                << "--format takes trace, json or csv";
    // 70000 is above 65535, the highest port.
    QTest::newRow("bad port") << QStringList{"listen", "--read-pcap", "x", "--rtu-over-tcp-port", "70000"}
                              << "--rtu-over-tcp-port needs a port number";
    QTest::newRow("pcap with read-pcap") << QStringList{"listen", "--read-pcap", "x", "--pcap", "y"}
                                         << "--pcap writes what a serial port hears";
    QTest::newRow("unknown option") << QStringList{"listen", "--read-pcap", "x", "--frobnicate"}
                                    << "listen does not take --frobnicate";
    QTest::newRow("decode nothing") << QStringList{"decode"} << "decode needs a frame as hex digits";
    QTest::newRow("decode not hex") << QStringList{"decode", "01", "0G"} << "'G' is no hex digit";
    QTest::newRow("decode bad medium") << QStringList{"decode", "--medium", "can", "0103"}
                                       << "--medium takes rtu, ascii, tcp or rtu-tcp";
}

void TstCaptureCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const TRun r = Cli(args);
    QCOMPARE(r.ExitCode, 64);
    QVERIFY2(r.Err.contains(message.toUtf8()), r.Err.constData());
    // Usage errors go to standard error only, so a reader of the JSON or CSV output gets nothing
    // to misread.
    QVERIFY(r.Out.isEmpty());
}

void TstCaptureCli::unreadableFile()
{
    const TRun r = Cli({"listen", "--read-pcap", Dir.filePath("no-such.pcap")});
    QCOMPARE(r.ExitCode, 4);
    QVERIFY2(r.Err.contains("cannot read"), r.Err.constData());
}

void TstCaptureCli::helpNamesTheCommands()
{
    const TRun r = Cli({"--help"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY(r.Out.contains("decode [--medium"));
    QVERIFY(r.Out.contains("listen --read-pcap FILE"));
}

QTEST_GUILESS_MAIN(TstCaptureCli)
#include "tst_capture_cli.moc"
