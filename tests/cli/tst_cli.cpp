// wirecheck-cli against wirecheck-device over TCP, RTU on a pseudo-terminal pair and RTU over
// TCP: the values it reads, its JSON and CSV lines, and its exit status for each outcome.
#include "Peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace WirecheckPeers;

namespace {

struct CliRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

CliRun RunCli(const QStringList& args, int waitMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"), args);
    CliRun r;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

QList<QJsonObject> JsonLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(l).object();
    return lines;
}

QString Addr(const DeviceProcess& d) { return QStringLiteral("127.0.0.1:%1").arg(d.port()); }

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void readsKnownValuesOnEveryLink_data();
    void readsKnownValuesOnEveryLink();
    void writesAreKeptAndReadBack();
    void jsonAndCsvLines();
    void exitStatusPerOutcome_data();
    void exitStatusPerOutcome();
    void usageErrorsAndHelp();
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
    SocatPair pty;
    DeviceProcess dev;
    QStringList cliLink;
    if (link == QLatin1String("rtu")) {
        QVERIFY2(pty.start(), qPrintable(pty.errorString()));
        QVERIFY2(dev.start({"--rtu", pty.pathA(), "--baud", "19200"}), qPrintable(dev.errorString()));
        cliLink = QStringList{"--serial", pty.pathB(), "--baud", "19200"};
    } else {
        QVERIFY2(dev.start({link == QLatin1String("tcp") ? "--tcp" : "--rtu-tcp", "127.0.0.1:0"}),
                 qPrintable(dev.errorString()));
        cliLink = QStringList{link == QLatin1String("tcp") ? "--tcp" : "--rtu-tcp", Addr(dev)};
    }
    const CliRun r = RunCli(cliLink + QStringList{"--format", "json", "--polls", "3", "read", "100", "125"});
    QCOMPARE(r.ExitCode, 0);
    const QList<QJsonObject> lines = JsonLines(r.Out);
    QCOMPARE(lines.size(), 3);
    for (const QJsonObject& l : lines) {
        QVERIFY(l.value("valid").toBool());
        const QJsonArray values = l.value("values").toArray();
        QCOMPARE(values.size(), 125);
        for (int i = 0; i < 125; ++i)
            QCOMPARE(values[i].toInt(), int(wirecheck::DeviceStartValue(uint16_t(100 + i))));
    }
    const QJsonObject tally = dev.stop();
    QCOMPARE(tally.value("requests").toInt(), 3);
}

void TestCli::writesAreKeptAndReadBack()
{
    DeviceProcess dev;
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0"}), qPrintable(dev.errorString()));
    QStringList values;
    for (int i = 0; i < 123; ++i)
        values << QString::number((i * 257) & 0xFFFF);
    QCOMPARE(RunCli(QStringList{"--tcp", Addr(dev), "--quiet", "write-multiple", "2000"} + values).ExitCode, 0);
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
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--exception", "2:every:2"}), qPrintable(dev.errorString()));
    const QRegularExpression rfc3339(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));

    const CliRun j = RunCli({"--tcp", Addr(dev), "--format", "json", "--polls", "2", "read", "0", "2"});
    QCOMPARE(j.ExitCode, 2); // the second poll is answered with exception 2
    const QList<QJsonObject> lines = JsonLines(j.Out);
    QCOMPARE(lines.size(), 2);
    QVERIFY(rfc3339.match(lines[0].value("time").toString()).hasMatch());
    QCOMPARE(lines[0].value("valid").toBool(), true);
    QCOMPARE(lines[0].value("values").toArray().at(1).toInt(), int(wirecheck::DeviceStartValue(1)));
    QVERIFY(lines[0].value("response_ms").toDouble() >= 0);
    QCOMPARE(lines[1].value("valid").toBool(), false);
    QCOMPARE(lines[1].value("error").toInt(), 7);
    QCOMPARE(lines[1].value("message").toString(), QStringLiteral("Illegal data address."));
    QVERIFY(!lines[1].contains("values"));

    const CliRun c = RunCli({"--tcp", Addr(dev), "--format", "csv", "--polls", "2", "read", "0", "2"});
    const QList<QByteArray> rows = c.Out.trimmed().split('\n');
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QByteArray("time,poll,command,unit,start,count,valid,error,message,response_ms,values"));
    const QList<QByteArray> first = rows[1].split(',');
    QCOMPARE(first.size(), 11);
    QVERIFY(rfc3339.match(QString::fromLatin1(first[0])).hasMatch());
    QCOMPARE(first[6], QByteArray("1"));
    QCOMPARE(first[10], QByteArray::number(wirecheck::DeviceStartValue(0)) + ' ' + QByteArray::number(wirecheck::DeviceStartValue(1)));
    QCOMPARE(rows[2].split(',').at(7), QByteArray("7"));
}

void TestCli::exitStatusPerOutcome_data()
{
    QTest::addColumn<QStringList>("deviceArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("traceText");
    QTest::newRow("valid") << QStringList{} << QStringList{"read", "0", "1"} << 0 << "Register 0 = ";
    QTest::newRow("time-out") << QStringList{"--drop", "always"}
                              << QStringList{"--timeout", "200", "--retries", "2", "--retry-delay", "10", "read", "0", "1"}
                              << 1 << "Error > No response received.";
    QTest::newRow("exception") << QStringList{"--exception", "3:always"} << QStringList{"read", "0", "1"} << 2
                               << "Error > Illegal data value.";
    QTest::newRow("function code override answered exception 1")
        << QStringList{} << QStringList{"--function", "65", "read", "0", "1"} << 2 << "Error > Illegal function.";
    QTest::newRow("other unit is silent") << QStringList{"--unit", "7"}
                                          << QStringList{"--timeout", "200", "read", "0", "1"} << 1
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
    QVERIFY(r.Out.contains(": -> [") && r.Out.contains("h] "));
}

void TestCli::usageErrorsAndHelp()
{
    const CliRun help = RunCli({"--help"});
    QCOMPARE(help.ExitCode, 0);
    QVERIFY(help.Out.contains("Exit status:"));
    QCOMPARE(RunCli({"read", "0", "1"}).ExitCode, 64);                               // no link
    QCOMPARE(RunCli({"--tcp", "127.0.0.1:502", "read", "0", "126"}).ExitCode, 64);   // count too large
    QCOMPARE(RunCli({"--tcp", "127.0.0.1:502", "--parity", "weird", "read", "0", "1"}).ExitCode, 64);
    // A port nobody listens on: the link does not open.
    const CliRun closed = RunCli({"--tcp", QStringLiteral("127.0.0.1:%1").arg(FreeTcpPort()), "read", "0", "1"});
    QCOMPARE(closed.ExitCode, 4);
    QVERIFY(closed.Err.contains("cannot connect"));
    const CliRun missing = RunCli({"--serial", "/dev/wirecheck-no-such-port", "read", "0", "1"});
    QCOMPARE(missing.ExitCode, 4);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
