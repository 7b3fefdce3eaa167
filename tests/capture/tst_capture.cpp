// The listener's capture files against real readers and writers: frames it exports are read by
// tshark with the user link type set to Modbus RTU; loopback Modbus TCP traffic between
// wirecheck-cli and wirecheck-device captured by tcpdump reads back paired; a pcapng made by
// hand (IPv6, retransmission, split and merged segments, a start mid-stream, TLS) reads back
// as it was built.
#include "HvsCaptureFiles.h"
#include "HvsModbusDecode.h"
#include "Peers.h"
#include "support_pcapng.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

using namespace WirecheckPeers;

namespace {

// Two digits make one byte, so "0111C02C" gives 4 bytes. The std::string carries its own length,
// so zero bytes inside a frame survive.
std::string FromHex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// ExitCode stays -1 when the program crashed or did not end within the wait, so a test can tell
// that from a program that ended by itself with an error code.
struct TRun {
    int ExitCode = -1;
    QByteArray Out, Err;
};

// Runs the program under timeout, which passes the program's exit code on and gives 124 when its
// own 120 s bound ended it. Output is read after the end, so Out and Err are complete; when the
// wait runs out both stay empty.
TRun Run(const QString& program, const QStringList& args, int waitMs = 120000)
{
    QProcess p;
    p.start("timeout", QStringList{"120", program} + args);
    TRun r;
    if (!p.waitForFinished(waitMs)) {
        ::kill(pid_t(p.processId()), SIGTERM);
        // The signal went to timeout, which hands it on to the program; this wait lets both end
        // before p is destroyed.
        p.waitForFinished();
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

// Traffic of every function code the framer knows, and the failures tshark must agree on.
const char* const Traffic[] = {
    "01010000000ABC0D",
    "010102CD012CAC",
    "01020000000879CC",
    "010201AA21F7",
    "01030000000AC5CD",
    "01031400010002000300040005000600070008000900100EDD",
    "01040000000271CB",
    "010404000100022B85",
    "01050003FF007C3A",
    "01050003FF007C3A",
    "010600011234D57D",
    "010600011234D57D",
    "0108000A0000C009",
    "0108000A0000C009",
    "010F0013000A02CD0172CB",
    "010F0013000A2409",
    "01100001000204000A01029230",
    "0110000100021008",
    "0111C02C",
    "011103ABCDFF98BD",
    "0116000400F2002567EE",
    "0116000400F2002567EE",
    "011700030006000E00030600FF00FF00FF4691",
    "01170C00FE0ACD00010003000D00FF1D79",
    "011804DE0347",
    "01180006000201B812841918",
    "012B0E01007077",
    "012B0E01010000030003414243010250310203312E30E8FF",
    "010300000001840A",
    "018302C0F1",
    "010300000001840A",
    "01030200057848",   // bad CRC
    "02040000000271F8",
    "020404000100021885",
};

// Plays the hex frames to a sniffer as a 19200 baud line would deliver them, one Feed for each
// frame, and returns the frames it recognised. The callers compare these with what a capture file
// gives back.
std::vector<TSniffFrame> FramesOf(const char* const* hexes, std::size_t count, TSniffMicros& end)
{
    TSniffConfig config;
    config.BaudRate = 19200;
    THvsSniffer sniffer(config);
    TSniffMicros t = 1000000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string bytes = FromHex(hexes[i]);
        // A character of 11 bits at 19200 baud takes about 573 µs. The first request has 8 bytes,
        // so t goes from 1000000 to 1000000 + 20000 + 8 * 573 = 1024584. The 20 ms of silence are
        // well above the 3.5 characters (about 2 ms) that part RTU frames, so neighbours do not
        // run together.
        t += 20000 + TSniffMicros(bytes.size()) * 573;
        sniffer.Feed(bytes, t);
    }
    // Nothing follows the last frame to show that it is over, so the sniffer is told before its
    // frames are taken.
    sniffer.Finish();
    end = t;
    return sniffer.TakeFrames();
}

// Two preferences for tshark. Link type 147 is reserved for private use and has no dissector of
// its own, so the first ties it to mbrtu; the second has the CRC checked, which the
// mbrtu.crc16.status column read in exportReadByTshark depends on.
const QStringList TsharkRtu = {"-o", R"x(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")x", "-o",
                               "mbrtu.crc_verification:TRUE"};

// Gives an empty string when the tool is not on the PATH; the tests take that as the sign to skip,
// or to leave out the part that needs it.
QString Tool(const char* name) { return QStandardPaths::findExecutable(name); }

}   // namespace

// Qt Test runs the slots in the order of declaration, and a slot with a _data partner once for
// each row. The tests share nothing but Dir. Those that need tshark, tcpdump or root skip with a
// reason where these are lacking.
class TstCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exportReadByTshark();
    void exportRoundTrip();
    void asciiExportRaw();
    void exchangeLines();
    void handMadePcapng();
    void unreadableFiles_data();
    void unreadableFiles();
    void loopbackCapture_data();
    void loopbackCapture();
    void faultsAsTheDeviceTallies_data();
    void faultsAsTheDeviceTallies();

private:
    // Removed with its files when the object goes. The tests write into it side by side, so each
    // file name, or the row's tag within it, has to stay distinct.
    QTemporaryDir Dir;
};

// A failure here keeps Qt Test from running the other slots, so they can rely on the folder being
// there.
void TstCapture::initTestCase() { QVERIFY(Dir.isValid()); }

// Writes the listener's frames to a pcap file, has tshark print one line of six fields for each
// record, and compares these with what the listener itself found: unit, function, checksum, time
// and, for some answers, the request they belong to.
void TstCapture::exportReadByTshark()
{
    if (Tool("tshark").isEmpty())
        QSKIP("tshark is not installed (scripts/deps installs it)");
    TSniffMicros end = 0;
    const std::vector<TSniffFrame> frames = FramesOf(Traffic, std::size(Traffic), end);
    // One frame for each entry of Traffic: the checks below match frames and tshark's lines by
    // position, so a merged or split frame would shift all that follow.
    QCOMPARE(int(frames.size()), int(std::size(Traffic)));
    const std::string path = Dir.filePath("every-function.pcap").toStdString();
    std::string error;
    // Ties listener time 0 to 2027-01-03 00:00:00 UTC, in microseconds since 1970. The first
    // frames, a little after 1000000, therefore fall in the second 00:00:01.
    TSniffClockAnchor anchor{0, 1798934400000000};
    QVERIFY2(WritePcapFile(path, frames, anchor, error), error.c_str());

    const TRun t = Run(Tool("tshark"),
                       TsharkRtu + QStringList{"-r", QString::fromStdString(path), "-T", "fields", "-E", "separator=;",
                                               "-e", "frame.number", "-e", "mbrtu.unit_id", "-e", "modbus.func_code",
                                               "-e", "mbrtu.crc16.status", "-e", "modbus.request_frame", "-e",
                                               "frame.time_epoch"});
    QVERIFY2(t.ExitCode == 0, t.Err.constData());
    const QList<QByteArray> lines = t.Out.trimmed().split('\n');
    QCOMPARE(int(lines.size()), int(frames.size()));
    // The pairing the listener made, as record numbers (tshark counts from 1).
    std::map<uint64_t, int> recordOf;
    for (std::size_t i = 0; i < frames.size(); ++i)
        recordOf[frames[i].Index] = int(i + 1);
    THvsSniffPairer pairer;
    for (const TSniffFrame& f : frames)
        pairer.Add(f);
    // Closes what is still waiting for an answer, so that it has to come before the exchanges are
    // taken.
    pairer.Finish();
    std::map<int, int> requestOfAnswer;
    // Exchanges with one side missing are left out. The register read is record 5 and its answer
    // record 6, so requestOfAnswer[6] becomes 5.
    for (const TSniffExchange& e : pairer.TakeExchanges())
        if (e.HasRequest && e.HasAnswer)
            requestOfAnswer[recordOf[e.Answer.Index]] = recordOf[e.Request.Index];

    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(';');
        const TSniffFrame& frame = frames[std::size_t(i)];
        const QByteArray where = "record " + QByteArray::number(i + 1) + ": " + lines[i];
        // Empty fields still leave their separators, so a full line splits into six parts; fewer
        // would put the indexes below out of range.
        QVERIFY2(f.size() >= 6, where.constData());
        if (frame.Wire.size() < 5) {
            // Wireshark's RTU dissector leaves frames under 5 bytes (the requests of 7, 11, 12
            // and 17) as plain data.
            QVERIFY2(f[1].isEmpty() && f[2].isEmpty(), where.constData());
            // In Traffic this is record 19, "0111C02C", with 4 bytes. With no decoded fields to
            // compare, its time and pairing are not looked at either.
            continue;
        }
        QVERIFY2(f[1].toInt() == frame.Unit, where.constData());
        // tshark gives the function code without the exception bit.
        QVERIFY2(f[2].toInt() == (frame.Function & 0x7F), where.constData());
        // 1 good, 0 bad (crc16.status).
        QVERIFY2(f[3].toInt() == (frame.ChecksumOk ? 1 : 0), where.constData());
        // Seconds near 1.8e9 are held in a double in steps of about 0.24 µs, so the product is not
        // exact; the tolerance of 2 µs covers the rounding.
        const double epoch = f[5].toDouble();
        QVERIFY2(qAbs(epoch * 1e6 - double(anchor.Wall(frame.FirstMicros))) < 2, where.constData());
        const int fc = frame.Function & 0x7F;
        // tshark's request number is compared for sound, normal answers of functions 3, 4 and 16.
        // Record 30 (function byte 0x83) masks to 3 but drops out by its exception bit, record 32
        // by its bad CRC.
        if ((fc == 3 || fc == 4 || fc == 16) && frame.Direction == sdAnswer && frame.ChecksumOk &&
            !(frame.Function & 0x80)) {
            // Looked up with count first, since operator[] would quietly add a 0 for an answer the
            // listener had not paired.
            QVERIFY2(requestOfAnswer.count(i + 1), where.constData());
            QVERIFY2(f[4].toInt() == requestOfAnswer[i + 1], where.constData());
        }
    }
}

// Writes the same traffic and reads it with the program's own reader: bytes, direction and time of
// each frame have to come back as they were.
void TstCapture::exportRoundTrip()
{
    TSniffMicros end = 0;
    const std::vector<TSniffFrame> frames = FramesOf(Traffic, std::size(Traffic), end);
    const std::string path = Dir.filePath("round-trip.pcap").toStdString();
    std::string error;
    // With both anchor values 0, wall time equals listener time, so FirstMicros can be compared
    // directly after the reading.
    QVERIFY2(WritePcapFile(path, frames, TSniffClockAnchor{0, 0}, error), error.c_str());
    TCaptureReadResult result;
    TCaptureReadOptions options;
    options.BaudRate = 19200;
    QVERIFY2(ReadCaptureFile(path, options, result), result.Error.c_str());
    QCOMPARE(int(result.Frames.size()), int(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        QCOMPARE(result.Frames[i].Wire, frames[i].Wire);
        QCOMPARE(int(result.Frames[i].Direction), int(frames[i].Direction));
        QCOMPARE(result.Frames[i].FirstMicros, frames[i].FirstMicros);
    }
    // Known from Traffic: one answer has a bad CRC, one is the exception 0x83, and unit 2 answers
    // once, in the last entry.
    QCOMPARE(result.Stats.Total().ChecksumErrors, uint64_t(1));
    QCOMPARE(result.Stats.Total().Exceptions, uint64_t(1));
    QCOMPARE(result.Stats.Units().at(2).Answers, uint64_t(1));
}

// The same way out and back for Modbus ASCII, where the frame is kept as the characters on the
// line, from the colon to the CR LF.
void TstCapture::asciiExportRaw()
{
    TSniffConfig config;
    config.Medium = mdAscii;
    config.BaudRate = 9600;
    config.BitsPerCharacter = 10;
    THvsSniffer sniffer(config);
    sniffer.Feed(":010300000001FB\r\n", 100000);
    sniffer.Feed(":0103020005F5\r\n", 150000);
    sniffer.Finish();
    const std::vector<TSniffFrame> frames = sniffer.TakeFrames();
    QCOMPARE(int(frames.size()), 2);
    const std::string path = Dir.filePath("ascii.pcap").toStdString();
    std::string error;
    QVERIFY2(WritePcapFile(path, frames, TSniffClockAnchor{0, 0}, error), error.c_str());
    TCaptureReadResult result;
    // The options carry the baud rate and character size but no medium, so the reader has to find
    // out from the file that this is ASCII.
    TCaptureReadOptions options;
    options.BaudRate = 9600;
    options.BitsPerCharacter = 10;
    QVERIFY2(ReadCaptureFile(path, options, result), result.Error.c_str());
    QCOMPARE(int(result.Exchanges.size()), 1);
    QCOMPARE(int(result.Exchanges[0].Status), int(ssValid));
    QCOMPARE(result.Exchanges[0].Answer.Wire, std::string(":0103020005F5\r\n"));
    if (!Tool("tshark").isEmpty()) {
        // No dissector: the records are there whole, as written.
        const TRun t = Run(Tool("tshark"), {"-r", QString::fromStdString(path), "-T", "fields", "-e", "frame.len"});
        // Colon, 14 hex digits and CR LF make 17 characters for the request; the answer has 12
        // digits, so 15.
        QCOMPARE(t.Out.trimmed(), QByteArray("17\n15"));
    }
}

// Formats two exchanges as text. The first four entries of Traffic are two requests with their
// answers, so exchanges[1] is the read with function 2.
void TstCapture::exchangeLines()
{
    TSniffMicros end = 0;
    const std::vector<TSniffFrame> frames = FramesOf(Traffic, 4, end);
    THvsSniffPairer pairer;
    for (const TSniffFrame& f : frames)
        pairer.Add(f);
    pairer.Finish();
    const std::vector<TSniffExchange> exchanges = pairer.TakeExchanges();
    QCOMPARE(int(exchanges.size()), 2);
    const TSniffClockAnchor anchor{0, 1798934400000000};
    const QString header = QString::fromStdString(ExchangeHeader(efCsv));
    const QString row = QString::fromStdString(ExchangeLine(efCsv, exchanges[1], anchor));
    QVERIFY(header.endsWith('\n') && row.endsWith('\n'));
    // Values are found by column name, so a new column does not upset the checks. The plain split
    // holds as long as no value contains a comma; the size comparison below would show one.
    const QStringList names = header.trimmed().split(','), values = row.trimmed().split(',');
    QCOMPARE(values.size(), names.size());
    QCOMPARE(values[names.indexOf("request")], QString("01020000000879CC"));
    QCOMPARE(values[names.indexOf("status")], QString("valid"));
    QVERIFY(values[names.indexOf("request_time")].startsWith("2027-01-03T00:00:01."));
    // ISO times of the same form sort as text in the order of time, so a string comparison is
    // enough.
    QVERIFY(values[names.indexOf("response_time")] > values[names.indexOf("request_time")]);
    // Each JSON line names its own fields, so there is no header to write.
    QVERIFY(ExchangeHeader(efJson).empty());
    QVERIFY(ExchangeLine(efJson, exchanges[0], anchor).starts_with("{\"time\":\"2027-01-03T00:00:01."));
}

// Builds TCP streams with known irregularities and checks that the reader puts them together
// again. up and down hold the next sequence number of the client and of the server; a segment that
// repeats or overtakes is made by passing another number than the next one.
void TstCapture::handMadePcapng()
{
    const TIp6 lo = Loopback6();
    TPcapngBuilder b;
    const uint16_t client = 40100;
    // The capture begins mid-connection: the first segment ends a request whose start it missed.
    uint32_t up = 1000, down = 5000;
    const std::string tail = FromHex("0000000A"), read3 = FromHex("000100000006010300000002");
    // The 4 stray bytes cannot be a message, so the reader has to report them as noise and find
    // the start of the 12-byte request behind them. The 16 bytes move up from 1000 to 1016.
    b.Tcp6(lo, client, lo, 502, up, tfAck | tfPsh, tail + read3, 1000000);
    up += uint32_t(tail.size() + read3.size());
    // The answer in two segments, the second sent twice.
    const std::string answer3 = FromHex("00010000000701030400010002");
    // The answer has 13 bytes. A cut after 5 falls inside the header's length field, so the reader
    // cannot know the message length before the second segment, at sequence 5005, has come.
    b.Tcp6(lo, 502, lo, client, down, tfAck | tfPsh, answer3.substr(0, 5), 1010000);
    b.Tcp6(lo, 502, lo, client, down + 5, tfAck | tfPsh, answer3.substr(5), 1011000);
    b.Tcp6(lo, 502, lo, client, down + 5, tfAck | tfPsh, answer3.substr(5), 1200000);
    down += uint32_t(answer3.size());
    // Two requests in one segment; their answers in one segment that arrives in two parts, the
    // later part first.
    const std::string read4 = FromHex("000200000006010400000001"),
                      write16 = FromHex("00030000000B01100001000204000A0102");
    b.Tcp6(lo, client, lo, 502, up, tfAck | tfPsh, read4 + write16, 1300000);
    const std::string answers = FromHex("0002000000050104020007") + FromHex("000300000006011000010002");
    // The two answers are 11 and 12 bytes long and start at sequence 5013. Bytes from 8 on, at
    // 5021, arrive first and have to be held back until the segment at 5013 closes the gap.
    b.Tcp6(lo, 502, lo, client, down + 8, tfAck | tfPsh, answers.substr(8), 1310000);
    b.Tcp6(lo, 502, lo, client, down, tfAck | tfPsh, answers.substr(0, 8), 1311000);
    // Noise from elsewhere, and a Modbus/TCP Security connection.
    b.Udp4(Loopback4(), 5353, Loopback4(), 5353, "x", 1400000);
    b.Tcp4(Loopback4(), 40200, Loopback4(), 802, 1, tfSyn, "", 1500000);
    b.Tcp4(Loopback4(), 40200, Loopback4(), 802, 2, tfAck | tfPsh, FromHex("160303002F010000"), 1500100);
    // A fresh IPv4 connection seen from its SYN, closed with FIN.
    b.Tcp4(Loopback4(), 40300, Loopback4(), 502, 77, tfSyn, "", 1600000);
    // A SYN takes one sequence number: after 77 and 899 the data starts at 78 and 900. The request
    // of 12 bytes then puts the FIN at 90.
    b.Tcp4(Loopback4(), 502, Loopback4(), 40300, 899, tfSyn | tfAck, "", 1600050);
    b.Tcp4(Loopback4(), 40300, Loopback4(), 502, 78, tfAck | tfPsh, FromHex("000900000006010300000001"), 1600100);
    b.Tcp4(Loopback4(), 502, Loopback4(), 40300, 900, tfAck | tfPsh, FromHex("0009000000050103021234"), 1601100);
    b.Tcp4(Loopback4(), 40300, Loopback4(), 502, 90, tfAck | tfFin, "", 1602000);
    const std::string path = Dir.filePath("hand-made.pcapng").toStdString();
    QVERIFY(b.Save(path));

    TCaptureReadResult result;
    // No port is named in the options, so the reader has to know 502 and 802 by itself.
    QVERIFY2(ReadCaptureFile(path, {}, result), result.Error.c_str());
    QStringList got;
    // Each exchange becomes status, function and transaction number, taken from the answer where
    // there is no request; a failed comparison then shows the whole sequence at once.
    for (const TSniffExchange& e : result.Exchanges)
        got << QString("%1 f%2 t%3")
                   .arg(QString::fromStdString(SniffStatusText(e)))
                   .arg(e.Function)
                   .arg((e.HasRequest ? e.Request : e.Answer).TransactionId);
    QCOMPARE(got,
             (QStringList{"noise f0 t0", "valid f3 t1", "valid f4 t2", "valid f16 t3", "tls f0 t0", "valid f3 t9"}));
    QVERIFY(result.Exchanges[0].Flags & sfMidStream);
    // Request at 1000000, first answer segment at 1010000: the turnaround runs to the first byte
    // of the answer, not to the segment at 1011000 that completes it.
    QCOMPARE(result.Exchanges[1].TurnaroundMicros, TSniffMicros(10000));
    // The answer segment sent twice counts, the one that merely arrived late does not. The three
    // connections are those from ports 40100, 40200 and 40300; the UDP datagram is the one packet
    // ignored.
    QCOMPARE(result.Retransmissions, uint64_t(1));
    QCOMPARE(result.Connections, uint64_t(3));
    QCOMPARE(result.Ignored, uint64_t(1));
    const QString notes = QString::fromStdString([&] {
        std::string all;
        for (const std::string& n : result.Notes)
            all += n + "\n";
        return all;
    }());
    QVERIFY2(notes.contains("[::1]:40100 - [::1]:502: the capture began in the middle"), qPrintable(notes));
    QVERIFY2(notes.contains("127.0.0.1:40200 - 127.0.0.1:802: Modbus/TCP Security (TLS), not decoded"),
             qPrintable(notes));
    QCOMPARE(result.Stats.Units().at(1).Requests, uint64_t(4));
}

void TstCapture::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    // Empty content stands for a file that is not created at all, see the test below.
    QTest::newRow("missing") << QByteArray() << "cannot read";
    QTest::newRow("not a capture") << QByteArray("hello, this is text\n") << "cannot read";
    // A classic pcap header for link type 105 (802.11), no records.
    QTest::newRow("wireless link type") << QByteArray::fromHex("d4c3b2a1020004000000000000000000ffff000069000000")
                                        << "link type 105";
}

void TstCapture::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = Dir.filePath(QString("bad-%1.pcap").arg(QTest::currentDataTag()));
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TCaptureReadResult result;
    // Failing is not enough: the message has to give the reason, so that a wrong link type is not
    // reported as a mere unreadable file.
    QVERIFY(!ReadCaptureFile(path.toStdString(), {}, result));
    QVERIFY2(QString::fromStdString(result.Error).contains(error), result.Error.c_str());
}

void TstCapture::loopbackCapture_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("linkType");
    QTest::addColumn<QString>("host");
    QTest::newRow("lo IPv4") << "lo"
                             << ""
                             << "127.0.0.1";
    QTest::newRow("lo IPv6") << "lo"
                             << ""
                             << "::1";
    // On "any" a cooked header takes the place of the Ethernet one, 20 bytes long in version 2 and
    // 16 in version 1, with its fields in other places. Both are asked for by name, so the test
    // does not depend on tcpdump's default.
    QTest::newRow("any, cooked v2") << "any"
                                    << "LINUX_SLL2"
                                    << "127.0.0.1";
    QTest::newRow("any, cooked v1") << "any"
                                    << "LINUX_SLL"
                                    << "127.0.0.1";
}

namespace {

// tcpdump as a child bounded by timeout, ended by its pid.
class TTcpdump {
public:
    // A failed check leaves the test function early; the capture is ended then too.
    ~TTcpdump() { Stop(); }
    bool Start(const QString& path, const QString& interface, const QString& linkType, QByteArray& said)
    {
        // Each packet handed over and written as it comes, so the file can be read while it
        // grows. No capture filter: on some kernels a filter drops every packet that carries
        // data; the reader takes only the ports it is told.
        // A large buffer: without a filter it takes every loopback packet of a busy machine.
        QStringList args{"-i", interface, "--immediate-mode", "-B", "65536", "-U", "-n", "-w", path};
        if (!linkType.isEmpty())
            args << "-y" << linkType;
        // tcpdump reports on its error channel, so both are merged for the search below and for
        // Dropped.
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start("timeout", QStringList{"120", Tool("tcpdump")} + args);
        if (!Process.waitForStarted())
            return false;
        // Packets sent before tcpdump listens would be missing from the file, so the caller may
        // start its traffic after this returns true. If tcpdump ends instead, the loop ends with
        // it and said holds its complaint.
        while (!said.contains("listening on") && Process.state() == QProcess::Running)
            if (Process.waitForReadyRead(30000))
                said += Process.readAll();
        return said.contains("listening on");
    }
    bool Running() const { return Process.state() == QProcess::Running; }
    // tcpdump ends on SIGINT, passed on by timeout.
    void Stop()
    {
        // Makes a second call harmless: the tests call Stop themselves and the destructor calls it
        // again.
        if (!Running())
            return;
        ::kill(pid_t(Process.processId()), SIGINT);
        Process.waitForFinished(60000);
        Said += Process.readAll();
    }
    // Packets the kernel dropped before tcpdump could take them (a machine under load).
    int Dropped() const
    {
        // The count is in the summary tcpdump prints at its end, which Stop puts into Said; before
        // Stop the result is 0. "3 packets dropped by kernel" gives 3.
        const QRegularExpressionMatch m = QRegularExpression("(\\d+) packets? dropped by kernel").match(Said);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }

private:
    QProcess Process;
    QByteArray Said;
};

// The packets reach the file a little after the programs are done with them: reads it until
// done says all is there, tcpdump ends or its bound passes.
bool ReadWhenThere(const QString& path, const TCaptureReadOptions& options, TCaptureReadResult& result,
                   const TTcpdump& tcpdump, const std::function<bool(const TCaptureReadResult&)>& done)
{
    // Reads the whole file anew every 50 ms. False means that it could not be read; running out of
    // time still gives true, and the caller's own counts then show what is missing.
    QDeadlineTimer patience(60000);
    do {
        if (!ReadCaptureFile(path.toStdString(), options, result))
            return false;
        if (done(result))
            return true;
        QTest::qWait(50);
    } while (!patience.hasExpired() && tcpdump.Running());
    // Once more, for packets written between the last look and the end of the wait.
    return ReadCaptureFile(path.toStdString(), options, result);
}

// Returns long, and QCOMPARE wants the same type on both sides, hence the long(...) and 1L in the
// tests.
long Count(const TCaptureReadResult& result, const std::function<bool(const TSniffExchange&)>& which)
{
    return long(std::count_if(result.Exchanges.begin(), result.Exchanges.end(), which));
}

bool CanCapture(QString& why)
{
    if (geteuid() != 0)
        why = "capturing loopback traffic with tcpdump needs root";
    else if (Tool("tcpdump").isEmpty())
        why = "tcpdump is not installed (scripts/deps installs it)";
    // The answer rests on why being empty at the call; it is filled with the first obstacle found.
    return why.isEmpty();
}

}   // namespace

// Captures real traffic between the command line client and the device program, then checks that
// all exchanges read back valid. The order matters: the device first, because its port is needed,
// then tcpdump until it listens, then the client.
void TstCapture::loopbackCapture()
{
    QFETCH(QString, interface);
    QFETCH(QString, linkType);
    QFETCH(QString, host);
    QString why;
    if (!CanCapture(why))
        QSKIP(qPrintable(why));
    DeviceProcess device;
    // Port 0 lets the system choose a free one, which device.port() then gives. An IPv6 address
    // needs brackets to keep its colons apart from the port: "[::1]:0".
    const QString listen = host.contains(':') ? "[" + host + "]:0" : host + ":0";
    QVERIFY2(device.start({"--tcp", listen}, 120), qPrintable(device.errorString()));
    const QString path = Dir.filePath(QString("loopback-%1.pcap").arg(QTest::currentDataTag()).replace(' ', '-'));
    TTcpdump tcpdump;
    QByteArray said;
    QVERIFY2(tcpdump.Start(path, interface, linkType, said), said.constData());

    const QString target = host.contains(':') ? "[" + host + "]:" + QString::number(device.port())
                                              : host + ":" + QString::number(device.port());
    const int polls = 20;
    const TRun reads = Run(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli",
                           {"--tcp", target, "read", "0", "10", "--polls", QString::number(polls), "--format", "json"});
    QVERIFY2(reads.ExitCode == 0, reads.Err.constData());
    const TRun writes = Run(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli",
                            {"--tcp", target, "write-multiple", "5", "1", "2", "3", "--format", "json"});
    QVERIFY2(writes.ExitCode == 0, writes.Err.constData());
    TCaptureReadOptions options;
    // The port was chosen by the system, so the reader has to be told where the Modbus traffic is.
    options.TcpPort = device.port();
    TCaptureReadResult result;
    // Makes a condition for Count. The inner lambda takes code by value, because it outlives the
    // call that made it.
    const auto function = [](int code) { return [code](const TSniffExchange& e) { return e.Function == code; }; };
    QVERIFY2(ReadWhenThere(path, options, result, tcpdump,
                           [&](const TCaptureReadResult& r) {
                               return Count(r, function(3)) == polls && Count(r, function(16)) == 1;
                           }),
             result.Error.c_str());
    tcpdump.Stop();
    device.stop();
    QVERIFY2(ReadCaptureFile(path.toStdString(), options, result), result.Error.c_str());
    // Without a filter the dropped packets may belong to other programs. The test is skipped only
    // if an exchange suffered as well; bad exchanges without drops fail below.
    if (tcpdump.Dropped() > 0 && Count(result, [](const TSniffExchange& e) { return e.Status != ssValid; }) > 0)
        QSKIP(qPrintable(QString("the kernel dropped %1 packets before tcpdump took them: the capture is incomplete")
                             .arg(tcpdump.Dropped())));

    for (const TSniffExchange& e : result.Exchanges) {
        QVERIFY2(e.Status == ssValid, (SniffStatusText(e) + " " + SniffHex(e.Request.Wire)).c_str());
        QVERIFY(e.TurnaroundMicros >= 0);
        if (e.Function == 3) {
            // Register r of the device is (r * 7 + 0x1234): the answer carries them.
            const std::string pdu = e.Answer.Pdu();
            // Function 03, then 0x14 = 20 bytes for ten registers, then register 0 = 0x1234 and
            // register 1 = 0x1234 + 7 = 0x123B.
            QCOMPARE(SniffHex(pdu.substr(0, 6)), std::string("03141234123B"));
        }
    }
    QCOMPARE(Count(result, function(3)), long(polls));
    QCOMPARE(Count(result, function(16)), 1L);
    // One for each run of the client: the 20 polls share a connection, the write has its own.
    QCOMPARE(result.Connections, uint64_t(2));

    // The same capture as Wireshark writes it (pcapng, by its editcap): the same exchanges.
    if (Tool("editcap").isEmpty())
        return;
    const QString pcapng = path + "ng";
    const TRun convert = Run(Tool("editcap"), {"-F", "pcapng", path, pcapng});
    QVERIFY2(convert.ExitCode == 0, convert.Err.constData());
    TCaptureReadResult again;
    QVERIFY2(ReadCaptureFile(pcapng.toStdString(), options, again), again.Error.c_str());
    QCOMPARE(again.Exchanges.size(), result.Exchanges.size());
    // Equal turnarounds show that the times are read alike from both formats.
    for (std::size_t i = 0; i < again.Exchanges.size(); ++i) {
        QCOMPARE(again.Exchanges[i].Request.Wire, result.Exchanges[i].Request.Wire);
        QCOMPARE(again.Exchanges[i].Answer.Wire, result.Exchanges[i].Answer.Wire);
        QCOMPARE(again.Exchanges[i].TurnaroundMicros, result.Exchanges[i].TurnaroundMicros);
    }
}

void TstCapture::faultsAsTheDeviceTallies_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("faults");
    // Bad CRCs appear in this row alone, since Modbus TCP has no checksum to spoil.
    QTest::newRow("RTU over TCP: bad CRC, exception, drop, trailing bytes")
        << "--rtu-tcp" << QStringList{"--bad-crc", "0.1", "--exception", "2:0.1", "--drop", "0.1", "--extra", "3:0.1"};
    QTest::newRow("TCP: exception, drop, trailing bytes")
        << "--tcp" << QStringList{"--exception", "4:0.15", "--drop", "0.1", "--extra", "2:0.1"};
}

// Lets the device make faults at random and count them, then checks that the capture shows the
// same number of each kind. The device's tally is the reference, not the client's output.
void TstCapture::faultsAsTheDeviceTallies()
{
    QFETCH(QString, link);
    QFETCH(QStringList, faults);
    QString why;
    if (!CanCapture(why))
        QSKIP(qPrintable(why));
    DeviceProcess device;
    QVERIFY2(device.start(QStringList{link, "127.0.0.1:0", "--seed", "5"} + faults, 120),
             qPrintable(device.errorString()));
    const QString path = Dir.filePath(QString("faults%1.pcap").arg(link));
    TTcpdump tcpdump;
    QByteArray said;
    QVERIFY2(tcpdump.Start(path, "lo", "", said), said.constData());
    const int polls = 150;
    const TRun reads = Run(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli",
                           {link, "127.0.0.1:" + QString::number(device.port()), "read", "0", "10", "--polls",
                            QString::number(polls), "--timeout", "200", "--format", "csv"});
    // Faulty answers may give the client an error code, so any code will do; -1 from Run means
    // that it crashed or hung.
    QVERIFY2(reads.ExitCode >= 0, reads.Err.constData());
    const QJsonObject tally = device.stop();
    // One request for each poll: the sums below take that for granted, and a repeated request
    // would upset them.
    QCOMPARE(tally["requests"].toInt(), polls);

    TCaptureReadOptions options;
    // RTU over TCP carries a CRC and no Modbus TCP header, so the reader has to be told which of
    // the two runs on the port.
    if (link == "--tcp")
        options.TcpPort = device.port();
    else
        options.RtuOverTcpPort = device.port();
    const auto status = [](TSniffStatus s) { return [s](const TSniffExchange& e) { return e.Status == s; }; };
    // The codes 4 and 2 are those in the --exception arguments of the data rows; change them
    // together.
    const int exceptions = ExceptionCount(tally, link == "--tcp" ? 4 : 2);
    TCaptureReadResult result;
    QVERIFY2(ReadWhenThere(path, options, result, tcpdump,
                           [&](const TCaptureReadResult& r) {
                               return Count(r, [](const TSniffExchange& e) { return e.HasRequest; }) == polls &&
                                      Count(r, status(ssNoise)) == tally["extra"].toInt();
                           }),
             result.Error.c_str());
    tcpdump.Stop();
    QVERIFY2(ReadCaptureFile(path.toStdString(), options, result), result.Error.c_str());
    // Any drop skips here, unlike in loopbackCapture: faulty exchanges are expected, so a lost
    // packet could not be told from a fault the device made.
    if (tcpdump.Dropped() > 0)
        QSKIP(qPrintable(QString("the kernel dropped %1 packets before tcpdump took them: the capture is incomplete")
                             .arg(tcpdump.Dropped())));

    QCOMPARE(Count(result, [](const TSniffExchange& e) { return e.HasRequest; }), long(polls));
    QCOMPARE(Count(result, status(ssValid)), long(tally["valid"].toInt()));
    QCOMPARE(Count(result, status(ssNoAnswer)), long(tally["dropped"].toInt()));
    QCOMPARE(Count(result, status(ssChecksum)), long(tally["bad_crc"].toInt()));
    // An exception answer the device also spoiled counts in both of its tallies; here it is
    // a checksum error.
    QVERIFY(Count(result, status(ssException)) <= exceptions);
    // Each of the 150 requests has to end in exactly one of these four states, so an exchange that
    // is lost or counted twice shows in the sum.
    QCOMPARE(Count(result, status(ssException)) + Count(result, status(ssChecksum)) + Count(result, status(ssValid)) +
                 Count(result, status(ssNoAnswer)),
             long(polls));
    QCOMPARE(Count(result, status(ssNoise)), long(tally["extra"].toInt()));
    QCOMPARE(Count(result, status(ssUnpaired)), 0L);
    QCOMPARE(Count(result, status(ssMismatch)), 0L);
    // Modbus TCP frames have no CRC and would mean nothing on a serial line, so the rest is for
    // the RTU row.
    if (link == "--tcp")
        return;

    // Both directions on one wire, as a tap on an RS-485 bus hears them: the same counts.
    std::vector<TSniffFrame> frames = result.Frames;
    // A wire carries one frame after the other, so the frames are put in order of time; the stable
    // sort keeps the reader's order where two times are equal.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const TSniffFrame& a, const TSniffFrame& b) { return a.FirstMicros < b.FirstMicros; });
    TSniffConfig wire;
    wire.BaudRate = 115200;
    THvsSniffer tap(wire);
    for (const TSniffFrame& f : frames)
        tap.Feed(f.Wire, f.FirstMicros);
    tap.Finish();
    // Serves merely to hand the tap's exchanges to Count; its other fields stay unset.
    TCaptureReadResult heard;
    heard.Exchanges = tap.TakeExchanges();
    QCOMPARE(Count(heard, [](const TSniffExchange& e) { return e.HasRequest; }), long(polls));
    QCOMPARE(Count(heard, status(ssValid)), long(tally["valid"].toInt()));
    QCOMPARE(Count(heard, status(ssNoAnswer)), long(tally["dropped"].toInt()));
    QCOMPARE(Count(heard, status(ssChecksum)), long(tally["bad_crc"].toInt()));
    QCOMPARE(Count(heard, status(ssNoise)), long(tally["extra"].toInt()));
    QCOMPARE(Count(heard, status(ssUnpaired)), 0L);
}

// Gives the tests an application object without a display, enough for the child processes and the
// waiting.
QTEST_GUILESS_MAIN(TstCapture)
#include "tst_capture.moc"
