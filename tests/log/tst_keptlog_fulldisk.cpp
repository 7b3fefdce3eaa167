// The kept log on a real file system that fills up (a small tmpfs, mounted when the suite runs
// as root): the room of the emergency file taken at start, lines held in memory while the disk
// takes none, bounded, the close writing them to the emergency file, and the next start keeping
// them with a line that says how many were saved and lost.
#include "HvsKeptLog.h"
#include "HvsRichViewLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line as long as the console's own for a 125-register read.
QString LongLine(int i)
{
    QString registers;
    for (int r = 0; r < 80; ++r)
        registers += QStringLiteral("%1h ").arg((i + r) & 0xffff, 4, 16, QChar(u'0')).toUpper();
    return QStringLiteral("14:03:07.%1: <- [01h] [03h] [FAh] ").arg(i % 1000, 3, 10, QChar(u'0')) + registers +
           QStringLiteral("line %1").arg(i);
}

int LineNumber(const QString& line)
{
    static const QRegularExpression number(QStringLiteral("line (\\d+)$"));
    const auto m = number.match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool Run(const QString& program, const QStringList& args)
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

// Writes a file until the file system takes no more.
bool FillUp(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(64 << 10, 'f');
    qint64 size = block.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, block.constData(), std::size_t(size));
        if (n < 0 && errno == ENOSPC) {
            if (size == 1)
                break;
            size /= 2;   // the last pages, to the last byte
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}   // namespace

class TestKeptLogFullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void emergencyFileTakesItsRoomAtStart();
    void fullDiskAtCloseKeepsTheHeldLinesForTheNextStart();
    void roomAgainWhileRunningKeepsLinesAgain();

private:
    QTemporaryDir Mount;
    bool Mounted = false;
    QString Folder() const { return Mount.filePath("data"); }
};

void TestKeptLogFullDisk::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("a full disk is a small tmpfs, and only root can mount one: run the suite as root");
    QVERIFY(Mount.isValid());
    if (!Run("mount", {"-t", "tmpfs", "-o", "size=32m,mode=0700", "tmpfs", Mount.path()}))
        QSKIP("no tmpfs could be mounted here (a container without the right to mount?)");
    Mounted = true;
    QVERIFY(QDir().mkpath(Folder()));
}

void TestKeptLogFullDisk::cleanupTestCase()
{
    if (Mounted && !Run("umount", {Mount.path()}))
        Run("umount", {"-l", Mount.path()});
}

void TestKeptLogFullDisk::emergencyFileTakesItsRoomAtStart()
{
    THvsLogView view;
    THvsKeptLog kept;
    kept.Open(Folder(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    kept.TakeInEmergency(view.Style());
    QCOMPARE(kept.TakeNotes().size(), std::size_t(0));
    QVERIFY(kept.Emergency.Reserved());
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(kept.Emergency.Path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Blocks the file owns, not a sparse size.
    QVERIFY2(qint64(st.st_blocks) * 512 >= THvsEmergencyLog::DefaultBytes, qPrintable(QString::number(st.st_blocks)));
    THvsEmergencyLog::TContent c;
    QVERIFY(!kept.Emergency.Pending(c));

    // With no room for it, the start says so and the log goes on.
    QVERIFY(QFile::remove(kept.Emergency.Path()));
    QVERIFY(FillUp(Mount.filePath("filler")));
    THvsKeptLog full;
    full.Open(Folder(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    full.TakeInEmergency(view.Style());
    const auto notes = full.TakeNotes();
    QFile::remove(Mount.filePath("filler"));
    QCOMPARE(notes.size(), std::size_t(1));
    QVERIFY(notes[0].Error);
    QVERIFY2(notes[0].Text.contains("cannot take its room"), qPrintable(notes[0].Text));
    QVERIFY(!full.Emergency.Reserved());
    QVERIFY(QFileInfo(full.Emergency.Path()).size() == 0 || !QFile::exists(full.Emergency.Path()));
    QFile::remove(full.Emergency.Path());
}

void TestKeptLogFullDisk::fullDiskAtCloseKeepsTheHeldLinesForTheNextStart()
{
    constexpr int First = 2000, Last = 40000;
    const QString rvf = Folder() + "/HVWRCHK-MB.rvf";
    {
        THvsLogView view;
        THvsKeptLog kept;
        THvsRichViewLog log;
        QVERIFY(log.Init(&view, 999, rvf));
        kept.Open(Folder(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
        log.AttachKept(&kept);
        log.Clear();
        for (int i = 0; i < First; ++i)
            log.AddLine(LongLine(i), lsCourierBlue);
        QVERIFY(log.Keep());
        log.Release();
    }

    THvsEmergencyLog::TContent written;
    qint64 notKept = 0;
    QStringList said;
    {
        THvsLogView view;
        THvsKeptLog kept;
        THvsRichViewLog log;
        log.KeepStaleOverflow = true;
        QVERIFY(log.Init(&view, 999, rvf));
        kept.Open(Folder(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
        log.AttachKept(&kept);
        log.OnKeptNotes = [&] {
            for (const auto& n : kept.TakeNotes())
                said << n.Text;
        };
        kept.TakeInEmergency(view.Style());
        QVERIFY(kept.Emergency.Reserved());
        QVERIFY(log.RestoreKept());
        QVERIFY(FillUp(Mount.filePath("filler")));
        for (int i = First; i < Last; ++i)
            log.AddLine(LongLine(i), lsCourierBlue);
        // Memory held for the lines stays within the emergency file's room.
        QVERIFY(log.HeldBytes <= log.HeldLimitBytes);
        QVERIFY(log.HeldLimitBytes < kept.Emergency.Capacity());
        notKept = log.NotKeptLines;
        QVERIFY(notKept > 0);
        const QString says = said.filter("moved out of the view were not kept").join('\n');
        QVERIFY2(!says.isEmpty(), qPrintable(said.join('\n')));
        QVERIFY(!log.Keep());
        QVERIFY(log.KeepInEmergency(written));
        QCOMPARE(written.Lost, notKept);
        QVERIFY(written.Saved > 10000);
        QVERIFY(written.SavedFromMs > 0 && written.SavedFromMs <= written.SavedToMs);
        QVERIFY(written.LostFromMs > 0 && written.LostFromMs <= written.LostToMs);
        log.Release();
    }
    QVERIFY(QFile::remove(Mount.filePath("filler")));

    // The next start, with room again: the overflow file's lines of that run, then the ones of
    // the emergency file, with one line that says what was saved and lost.
    THvsLogView view;
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.KeepStaleOverflow = true;
    QVERIFY(log.Init(&view, 999, rvf));
    kept.Open(Folder(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    log.AttachKept(&kept);
    log.KeepStale();
    kept.TakeInEmergency(view.Style());
    const auto notes = kept.TakeNotes();
    QStringList texts;
    for (const auto& n : notes)
        texts << n.Text;
    const QString line = texts.filter("emergency file").join('\n');
    QVERIFY2(line.contains(QStringLiteral("%1 line(s) held in memory from ").arg(written.Saved)) &&
                 line.contains(QStringLiteral("%1 line(s) from ").arg(notKept)) && line.contains(" could not be kept"),
             qPrintable(texts.join('\n')));
    THvsEmergencyLog::TContent left;
    QVERIFY(!kept.Emergency.Pending(left));   // freed, and its room taken again
    QVERIFY(kept.Emergency.Reserved());
    QVERIFY(log.RestoreKept());
    QTemporaryDir elsewhere;   // the small disk has no room for a second copy of the history
    QVERIFY(log.SaveText(elsewhere.filePath("saved.txt"), 0));
    log.Release();

    QFile saved(elsewhere.filePath("saved.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Every line in order, the newest ones (those on screen) among them, and one gap: the lines
    // that memory could not hold.
    QCOMPARE(qint64(lines.size()), qint64(Last) - notKept);
    int gaps = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int n = LineNumber(lines[i]);
        const int before = i == 0 ? -1 : LineNumber(lines[i - 1]);
        QVERIFY2(n > before, qPrintable(lines[i]));
        if (n != before + 1) {
            ++gaps;
            QCOMPARE(qint64(n - before - 1), notKept);
        }
    }
    QCOMPARE(gaps, 1);
    QCOMPARE(LineNumber(lines.back()), Last - 1);
}

void TestKeptLogFullDisk::roomAgainWhileRunningKeepsLinesAgain()
{
    // The disk fills up, memory for the lines fills up, then room comes back while the console
    // still runs: the lines are kept again, and only those dropped meanwhile are missing.
    QVERIFY(QDir(Folder()).removeRecursively());   // the small disk's room for this run
    const QString folder = Mount.filePath("again");
    QVERIFY(QDir().mkpath(folder));
    THvsLogView view;
    THvsKeptLog kept;
    THvsRichViewLog log;
    QVERIFY(log.Init(&view, 999, folder + "/HVWRCHK-MB.rvf"));
    kept.Open(folder, "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    log.AttachKept(&kept);
    log.Clear();
    log.HeldLimitBytes = 1 << 20;   // a small bound: memory is used up soon
    QVERIFY(FillUp(Mount.filePath("filler")));
    int i = 0;
    while (log.NotKeptLines == 0 && i < 100000)
        log.AddLine(LongLine(i++), lsCourierBlue);
    QVERIFY(log.NotKeptLines > 0);
    QVERIFY(QFile::remove(Mount.filePath("filler")));
    const int more = i + 20000;
    while (i < more)
        log.AddLine(LongLine(i++), lsCourierBlue);
    const qint64 lost = log.NotKeptLines;
    QVERIFY2(lost < 10000, qPrintable(QString::number(lost)));   // said, retried and kept again within one step
    QVERIFY(log.Keep());
    QTemporaryDir elsewhere;
    QVERIFY(log.SaveText(elsewhere.filePath("saved.txt"), 0));
    log.Release();
    QFile saved(elsewhere.filePath("saved.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(qint64(lines.size()), qint64(i) - lost);
    QCOMPARE(LineNumber(lines.back()), i - 1);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestKeptLogFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keptlog_fulldisk.moc"
