// The start of the real program offscreen, watched by a probe loaded into it: the window comes up
// and the log opens whatever the update server does; a termination signal during a check that
// hangs, or during the first-start notice, ends it with its end line, log and settings saved; a
// stored login that cannot be used is said once per start and holds no start.
#include "XdgFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QByteArray kConfirmed = "AutomaticUpdate\\UpdateNotification\\FirstTimeStartID=WIRECHECK_MBRTU001\n";

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void StopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();   // SIGTERM to this pid only
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

quint16 ClosedLoopbackPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();   // closed again when s goes
}

// A scratch profile (settings, data folder) and the program started on it with the probe.
class Profile {
public:
    Profile()
    {
        QDir().mkpath(Config() + "/HALVARD");
        QDir().mkpath(m_home.filePath("data"));
    }
    ~Profile() { StopProcess(Program); }
    QString Config() const { return m_home.filePath("config"); }
    QString Folder() const { return m_home.filePath("data") + "/HALVARD/WRCHK"; }
    QString Settings() const { return Config() + "/HALVARD/WRCHK.conf"; }
    QString KeptLog() const { return Folder() + "/HVWRCHK-MB.rtf"; }
    QString ProbeReport() const { return m_home.filePath("probe.txt"); }
    QStringList Probed() const { return QString::fromUtf8(ReadAll(ProbeReport())).split(u'\n', Qt::SkipEmptyParts); }

    QProcessEnvironment Environment() const
    {
        return WirecheckPeers::ProgramEnvironment(Config(), m_home.filePath("data"), m_home.path());
    }
    void WriteSettings(const QByteArray& lines)
    {
        QFile conf(Settings());
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Append));
        conf.write(lines);
    }
    // The address and login as the console stores them: the password sealed with this profile's key.
    bool StoreLogin(const QString& url, const QString& user, const QString& password)
    {
        QProcess tool;
        tool.setProcessEnvironment(Environment());
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(WIRECHECK_STORE_LOGIN), {url, user, password});
        return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    // The probe closes the window as the operator's close box does, once asked to.
    QString CloseRequest() const { return m_home.filePath("close-now"); }
    bool Start(int closeAfterMs = -1)
    {
        QFile::remove(ProbeReport());
        QProcessEnvironment env = Environment();
        env.insert("LD_PRELOAD", WIRECHECK_PROBE);
        env.insert("WIRECHECK_PROBE_REPORT", ProbeReport());
        env.insert("WIRECHECK_PROBE_CLOSE_WHEN", CloseRequest());
        if (closeAfterMs >= 0)
            env.insert("WIRECHECK_PROBE_CLOSE_MS", QString::number(closeAfterMs));
        Program.setProcessEnvironment(env);
        Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Program.setStandardOutputFile(QProcess::nullDevice());
        Program.start(QStringLiteral(WIRECHECK_PROGRAM));
        return Program.waitForStarted(30000);
    }
    bool Probed(const QString& start) const
    {
        for (const QString& line : Probed())
            if (line.startsWith(start))
                return true;
        return false;
    }
    QProcess Program;

private:
    QTemporaryDir m_home;
};

// The loopback update server of the tests, bounded in time, here sending its control file one
// byte a second: a check on it would last far longer than any test.
class DribblingServer {
public:
    ~DribblingServer() { StopProcess(m_proc); }
    bool Start()
    {
        QFile body(m_dir.filePath("update.wcu"));
        if (!body.open(QIODevice::WriteOnly))
            return false;
        body.write(QByteArray(4000, '#'));
        body.close();
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(WIRECHECK_PEERS "/update/update_server.py"), "--root", m_dir.path(), "--user",
                      "wcuser", "--password", "test-login-7Q", "--lifetime", "300", "--log",
                      m_dir.filePath("requests.log"), "--dribble", "update.wcu"});
        if (!m_proc.waitForStarted(30000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && m_proc.waitForReadyRead(30000))
            out += m_proc.readAllStandardOutput();
        m_port = out.startsWith("PORT ") ? quint16(out.mid(5).trimmed().toUInt()) : 0;
        return m_port != 0;
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/update.wcu").arg(m_port); }
    bool Asked() const { return ReadAll(m_dir.filePath("requests.log")).contains("\"/update.wcu\""); }

private:
    QProcess m_proc;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
};

}   // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void endWhileTheCheckHangs_data();
    void endWhileTheCheckHangs();
    void signalDuringTheFirstStartNotice();
    void unusableLoginSaidOnceAndStartsGoOn_data();
    void unusableLoginSaidOnceAndStartsGoOn();
};

void TestStartup::endWhileTheCheckHangs_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("the window's close box") << true;
}

void TestStartup::endWhileTheCheckHangs()
{
    QFETCH(bool, closeBox);
    DribblingServer server;
    QVERIFY(server.Start());
    Profile p;
    p.WriteSettings("[WIRECHK]\nAutomaticUpdate\\UpdateNotification\\UpdateNotification=1\n" + kConfirmed);
    QVERIFY(p.StoreLogin(server.Url(), QStringLiteral("wcuser"), QStringLiteral("test-login-7Q")));
    QVERIFY(p.Start());
    // The window is up and the log open while the check waits on the server: the log was opened
    // before the server was asked at all.
    QTRY_VERIFY_WITH_TIMEOUT(server.Asked(), 60000);
    QVERIFY(QFile::exists(p.Folder() + "/HVWRCHK-MB.rvf"));
    QTRY_VERIFY_WITH_TIMEOUT(p.Probed("window"), 60000);
    QVERIFY(p.Program.state() == QProcess::Running);

    QElapsedTimer ending;
    ending.start();
    if (closeBox) {
        QFile request(p.CloseRequest());
        QVERIFY(request.open(QIODevice::WriteOnly));
    } else {
        ::kill(pid_t(p.Program.processId()), SIGTERM);
    }
    // Far below the 60 s the control file's deadline would take, and the hours the dribble would.
    QVERIFY(p.Program.waitForFinished(30000));
    qInfo("ended %lld ms after %s with the check hanging", ending.elapsed(),
          closeBox ? "the close request" : "SIGTERM");
    QCOMPARE(p.Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.Program.exitCode(), 0);

    const QByteArray rtf = ReadAll(p.KeptLog());
    QVERIFY(rtf.contains("Start Program"));
    QVERIFY(rtf.indexOf("End Program") > rtf.indexOf("Start Program"));
    QVERIFY(ReadAll(p.Settings()).contains("SETUP\\ERRORCHECK"));
    for (const QString& line : p.Probed())
        QVERIFY2(!line.startsWith(u"shown") && line != u"update-available", qPrintable(line));
    QCOMPARE(p.Probed("closing"), closeBox);
}

void TestStartup::signalDuringTheFirstStartNotice()
{
    // A fresh profile: the notice is due. Its check would go to the reserved default address, so
    // the program is ended while the notice is open, before any check.
    Profile p;
    QVERIFY(p.Start());
    QTRY_VERIFY_WITH_TIMEOUT(p.Probed("shown UpdateAvailableDialog page=0"), 60000);
    // The log was opened before the notice came up.
    QVERIFY(QFile::exists(p.Folder() + "/HVWRCHK-MB.rvf"));
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(p.Program.processId()), SIGTERM);
    QVERIFY(p.Program.waitForFinished(30000));
    qInfo("ended %lld ms after SIGTERM with the first-start notice open", ending.elapsed());
    QCOMPARE(p.Program.exitStatus(), QProcess::NormalExit);

    const QByteArray rtf = ReadAll(p.KeptLog());
    QVERIFY(rtf.contains("Start Program"));
    QVERIFY(rtf.indexOf("End Program") > rtf.indexOf("Start Program"));
    const QByteArray settings = ReadAll(p.Settings());
    QVERIFY(settings.contains("SETUP\\ERRORCHECK"));
    // Closed, not confirmed: the notice comes again at the next start.
    QVERIFY(!settings.contains("FirstTimeStartID"));
}

void TestStartup::unusableLoginSaidOnceAndStartsGoOn_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    // clang-format off
    QTest::newRow("key file replaced") << "replaced key" << "cannot be read";
    QTest::newRow("key file damaged") << "damaged key" << "cannot be read";
    QTest::newRow("address without a login") << "no login" << "without a user ID and password";
    // clang-format on
}

void TestStartup::unusableLoginSaidOnceAndStartsGoOn()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    Profile p;
    const QString url = QStringLiteral("http://127.0.0.1:%1/update.wcu").arg(ClosedLoopbackPort());
    if (fault == u"no login") {
        // An empty user ID of this user's own, whatever an installation file beside it says.
        p.WriteSettings("[WIRECHK]\n" + kConfirmed + "AutomaticUpdate\\Server\\URL=" + url.toUtf8() +
                        "\nAutomaticUpdate\\Server\\UserID=\n");
    } else {
        p.WriteSettings("[WIRECHK]\n" + kConfirmed);
        QVERIFY(p.StoreLogin(url, QStringLiteral("wcuser"), QStringLiteral("test-login-7Q")));
        QFile key(p.Folder() + "/secret.key");
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(fault == u"replaced key" ? QByteArray(32, 'k') : QByteArray("short"));
    }
    for (int run = 1; run <= 2; ++run) {
        // The probe closes the window a moment after it came up, as the operator would.
        QVERIFY(p.Start(1500));
        QVERIFY(p.Program.waitForFinished(120000));
        QCOMPARE(p.Program.exitStatus(), QProcess::NormalExit);
        const QStringList probed = p.Probed();
        QVERIFY2(probed.contains(QStringLiteral("closing")), qPrintable(probed.join(u'|')));
        // No question held the start.
        for (const QString& line : probed)
            QVERIFY2(!line.startsWith(u"shown"), qPrintable(line));
        // The kept log holds this run (and the earlier one unless it is cleared at start).
        const QString rtf = QString::fromUtf8(ReadAll(p.KeptLog()));
        const qsizetype starts = rtf.count(QStringLiteral("Start Program"));
        QVERIFY(starts >= 1 && starts <= run);
        QCOMPARE(rtf.count(QStringLiteral("End Program")), starts);
        QVERIFY(rtf.lastIndexOf(QStringLiteral("End Program")) > rtf.lastIndexOf(said));
        // Once per start, in the log, with where to mend it.
        QCOMPARE(rtf.count(said), starts);
        QCOMPARE(rtf.count(QStringLiteral("The automatic update check is skipped until")), starts);
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
