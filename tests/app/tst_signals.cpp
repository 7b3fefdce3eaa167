// A termination signal ends the program the way its close box does: the end line is written,
// the log and the settings are saved. A second signal ends it at once.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestSignals : public QObject {
    Q_OBJECT

private slots:
    void terminationSavesLikeTheCloseBox_data();
    void terminationSavesLikeTheCloseBox();
    void terminationWithAQuestionOpen();
};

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_DATA_HOME", data);
    env.insert("QT_QPA_PLATFORM", "offscreen");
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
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

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
