// The kept log on real files: a history of archives and a current file that start and close add
// to without reading it whole, damaged files moved aside, links never followed, the overflow file
// unavailable, the disk budget, a full disk, a save killed or cancelled half-way, and a long
// history read back through pandoc.
#include "HvsKeptLog.h"
#include "HvsLogFiles.h"
#include "HvsRichViewLog.h"
#include "HvsRtf.h"
#include "support_log.h"

#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString LineText(int i)
{
    return QStringLiteral("14:03:07.%1: -> [01h] [03h] line %2").arg(i % 1000, 3, 10, QChar(u'0')).arg(i);
}

// A file that cannot be opened gives an empty array, so a comparison with known content fails
// instead of stopping the program.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Replaces the whole content. A failed check leaves only this helper: the failure is recorded, but
// the calling test goes on.
void WriteBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// An RTF document of lines first..last-1 as our writer gives it.
QByteArray HistoryRtf(int first, int last)
{
    TLogItemList items;
    for (int i = first; i < last; ++i)
        AppendText(items, LineText(i), lsCourierBlue, 0, 0);
    return LogRtf::Write(items, RVStyle1Sheet());
}

// Paragraph texts of a plain-text file.
QStringList TextLines(const QString& path)
{
    // Empty parts are skipped, so the newline at the end adds no entry, but an empty line in the
    // log is not visible through this helper either.
    return QString::fromUtf8(ReadBytes(path)).split(u'\n', Qt::SkipEmptyParts);
}

// The list that TextLines should give for lines first to last-1, for comparing content, order and
// count in one step.
QStringList Expected(int first, int last)
{
    QStringList out;
    for (int i = first; i < last; ++i)
        out << LineText(i);
    return out;
}

}   // namespace

// Qt Test calls init before each test and each data row, so every case starts with an empty folder
// and a new view. Run and RunThatNeverCloses build a history on disk the way the console would;
// SavedLines reads it back through a full text save.
class TestKeptLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void restoreTailAndKeepEveryLineOnce();
    void rollsIntoArchivesInOrder();
    void damagedArchiveSaidWhenSaved();
    void damagedCurrentFileMovedAside_data();
    void damagedCurrentFileMovedAside();
    void twoDamagedFilesInOneSecondBothKept();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void overflowUnavailableKeepsEveryLine_data();
    void overflowUnavailableKeepsEveryLine();
    void overflowThatFailsForAWhileKeepsTheOrder();
    void leftoverTemporaryFilesOfThisCopyOnly();
    void budgetRemovesOldestArchive();
    void fullDiskLeavesOldFileWhole();
    void cancelledSaveLeavesNoFile();
    void killedKeepLeavesOldOrNewFile();
    void pandocReadsEveryLineInOrder();
    void runThatNeverClosedKeepsItsTrimmedLines();
    void staleNameTakenByALink();
    void droppedEmptyItemKeepsParagraphStyle_data();
    void droppedEmptyItemKeepsParagraphStyle();
    void emergencyLinesTakenInOnce();
    void emergencyFileNotTrusted_data();
    void emergencyFileNotTrusted();
    void ownFilesSavedAsTheSlowWayWould_data();
    void ownFilesSavedAsTheSlowWayWould();

private:
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<THvsLogView> View;
    QString Path(const QString& name) const { return Dir->filePath(name); }
    QString Current() const { return Path("HVWRCHK-MB.rtf"); }
    // One run of the console: the log opened on the folder, lines added, kept at the end.
    void Run(int first, int last, qint64 rollBytes = qint64(32) << 20, qint64 budget = THvsKeptLog::DefaultBudgetBytes);
    QStringList SavedLines(qint64 rollBytes = qint64(32) << 20);
    // A run that ends without closing: its trimmed lines are in the overflow file only.
    void RunThatNeverCloses(int first, int last);
};

void TestKeptLog::init()
{
    // Assigning a new folder deletes the previous one with its files, so nothing a test leaves
    // behind reaches the next.
    Dir = std::make_unique<QTemporaryDir>();
    View = std::make_unique<THvsLogView>();
    View->resize(600, 300);
}

void TestKeptLog::Run(int first, int last, qint64 rollBytes, qint64 budget)
{
    // The log holds a pointer to the kept log, so the kept log is declared first and destroyed
    // last. The order below matters as well: Init opens the overflow file, Open reads what the
    // folder has, and AttachKept joins the two before anything is restored or added.
    THvsKeptLog kept;
    kept.RollBytes = rollBytes;
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", budget, View->Style());
    log.AttachKept(&kept);
    if (kept.HasHistory())
        log.RestoreKept();
    else
        log.Clear();
    for (int i = first; i < last; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    // Keep has to come before Release, since it writes the run's lines to the kept file.
    // RunThatNeverCloses leaves out just this step.
    QVERIFY(log.Keep());
    log.Release();
}

void TestKeptLog::RunThatNeverCloses(int first, int last)
{
    THvsKeptLog kept;
    THvsRichViewLog log;
    // Must be set before Init, because Init is where an overflow file left by an earlier run is
    // either set aside or dropped.
    log.KeepStaleOverflow = true;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    log.RestoreKept();
    for (int i = first; i < last; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    // What the view still shows is lost here. Only the lines already trimmed out of it, which went
    // to the overflow file, survive for the next start.
    log.Release();   // no Keep
}

QStringList TestKeptLog::SavedLines(qint64 rollBytes)
{
    THvsKeptLog kept;
    kept.RollBytes = rollBytes;
    THvsRichViewLog log;
    THvsLogView view;
    // A separate view and overflow name let this reader work beside the log under test without
    // taking its lock or touching its overflow file.
    log.Init(&view, 999, Path("reader.rvf"));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    log.AttachKept(&kept);
    log.RestoreKept();
    // The text save goes through the whole history on disk, not only the restored tail. If it
    // fails, the marker returned can never equal a list from Expected, so the caller's comparison
    // fails with a readable reason.
    if (!log.SaveText(Path("saved.txt"), 0))
        return {"<not saved>"};
    return TextLines(Path("saved.txt"));
}

void TestKeptLog::restoreTailAndKeepEveryLineOnce()
{
    Run(0, 5000);
    Run(5000, 5100);
    THvsKeptLog kept;
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    QVERIFY(log.RestoreKept());
    // The newest lines only, the rest stays on disk.
    QVERIFY(log.LineCount() <= 999);
    // The view is limited to 999 lines and the history holds 5100, so the restored tail must
    // nearly fill the view without passing the limit.
    QVERIFY(log.LineCount() > 900);
    QCOMPARE(View->Items().back().Text, LineText(5099));
    // Everything restored counts as kept already. Otherwise the next Keep would write the tail a
    // second time, and the lines would appear twice in a later save.
    QCOMPARE(log.KeptItems, log.LineCount());
    log.Release();
    QCOMPARE(SavedLines(), Expected(0, 5100));
}

void TestKeptLog::rollsIntoArchivesInOrder()
{
    // A small roll size: archives are written while the run goes on and at close.
    for (int run = 0; run < 4; ++run)
        Run(run * 3000, run * 3000 + 3000, 64 << 10);
    // Archive names carry a date, a time and a number after the base name, so the pattern with two
    // more hyphens matches them and leaves out the current file. A run of 3000 lines has over
    // 110000 characters of text, more than the 65536 byte roll size, so each run fills archives.
    const QStringList archives = QDir(Dir->path()).entryList({"HVWRCHK-MB-*-*.rtf"}, QDir::Files, QDir::Name);
    QVERIFY2(archives.size() >= 4, qPrintable(archives.join(' ')));
    for (const QString& a : archives) {
        TLogItemList items;
        TLogStyleSheet sheet = RVStyle1Sheet();
        QVERIFY2(LogRtf::Read(ReadBytes(Path(a)), items, sheet), qPrintable(a));   // each a whole document
    }
    QCOMPARE(SavedLines(64 << 10), Expected(0, 12000));
}

void TestKeptLog::damagedArchiveSaidWhenSaved()
{
    // An older archive damaged in the middle shows only when the whole history is read, by a
    // save: the save writes what could be read, and the log is told which file was damaged.
    for (int run = 0; run < 3; ++run)
        Run(run * 3000, run * 3000 + 3000, 64 << 10);
    const QStringList archives = QDir(Dir->path()).entryList({"HVWRCHK-MB-*-*.rtf"}, QDir::Files, QDir::Name);
    QVERIFY(archives.size() >= 2);
    QByteArray bytes = ReadBytes(Path(archives[0]));
    // A closing brace in the middle ends the RTF document early: the first half still reads well,
    // so the damage shows only to a reader that gets that far.
    bytes.insert(bytes.size() / 2, '}');
    WriteBytes(Path(archives[0]), bytes);

    THvsKeptLog kept;
    kept.RollBytes = 64 << 10;
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    QStringList said;
    // The log calls this when the kept log has something to say. TakeNotes hands the notes over
    // and empties the list, so each is collected once.
    log.OnKeptNotes = [&] {
        for (const auto& n : kept.TakeNotes())
            said << (n.Error ? "Error > " : "") + n.Text;
    };
    QVERIFY(log.RestoreKept());
    // Throws away what opening and restoring left waiting, so it cannot pass for something the
    // save reported.
    kept.TakeNotes();
    QVERIFY(log.SaveText(Path("saved.txt"), 0));
    QVERIFY2(said.join('\n').contains("Error > The kept log file " + archives[0] + " is damaged"),
             qPrintable(said.join('\n')));
    const QStringList lines = TextLines(Path("saved.txt"));
    QVERIFY(lines.size() > 6000);
    QCOMPARE(lines.mid(lines.size() - 3000), Expected(6000, 9000));
    log.Release();
}

void TestKeptLog::damagedCurrentFileMovedAside_data()
{
    QTest::addColumn<QByteArray>("damaged");
    const QByteArray good = HistoryRtf(0, 300);
    QByteArray header = good;
    header[3] = 'X';   // "{\rtX1"
    QByteArray brace = good;
    brace.insert(brace.size() / 2, '}');
    // Every brace that follows still pairs, but the document never closes the one opened here.
    QByteArray open = good;
    open.insert(open.indexOf("\\par", open.size() / 2), '{');
    // The formula gives the same bytes on every run, starting 13, 252, so a failure can be
    // repeated. The factor is odd, so each stretch of 256 bytes holds every byte value once.
    QByteArray random(4096, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) & 0xff);
    QTest::newRow("header") << header;
    QTest::newRow("stray brace in the middle") << brace;
    QTest::newRow("unclosed brace in the middle") << open;
    QTest::newRow("cut short") << good.left(good.size() * 2 / 3);
    QTest::newRow("random bytes") << random;
}

void TestKeptLog::damagedCurrentFileMovedAside()
{
    QFETCH(QByteArray, damaged);
    WriteBytes(Current(), damaged);
    THvsKeptLog kept;
    // Opening alone must find the damage, since the later writes go to a file of this name. No
    // view is restored and no line added before the notes are checked.
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    const auto notes = kept.TakeNotes();
    QCOMPARE(int(notes.size()), 1);
    QVERIFY(notes[0].Error);
    const QStringList aside = QDir(Dir->path()).entryList({"HVWRCHK-MB-damaged-*.rtf"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(notes[0].Text.contains(aside[0]), qPrintable(notes[0].Text));
    QCOMPARE(ReadBytes(Path(aside[0])), damaged);   // every byte of the old content
    // With the damaged file out of the way there is no history, so the run below starts with Clear
    // rather than RestoreKept.
    QVERIFY(!kept.HasHistory());
    // The new history starts beside it and never touches it.
    Run(0, 10);
    QCOMPARE(ReadBytes(Path(aside[0])), damaged);
    QCOMPARE(SavedLines(), Expected(0, 10));
}

void TestKeptLog::twoDamagedFilesInOneSecondBothKept()
{
    // Names of this second and the next two taken already: the file moved aside must find a
    // free name whatever second the move falls in, and leave the others as they are.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = 0; s < 3; ++s) {
        taken << "HVWRCHK-MB-damaged-" + now.addSecs(s).toString("yyyyMMdd-HHmmss") + ".rtf";
        WriteBytes(Path(taken.back()), "earlier damaged file " + QByteArray::number(s));
    }
    // Names the two rounds produced. Each round expects the three planted files, those found
    // earlier and exactly one new file: 4 in the first round, 5 in the second.
    QStringList kept;
    for (int round = 0; round < 2; ++round) {
        const QByteArray damaged = "no RTF document at all, round " + QByteArray::number(round);
        WriteBytes(Current(), damaged);
        THvsKeptLog log;
        log.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
        const auto notes = log.TakeNotes();
        QCOMPARE(int(notes.size()), 1);
        QVERIFY(!QFile::exists(Current()));
        const QStringList aside = QDir(Dir->path()).entryList({"HVWRCHK-MB-damaged-*.rtf"}, QDir::Files);
        QCOMPARE(aside.size(), taken.size() + kept.size() + 1);
        for (const QString& name : aside)
            if (!taken.contains(name) && !kept.contains(name)) {
                QVERIFY2(notes[0].Text.contains(name), qPrintable(notes[0].Text));
                QCOMPARE(ReadBytes(Path(name)), damaged);
                kept << name;
            }
    }
    QCOMPARE(kept.size(), 2);
    for (int s = 0; s < 3; ++s)
        QCOMPARE(ReadBytes(Path(taken[s])), "earlier damaged file " + QByteArray::number(s));
}

void TestKeptLog::linksAreNeverFollowed_data()
{
    // Each row puts a link under a name the log would open by itself: the current file, the
    // overflow file, its lock and an archive.
    QTest::addColumn<QString>("name");
    QTest::newRow("kept log") << "HVWRCHK-MB.rtf";
    QTest::newRow("overflow file") << "HVWRCHK-MB.rvf";
    QTest::newRow("lock file") << "HVWRCHK-MB.rvf.lock";
    QTest::newRow("archive") << "HVWRCHK-MB-20260101-120000-000001.rtf";
}

void TestKeptLog::linksAreNeverFollowed()
{
    QFETCH(QString, name);
    QTemporaryDir outside;
    const QString target = outside.filePath("precious.txt");
    WriteBytes(target, "outside the data folder\n");
    QVERIFY(QFile::link(target, Path(name)));

    THvsKeptLog kept;
    THvsRichViewLog log;
    // The result is not checked because in some rows the link stands where Init needs its own
    // file. The kept log is attached only when the lock is held, so two copies never write one
    // history.
    log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf"));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    if (log.HoldsLock())
        log.AttachKept(&kept);
    QStringList said;
    for (const auto& n : kept.TakeNotes())
        said << n.Text;
    if (!log.OverflowProblem.isEmpty())
        said << log.OverflowProblem;
    // The message may come from either side, the kept log's notes or the overflow problem, but it
    // must name the file so the user can find it.
    QVERIFY2(said.join(' ').contains(name), qPrintable(said.join('\n')));
    log.Clear();
    for (int i = 0; i < 3000; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    // Without the lock no kept log was attached and there is nothing to keep. Saving to a file of
    // the user's choice must work all the same.
    if (log.Kept)
        QVERIFY(log.Keep());
    QVERIFY(log.SaveRTF(Path("saved.rtf"), false));
    log.Release();
    QCOMPARE(ReadBytes(target), QByteArray("outside the data folder\n"));
    QCOMPARE(outside.path(), QFileInfo(target).absolutePath());
    // The target's folder is checked too: a temporary file created beside the link's target would
    // also be a write outside the data folder.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"precious.txt"});
}

void TestKeptLog::overflowUnavailableKeepsEveryLine_data()
{
    QTest::addColumn<QString>("folderAt");
    QTest::newRow("a folder as overflow file") << "HVWRCHK-MB.rvf";
}

void TestKeptLog::overflowUnavailableKeepsEveryLine()
{
    QFETCH(QString, folderAt);
    // A folder under the overflow file's name cannot be opened as a file, so the log has to run
    // without an overflow stream from the start.
    QVERIFY(QDir(Dir->path()).mkdir(folderAt));
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf"));
    QVERIFY(!log.OverflowStream);
    QVERIFY(!log.OverflowProblem.isEmpty());
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    log.Clear();
    for (int i = 0; i < 120000; ++i)   // more than the held items before they go to an archive
        log.AddLine(LineText(i), lsCourierBlue);
    // Trimmed lines have no overflow file to go to and wait in memory. Of about 119000 trimmed
    // lines fewer than 60000 may still be there, which shows that the rest went to archives while
    // the run was going on.
    QVERIFY(log.Held.size() < 60000);
    // This save has to join three places in order: the archives, the items held in memory and the
    // lines in the view.
    QVERIFY(log.SaveText(Path("during.txt"), 0));
    QCOMPARE(TextLines(Path("during.txt")), Expected(0, 120000));
    QVERIFY(log.Keep());
    log.Release();
    QCOMPARE(SavedLines(), Expected(0, 120000));
}

void TestKeptLog::overflowThatFailsForAWhileKeepsTheOrder()
{
    // The overflow file refuses writes for a while (a read-only handle in its place), then takes
    // them again: the items held meanwhile stay ahead of every later one.
    THvsKeptLog kept;
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    QStringList said;
    log.OnKeptNotes = [&] {
        for (const auto& n : kept.TakeNotes())
            if (n.Error)
                said << n.Text;
    };
    log.Clear();
    // Three times the view's limit, so lines have been trimmed and the overflow stream has taken
    // real writes before it is swapped.
    for (int i = 0; i < 3000; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    QVERIFY(log.OverflowStream);
    QVERIFY(said.isEmpty());
    // The working stream is set aside, not closed, so it can return at the same file position. The
    // read-only handle on the same file makes every write fail in the meantime.
    auto writable = std::move(log.OverflowStream);
    log.OverflowStream = std::make_unique<QFile>(Path("HVWRCHK-MB.rvf"));
    QVERIFY(log.OverflowStream->open(QIODevice::ReadOnly));
    for (int i = 3000; i < 3500; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    QVERIFY(!log.Held.empty());
    // Said once, with the file and why.
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith(QStringLiteral("The overflow file ")) &&
                 said[0].contains(QStringLiteral("cannot be written")),
             qPrintable(said[0]));
    log.OverflowStream = std::move(writable);
    // Enough new lines to push more out of the view. The held ones must be written before these,
    // or the saved text would show lines out of order.
    for (int i = 3500; i < 6500; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    QVERIFY(log.SaveText(Path("during.txt"), 0));
    QCOMPARE(TextLines(Path("during.txt")), Expected(0, 6500));
    QVERIFY(log.Keep());
    log.Release();
    QCOMPARE(SavedLines(), Expected(0, 6500));
}

void TestKeptLog::leftoverTemporaryFilesOfThisCopyOnly()
{
    // A killed save leaves temporary files; the next start removes its own, never those a second
    // copy is writing beside it.
    const QStringList own = {"HVWRCHK-MB.rtf.a1b2c3.tmp", "HVWRCHK-MB-20260101-120000-000001.rtf.d4e5f6.tmp"};
    // These names begin with the first copy's name as well, so comparing the beginning alone would
    // delete files that belong to the other copy.
    const QStringList others = {"HVWRCHK-MB-copy1.rtf.a1b2c3.tmp",
                                "HVWRCHK-MB-copy1-20260101-120000-000001.rtf.d4e5f6.tmp"};
    for (const QString& name : own + others)
        WriteBytes(Path(name), "partial");
    THvsKeptLog kept;
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    for (const QString& name : own)
        QVERIFY2(!QFileInfo::exists(Path(name)), qPrintable(name));
    for (const QString& name : others)
        QVERIFY2(QFileInfo::exists(Path(name)), qPrintable(name));
    // Opened under its own name, the second copy does remove them. That shows they were spared
    // above because of whose they are, not because they went unrecognised.
    THvsKeptLog copy;
    copy.Open(Dir->path(), "HVWRCHK-MB-copy1", THvsKeptLog::DefaultBudgetBytes, View->Style());
    for (const QString& name : others)
        QVERIFY2(!QFileInfo::exists(Path(name)), qPrintable(name));
}

void TestKeptLog::budgetRemovesOldestArchive()
{
    for (int run = 0; run < 6; ++run)
        Run(run * 2000, run * 2000 + 2000, 64 << 10, 400 << 10);
    // No archive goes at a close, where the log could not say so: the next start removes them
    // and says which.
    const auto archivesOnDisk = [this] {
        return QDir(Dir->path()).entryList({"HVWRCHK-MB-*.rtf"}, QDir::Files).size();
    };
    const qsizetype before = archivesOnDisk();
    THvsKeptLog kept;
    kept.RollBytes = 64 << 10;
    kept.Open(Dir->path(), "HVWRCHK-MB", 400 << 10, View->Style());
    QVERIFY(kept.DiskBytes() <= 400 << 10);
    const auto removed = kept.TakeNotes();
    QVERIFY(!removed.empty());
    // One note for each archive removed: the drop in the number of files equals the number of
    // notes.
    QCOMPARE(archivesOnDisk(), before - qsizetype(removed.size()));
    for (const auto& n : removed)
        QVERIFY2(n.Text.contains("disk budget") && !n.Error, qPrintable(n.Text));
    // The newest lines are all there, in order, and the oldest went first.
    const QStringList lines = SavedLines(64 << 10);
    QVERIFY(lines.size() < 12000);
    QCOMPARE(lines, Expected(12000 - lines.size(), 12000));

    // The run that reaches the budget says so.
    THvsKeptLog small;
    small.Open(Dir->path(), "HVWRCHK-MB", 100 << 10, View->Style());
    const auto notes = small.TakeNotes();
    QVERIFY(!notes.empty());
    QVERIFY2(notes[0].Text.contains("disk budget"), qPrintable(notes[0].Text));
}

void TestKeptLog::fullDiskLeavesOldFileWhole()
{
    Run(0, 2000);
    const QByteArray old = ReadBytes(Current());
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf"));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    log.RestoreKept();
    for (int i = 2000; i < 6000; ++i)
        log.AddLine(LineText(i), lsCourierBlue);

    // A file size limit just past the old file: the new one cannot be written whole.
    struct rlimit was {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &was), 0);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // turns into a failed write, which the log has to handle as it would a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = was;
    // Only the soft limit is lowered, so the process may raise it again. The new content holds
    // three times as many lines as the old file and cannot fit into 100 more bytes.
    tight.rlim_cur = rlim_t(old.size() + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool kept1 = log.Keep();
    const bool saved = log.SaveRTF(Path("saved.rtf"), false);
    // Limit and signal handler are put back before the checks, because a failing check returns at
    // once and would leave the limit on for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!kept1);
    QVERIFY(!saved);
    QVERIFY(!log.SaveError.isEmpty());
    QCOMPARE(ReadBytes(Current()), old);
    QVERIFY(!QFile::exists(Path("saved.rtf")));
    // A failed write has to remove its own temporary file too, or each attempt on a full disk
    // would take more of the space that is missing.
    QCOMPARE(QDir(Dir->path()).entryList({"*.tmp"}, QDir::Files), QStringList());
    const auto notes = kept.TakeNotes();
    QVERIFY(!notes.empty());
    QVERIFY(notes.back().Error);
    // Nothing of the run is lost: with room again, it is kept.
    QVERIFY(log.Keep());
    log.Release();
    QCOMPARE(SavedLines(), Expected(0, 6000));
}

void TestKeptLog::cancelledSaveLeavesNoFile()
{
    // A long history, so that the save below reports its progress more than once and can be
    // stopped between two reports.
    Run(0, 60000);
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf"));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    log.RestoreKept();
    WriteBytes(Path("saved.rtf"), "the file saved before\n");
    int calls = 0;
    qint64 lastTotal = 0;
    log.Progress = [&](qint64 done, qint64 total) {
        lastTotal = total;
        // Returns true on the first call and false on the second, which cancels the save. The
        // count of exactly 2 checked below shows that the save asks no more after it was told to
        // stop.
        return ++calls < 2 && done <= total;
    };
    QVERIFY(!log.SaveRTF(Path("saved.rtf"), false));
    QVERIFY(log.Cancelled);
    QCOMPARE(calls, 2);
    QVERIFY(lastTotal > 0);
    QCOMPARE(ReadBytes(Path("saved.rtf")), QByteArray("the file saved before\n"));
    QCOMPARE(QDir(Dir->path()).entryList({"*.tmp"}, QDir::Files), QStringList());
    log.Progress = nullptr;
    QVERIFY(log.SaveText(Path("saved.txt"), 0));
    QCOMPARE(TextLines(Path("saved.txt")), Expected(0, 60000));
}

// The child: keeps the same log again and again until it is killed.
static int KeepForever(const QString& folder)
{
    THvsLogView view;
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.Init(&view, 999, folder + "/HVWRCHK-MB.rvf");
    kept.Open(folder, "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, view.Style());
    log.AttachKept(&kept);
    log.Clear();
    for (int i = 0; i < 40000; ++i)
        log.AddLine(LineText(i), lsCourierBlue);
    // The marker is created once the log is filled, so the parent starts its delay when the saving
    // begins and not during the start-up.
    QFile ready(folder + "/ready");
    ready.open(QIODevice::WriteOnly);
    ready.close();
    for (;;) {
        log.Keep();
        log.SaveRTF(folder + "/saved.rtf", false);
        // One more line each time round, so every Keep has something new to write and the child is
        // writing most of the time when the kill comes.
        log.AddLine(LineText(0), lsCourierBlue);
    }
}

void TestKeptLog::killedKeepLeavesOldOrNewFile()
{
    for (int round = 0; round < 4; ++round) {
        // A marker left from the round before would end the wait at once, and the child would be
        // killed before it had saved anything.
        QFile::remove(Path("ready"));
        QProcess child;
        // Starts this same test program; its main sees the option and runs KeepForever instead of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {"--keep-forever", Dir->path()});
        QVERIFY(child.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Path("ready")), 120000);
        // Waits 20, 80, 140 and 200 ms in the four rounds, so the kill falls at different points
        // of the saving.
        QTest::qWait(20 + 60 * round);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        for (const QString& name : {QStringLiteral("HVWRCHK-MB.rtf"), QStringLiteral("saved.rtf")}) {
            // The kill may come before the first save was complete, so a missing file is accepted.
            // A file that exists must be a whole document.
            if (!QFile::exists(Path(name)))
                continue;
            TLogItemList read;
            TLogStyleSheet sheet = RVStyle1Sheet();
            QVERIFY2(LogRtf::Read(ReadBytes(Path(name)), read, sheet), qPrintable(name + " is torn"));
        }
        // The next start finds a whole history and tidies the half-written temporary files.
        THvsKeptLog kept;
        kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
        for (const auto& n : kept.TakeNotes())
            QVERIFY2(!n.Error, qPrintable(n.Text));
        // The pattern covers only the log's own names. Temporary files a killed SaveRTF left for
        // saved.rtf do not belong to the history and are not counted.
        QCOMPARE(QDir(Dir->path()).entryList({"HVWRCHK-MB*.tmp"}, QDir::Files), QStringList());
    }
}

void TestKeptLog::pandocReadsEveryLineInOrder()
{
    const QString pandoc = QStandardPaths::findExecutable("pandoc");
    if (pandoc.isEmpty())
        QSKIP("pandoc is not installed (scripts/deps installs it)");
    for (int run = 0; run < 3; ++run)
        Run(run * 4000, run * 4000 + 4000, 128 << 10);
    // Each kept file, oldest first, through pandoc: together every line in order.
    QStringList files = QDir(Dir->path()).entryList({"HVWRCHK-MB-*-*.rtf"}, QDir::Files);
    // Sorts by the part after the last hyphen, the archive's running number, so the order does not
    // depend on the date and time in the name.
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return a.section(u'-', -1) < b.section(u'-', -1); });
    if (QFile::exists(Current()))
        files << "HVWRCHK-MB.rtf";
    QVERIFY(files.size() >= 2);
    QStringList lines;
    for (const QString& f : files) {
        QProcess p;
        // Wrapping is off because pandoc would otherwise break long lines, and one log line would
        // come back as two.
        p.start(pandoc, {"-f", "rtf", "-t", "plain", "--wrap=none", Path(f)});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        // pandoc sets Courier runs as code, indented.
        for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            lines << l.trimmed();
    }
    QCOMPARE(lines, Expected(0, 12000));
}

void TestKeptLog::runThatNeverClosedKeepsItsTrimmedLines()
{
    Run(0, 100);
    RunThatNeverCloses(100, 3100);
    QVERIFY(QFileInfo(Path("HVWRCHK-MB.rvf")).size() > 0);
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.KeepStaleOverflow = true;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    // Takes the lines the unclosed run left into the kept log and returns how many. It runs before
    // RestoreKept, so the restored tail already includes them.
    const int stale = log.KeepStale();
    // The unclosed run had 3100 lines with the restored ones and the view holds at most 999, so
    // about 2000 new lines must have been trimmed. The bound leaves room for how the trimming is
    // grouped.
    QVERIFY(stale > 1500);
    QVERIFY(!QFile::exists(Path("HVWRCHK-MB.rvf.stale")));
    QVERIFY(log.RestoreKept());
    log.Release();
    // The first run, then every trimmed line of the one that never closed, in order.
    const QStringList lines = SavedLines();
    QCOMPARE(lines, Expected(0, lines.size()));
    // The 100 lines of the closed run plus the reported count: the number KeepStale returns must
    // be what really reached the disk, with the restored lines not counted again.
    QCOMPARE(lines.size(), 100 + stale);
}

void TestKeptLog::staleNameTakenByALink()
{
    // A link planted where a run that never closed would leave its lines: not followed, named,
    // and those lines are kept under the next name all the same.
    QFile outside(Path("outside.txt"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("keep");
    outside.close();
    QVERIFY(QFile::link(Path("outside.txt"), Path("HVWRCHK-MB.rvf.stale")));
    Run(0, 100);
    RunThatNeverCloses(100, 3100);
    THvsKeptLog kept;
    THvsRichViewLog log;
    log.KeepStaleOverflow = true;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    QVERIFY(log.OverflowStream);
    // Init has set the old overflow file aside under the next free name, since the link occupies
    // the first one, and it still has a stream for the new run.
    QVERIFY(QFile::exists(Path("HVWRCHK-MB.rvf.stale.1")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    const int stale = log.KeepStale();
    QVERIFY(stale > 1500);
    QCOMPARE(log.StaleNotFollowed.size(), 1);
    QVERIFY2(log.StaleNotFollowed[0].startsWith(QStringLiteral("HVWRCHK-MB.rvf.stale is ")),
             qPrintable(log.StaleNotFollowed[0]));
    QVERIFY(!QFile::exists(Path("HVWRCHK-MB.rvf.stale.1")));
    QVERIFY(log.RestoreKept());
    log.Release();
    // The link itself stays as it was, neither replaced nor removed, and the file it points to
    // keeps its content.
    QCOMPARE(QFileInfo(Path("HVWRCHK-MB.rvf.stale")).symLinkTarget(), Path("outside.txt"));
    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), QByteArray("keep"));
    const QStringList lines = SavedLines();
    QCOMPARE(lines, Expected(0, lines.size()));
    QCOMPARE(lines.size(), 100 + stale);
}

void TestKeptLog::droppedEmptyItemKeepsParagraphStyle_data()
{
    QTest::addColumn<int>("emptyBefore");
    QTest::newRow("one empty item at the paragraph's start") << 1;
    QTest::newRow("an empty line, then the paragraph's empty start") << 2;
}

void TestKeptLog::droppedEmptyItemKeepsParagraphStyle()
{
    QFETCH(int, emptyBefore);
    // A centred paragraph whose first item is empty (as RTF of other writers gives it).
    TLogItemList items;
    AppendText(items, "before", lsCourierBlack, 0, 0);
    if (emptyBefore == 2)
        items.push_back(TLogItem::MakeText(QString(), lsCourierBlack, true, 0));
    // The empty item is the one that starts the paragraph and carries its style, number 1. The
    // text after it has neither, so dropping the empty item must hand both on to "centred".
    items.push_back(TLogItem::MakeText(QString(), lsCourierBlack, true, 1));
    items.push_back(TLogItem::MakeText("centred", lsCourierBlue, false, 0));
    items.push_back(TLogItem::MakeTab(false, 0));
    AppendText(items, "after", lsCourierBlack, 0, 0);

    for (bool streamed : {false, true}) {
        TLogItemList cleaned = items;
        if (streamed) {
            TEmptyLineFilter filter;
            // The cut falls after the second item, which is empty in both data rows. The filter
            // must therefore remember the paragraph start and style from one Add to the next.
            TLogItemList a(cleaned.begin(), cleaned.begin() + 2), b(cleaned.begin() + 2, cleaned.end()), rest;
            filter.Add(a);
            filter.Add(b);
            filter.Finish(rest);
            cleaned = a;
            cleaned.insert(cleaned.end(), b.begin(), b.end());
        } else {
            RemoveEmptyItems(cleaned);
        }
        QCOMPARE(ItemTexts(cleaned), QStringList({"|before", "|centred", "\t", "|after"}));
        QCOMPARE(int(cleaned[1].ParaNo), 1);
        TLogItemList back;
        TLogStyleSheet sheet = RVStyle1Sheet();
        QVERIFY(LogRtf::Read(LogRtf::Write(cleaned, RVStyle1Sheet()), back, sheet));
        // The alignment is compared rather than the style number, because reading the RTF back may
        // number the styles differently. The last paragraph must still be left aligned: the
        // centring may not spread.
        QCOMPARE(sheet.Para(back[1].ParaNo).Alignment, TParaAlignment::Center);
        QCOMPARE(sheet.Para(back.back().ParaNo).Alignment, TParaAlignment::Left);
    }
}

void TestKeptLog::emergencyLinesTakenInOnce()
{
    // A close whose Keep failed writes what only memory holds to the emergency file; the next
    // start keeps those lines after the rest, once.
    Run(0, 100);
    {
        THvsKeptLog kept;
        THvsRichViewLog log;
        QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
        kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
        // Nothing is waiting at this start, so no note may appear. The call comes before any line
        // is added, since it also takes the room that KeepInEmergency writes into.
        kept.TakeInEmergency(View->Style());
        QVERIFY(kept.TakeNotes().empty());
        log.AttachKept(&kept);
        log.RestoreKept();
        for (int i = 100; i < 400; ++i)
            log.AddLine(LineText(i), lsCourierBlue);
        THvsEmergencyLog::TContent c;
        QVERIFY(log.KeepInEmergency(c));
        // Only the 300 lines of this run are in memory alone; the 100 restored ones are on disk
        // already and must not be written again.
        QCOMPARE(c.Saved, qint64(300));
        QCOMPARE(c.Lost, qint64(0));
        log.Release();
    }
    // The first start takes the lines in and says so. The second finds nothing waiting; otherwise
    // every start would add the same 300 lines again.
    for (int start = 0; start < 2; ++start) {
        THvsKeptLog kept;
        kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
        kept.TakeInEmergency(View->Style());
        const auto notes = kept.TakeNotes();
        if (start == 0) {
            QCOMPARE(int(notes.size()), 1);
            QVERIFY2(notes[0].Text.contains("300 line(s) held in memory from ") && !notes[0].Error,
                     qPrintable(notes[0].Text));
            QVERIFY(!notes[0].Text.contains("could not be kept"));
        } else {
            QVERIFY(notes.empty());   // taken in once, then the room is free again
        }
    }
    QCOMPARE(SavedLines(), Expected(0, 400));
}

void TestKeptLog::emergencyFileNotTrusted_data()
{
    // The rows with numbers are padded to the full header length, so they differ from a good
    // header only in the value in question. The second number claims more body than the file has,
    // or the third is below zero. The last row stops inside the header.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("link");
    QTest::newRow("a link in its place") << QByteArray() << true;
    QTest::newRow("no header of ours") << QByteArray("WCLF garbage\n").leftJustified(300, ' ') << false;
    QTest::newRow("a body larger than the file")
        << QByteArray("WCEMERGENCY 1 999999 5 0 0 0 0 0\n").leftJustified(THvsEmergencyLog::Header, ' ') << false;
    QTest::newRow("a negative count")
        << QByteArray("WCEMERGENCY 1 0 -5 0 0 0 0 0\n").leftJustified(THvsEmergencyLog::Header, ' ') << false;
    QTest::newRow("cut short") << QByteArray("WCEMERGENCY 1 10") << false;
}

void TestKeptLog::emergencyFileNotTrusted()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, link);
    const QString emergency = Path("HVWRCHK-MB.emergency");
    if (link) {
        WriteBytes(Path("outside.txt"), "keep");
        QVERIFY(QFile::link(Path("outside.txt"), emergency));
    } else {
        WriteBytes(emergency, content);
    }
    THvsKeptLog kept;
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    kept.TakeInEmergency(View->Style());
    const auto notes = kept.TakeNotes();
    // Whatever the file holds, nothing of it may enter the history. A link is reported as an error
    // and no room is reserved through it; unreadable content is replaced without a note, and
    // afterwards nothing is pending.
    QVERIFY(!kept.HasHistory());   // nothing was taken in
    if (link) {
        QCOMPARE(int(notes.size()), 1);
        QVERIFY2(notes[0].Error && notes[0].Text.contains("symbolic link"), qPrintable(notes[0].Text));
        QCOMPARE(ReadBytes(Path("outside.txt")), QByteArray("keep"));
        QVERIFY(!kept.Emergency.Reserved());
    } else {
        QVERIFY(notes.empty());
        QVERIFY(kept.Emergency.Reserved());   // its room taken anew
        THvsEmergencyLog::TContent c;
        QVERIFY(!kept.Emergency.Pending(c));
    }
}

void TestKeptLog::ownFilesSavedAsTheSlowWayWould_data()
{
    // What one of the runs adds besides plain lines: each makes its file unfit for the quick
    // way at a different point (or not at all), and the save must not tell.
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain lines") << "plain";
    QTest::newRow("tabs, braces, backslashes") << "escapes";
    QTest::newRow("text beyond 7 bits") << "unicode";
    QTest::newRow("a table") << "table";
    QTest::newRow("a damaged archive") << "damaged";
    QTest::newRow("an empty line") << "empty";
    QTest::newRow("another writer's archive") << "foreign";
}

void TestKeptLog::ownFilesSavedAsTheSlowWayWould()
{
    QFETCH(QString, kind);
    const qint64 roll = 64 << 10;
    // Written before the first run, so that the run opens it as its history and adds its own lines
    // behind text this log did not write.
    if (kind == "foreign")
        WriteBytes(Current(), "{\\rtf1\\ansi {\\b bold} line of another writer\\par second\\par}");
    Run(0, 1500, roll);
    {
        THvsKeptLog kept;
        kept.RollBytes = roll;
        THvsRichViewLog log;
        QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
        kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
        log.AttachKept(&kept);
        log.RestoreKept();
        if (kind == "escapes") {
            log.AddLine("14:03:07.001: \tvalue {braces} and \\ back\\slashes\t", lsCourierBlue);
            log.AddLine(QString(300, u'x') + " a line longer than the width " + QString(200, u'y'), lsCourierRed);
        } else if (kind == "unicode") {
            log.AddLine(QString::fromUtf8("14:03:07.002: Gr\u00fc\u00dfe \u2192 \U0001F600"), lsCourierBlue);
        } else if (kind == "empty") {
            log.AddLine("before the empty line", lsCourierBlue);
            log.AddLine(QString(), lsCourierBlue);
            log.AddLine("after the empty line", lsCourierBlue);
        } else if (kind == "table") {
            TLogItem table;
            table.StyleNo = rvsTable;
            table.Table = std::make_shared<TLogTable>();
            auto a = std::make_shared<TLogCell>(), b = std::make_shared<TLogCell>();
            AppendText(a->Items, "cell a", lsCourierBlack, 0, 0);
            AppendText(b->Items, "cell b", lsCourierBlue, 0, 0);
            table.Table->Rows = {{a, b}};
            // AddLine takes text only, so the table goes straight into the view's items, and
            // Rebuild makes the view take account of it. Keep then has to write an item that is
            // not a plain line.
            View->Items().push_back(table);
            View->Rebuild();
        }
        // Every third line is black and the others blue, so the style changes within the file and
        // the two ways must agree on the formatting too.
        for (int i = 1500; i < 3000; ++i)
            log.AddLine(LineText(i), i % 3 ? lsCourierBlue : lsCourierBlack);
        QVERIFY(log.Keep());
        log.Release();
    }
    // A later run of plain lines, so the special content lies in the middle of the history, with
    // ordinary files before and after it.
    Run(3000, 4000, roll);
    if (kind == "damaged") {
        const QStringList archives = QDir(Dir->path()).entryList({"HVWRCHK-MB-*-*.rtf"}, QDir::Files, QDir::Name);
        QVERIFY(archives.size() >= 2);
        QByteArray bytes = ReadBytes(Path(archives[1]));
        bytes.insert(bytes.size() / 2, '}');
        WriteBytes(Path(archives[1]), bytes);
    }

    THvsKeptLog kept;
    kept.RollBytes = roll;
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("HVWRCHK-MB.rvf")));
    kept.Open(Dir->path(), "HVWRCHK-MB", THvsKeptLog::DefaultBudgetBytes, View->Style());
    log.AttachKept(&kept);
    log.RestoreKept();
    for (int i = 4000; i < 5500; ++i)   // an unkept part, in the overflow file and the view
        log.AddLine(LineText(i), lsCourierBlue);
    QStringList notes[2];
    for (int quick = 0; quick < 2; ++quick) {
        // The first pass reads and writes every item again, the second may copy the log's own
        // files. Both save the same log, with nothing added in between, so the results can be
        // compared byte for byte.
        log.CopyOwnFiles = quick == 1;
        log.OnKeptNotes = [&] {
            for (const auto& n : kept.TakeNotes())
                notes[quick] << n.Text;
        };
        const QString suffix = quick ? "quick" : "slow";
        QVERIFY(log.SaveRTF(Path("saved-" + suffix + ".rtf"), false));
        // A width of 128 makes the text save break long lines, so the breaking is compared between
        // the two ways as well.
        QVERIFY(log.SaveText(Path("saved-" + suffix + ".txt"), 128));
    }
    log.Release();
    QCOMPARE(notes[1], notes[0]);
    for (const char* form : {"rtf", "txt"}) {
        const QByteArray slow = ReadBytes(Path(QString("saved-slow.") + form));
        const QByteArray quick = ReadBytes(Path(QString("saved-quick.") + form));
        // Guards the comparison: two empty or nearly empty files would be equal without proving
        // anything.
        QVERIFY(slow.size() > 100000);
        if (quick != slow) {
            // Looks for the first byte that differs and shows both files from 40 bytes before it,
            // since a plain comparison of files this size would not tell where they part. If one
            // file is a prefix of the other, the position is the shorter one's length.
            qsizetype at = 0;
            while (at < slow.size() && at < quick.size() && slow[at] == quick[at])
                ++at;
            QFAIL(qPrintable(QString("%1 differs at %2: slow \"%3\", quick \"%4\"")
                                 .arg(form)
                                 .arg(at)
                                 .arg(QString::fromLatin1(slow.mid(std::max<qsizetype>(0, at - 40), 100)),
                                      QString::fromLatin1(quick.mid(std::max<qsizetype>(0, at - 40), 100)))));
        }
    }
    // And the saved text has every line: the quick way is no way around a line.
    const QStringList lines = TextLines(Path("saved-quick.txt"));
    // Equal files could still both lack a line, so one line is checked from the first run, one
    // from the middle run and one from the part not kept yet.
    QVERIFY(lines.contains(LineText(0)) && lines.contains(LineText(2999)) && lines.contains(LineText(5499)));
}

// Written out instead of using the Qt macro because the program has two roles. The child option is
// looked at before Qt Test sees the arguments, as it would reject an option it does not know.
int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--keep-forever") {
        QApplication app(argc, argv);
        return KeepForever(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestKeptLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keptlog.moc"
