// wirecheck-cli with Modbus/TCP Security: socat's TLS server (verify=1) in front of
// wirecheck-device, certificates made by the test; the JSON of the first exchange, the trace's
// TLS line, exit status 4 with the reason on every refusal, and the usage errors of the options.
#include "CliPeers.h"
#include "Peers.h"
#include "TlsPeers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace WirecheckPeers;

namespace {}   // namespace

// Runs wirecheck-cli as a separate process and judges it by its exit status and its two output
// streams. One set of certificates, one device process and one TLS front are started before the
// first test and shared by the tests after it. Most tests build their command line from TlsArgs,
// which points at the front, and then swap or append options before the read command. The usage
// tests build their own command lines and never reach the front. Functions ending in _data supply
// the rows that Qt Test feeds, one at a time, to the test of the same name.
class TestCliTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void firstJsonLineNamesTheSession();
    void traceAndPassphraseFile();
    // A key or passphrase file others can read is used, with a warning.
    void openKeyFilesWarned_data();
    void openKeyFilesWarned();
    void refusalsExitWith4_data();
    void refusalsExitWith4();
    void usageErrors_data();
    void usageErrors();

private:
    QStringList TlsArgs(const QString& cert = "client.pem") const;

    // The order follows dependence: members are destroyed in reverse, so the front goes first,
    // then the device it forwards to, then the certificates.
    TestPki Pki;
    DeviceProcess Device;
    SocatTlsFront Front;
};

// Qt Test calls this before the other tests and skips them if it fails. The steps cannot be
// swapped: the front needs the certificate files and the port the device got, which is known only
// after start because port 0 lets the system choose.
void TestCliTls::initTestCase()
{
    QVERIFY2(Pki.make(), qPrintable(Pki.errorString()));
    QVERIFY2(Device.start({"--tcp", "127.0.0.1:0"}), qPrintable(Device.errorString()));
    QVERIFY2(Front.start(Device.port(), Pki.file("server.pem"), Pki.file("server.key"), Pki.file("ca.pem")),
             qPrintable(Front.errorString()));
}

// The key is client.key whatever certificate is named, so a certificate passed here has to belong
// to that key unless the caller replaces the key as well. Callers append further options and the
// command to the returned list.
QStringList TestCliTls::TlsArgs(const QString& cert) const
{
    return {"--tcp",
            QStringLiteral("127.0.0.1:%1").arg(Front.port()),
            "--tls",
            "--ca",
            Pki.file("ca.pem"),
            "--cert",
            Pki.file(cert),
            "--key",
            Pki.file("client.key"),
            "--connect-timeout",
            "20000",
            "--timeout",
            "5000"};
}

void TestCliTls::firstJsonLineNamesTheSession()
{
    const CliRun r = RunCli(TlsArgs() + QStringList{"--format", "json", "--polls", "2", "read", "0", "2"});
    QCOMPARE(r.ExitCode, 0);
    // Trimming drops the final line end, which would otherwise give split an extra empty element
    // and make two polls count as three lines.
    const QList<QByteArray> lines = r.Out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(first.value("valid").toBool(), true);
    const QJsonObject tls = first.value("tls").toObject();
    QCOMPARE(tls.value("version").toString(), QStringLiteral("TLSv1.3"));
    QCOMPARE(tls.value("peer_subject").toString(), QStringLiteral("CN=wirecheck-device, O=Wirecheck Tests"));
    QVERIFY(!tls.value("cipher").toString().isEmpty());
    // The session is described once per run, so the second poll's object must lack the key
    // altogether, not merely hold an empty one.
    QVERIFY(!QJsonDocument::fromJson(lines[1]).object().contains("tls"));
}

void TestCliTls::traceAndPassphraseFile()
{
    QStringList args = TlsArgs();
    // The value after --key is replaced in place, so the option occurs once. TlsArgs must keep
    // supplying --key: without it indexOf gives -1 and this would overwrite the first argument.
    args[args.indexOf("--key") + 1] = Pki.file("client-enc.key");
    const CliRun r = RunCli(args + QStringList{"--key-pass-file", Pki.file("client-enc.pass"), "read", "5", "1"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": TLS: TLSv1.3, cipher "), r.Out.constData());
    QVERIFY(r.Out.contains(", server CN=wirecheck-device, O=Wirecheck Tests, valid until "));
    // The expected value is computed by the same function the device's start values are described
    // by, so a successful read through TLS is proved by content and not only by the exit status.
    QVERIFY(r.Out.contains(QByteArray("Register 5 = ") + QByteArray::number(wirecheck::DeviceStartValue(5))));
    QVERIFY(!r.Out.contains("correct horse") && !r.Err.contains("correct horse"));
}

// Modes are octal and applied as they stand. A read bit for the group alone (0640) or for others
// alone (0604) is enough for a warning, and each open file gets its own line, so the 0777 row
// expects two.
void TestCliTls::openKeyFilesWarned_data()
{
    QTest::addColumn<int>("keyMode");
    QTest::addColumn<int>("passMode");
    QTest::addColumn<QStringList>("warned");
    QTest::newRow("both private") << 0600 << 0600 << QStringList{};
    QTest::newRow("key 0644") << 0644 << 0600 << QStringList{"key.pem can be read by other users (mode 0644)"};
    QTest::newRow("key 0640") << 0640 << 0600 << QStringList{"key.pem can be read by other users (mode 0640)"};
    QTest::newRow("passphrase 0604") << 0600 << 0604 << QStringList{"key.pass can be read by other users (mode 0604)"};
    QTest::newRow("both 0777") << 0777 << 0777
                               << QStringList{"key.pem can be read by other users (mode 0777)",
                                              "key.pass can be read by other users (mode 0777)"};
}

void TestCliTls::openKeyFilesWarned()
{
    QFETCH(int, keyMode);
    QFETCH(int, passMode);
    QFETCH(QStringList, warned);
    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem");
    const QString pass = dir.filePath("key.pass");
    // The test works on copies, so changing modes leaves the shared certificate files as the other
    // tests expect them.
    QVERIFY(QFile::copy(Pki.file("client-enc.key"), key));
    QVERIFY(QFile::copy(Pki.file("client-enc.pass"), pass));
    QVERIFY(::chmod(QFile::encodeName(key).constData(), mode_t(keyMode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(pass).constData(), mode_t(passMode)) == 0);
    QStringList args = TlsArgs();
    args[args.indexOf("--key") + 1] = key;
    const CliRun r = RunCli(args + QStringList{"--key-pass-file", pass, "read", "5", "1"});
    // A warning does not stop the run: the read must succeed in every row, 0777 included.
    QCOMPARE(r.ExitCode, 0);
    // Splitting an empty array yields one empty element, so silence is mapped to an empty list;
    // otherwise the row with both files private would count one line instead of none.
    const QList<QByteArray> lines = r.Err.trimmed().isEmpty() ? QList<QByteArray>{} : r.Err.trimmed().split('\n');
    QCOMPARE(lines.size(), warned.size());
    for (const QString& w : warned)
        QVERIFY2(r.Err.contains(w.toUtf8()), r.Err.constData());
    // Together with the count above, this leaves no room for other messages on the error stream:
    // each line has to be a warning.
    for (const QByteArray& line : lines)
        QVERIFY2(line.startsWith("wirecheck-cli: warning: "), line.constData());
    QVERIFY(!r.Err.contains("correct horse"));
}

void TestCliTls::refusalsExitWith4_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("passphrase file missing") << "client.pem" << QStringList{"--key-pass-file", "/nonexistent/pass"}
                                             << "cannot read the passphrase file /nonexistent/pass";
    // The CA file stands in as a passphrase file that can be read but holds the wrong text, so the
    // run gets past the reading error of the row above. This --key follows the one from TlsArgs,
    // and the expected reason depends on the later one being used.
    QTest::newRow("wrong passphrase") << "client.pem"
                                      << QStringList{"--key", Pki.file("client-enc.key"), "--key-pass-file",
                                                     Pki.file("ca.pem")}
                                      << "is encrypted, and the passphrase does not open it.";
    // Here the server does the refusing. In TLS 1.3 a client can finish its side of the handshake
    // before the server has judged its certificate, so the refusal may show up only afterwards.
    QTest::newRow("client certificate of another CA")
        << "client-other-ca.pem" << QStringList{} << "refused the client certificate";
    QTest::newRow("host name mismatch") << "client.pem" << QStringList{"--server-name", "meter.example"}
                                        << "is not made out to meter.example";
}

void TestCliTls::refusalsExitWith4()
{
    QFETCH(QString, cert);
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    // The row's options come after those of TlsArgs, so a row can repeat an option to override it,
    // and before the command.
    const CliRun r = RunCli(TlsArgs(cert) + args + QStringList{"read", "0", "1"});
    QCOMPARE(r.ExitCode, 4);
    QVERIFY2(r.Err.contains(reason.toUtf8()), r.Err.constData());
    QVERIFY(!r.Out.contains("->"));
}

// Forbidden option combinations give 64 and the files they name need not exist. The last row is a
// valid combination that fails on reading its CA file, hence 4; its message also shows the default
// port, since the address has none.
void TestCliTls::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("--ca without --tls") << QStringList{"--tcp", "127.0.0.1", "--ca", "ca.pem"} << 64 << "need --tls";
    QTest::newRow("--tls without --ca") << QStringList{"--tcp", "127.0.0.1", "--tls"} << 64 << "--tls needs --ca";
    QTest::newRow("--tls with --rtu-tcp")
        << QStringList{"--rtu-tcp", "127.0.0.1", "--tls", "--ca", "x"} << 64 << "--tls needs --tcp";
    QTest::newRow("--cert without --key") << QStringList{"--tcp", "127.0.0.1", "--tls", "--ca", "x", "--cert", "c"}
                                          << 64 << "--cert and --key go together";
    // Port 802 unless given; the files are read before anything is connected.
    QTest::newRow("port 802") << QStringList{"--tcp", "127.0.0.1", "--tls", "--ca", "/nonexistent/ca.pem"} << 4
                              << "cannot connect to 127.0.0.1:802 (The CA file /nonexistent/ca.pem cannot be read";
}

void TestCliTls::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const CliRun r = RunCli(args + QStringList{"read", "0", "1"});
    QCOMPARE(r.ExitCode, exitCode);
    QVERIFY2(r.Err.contains(said.toUtf8()), r.Err.constData());
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include below it
// is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliTls)
#include "tst_cli_tls.moc"
