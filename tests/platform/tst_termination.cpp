// The rule for termination signals during a close, on a child process whose close lasts until
// the test lets it finish (or for ever): SIGHUP never ends it, SIGINT or SIGTERM only when it
// comes two seconds or more after the first signal, and a close that never finishes ends by its
// own bound with the first signal's default action.
#include "HvsSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Touch(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// The child: its close (the signal's handler on the event loop) waits for the file "finish".
int CloseChild(const QString& folder)
{
    int argc = 1;
    char name[] = "close-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CloseOnTerminationSignals([&] {
        Touch(folder + "/closing");
        const QDeadlineTimer bound(120000);
        while (!QFile::exists(folder + "/finish") && !bound.hasExpired())
            QThread::msleep(10);
        app.exit(ClosingOnSignal() ? 0 : 4);
    });
    QTimer::singleShot(120000, &app, [&] { app.exit(3); });
    Touch(folder + "/ready");
    return app.exec();
}

// How a child ended: its exit code, or minus the signal that ended it.
struct TChild {
    pid_t Pid = -1;
    int Status = 0;
    bool Ended = false;

    bool Start(const QString& folder)
    {
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray dir = QFile::encodeName(folder);
        Pid = ::fork();
        if (Pid == 0) {
            ::execl(self.constData(), self.constData(), "--close-child", dir.constData(), nullptr);
            ::_exit(127);
        }
        return Pid > 0;
    }
    // Waits at most timeoutMs; a child still there then is killed.
    int Wait(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!Ended && !deadline.hasExpired()) {
            if (::waitpid(Pid, &Status, WNOHANG) == Pid)
                Ended = true;
            else
                QThread::msleep(10);
        }
        if (!Ended) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            Ended = true;
            return -1000;
        }
        return WIFSIGNALED(Status) ? -WTERMSIG(Status) : WEXITSTATUS(Status);
    }
    ~TChild()
    {
        if (Pid > 0 && !Ended)
            Wait(0);
    }
};

bool WaitForFile(const QString& path)
{
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(10);
    return QFile::exists(path);
}

}   // namespace

class TestTermination : public QObject {
    Q_OBJECT
private slots:
    void secondSignalDuringTheClose_data();
    void secondSignalDuringTheClose();
    void closeThatNeverFinishesIsBounded();
};

void TestTermination::secondSignalDuringTheClose_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // -1: sent at once behind the first; else that long after the close has begun
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<int>("ending");   // the child's exit code, or minus the signal that ends it
    QTest::newRow("TERM, HUP at once (a logout)") << int(SIGTERM) << int(SIGHUP) << -1 << 0;
    QTest::newRow("HUP, TERM at once") << int(SIGHUP) << int(SIGTERM) << -1 << 0;
    QTest::newRow("TERM, HUP as the close begins") << int(SIGTERM) << int(SIGHUP) << 0 << 0;
    QTest::newRow("TERM, TERM as the close begins") << int(SIGTERM) << int(SIGTERM) << 0 << 0;
    QTest::newRow("INT, INT as the close begins") << int(SIGINT) << int(SIGINT) << 0 << 0;
    QTest::newRow("TERM, INT as the close begins") << int(SIGTERM) << int(SIGINT) << 0 << 0;
    QTest::newRow("TERM, HUP later") << int(SIGTERM) << int(SIGHUP) << 2200 << 0;
    QTest::newRow("TERM, TERM later") << int(SIGTERM) << int(SIGTERM) << 2200 << -SIGTERM;
    QTest::newRow("INT, INT later") << int(SIGINT) << int(SIGINT) << 2200 << -SIGINT;
    QTest::newRow("HUP, INT later") << int(SIGHUP) << int(SIGINT) << 2200 << -SIGINT;
}

void TestTermination::secondSignalDuringTheClose()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, afterMs);
    QFETCH(int, ending);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TChild child;
    QVERIFY(child.Start(dir.path()));
    QVERIFY(WaitForFile(dir.filePath("ready")));
    QCOMPARE(::kill(child.Pid, first), 0);
    if (afterMs < 0)
        QCOMPARE(::kill(child.Pid, second), 0);
    QVERIFY(WaitForFile(dir.filePath("closing")));
    if (afterMs >= 0) {
        // The rule counts from the first signal, which the child had before it began to close.
        QThread::msleep(afterMs);
        QCOMPARE(::kill(child.Pid, second), 0);
    }
    if (ending == 0)
        Touch(dir.filePath("finish"));
    QCOMPARE(child.Wait(60000), ending);
}

void TestTermination::closeThatNeverFinishesIsBounded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TChild child;
    QVERIFY(child.Start(dir.path()));
    QVERIFY(WaitForFile(dir.filePath("ready")));
    QCOMPARE(::kill(child.Pid, SIGHUP), 0);
    QVERIFY(WaitForFile(dir.filePath("closing")));
    // No "finish": the close's own bound ends it, as the first signal would have.
    QCOMPARE(child.Wait(60000), -SIGHUP);
}

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--close-child")
        return CloseChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestTermination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_termination.moc"
