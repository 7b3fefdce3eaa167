// wirecheck-cli against an independent faulty device (pymodbus, tests/peers/pymodbus_faulty.py)
// over Modbus TCP, RTU over TCP and RTU on a pseudo-terminal pair: the result code and exit status
// for each fault, and the device's own count of the requests it saw.
#include "CliPeers.h"
#include "Peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace WirecheckPeers;

namespace {

// The peer's own diagnostics go to the test's error output, as they come.
CliRun RunAgainstPeer(const QStringList& args) { return RunCli(args, 60000, CliErrors::Forwarded); }

// The peer on the named link ("tcp", "rtu-tcp" or "serial") with its faults, and the
// wirecheck-cli options that reach it.
struct Rig {
    // Used for the serial link only and left unstarted otherwise. Declared before Device, so it is
    // destroyed after it and the device process never outlives its line through the Rig's own
    // teardown.
    SocatPair Pty;
    DeviceProcess Device{PymodbusFaultyDevice()};
    // Empty until Start succeeds: for the socket links it carries the port the device got, which
    // is known only once the device runs.
    QStringList Link;
    QString Error;

    // Returns true with Link ready for use, or false with Error holding the text of whichever peer
    // failed. The fault options go to the device unchanged, after its link options.
    bool Start(const QString& link, const QStringList& faults)
    {
        // The pair has to exist before the device starts, since the device is given end A by path.
        // The command line tool gets the other end, B.
        if (link == QLatin1String("serial")) {
            if (!Pty.start()) {
                Error = Pty.errorString();
                return false;
            }
            Link = {"--serial", Pty.pathB()};
            if (Device.start(QStringList{"--rtu", Pty.pathA()} + faults))
                return true;
        } else {
            // The link name doubles as the option name on both sides, so "rtu-tcp" becomes
            // --rtu-tcp for the device and for the tool. The device is passed port 0 and the real
            // port is read back after the start, so parallel runs do not collide on a fixed
            // number.
            if (Device.start(QStringList{"--" + link, "0"} + faults)) {
                Link = {"--" + link, QStringLiteral("127.0.0.1:%1").arg(Device.port())};
                return true;
            }
        }
        // Both branches come here when the device did not start; a pair that failed has already
        // returned with its own text.
        Error = Device.errorString();
        return false;
    }
};

}   // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. Each run builds its
// own Rig, so the device's request counts start afresh for every row.
class TestCliPymodbus : public QObject {
    Q_OBJECT

private slots:
    void everyFailedAttemptIsRetried_data();
    void everyFailedAttemptIsRetried();
    void lateTcpAnswersSpoilOnlyTheirOwnExchange();
    void closeMidAnswerIsNamed_data();
    void closeMidAnswerIsNamed();
    void answersThatDoNotFitAreRetriedAndNamed_data();
    void answersThatDoNotFitAreRetriedAndNamed();
};

void TestCliPymodbus::everyFailedAttemptIsRetried_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("faults");
    // The result code in the JSON line, as opposed to the exit status of the process: a bad CRC is
    // 11 in the line and 3 as the status, while the two exceptions differ in the line (7 and 14)
    // and share status 2.
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("bad CRC, serial") << "serial" << QStringList{"--bad-crc", "1"} << 11 << 3;
    QTest::newRow("bad CRC, RTU over TCP") << "rtu-tcp" << QStringList{"--bad-crc", "1"} << 11 << 3;
    // The number before the colon says how often the fault strikes, 1 being every request; the one
    // after it is the exception code. Striking every time is what makes all three attempts fail.
    QTest::newRow("exception 2, serial") << "serial" << QStringList{"--exception", "1:2"} << 7 << 2;
    QTest::newRow("exception 4, TCP") << "tcp" << QStringList{"--exception", "1:4"} << 14 << 2;
}

void TestCliPymodbus::everyFailedAttemptIsRetried()
{
    QFETCH(QString, link);
    QFETCH(QStringList, faults);
    QFETCH(int, error);
    QFETCH(int, exitCode);
    Rig r;
    QVERIFY2(r.Start(link, faults), qPrintable(r.Error));
    // --retries counts attempts in total, not repeats after the first: 3 here means the device
    // sees 3 requests, not 4. The short delay and time-out keep the failing attempts quick.
    const CliRun run = RunAgainstPeer(r.Link + QStringList{"--retries", "3", "--retry-delay", "20", "--timeout", "300",
                                                           "--format", "json", "read", "0", "2"});
    QCOMPARE(run.ExitCode, exitCode);
    const QList<QJsonObject> lines = JsonLines(run.Out);
    // Three failed attempts still make one line, the final result of the exchange. QCOMPARE leaves
    // the slot when it fails, so lines[0] below is reached only when it exists.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("error").toInt(), error);
    QCOMPARE(lines[0].value("valid").toBool(), false);
    // One request reached the device per attempt.
    QCOMPARE(r.Device.stop().value("requests").toInt(), 3);
}

void TestCliPymodbus::lateTcpAnswersSpoilOnlyTheirOwnExchange()
{
    // Every third request is answered 1.5 s late, after its 1 s time-out and while the next
    // exchange waits: that one drops the stale answer by its transaction identifier and takes
    // its own. With one attempt per exchange every other exchange is valid.
    Rig r;
    QVERIFY2(r.Start("tcp", {"--late", "3:1500"}), qPrintable(r.Error));
    // An interval of 0 sends request 4 as soon as request 3 times out at 1000 ms, so the answer
    // due at 1500 ms lands inside the next exchange. A second attempt would become request 4
    // itself and hide the time-out of poll 3.
    const CliRun run = RunAgainstPeer(r.Link + QStringList{"--timeout", "1000", "--retries", "1", "--polls", "9",
                                                           "--interval", "0", "--format", "json", "read", "10", "2"});
    // Six good polls out of nine do not make the status 0; the ninth, the last, is among the
    // failed ones.
    QCOMPARE(run.ExitCode, 1);
    const QList<QJsonObject> lines = JsonLines(run.Out);
    QCOMPARE(lines.size(), 9);
    for (int i = 0; i < 9; ++i) {
        // The index is zero-based, so i = 2, 5 and 8 are polls 3, 6 and 9, the ones whose request
        // the device delays.
        const bool late = i % 3 == 2;
        QCOMPARE(lines[i].value("poll").toInt(), i + 1);
        QCOMPARE(lines[i].value("valid").toBool(), !late);
        // Code 22 is shared: a time-out gives it here, and a connection closed part-way through an
        // answer gives it in closeMidAnswerIsNamed.
        QCOMPARE(lines[i].value("error").toInt(), late ? 22 : 0);
        if (!late)
            QCOMPARE(lines[i].value("values").toArray(),
                     (QJsonArray{wirecheck::DeviceStartValue(10), wirecheck::DeviceStartValue(11)}));
    }
    // Nine requests for nine polls confirm that nothing was repeated, which the every-third
    // pattern above depends on.
    const QJsonObject tally = r.Device.stop();
    QCOMPARE(tally.value("requests").toInt(), 9);
    QCOMPARE(tally.value("late").toInt(), 3);
}

// The totals follow from reading 10 registers, 20 data bytes. Modbus TCP adds a 7-byte header, the
// function code and the byte count: 7 + 1 + 1 + 20 = 29. RTU adds unit, function, byte count and a
// 2-byte CRC: 3 + 20 + 2 = 25.
void TestCliPymodbus::closeMidAnswerIsNamed_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("detail");
    // clang-format off
    QTest::newRow("TCP, inside the header") << "tcp" << "3" << "(3 of 29 bytes)";
    // Nine bytes cover the header, the function code and the byte count, so the announced length
    // is known but all 20 data bytes are missing.
    QTest::newRow("TCP, inside the data") << "tcp" << "9" << "(9 of 29 bytes)";
    QTest::newRow("RTU over TCP") << "rtu-tcp" << "5" << "(5 of 25 bytes)";
    // clang-format on
}

void TestCliPymodbus::closeMidAnswerIsNamed()
{
    QFETCH(QString, link);
    QFETCH(QString, bytes);
    QFETCH(QString, detail);
    Rig r;
    QVERIFY2(r.Start(link, {"--close", "1:" + bytes}), qPrintable(r.Error));
    // No --retries here: each run makes a single attempt, which the count of 2 at the end relies
    // on.
    const CliRun json = RunAgainstPeer(r.Link + QStringList{"--format", "json", "read", "0", "10"});
    QCOMPARE(json.ExitCode, 1);
    // value(0) gives an empty object when nothing was printed, so the comparison below fails
    // cleanly instead of indexing past the end.
    const QJsonObject line = JsonLines(json.Out).value(0);
    QCOMPARE(line.value("error").toInt(), 22);
    QCOMPARE(line.value("transport").toString(),
             "The device closed the connection part-way through its answer " + detail + ".");
    const CliRun trace = RunAgainstPeer(r.Link + QStringList{"read", "0", "10"});
    QCOMPARE(trace.ExitCode, 1);
    QVERIFY2(trace.Out.contains("Link > The device closed the connection part-way through its answer"),
             trace.Out.constData());
    // The cut answer must be reported as a closed connection only, not a second time as an answer
    // of the wrong length.
    QVERIFY2(!trace.Out.contains("Incorrect length"), trace.Out.constData());
    // The JSON run and the trace run each open their own connection to the same device, so it has
    // to keep serving after closing the first.
    const QJsonObject tally = r.Device.stop();
    QCOMPARE(tally.value("requests").toInt(), 2);
    QCOMPARE(tally.value("closed").toInt(), 2);
}

void TestCliPymodbus::answersThatDoNotFitAreRetriedAndNamed_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("command");
    // The name of the device's counter for this row's fault, looked up in the tally at the end.
    QTest::addColumn<QString>("tallied");
    QTest::addColumn<QString>("detail");
    // A write is confirmed by an answer that repeats its address. All three write rows go to
    // address 1 and the device answers with 2, so they share one text.
    const QString echo = QStringLiteral("echo differs: address 0001 sent, 0002 received");
    // clang-format off
    QTest::newRow("wrong echo, write-single, TCP") << "tcp" << QStringList{"--wrong-echo", "1"}
        << QStringList{"write-single", "1", "5"} << "wrongEcho" << echo;
    QTest::newRow("wrong echo, write-multiple, serial") << "serial" << QStringList{"--wrong-echo", "1"}
        << QStringList{"write-multiple", "1", "5", "6"} << "wrongEcho" << echo;
    QTest::newRow("wrong echo, write-coil, RTU over TCP") << "rtu-tcp" << QStringList{"--wrong-echo", "1"}
        << QStringList{"write-coil", "1", "on"} << "wrongEcho" << echo;
    // "1:2" lengthens every answer by 2 bytes. Two registers over TCP need 7 + 1 + 1 + 4 = 13
    // bytes, so 15 arrive; in the RTU row below it is 3 + 4 + 2 = 9 against 11.
    QTest::newRow("longer read, TCP") << "tcp" << QStringList{"--longer", "1:2"}
        << QStringList{"read", "1", "2"} << "longer" << "answer of 15 bytes, 13 asked for";
    QTest::newRow("longer read, RTU over TCP") << "rtu-tcp" << QStringList{"--longer", "1:2"}
        << QStringList{"read", "1", "2"} << "longer" << "answer of 11 bytes, 9 asked for";
    // A write-single answer over TCP has a fixed size, 7 + 1 + 2 + 2 = 12 bytes, and one more byte
    // makes 13.
    QTest::newRow("longer write-single echo, TCP") << "tcp" << QStringList{"--longer", "1:1"}
        << QStringList{"write-single", "1", "5"} << "longer" << "answer of 13 bytes, 12 asked for";
    // clang-format on
}

void TestCliPymodbus::answersThatDoNotFitAreRetriedAndNamed()
{
    QFETCH(QString, link);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, command);
    QFETCH(QString, tallied);
    QFETCH(QString, detail);
    Rig r;
    QVERIFY2(r.Start(link, faults), qPrintable(r.Error));
    // The same text is expected in the JSON, CSV and trace output, so a change of wording has to
    // reach all three.
    const QString message = "Improperly formatted response. (" + detail + ")";
    // Every attempt, as --retries promises, and the code of an improperly formatted response.
    const CliRun json = RunAgainstPeer(
        r.Link + QStringList{"--retries", "3", "--retry-delay", "20", "--timeout", "300", "--format", "json"} +
        command);
    QCOMPARE(json.ExitCode, 3);
    const QList<QJsonObject> lines = JsonLines(json.Out);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("valid").toBool(), false);
    QCOMPARE(lines[0].value("error").toInt(), 3);
    QCOMPARE(lines[0].value("message").toString(), message);
    // The CSV error column says the same.
    const CliRun csv = RunAgainstPeer(r.Link + QStringList{"--timeout", "300", "--format", "csv"} + command);
    QCOMPARE(csv.ExitCode, 3);
    // Trimming removes the last line end, which would otherwise count as a third, empty row next
    // to the header and the result.
    const QList<QByteArray> rows = csv.Out.trimmed().split('\n');
    QCOMPARE(rows.size(), 2);
    // A plain split ignores quoting, and the message itself contains a comma. Only the fields
    // before it can be picked by position; the message is searched for in the whole row.
    const QList<QByteArray> fields = rows[1].split(',');
    QCOMPARE(fields.value(6), QByteArray("0"));
    QCOMPARE(fields.value(7), QByteArray("3"));
    QVERIFY2(rows[1].contains(message.toUtf8()), rows[1].constData());
    // The trace says what differed, once.
    const CliRun trace = RunAgainstPeer(r.Link + QStringList{"--timeout", "300"} + command);
    QCOMPARE(trace.ExitCode, 3);
    QCOMPARE(trace.Out.count(("Error > " + message).toUtf8()), 1);
    const QJsonObject tally = r.Device.stop();
    // Three attempts from the JSON run, then one each from the CSV and trace runs, which pass no
    // --retries: 3 + 1 + 1 = 5.
    QCOMPARE(tally.value("requests").toInt(), 5);
    QCOMPARE(tally.value(tallied).toInt(), 5);
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCliPymodbus)
#include "tst_cli_pymodbus.moc"
