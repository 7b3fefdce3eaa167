// The files of the log in the private data folder are the owner's alone, whatever the umask:
// the overflow file's lock is made 0600 like the files beside it.
#include "HvsLogView.h"
#include "HvsRichViewLog.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

int Mode(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}   // namespace

class TestLogFileModes : public QObject {
    Q_OBJECT

private slots:
    void lockFileIsPrivate_data();
    void lockFileIsPrivate();
};

void TestLogFileModes::lockFileIsPrivate_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("022") << 022;
    QTest::newRow("000") << 0;
}

void TestLogFileModes::lockFileIsPrivate()
{
    QFETCH(int, umask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const mode_t before = ::umask(mode_t(umask));
    THvsLogView view;
    THvsRichViewLog log;
    log.Init(&view, 999, dir.filePath("HVWRCHK-MB.rvf"));
    ::umask(before);
    QVERIFY2(log.HoldsLock(), qPrintable(log.OverflowProblem));
    QCOMPARE(Mode(dir.filePath("HVWRCHK-MB.rvf.lock")), 0600);
    // The umask is the program's again.
    const mode_t now = ::umask(before);
    QCOMPARE(int(now), int(before));
    log.Release();
}

QTEST_MAIN(TestLogFileModes)
#include "tst_log_file_modes.moc"
