// wirecheck-cli against wirecheck-device over TCP, RTU on a pseudo-terminal pair and RTU over
// TCP: the values it reads, its JSON and CSV lines, and its exit status for each outcome.
#include "CliPeers.h"
#include "Peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace WirecheckPeers;

namespace {

// Devices are started on port 0, which lets the system choose a free port. The address is
// therefore known only after start() has succeeded.
QString Addr(const DeviceProcess& d) { return QStringLiteral("127.0.0.1:%1").arg(d.port()); }

}   // namespace

// Each test starts its own device, so register contents, request counts and injected faults do not
// carry over from one test to the next. Within a test, the device keeps them from one run of the
// program to the next, and several tests build on that.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void readsKnownValuesOnEveryLink_data();
    void readsKnownValuesOnEveryLink();
    void writesAreKeptAndReadBack();
    void jsonAndCsvLines();
    void jsonMembersOfEveryForm();
    void longerAnswerIsImproperlyFormatted_data();
    void longerAnswerIsImproperlyFormatted();
    void exitStatusPerOutcome_data();
    void exitStatusPerOutcome();
    void usageErrorsAndHelp();
    void usageErrorTable_data();
    void usageErrorTable();
    void retriesEveryFailedAttempt_data();
    void retriesEveryFailedAttempt();
    void broadcastWriteIsSentOnce();
    void peerClosingMidAnswerIsNamed();
    void linkGoneEndsPollRun_data();
    void linkGoneEndsPollRun();
};

void TestCli::readsKnownValuesOnEveryLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rtu-pty") << "rtu";
    QTest::newRow("rtu-over-tcp") << "rtu-tcp";
}

void TestCli::readsKnownValuesOnEveryLink()
{
    QFETCH(QString, link);
    // Declared before the device, so that on leaving the function the device is destroyed first,
    // while its pseudo-terminal still exists.
    SocatPair pty;
    DeviceProcess dev;
    QStringList cliLink;
    if (link == QLatin1String("rtu")) {
        // The pair has to exist before the device can open one end of it. The program then opens
        // the other end at the same baud rate.
        QVERIFY2(pty.start(), qPrintable(pty.errorString()));
        QVERIFY2(dev.start({"--rtu", pty.pathA(), "--baud", "19200"}), qPrintable(dev.errorString()));
        cliLink = QStringList{"--serial", pty.pathB(), "--baud", "19200"};
    } else {
        QVERIFY2(dev.start({link == QLatin1String("tcp") ? "--tcp" : "--rtu-tcp", "127.0.0.1:0"}),
                 qPrintable(dev.errorString()));
        cliLink = QStringList{link == QLatin1String("tcp") ? "--tcp" : "--rtu-tcp", Addr(dev)};
    }
    // 125 registers is the most that one Modbus read may ask for; usageErrorsAndHelp() checks that
    // 126 is refused.
    const CliRun r = RunCli(cliLink + QStringList{"--format", "json", "--polls", "3", "read", "100", "125"});
    QCOMPARE(r.ExitCode, 0);
    const QList<QJsonObject> lines = JsonLines(r.Out);
    QCOMPARE(lines.size(), 3);
    for (const QJsonObject& l : lines) {
        QVERIFY(l.value("valid").toBool());
        const QJsonArray values = l.value("values").toArray();
        QCOMPARE(values.size(), 125);
        // The expected values come from the function that defines the device's start values, for
        // addresses 100 to 224, so no table has to be kept in step here.
        for (int i = 0; i < 125; ++i)
            QCOMPARE(values[i].toInt(), int(wirecheck::DeviceStartValue(uint16_t(100 + i))));
    }
    const QJsonObject tally = dev.stop();
    // Three polls must make exactly three requests. A higher count would mean that an attempt had
    // failed and been repeated, which the valid lines alone would not show.
    QCOMPARE(tally.value("requests").toInt(), 3);
}

void TestCli::writesAreKeptAndReadBack()
{
    DeviceProcess dev;
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0"}), qPrintable(dev.errorString()));
    QStringList values;
    // 123 registers is the most that one Modbus write may carry. Multiplying by 257 puts i into
    // both bytes, for example 5 gives 0x0505 = 1285, so each register differs and a shifted or
    // lost one is noticed.
    for (int i = 0; i < 123; ++i)
        values << QString::number((i * 257) & 0xFFFF);
    QCOMPARE(RunCli(QStringList{"--tcp", Addr(dev), "--quiet", "write-multiple", "2000"} + values).ExitCode, 0);
    // Address and value use the two hex notations, 0x and $. The read further down asks for the
    // same register in decimal, 16.
    QCOMPARE(RunCli({"--tcp", Addr(dev), "--quiet", "write-single", "0x10", "$BEEF"}).ExitCode, 0);
    const CliRun r = RunCli({"--tcp", Addr(dev), "--format", "json", "read", "2000", "123"});
    QCOMPARE(r.ExitCode, 0);
    const QJsonArray got = JsonLines(r.Out).value(0).value("values").toArray();
    QCOMPARE(got.size(), 123);
    for (int i = 0; i < 123; ++i)
        QCOMPARE(got[i].toInt(), (i * 257) & 0xFFFF);
    const CliRun single = RunCli({"--tcp", Addr(dev), "--format", "json", "read", "16", "1"});
    QCOMPARE(JsonLines(single.Out).value(0).value("values").toArray().at(0).toInt(), 0xBEEF);
}

void TestCli::jsonAndCsvLines()
{
    DeviceProcess dev;
    // Every second request is answered with exception 2. The device goes on counting across both
    // runs below, so each run of two polls gets one good answer and one exception. This relies on
    // one attempt per poll: a retry would fall on an odd request and succeed.
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--exception", "2:every:2"}), qPrintable(dev.errorString()));
    const QRegularExpression rfc3339(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));

    const CliRun j = RunCli({"--tcp", Addr(dev), "--format", "json", "--polls", "2", "read", "0", "2"});
    QCOMPARE(j.ExitCode, 2);   // the second poll is answered with exception 2
    const QList<QJsonObject> lines = JsonLines(j.Out);
    QCOMPARE(lines.size(), 2);
    QVERIFY(rfc3339.match(lines[0].value("time").toString()).hasMatch());
    QCOMPARE(lines[0].value("valid").toBool(), true);
    QCOMPARE(lines[0].value("values").toArray().at(1).toInt(), int(wirecheck::DeviceStartValue(1)));
    QVERIFY(lines[0].value("response_ms").toDouble() >= 0);
    QCOMPARE(lines[1].value("valid").toBool(), false);
    // The program's own error number, not the Modbus exception code: exception 2 is reported as
    // error 7.
    QCOMPARE(lines[1].value("error").toInt(), 7);
    QCOMPARE(lines[1].value("message").toString(), QStringLiteral("Illegal data address."));
    // A failed poll leaves the member out altogether, so old or zero values cannot be taken for
    // readings.
    QVERIFY(!lines[1].contains("values"));

    const CliRun c = RunCli({"--tcp", Addr(dev), "--format", "csv", "--polls", "2", "read", "0", "2"});
    const QList<QByteArray> rows = c.Out.trimmed().split('\n');
    // One header row and one row for each poll, the failed one included.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QByteArray("time,poll,command,unit,start,count,valid,error,message,response_ms,values"));
    const QList<QByteArray> first = rows[1].split(',');
    QCOMPARE(first.size(), 11);
    QVERIFY(rfc3339.match(QString::fromLatin1(first[0])).hasMatch());
    QCOMPARE(first[6], QByteArray("1"));
    // The registers share one field, separated by spaces. The row thus keeps its 11 columns
    // whatever the count, and a split at the commas stays correct.
    QCOMPARE(first[10], QByteArray::number(wirecheck::DeviceStartValue(0)) + ' ' +
                            QByteArray::number(wirecheck::DeviceStartValue(1)));
    QCOMPARE(rows[2].split(',').at(7), QByteArray("7"));
}

void TestCli::jsonMembersOfEveryForm()
{
    DeviceProcess dev;
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0"}), qPrintable(dev.errorString()));
    const QStringList link{"--tcp", Addr(dev), "--format", "json"};
    // The plain commands print the address and the registers as the typed forms do.
    QJsonObject j = JsonLines(RunCli(link + QStringList{"read", "0", "2"}).Out).value(0);
    const QJsonArray start{int(wirecheck::DeviceStartValue(0)), int(wirecheck::DeviceStartValue(1))};
    // The default of -1 matters here: with the usual default of 0, a missing address would pass
    // for address 0.
    QCOMPARE(j.value("address").toInt(-1), 0);
    QCOMPARE(j.value("registers").toArray(), start);
    QCOMPARE(j.value("values").toArray(), start);
    j = JsonLines(RunCli(link + QStringList{"write-single", "5", "7"}).Out).value(0);
    QCOMPARE(j.value("address").toInt(), 5);
    QCOMPARE(j.value("registers").toArray(), QJsonArray{7});
    j = JsonLines(RunCli(link + QStringList{"write-multiple", "10", "1", "2"}).Out).value(0);
    QCOMPARE(j.value("address").toInt(), 10);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    QCOMPARE(j.value("registers").toArray(), (QJsonArray{1, 2}));

    // A negative zero keeps its sign: -0 would be read back as the integer 0.
    QCOMPARE(RunCli({"--tcp", Addr(dev), "--type", "f32", "write-multiple", "100", "-0", "0"}).ExitCode, 0);
    QCOMPARE(RunCli({"--tcp", Addr(dev), "--type", "f64", "write-multiple", "110", "-0"}).ExitCode, 0);
    const CliRun f32 = RunCli(link + QStringList{"--type", "f32", "read", "100", "4"});
    // The raw text is compared because a parsed -0.0 equals 0 and would hide a lost sign.
    QVERIFY2(f32.Out.contains(R"("values":[-0.0,0])"), f32.Out.constData());
    const CliRun f64 = RunCli(link + QStringList{"--type", "f64", "read", "110", "4"});
    QVERIFY2(f64.Out.contains(R"("values":[-0.0])"), f64.Out.constData());
    QVERIFY(JsonLines(f64.Out).value(0).value("values").toArray().at(0).isDouble());
    // In a double only the top bit is set for -0.0. With the high word first that is 0x8000
    // followed by three zero registers.
    QCOMPARE(JsonLines(f64.Out).value(0).value("registers").toArray(), (QJsonArray{0x8000, 0, 0, 0}));
}

void TestCli::longerAnswerIsImproperlyFormatted_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("detail");
    // Three bytes after a whole answer of two registers.
    QTest::newRow("tcp") << "tcp"
                         << "answer of 16 bytes, 13 asked for";
    // Over RTU it has unit, function, byte count, 4 data bytes and a 2-byte CRC, 9 in all; three
    // more make 12.
    QTest::newRow("rtu-tcp") << "rtu-tcp"
                             << "answer of 12 bytes, 9 asked for";
}

void TestCli::longerAnswerIsImproperlyFormatted()
{
    QFETCH(QString, link);
    QFETCH(QString, detail);
    DeviceProcess dev;
    // The link name serves as the option for the device and the program alike, so both sides use
    // the same framing.
    QVERIFY2(dev.start({"--" + link, "127.0.0.1:0", "--extra", "3:always"}), qPrintable(dev.errorString()));
    const CliRun r = RunCli({"--" + link, Addr(dev), "--format", "json", "read", "0", "2"});
    // Surplus bytes must fail the poll even though the answer before them is complete.
    QCOMPARE(r.ExitCode, 3);
    const QJsonObject j = JsonLines(r.Out).value(0);
    QCOMPARE(j.value("error").toInt(), 3);
    QCOMPARE(j.value("message").toString(), "Improperly formatted response. (" + detail + ")");
}

void TestCli::exitStatusPerOutcome_data()
{
    QTest::addColumn<QStringList>("deviceArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("traceText");
    QTest::newRow("valid") << QStringList{} << QStringList{"read", "0", "1"} << 0 << "Register 0 = ";
    // The device takes the requests but does not answer, so both attempts run into the 200 ms
    // limit. The short times keep the test quick.
    QTest::newRow("time-out") << QStringList{"--drop", "always"}
                              << QStringList{"--timeout", "200",  "--retries", "2", "--retry-delay",
                                             "10",        "read", "0",         "1"}
                              << 1 << "Error > No response received.";
    QTest::newRow("exception") << QStringList{"--exception", "3:always"} << QStringList{"read", "0", "1"} << 2
                               << "Error > Illegal data value.";
    // The device does not know function 65 and answers with exception 1. That is still an answer,
    // hence status 2 and not 1.
    QTest::newRow("function code override answered exception 1")
        << QStringList{} << QStringList{"--function", "65", "read", "0", "1"} << 2 << "Error > Illegal function.";
    // The program addresses a unit other than 7 by default. A device must stay silent on requests
    // for other units, so this looks the same as a time-out.
    QTest::newRow("other unit is silent")
        << QStringList{"--unit", "7"} << QStringList{"--timeout", "200", "read", "0", "1"} << 1
        << "No response received.";
}

void TestCli::exitStatusPerOutcome()
{
    QFETCH(QStringList, deviceArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, traceText);
    DeviceProcess dev;
    QVERIFY2(dev.start(QStringList{"--rtu-tcp", "127.0.0.1:0"} + deviceArgs), qPrintable(dev.errorString()));
    const CliRun r = RunCli(QStringList{"--rtu-tcp", Addr(dev)} + cliArgs);
    QCOMPARE(r.ExitCode, exitCode);
    QVERIFY2(r.Out.contains(traceText.toUtf8()), r.Out.constData());
    // The sent frame is traced in every outcome, also when nothing comes back.
    QVERIFY(r.Out.contains(": -> [") && r.Out.contains("h] "));
}

void TestCli::usageErrorsAndHelp()
{
    const CliRun help = RunCli({"--help"});
    QCOMPARE(help.ExitCode, 0);
    QVERIFY(help.Out.contains("Exit status:"));
    // Each exit status beside the JSON error that gives it.
    for (const char* example : {R"("error":0,)", R"("error":22,)", R"("error":7,)", R"("error":11,)", R"("error":3,)"})
        QVERIFY2(help.Out.contains(example), example);
    QCOMPARE(RunCli({"read", "0", "1"}).ExitCode, 64);                               // no link
    // One more than the 125 registers a read may ask for.
    QCOMPARE(RunCli({"--tcp", "127.0.0.1:502", "read", "0", "126"}).ExitCode, 64);   // count too large
    QCOMPARE(RunCli({"--tcp", "127.0.0.1:502", "--parity", "weird", "read", "0", "1"}).ExitCode, 64);
    // A port nobody listens on: the link does not open.
    const CliRun closed = RunCli({"--tcp", QStringLiteral("127.0.0.1:%1").arg(FreeTcpPort()), "read", "0", "1"});
    QCOMPARE(closed.ExitCode, 4);
    QVERIFY(closed.Err.contains("cannot connect"));
    const CliRun missing = RunCli({"--serial", "/dev/wirecheck-no-such-port", "read", "0", "1"});
    QCOMPARE(missing.ExitCode, 4);
}

void TestCli::usageErrorTable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // No device is started for this table. The faults have to be found before the program
    // connects, or the status would be 4 and not 64.
    const QStringList tcp{"--tcp", "127.0.0.1:502"};
    const QStringList read{"read", "0", "1"};
    for (const QStringList& o : {QStringList{"--echo"}, QStringList{"--rts"}, QStringList{"--baud", "9600"},
                                 QStringList{"--parity", "even"}, QStringList{"--stop", "2"}})
        QTest::newRow(qPrintable(o.first() + " on TCP")) << tcp + o + read << o.first() + " applies to a serial link";
    // RTU framing alone does not make the link a serial one, so the serial settings are refused
    // here too.
    QTest::newRow("--baud on RTU over TCP")
        << QStringList{"--rtu-tcp", "127.0.0.1:502", "--baud", "9600"} + read << "--baud applies to a serial link";
    QTest::newRow("--reverse-crc on TCP")
        << tcp + QStringList{"--reverse-crc"} + read << "--reverse-crc applies to links with a CRC";
    QTest::newRow("--ascii on TCP") << tcp + QStringList{"--ascii"} + read << "--ascii needs --serial";
    QTest::newRow("two links") << tcp + QStringList{"--serial", "/dev/null"} + read << "one link only";
    // Repeating the very same link is refused like naming two different ones.
    QTest::newRow("same link twice") << tcp + tcp + read << "one link only";
    QTest::newRow("single-dash option") << tcp + QStringList{"-x", "read", "0", "1"} << "unknown option -x";
    // A minus sign followed by a number is read as a value. The complaint must therefore be about
    // the range, not about an unknown option as for -x above.
    QTest::newRow("negative value is no option")
        << tcp + QStringList{"write-single", "1", "-5"} << "not a 16-bit number: -5";
    // The last register would be 65530 + 10 - 1 = 65539, beyond 65535. In the next row the second
    // value would land on 65536.
    QTest::newRow("read past the top") << tcp + QStringList{"read", "65530", "10"} << "go past the last address";
    QTest::newRow("write past the top") << tcp + QStringList{"write-multiple", "65535", "1", "2"}
                                        << "go past the last address";
    // Unit 0 addresses all devices and none of them answers, so a read could not return anything.
    QTest::newRow("read broadcast") << tcp + QStringList{"--unit", "0", "read", "0", "1"}
                                    << "broadcast, which Modbus allows for writes only";
    QTest::newRow("read-coils broadcast")
        << tcp + QStringList{"--unit", "0", "read-coils", "0", "1"} << "broadcast, which Modbus allows for writes only";
}

void TestCli::usageErrorTable()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliRun r = RunCli(args);
    QCOMPARE(r.ExitCode, 64);
    QVERIFY2(QString::fromLocal8Bit(r.Err).contains(message), r.Err.constData());
    QVERIFY(r.Out.isEmpty());
}

void TestCli::retriesEveryFailedAttempt_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("exitCode");
    // The faults give three different exit statuses, but each of them has to be retried, an
    // exception answer included.
    QTest::newRow("bad CRC") << "--rtu-tcp" << QStringList{"--bad-crc", "always"} << 3;
    QTest::newRow("exception") << "--tcp" << QStringList{"--exception", "4:always"} << 2;
    QTest::newRow("no answer") << "--tcp" << QStringList{"--drop", "always"} << 1;
}

void TestCli::retriesEveryFailedAttempt()
{
    QFETCH(QString, link);
    QFETCH(QStringList, fault);
    QFETCH(int, exitCode);
    DeviceProcess dev;
    QVERIFY2(dev.start(QStringList{link == "--tcp" ? "--tcp" : "--rtu-tcp", "127.0.0.1:0"} + fault),
             qPrintable(dev.errorString()));
    const CliRun r = RunCli(
        {link, Addr(dev), "--retries", "3", "--retry-delay", "20", "--timeout", "300", "read", "0", "2"});
    QCOMPARE(r.ExitCode, exitCode);
    // The device saw one request per attempt.
    QCOMPARE(dev.stop().value("requests").toInt(), 3);
}

void TestCli::broadcastWriteIsSentOnce()
{
    DeviceProcess dev;
    QVERIFY2(dev.start({"--rtu-tcp", "127.0.0.1:0"}), qPrintable(dev.errorString()));
    // Three attempts are allowed, but a broadcast gets no answer by design. Taking the silence for
    // a failure would send the write three times.
    const CliRun j = RunCli({"--rtu-tcp", Addr(dev), "--unit", "0", "--retries", "3", "--timeout", "200", "--format",
                             "json", "write-single", "5", "77"});
    QCOMPARE(j.ExitCode, 0);
    const QList<QJsonObject> lines = JsonLines(j.Out);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("broadcast").toBool(), true);
    // A broadcast is neither a valid answer nor a failure: valid is false, error is 0 and the exit
    // status is 0. A reader of the JSON has to look at the broadcast member to tell it from an
    // error.
    QCOMPARE(lines[0].value("valid").toBool(), false);
    QCOMPARE(lines[0].value("error").toInt(), 0);
    QCOMPARE(lines[0].value("message").toString(), QStringLiteral("Broadcast sent; no answer is expected."));
    const CliRun t = RunCli({"--rtu-tcp", Addr(dev), "--unit", "0", "--timeout", "200", "write-single", "6", "78"});
    QCOMPARE(t.ExitCode, 0);
    QVERIFY2(t.Out.contains("Broadcast > sent to every device; no answer is expected."), t.Out.constData());
    QVERIFY(!t.Out.contains("Error >"));
    // The writes were applied, each sent once.
    const CliRun back = RunCli({"--rtu-tcp", Addr(dev), "--format", "json", "read", "5", "2"});
    QCOMPARE(JsonLines(back.Out).value(0).value("values").toArray(), (QJsonArray{77, 78}));
    const QJsonObject tally = dev.stop();
    QCOMPARE(tally.value("broadcast").toInt(), 2);
    // Two broadcasts and the read make three. The count includes broadcasts, so a repeated write
    // would raise it.
    QCOMPARE(tally.value("requests").toInt(), 3);
}

void TestCli::peerClosingMidAnswerIsNamed()
{
    DeviceProcess dev;
    // The whole answer to ten registers would be 7 + 1 + 1 + 20 = 29 bytes on TCP, so a close at 9
    // falls in the middle of it.
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--close", "9:always"}), qPrintable(dev.errorString()));
    const CliRun j = RunCli({"--tcp", Addr(dev), "--format", "json", "read", "0", "10"});
    // The status is the same 1 as for no answer; the transport text is what tells the two apart.
    QCOMPARE(j.ExitCode, 1);
    const QJsonObject line = JsonLines(j.Out).value(0);
    QCOMPARE(line.value("error").toInt(), 22);
    QVERIFY2(line.value("transport").toString().contains("closed the connection part-way through its answer"),
             j.Out.constData());
    const CliRun t = RunCli({"--tcp", Addr(dev), "read", "0", "10"});
    QCOMPARE(t.ExitCode, 1);
    QVERIFY2(t.Out.contains("Link > The device closed the connection part-way through its answer"), t.Out.constData());
    // The cut-off frame is also too short, but the message must give the cause and not this
    // consequence.
    QVERIFY(!t.Out.contains("Incorrect length"));
}

void TestCli::linkGoneEndsPollRun_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("pseudo-terminal closed") << "serial";
    QTest::newRow("TCP device gone") << "tcp";
}

// The program is started directly and not through RunCli(), because the test has to act while it
// is still polling. Over TCP the device ends by itself; over the serial link the test removes the
// pseudo-terminal.
void TestCli::linkGoneEndsPollRun()
{
    QFETCH(QString, link);
    SocatPair pty;
    DeviceProcess dev;
    QStringList args;
    if (link == QLatin1String("serial")) {
        QVERIFY2(pty.start(), qPrintable(pty.errorString()));
        QVERIFY2(dev.start({"--rtu", pty.pathA(), "--baud", "19200"}), qPrintable(dev.errorString()));
        args = {"--serial", pty.pathB(), "--baud", "19200"};
    } else {
        // The device ends after its third request; nobody listens afterwards.
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--max-requests", "3"}), qPrintable(dev.errorString()));
        args = {"--tcp", Addr(dev)};
    }
    QProcess cli;
    // With --polls 0 the run has no last poll, so it can only end because the program notices that
    // the link is gone.
    cli.start(QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"),
              args + QStringList{"--timeout", "300", "--polls", "0", "--interval", "50", "--format", "json", "read",
                                 "0", "2"});
    QVERIFY(cli.waitForStarted(10000));
    // Once the first answers have come, the serial link is taken away.
    QByteArray out;
    // Two complete lines prove that polling works before the link goes. The loop also stops when
    // the program ends early or prints nothing for 20 seconds, and the check below then fails with
    // the output so far.
    while (out.count('\n') < 2 && cli.state() != QProcess::NotRunning && cli.waitForReadyRead(20000))
        out += cli.readAllStandardOutput();
    QVERIFY2(out.count('\n') >= 2, out.constData());
    if (link == QLatin1String("serial"))
        pty.stop();
    const bool ended = cli.waitForFinished(30000);
    // A program that is still polling is killed before the check, because a failing QVERIFY leaves
    // the function at once.
    if (!ended) {
        cli.kill();
        cli.waitForFinished(5000);
    }
    QVERIFY(ended);
    // Checked before the exit code, which has a meaning only after a normal exit.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // A vanished link gives 4, the status of a link that cannot be opened, rather than the 1 of a
    // missing answer.
    QCOMPARE(cli.exitCode(), 4);
    QVERIFY2(cli.readAllStandardError().contains("the link went away"), "");
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
