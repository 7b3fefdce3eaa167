// wirecheck-cli listening, read-only, to the paced relay's third port while another
// wirecheck-cli polls wirecheck-device through the relay: the listener's exchanges are the
// master's own trace line by line, its counts are the device's tally under faults, a late answer
// that runs into the next request is a collision, and nothing reaches the line from the listener.
#include "Peers.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

QString Cli() { return QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"); }

// One exchange as the master's trace shows it: the request written and the answer read (hex).
struct TTraced {
    QString Request;
    QString Response;
};

QString HexOfTrace(const QString& bytes)
{
    static const QRegularExpression byte(QStringLiteral("\\[([0-9A-F]{2})h\\]"));
    QString hex;
    for (auto it = byte.globalMatch(bytes); it.hasNext();)
        hex += it.next().captured(1);
    return hex;
}

std::vector<TTraced> ParseTrace(const QByteArray& trace)
{
    std::vector<TTraced> out;
    static const QRegularExpression frame(QStringLiteral(": (->|<-) (.*)$"));
    for (const QByteArray& line : trace.split('\n')) {
        const QRegularExpressionMatch m = frame.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        if (m.captured(1) == QLatin1String("->"))
            out.push_back({HexOfTrace(m.captured(2)), {}});
        else if (!out.empty())
            out.back().Response = HexOfTrace(m.captured(2));
    }
    return out;
}

// The relay, the device on it, and a listening wirecheck-cli on the relay's third port.
struct TListenRig {
    PacedLine Line;
    DeviceProcess Device;
    QProcess Listener;
    QByteArray Heard;
    int Baud = 115200;
    QStringList LineOptions;   // --parity and the like, for the master and the listener
    QString Why;

    ~TListenRig()
    {
        if (Listener.state() != QProcess::NotRunning) {
            Listener.kill();
            Listener.waitForFinished(5000);
        }
    }

    bool Start(int baud, double bits, double batchMs, const QStringList& deviceFaults,
               const QStringList& lineOptions = {}, const QStringList& deviceLine = {},
               const QStringList& listenOptions = {})
    {
        Baud = baud;
        LineOptions = lineOptions;
        Line.addListenPort(batchMs);
        // What the master or the device writes goes on the line back to back, as their UARTs would
        // send it, however the pseudo-terminals hand it over on a busy machine.
        if (!Line.start(baud, bits, {"--whole-bursts", "3"})) {
            Why = Line.errorString();
            return false;
        }
        if (!Device.start(QStringList{"--rtu", Line.devicePath(), "--baud", QString::number(baud)} + deviceLine +
                          deviceFaults)) {
            Why = Device.errorString();
            return false;
        }
        // Bounded by `timeout`, stopped by its pid at the end.
        Listener.start("timeout",
                       QStringList{"300", Cli(), "--serial", Line.listenPath(), "--baud", QString::number(baud)} +
                           lineOptions + QStringList{"listen", "--format", "json"} + listenOptions);
        if (!Listener.waitForStarted(10000)) {
            Why = "cannot start the listener";
            return false;
        }
        // It says on stderr when the port is open.
        QByteArray said;
        const QDeadlineTimer deadline(15000);
        while (!said.contains("listening")) {
            if (Listener.state() == QProcess::NotRunning || deadline.hasExpired()) {
                Why = "the listener did not start: " + QString::fromLocal8Bit(said);
                return false;
            }
            Listener.waitForReadyRead(50);
            said += Listener.readAllStandardError();
        }
        return true;
    }

    // Runs the master to its end; its trace.
    QByteArray Master(const QStringList& command, int polls, int timeoutMs = 500)
    {
        QProcess master;
        master.start(Cli(), QStringList{"--serial", Line.masterPath(), "--baud", QString::number(Baud)} + LineOptions +
                                QStringList{"--polls", QString::number(polls), "--timeout", QString::number(timeoutMs),
                                            "--interval", "30"} +
                                command);
        if (!master.waitForFinished(120000))
            master.kill();
        return master.readAllStandardOutput();
    }

    std::vector<QJsonObject> Lines() const
    {
        std::vector<QJsonObject> out;
        for (const QByteArray& l : Heard.split('\n'))
            if (!l.trimmed().isEmpty())
                out.push_back(QJsonDocument::fromJson(l).object());
        return out;
    }

    // Waits (bounded) until the listener has printed count lines that are not noise, then ends
    // it with SIGTERM; what it printed is in Heard, its exit status given back.
    int Stop(int count)
    {
        const QDeadlineTimer deadline(30000);
        for (;;) {
            Heard += Listener.readAllStandardOutput();
            int exchanges = 0;
            for (const QJsonObject& o : Lines())
                exchanges += o.value("status").toString() != QLatin1String("noise") ? 1 : 0;
            if (exchanges >= count || deadline.hasExpired() || Listener.state() == QProcess::NotRunning)
                break;
            Listener.waitForReadyRead(100);
        }
        Listener.terminate();
        Listener.waitForFinished(10000);
        Heard += Listener.readAllStandardOutput();
        return Listener.exitStatus() == QProcess::NormalExit ? Listener.exitCode() : -1;
    }
};

std::map<QString, int> StatusCounts(const std::vector<QJsonObject>& lines)
{
    std::map<QString, int> counts;
    for (const QJsonObject& o : lines)
        ++counts[o.value("status").toString()];
    return counts;
}

// The flags of a line, as a list whether the line gives an array or a comma-separated text.
QStringList FlagsOf(const QJsonObject& line)
{
    const QJsonValue f = line.value("flags");
    if (!f.isArray())
        return f.toString().split(u',', Qt::SkipEmptyParts);
    QStringList out;
    for (const QJsonValue& v : f.toArray())
        out << v.toString();
    return out;
}

}   // namespace

class TstCliListenLive : public QObject {
    Q_OBJECT

private slots:
    void exchangesEqualTheMastersTrace_data();
    void exchangesEqualTheMastersTrace();
    void countsEqualTheDevicesTally_data();
    void countsEqualTheDevicesTally();
    void aLateAnswerIntoTheNextRequestIsACollision();
    void itsPcapFileReadsTheSameInTshark();
    void aPortThatCannotOpenIsStatusFour();
    void aPortThatGoesAwayIsStatusFour();
};

void TstCliListenLive::exchangesEqualTheMastersTrace_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<double>("bits");
    QTest::addColumn<double>("batchMs");
    QTest::addColumn<QStringList>("lineOptions");
    QTest::addColumn<QStringList>("deviceLine");
    QTest::newRow("115200 8N1, each character") << 115200 << 10.0 << 0.0 << QStringList() << QStringList();
    QTest::newRow("115200 8N1, 16 ms batches") << 115200 << 10.0 << 16.0 << QStringList() << QStringList();
    QTest::newRow("9600 8E1, 16 ms batches")
        << 9600 << 11.0 << 16.0 << QStringList{"--parity", "even"} << QStringList{"--parity", "E"};
}

void TstCliListenLive::exchangesEqualTheMastersTrace()
{
    QFETCH(int, baud);
    QFETCH(double, bits);
    QFETCH(double, batchMs);
    QFETCH(QStringList, lineOptions);
    QFETCH(QStringList, deviceLine);
    TListenRig rig;
    QVERIFY2(rig.Start(baud, bits, batchMs, {}, lineOptions, deviceLine), qPrintable(rig.Why));
    // Function codes 1, 3, 4, 5, 6, 15, 16, 23 and 43/14, each a few times.
    const QList<QStringList> commands = {{"read-coils", "0", "20"},
                                         {"read", "0", "10"},
                                         {"read-input-registers", "5", "4"},
                                         {"write-coil", "3", "on"},
                                         {"write-single", "7", "99"},
                                         {"write-coils", "0", "1", "0", "1", "1"},
                                         {"write-multiple", "10", "1", "2", "3"},
                                         {"read-write", "20", "0", "3", "5", "6"},
                                         {"device-id", "basic"}};
    std::vector<TTraced> traced;
    for (const QStringList& c : commands) {
        const std::vector<TTraced> t = ParseTrace(rig.Master(c, 3));
        traced.insert(traced.end(), t.begin(), t.end());
    }
    QCOMPARE(traced.size(), std::size_t(commands.size() * 3));
    QCOMPARE(rig.Stop(int(traced.size())), 0);
    const std::vector<QJsonObject> heard = rig.Lines();
    QCOMPARE(heard.size(), traced.size());
    for (std::size_t i = 0; i < traced.size(); ++i) {
        const QJsonObject& h = heard[i];
        QCOMPARE(h.value("request").toString(), traced[i].Request);
        QCOMPARE(h.value("response").toString(), traced[i].Response);
        QCOMPARE(h.value("status").toString(), QStringLiteral("valid"));
        QCOMPARE(h.value("unit").toInt(), 1);
        // Each exchange is timed (its value depends on the machine's pace, not checked here).
        QVERIFY(h.value("turnaround_ms").isDouble());
    }
    const QJsonObject tally = rig.Line.stop();
    QCOMPARE(tally.value("listen_written").toInt(), 0);
}

void TstCliListenLive::countsEqualTheDevicesTally_data()
{
    QTest::addColumn<QStringList>("faults");
    // A fixed seed: the same faults on every run. One kind of fault a row, so each answer has
    // one status the device's tally names; the last row has them all at once.
    QTest::newRow("bad CRC") << QStringList{"--seed", "23", "--bad-crc", "0.2"};
    QTest::newRow("no answer") << QStringList{"--seed", "23", "--drop", "0.2"};
    QTest::newRow("exceptions") << QStringList{"--seed", "23", "--exception", "2:0.15", "--exception", "4:0.1"};
    QTest::newRow("trailing garbage") << QStringList{"--seed", "23", "--extra", "3:0.2"};
    QTest::newRow("all at once") << QStringList{"--seed", "23",          "--bad-crc", "0.1",     "--drop",
                                                "0.1",    "--exception", "2:0.1",     "--extra", "3:0.1"};
}

void TstCliListenLive::countsEqualTheDevicesTally()
{
    QFETCH(QStringList, faults);
    TListenRig rig;
    // The listener's port delivers in 16 ms batches, as USB adapters do: the counts rest on the
    // framing alone, not on how closely the machine keeps the relay's pace.
    QVERIFY2(rig.Start(115200, 10, 16, faults, {}, {}, {"--answer-timeout", "150"}), qPrintable(rig.Why));
    const int polls = 100;
    rig.Master({"read", "0", "10"}, polls, 300);
    QCOMPARE(rig.Stop(polls), 0);
    const QJsonObject device = rig.Device.stop();
    QCOMPARE(device.value("requests").toInt(), polls);
    const std::vector<QJsonObject> lines = rig.Lines();
    if (qEnvironmentVariableIsSet("WIRECHECK_LISTEN_DUMP"))
        qDebug().noquote() << rig.Heard;
    const std::map<QString, int> counts = StatusCounts(lines);
    auto count = [&](const char* status) {
        const auto it = counts.find(QString::fromLatin1(status));
        return it == counts.end() ? 0 : it->second;
    };
    // Every request heard once, each with one outcome; no answer without its request.
    int requests = 0;
    int exceptions = 0;
    for (const QJsonObject& o : lines) {
        requests += o.value("request").isString() ? 1 : 0;
        exceptions += o.value("status").toString().startsWith(QLatin1String("exception")) ? 1 : 0;
    }
    QCOMPARE(requests, polls);
    QCOMPARE(count("valid") + exceptions + count("checksum") + count("no answer"), polls);
    QCOMPARE(count("unpaired") + count("mismatch"), 0);
    if (QByteArray(QTest::currentDataTag()) != "all at once") {
        // One fault an answer: each status is one count of the tally. (With several at once an
        // answer with a bad CRC and trailing bytes cannot be told from noise, and the tally
        // counts it under both.)
        QCOMPARE(count("valid"), device.value("valid").toInt());
        QCOMPARE(count("no answer"), device.value("dropped").toInt());
        QCOMPARE(count("checksum"), device.value("bad_crc").toInt());
        QCOMPARE(count("exception 2"), WirecheckPeers::ExceptionCount(device, 2));
        QCOMPARE(count("exception 4"), WirecheckPeers::ExceptionCount(device, 4));
        // The trailing bytes are noise after the answer, one stretch each.
        QCOMPARE(count("noise"), device.value("extra").toInt());
    }
    const QJsonObject tally = rig.Line.stop();
    QCOMPARE(tally.value("listen_written").toInt(), 0);
}

void TstCliListenLive::aLateAnswerIntoTheNextRequestIsACollision()
{
    TListenRig rig;
    QVERIFY2(rig.Start(9600, 10, 0, {"--late", "200:always"}, {}, {}, {"--answer-timeout", "1000"}),
             qPrintable(rig.Why));
    // The console's engine waits for a quiet line before it writes, so it never talks over a late
    // answer; a master that does is a plain writer on the line. At 9600 the answer of 125
    // registers takes 266 ms: answering 200 ms late, it is on the line when the next request goes
    // out 300 ms after the first.
    const int fd = ::open(rig.Line.masterPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const QByteArray request = QByteArray::fromHex("01030000007D85EB");
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    QTest::qWait(300);
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    // Both answers come back (the second after the first); then the line is quiet.
    QByteArray answers;
    for (int i = 0; i < 100 && answers.size() < 2 * 255; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                answers.append(buffer, int(n));
        }
    }
    ::close(fd);
    rig.Stop(1);
    int collisions = 0;
    for (const QJsonObject& o : rig.Lines())
        collisions += FlagsOf(o).contains(QStringLiteral("collision")) ? 1 : 0;
    QVERIFY2(collisions >= 1, rig.Heard.left(400).constData());
    const QJsonObject tally = rig.Line.stop();
    QCOMPARE(tally.value("listen_written").toInt(), 0);
}

void TstCliListenLive::itsPcapFileReadsTheSameInTshark()
{
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty())
        QSKIP("tshark is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    const QString file = dir.filePath("bus.pcap");
    TListenRig rig;
    QVERIFY2(rig.Start(115200, 10, 16, {"--seed", "9", "--bad-crc", "0.2", "--exception", "2:0.1"}, {}, {},
                       {"--pcap", file}),
             qPrintable(rig.Why));
    rig.Master({"read", "0", "10"}, 20);
    rig.Master({"read-input-registers", "0", "5"}, 10);
    rig.Master({"write-multiple", "0", "1", "2"}, 10);
    QCOMPARE(rig.Stop(40), 0);
    // The frames as the listener named them, in wire order: unit, function, checksum good.
    struct TFrame {
        int Unit, Function;
        bool Good, Answer, Exception;
    };
    std::vector<TFrame> frames;
    for (const QJsonObject& o : rig.Lines()) {
        const QString status = o.value("status").toString();
        if (status == QLatin1String("noise"))
            continue;
        const int unit = o.value("unit").toInt();
        const int fc = o.value("function").toInt();
        if (o.value("request").isString())
            frames.push_back({unit, fc, true, false, false});
        if (o.value("response").isString())
            frames.push_back(
                {unit, fc, status != QLatin1String("checksum"), true, status.startsWith(QLatin1String("exception"))});
    }
    QCOMPARE(int(frames.size()), 40 + 40);
    QProcess t;
    t.start(tshark,
            {"-o", R"x(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")x", "-o", "mbrtu.crc_verification:TRUE",
             "-r", file, "-T", "fields", "-E", "separator=;", "-e", "mbrtu.unit_id", "-e", "modbus.func_code", "-e",
             "mbrtu.crc16.status", "-e", "modbus.request_frame"});
    QVERIFY(t.waitForFinished(120000));
    QCOMPARE(t.exitCode(), 0);
    const QList<QByteArray> lines = t.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(int(lines.size()), int(frames.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(';');
        const QByteArray where = "record " + QByteArray::number(i + 1) + ": " + lines[i];
        QVERIFY2(f.size() >= 4, where.constData());
        QVERIFY2(f[0].toInt() == frames[std::size_t(i)].Unit, where.constData());
        QVERIFY2(f[1].toInt() == frames[std::size_t(i)].Function, where.constData());
        QVERIFY2(f[2].toInt() == (frames[std::size_t(i)].Good ? 1 : 0), where.constData());
        // Functions 3, 4 and 16: Wireshark pairs the answer with the request the listener did.
        const TFrame& frame = frames[std::size_t(i)];
        if (frame.Answer && frame.Good && (!frame.Exception || !f[3].isEmpty()))
            QVERIFY2(f[3].toInt() == i, where.constData());
    }
}

void TstCliListenLive::aPortThatCannotOpenIsStatusFour()
{
    QProcess p;
    p.start(Cli(), {"--serial", "/dev/wirecheck-no-such-port", "listen", "--seconds", "1"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 4);
    QVERIFY(p.readAllStandardError().contains("/dev/wirecheck-no-such-port does not exist"));
    p.start(Cli(), {"--serial", "/dev/null", "listen", "--format", "xml"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 64);
}

void TstCliListenLive::aPortThatGoesAwayIsStatusFour()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    QProcess p;
    p.start(Cli(), {"--serial", pair.pathB(), "listen", "--seconds", "120"});
    QVERIFY(p.waitForStarted(10000));
    QByteArray said;
    const QDeadlineTimer deadline(15000);
    while (!said.contains("listening") && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        said += p.readAllStandardError();
    }
    QVERIFY2(said.contains("listening"), said.constData());
    pair.stop();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 4);
    QVERIFY(p.readAllStandardError().contains("the port went away"));
}

QTEST_GUILESS_MAIN(TstCliListenLive)
#include "tst_cli_listen_live.moc"
