// A termination signal ends the program the way its close box does: the end line is written,
// the log and the settings are saved. A second signal ends it at once.
#include "XdgFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

class TestSignals : public QObject {
    Q_OBJECT

private slots:
    void terminationSavesLikeTheCloseBox_data();
    void terminationSavesLikeTheCloseBox();
    void terminationWithAQuestionOpen();
    void logoutSignalsDuringTheClose();
    void leftoversOfAKilledCloseAreCleaned();
    void fullDiskAtACloseOnASignal();
};

namespace {

// A profile that is not at its first start and checks for no update, and the program on it.
struct TProfile {
    QTemporaryDir Home;
    QString Config = Home.filePath("config");
    QString Data = Home.filePath("data");
    QString Folder = Data + "/HALVARD/WRCHK";

    // keepLog: the log is not cleared at start (the history of every run stays in the view).
    bool Prepare(bool keepLog = false)
    {
        if (!Home.isValid() || !QDir().mkpath(Config + "/HALVARD"))
            return false;
        QFile conf(Config + "/HALVARD/WRCHK.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("[WIRECHK]\n"
                   "AutomaticUpdate\\UpdateNotification\\UpdateNotification=0\n"
                   "AutomaticUpdate\\UpdateNotification\\FirstTimeStartID=WIRECHECK_MBRTU001\n");
        if (keepLog)
            conf.write("SETUP\\ClearLog=0\n");
        return true;
    }
    // Started, with its window shown (its overflow file is there).
    bool Start(QProcess& program)
    {
        QProcessEnvironment env = WirecheckPeers::ProgramEnvironment(Config, Data, Home.path());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(WIRECHECK_PROGRAM));
        if (!program.waitForStarted(30000))
            return false;
        const QDeadlineTimer shown(60000);
        while (!QFile::exists(Folder + "/HVWRCHK-MB.rvf.lock") && !shown.hasExpired() &&
               program.state() == QProcess::Running)
            QTest::qWait(20);
        QTest::qWait(200);   // past the first show's work, to the event loop
        return QFile::exists(Folder + "/HVWRCHK-MB.rvf.lock");
    }
    QByteArray Log() const
    {
        QFile log(Folder + "/HVWRCHK-MB.rtf");
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // Temporary and lock files anywhere in the profile.
    QStringList Leftovers() const
    {
        QStringList found;
        for (const QString& dir : {Folder, Config + "/HALVARD"})
            for (const QString& name : QDir(dir).entryList({"*.tmp", "*.lock", "*.rmlock", "*.stale*", "*.conf.*"},
                                                           QDir::Files | QDir::Hidden | QDir::System))
                found << name;
        return found;
    }
};

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small tmpfs on a folder for the life of the test.
struct TSmallDisk {
    QString Path;
    bool Mounted = false;
    bool Mount(const QString& path, const QString& size)
    {
        Path = path;
        Mounted = QDir().mkpath(path) && RunTool("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path});
        return Mounted;
    }
    // Writes a file until the disk takes no more.
    bool FillUp() const
    {
        QFile f(Path + "/filler");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(64 << 10, 'f');
        for (qint64 size = block.size(); size > 0;)
            if (f.write(block.constData(), size) <= 0) {
                if (size == 1)
                    break;
                size /= 2;
                f.unsetError();
            }
        return true;
    }
    ~TSmallDisk()
    {
        if (Mounted && !RunTool("umount", {Path}))
            RunTool("umount", {"-l", Path});
    }
};

}   // namespace

void TestSignals::terminationSavesLikeTheCloseBox_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSignals::terminationSavesLikeTheCloseBox()
{
    QFETCH(int, sig);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath("config");
    const QString data = home.filePath("data");
    QVERIFY(QDir().mkpath(config + "/HALVARD"));
    // Not a first start, and no update check: the window comes up without a question.
    QFile conf(config + "/HALVARD/WRCHK.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[WIRECHK]\n"
               "AutomaticUpdate\\UpdateNotification\\UpdateNotification=0\n"
               "AutomaticUpdate\\UpdateNotification\\FirstTimeStartID=WIRECHECK_MBRTU001\n");
    conf.close();

    QProcess program;
    QProcessEnvironment env = WirecheckPeers::ProgramEnvironment(config, data, home.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(WIRECHECK_PROGRAM));
    QVERIFY(program.waitForStarted(30000));

    // The log document's overflow file appears once the window has been shown.
    const QString folder = data + "/HALVARD/WRCHK";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/HVWRCHK-MB.rvf"), 60000);
    ::kill(pid_t(program.processId()), sig);
    QVERIFY(program.waitForFinished(60000));

    QFile log(folder + "/HVWRCHK-MB.rtf");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray rtf = log.readAll();
    QVERIFY(rtf.contains("Start Program"));
    QVERIFY(rtf.contains("End Program"));
    QVERIFY(rtf.indexOf("End Program") > rtf.indexOf("Start Program"));
    QFile settings(config + "/HALVARD/WRCHK.conf");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("SETUP\\ERRORCHECK"));
}

void TestSignals::terminationWithAQuestionOpen()
{
    // A first start shows the update notice modally (once the log is open); a signal then must
    // not leave the program waiting for an answer nobody gives.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath("config");
    QProcess program;
    QProcessEnvironment env = WirecheckPeers::ProgramEnvironment(config, home.filePath("data"), home.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(WIRECHECK_PROGRAM));
    QVERIFY(program.waitForStarted(30000));
    // The notice's choice is stored as it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(config + "/HALVARD/WRCHK.conf"), 60000);
    QTest::qWait(500);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QFile settings(config + "/HALVARD/WRCHK.conf");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("SETUP\\ERRORCHECK"));
}


void TestSignals::logoutSignalsDuringTheClose()
{
    // A logout sends SIGTERM and SIGHUP together: the close that the first starts runs to its
    // end, every time.
    for (int run = 0; run < 10; ++run) {
        TProfile profile;
        QVERIFY(profile.Prepare());
        QProcess program;
        QVERIFY(profile.Start(program));
        const auto pid = pid_t(program.processId());
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGHUP);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QByteArray rtf = profile.Log();
        QVERIFY2(rtf.contains("Start Program") && rtf.indexOf("End Program") > rtf.indexOf("Start Program"),
                 qPrintable(QString("run %1").arg(run)));
        QCOMPARE(profile.Leftovers(), QStringList());
    }
}

void TestSignals::leftoversOfAKilledCloseAreCleaned()
{
    // A close killed half-way leaves its lock file and the kept log's temporary file; the next
    // start removes them and says so in the log.
    TProfile profile;
    QVERIFY(profile.Prepare());
    {
        QProcess program;
        QVERIFY(profile.Start(program));
        ::kill(pid_t(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(60000));
    }
    QFile partial(profile.Folder + "/HVWRCHK-MB.rtf.Xy12Zw.tmp");
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.write("{\\rtf1 cut short");
    partial.close();
    QVERIFY(QFile::exists(profile.Folder + "/HVWRCHK-MB.rvf.lock"));

    QProcess program;
    QVERIFY(profile.Start(program));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    const QByteArray rtf = profile.Log();
    QVERIFY2(rtf.contains(
                 "The lock file HVWRCHK-MB.rvf.lock that a run cut short left in the data folder was removed."),
             rtf.right(3000).constData());
    QVERIFY(rtf.contains("1 temporary file(s) that a close cut short left in the data folder were removed: "
                         "HVWRCHK-MB.rtf.Xy12Zw.tmp."));
    QCOMPARE(profile.Leftovers(), QStringList());
}

void TestSignals::fullDiskAtACloseOnASignal()
{
    // A logout while the disk is full: the close asks nothing (nobody is there to answer), the
    // lines on screen go to the emergency file taken at start, and the next start keeps them.
    if (::geteuid() != 0)
        QSKIP("a full disk is a small tmpfs, and only root can mount one: run the suite as root");
    TProfile profile;
    QVERIFY(profile.Prepare(true));
    TSmallDisk disk;
    if (!disk.Mount(profile.Data, "16m"))
        QSKIP("no tmpfs could be mounted here (a container without the right to mount?)");
    {
        QProcess program;
        QVERIFY(profile.Start(program));
        QVERIFY(QFileInfo(profile.Folder + "/HVWRCHK-MB.emergency").size() >= qint64(8) << 20);
        QVERIFY(disk.FillUp());
        ::kill(pid_t(program.processId()), SIGTERM);
        ::kill(pid_t(program.processId()), SIGHUP);
        const bool ended = program.waitForFinished(60000);
        if (!ended)
            program.kill();
        QVERIFY2(ended, "the close waits on a question");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    }
    QFile emergency(profile.Folder + "/HVWRCHK-MB.emergency");
    QVERIFY(emergency.open(QIODevice::ReadOnly));
    QVERIFY(emergency.read(13) == "WCEMERGENCY 1");
    emergency.close();
    QVERIFY(QFile::remove(disk.Path + "/filler"));

    QProcess program;
    QVERIFY(profile.Start(program));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    // The emergency lines became an archive before this run's file.
    QByteArray rtf;
    for (const QString& name : QDir(profile.Folder).entryList({"HVWRCHK-MB*.rtf"}, QDir::Files, QDir::Name))
        rtf += ReadFile(profile.Folder + '/' + name);
    QVERIFY2(rtf.contains("were saved in the emergency file HVWRCHK-MB.emergency and are kept now."),
             rtf.right(3000).constData());
    QCOMPARE(rtf.count("Start Program"), 2);
    QCOMPARE(rtf.count("End Program"), 2);
    QVERIFY(emergency.open(QIODevice::ReadOnly));
    QVERIFY(emergency.read(13) == "WCEMERGENCY 0");
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
