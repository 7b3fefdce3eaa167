// The program started with a last workspace that is no plain file: a FIFO nobody writes to,
// /dev/zero, a file far over the size limit. The start goes on, the log says why the workspace did
// not open, and a termination signal ends the program as it ends any other run.
#include "XdgFolders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

class TestStartFiles : public QObject {
    Q_OBJECT

private slots:
    void lastWorkspaceThatIsNoPlainFile_data();
    void lastWorkspaceThatIsNoPlainFile();
};

void TestStartFiles::lastWorkspaceThatIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("FIFO") << "fifo"
                          << QByteArray("did not open: It is no regular file (a pipe, a device or a socket).");
    QTest::newRow("/dev/zero") << "zero"
                               << QByteArray("did not open: It is no regular file (a pipe, a device or a socket).");
    QTest::newRow("4 GiB file") << "huge" << QByteArray("did not open: The file is larger than 16 MiB.");
}

void TestStartFiles::lastWorkspaceThatIsNoPlainFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, said);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath("config");
    const QString data = home.filePath("data");
    QString workspace = home.filePath("last.wcws");
    if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(workspace).constData(), 0600) == 0);
    } else if (kind == "zero") {
        workspace = "/dev/zero";
    } else {
        // Sparse: it takes no disk, and only a program that reads it whole would notice its size.
        QFile f(workspace);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(4) << 30));
    }
    QVERIFY(QDir().mkpath(config + "/HALVARD"));
    // Not a first start, no update check: the window comes up without a question.
    QFile conf(config + "/HALVARD/WRCHK.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[WIRECHK]\n"
               "AutomaticUpdate\\UpdateNotification\\UpdateNotification=0\n"
               "AutomaticUpdate\\UpdateNotification\\FirstTimeStartID=WIRECHECK_MBRTU001\n"
               "MONITORS\\LastWorkspace=" +
               workspace.toUtf8() + "\n");
    conf.close();

    QProcess program;
    QProcessEnvironment env = WirecheckPeers::ProgramEnvironment(config, data, home.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(WIRECHECK_PROGRAM));
    QVERIFY(program.waitForStarted(30000));

    // The overflow file appears once the window has been shown; a start stuck on the workspace
    // never gets there, or never answers the signal.
    const QString folder = data + "/HALVARD/WRCHK";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/HVWRCHK-MB.rvf"), 60000);
    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    QVERIFY(ended);

    QFile log(folder + "/HVWRCHK-MB.rtf");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray rtf = log.readAll();
    QVERIFY(rtf.contains("End Program"));
    QVERIFY2(rtf.contains(said), rtf.right(2000).constData());
    if (kind == "huge")
        QCOMPARE(QFileInfo(workspace).size(), qint64(4) << 30);
}

QTEST_GUILESS_MAIN(TestStartFiles)
#include "tst_start_files.moc"
