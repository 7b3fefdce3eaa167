// THvsRichViewLog: limit and trims into the overflow file, merge on save, inactive records,
// files that cannot be written, and a save killed half-way.
#include "HvsLogNative.h"
#include "HvsRichViewLog.h"
#include "HvsRtf.h"
#include "support_log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Tests the record that feeds the log view. AddLine puts items into the view; once their count
// passes the limit, a tenth of the limit is moved as one native fragment to the end of the
// overflow file. A full save writes the overflow first and the view after it, so the oldest line
// comes first, and leaves both as they were. The later tests break single parts of this, such as
// the folder, the target, a fragment or the process itself, and check that the loss stays as small
// as possible. Besides the tests, the program has a child mode that saves until it is killed.
class TestRichViewLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void initLimit_data();
    void initLimit();
    void trimAtLimit_data();
    void trimAtLimit();
    void textAndTabCountTwo();
    void lineBreaksStartParagraphs_data();
    void lineBreaksStartParagraphs();
    void clearLeavesEmptyOverflow();
    void saveWritesTrimmedLinesFirst();
    void saveTextMergesToo();
    void mergedSaveDropsEmptyLines();
    void onlyEmptyLineIsKept();
    void selectionOnlyLeavesOverflowAlone();
    void inactiveRecordDoesNothing();
    void overflowInReadOnlyFolder();
    void secondCopyRunsWithoutOverflow();
    void saveTargetCannotBeCreated();
    void unreadableRtf();
    void loadRtfRecreatesOverflow();
    void killedSaveKeepsOldFile();
    void saveKeepsViewBesideUnwritableSnapshot();
    void staleSnapshotIsNeverRestored();
    void damagedFragmentCostsOnlyItself();
    void shortTrimWriteIsCutOff();

private:
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<THvsLogView> View;
    QString Path(const QString& name) const { return Dir->filePath(name); }
    // Reads a saved text back as UTF-8. A file that cannot be opened gives an empty string, so
    // comparisons with expected text fail.
    static QString ReadText(const QString& file)
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
};

void TestRichViewLog::init()
{
    // Each test gets a new folder and so starts without an overflow file or anything a former test
    // saved.
    Dir = std::make_unique<QTemporaryDir>();
    View = std::make_unique<THvsLogView>();
    View->resize(600, 300);
}

void TestRichViewLog::initLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("countAfter101");
    // The expected item count once 101 lines were added. A refused Init leaves the record
    // inactive, so nothing is counted.
    QTest::newRow("99 refused") << 99 << false << 0;
    // The 101st item passes the limit of 100 and a tenth, ten items, goes: 101 - 10 = 91.
    QTest::newRow("100 accepted, trims by 10") << 100 << true << 91;
    QTest::newRow("0 refused") << 0 << false << 0;
}

void TestRichViewLog::initLimit()
{
    QFETCH(int, limit);
    QFETCH(bool, result);
    QFETCH(int, countAfter101);
    THvsRichViewLog log;
    QCOMPARE(log.Init(View.get(), std::uint16_t(limit), Path("HVWRCHK-MB.rvf")), result);
    QCOMPARE(log.Active, result);
    for (int i = 0; i < 101; ++i)
        log.AddLine(QString::number(i), lsCourierBlack);
    QCOMPARE(log.LineCount(), countAfter101);
}

void TestRichViewLog::trimAtLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("expected");
    QTest::newRow("999 items stay") << 999 << 999 << 999;
    // A tenth of 999 is rounded down to 99, so 1000 - 99 = 901 remain.
    QTest::newRow("1000th item trims 99") << 999 << 1000 << 901;
    QTest::newRow("100: 101st trims 10") << 100 << 101 << 91;
    // 901 items remain after the 1000th line, and 98 more make 999, which is the limit itself and
    // does not trim yet.
    QTest::newRow("999: after 1098 lines") << 999 << 1098 << 999;
    // The 99th line after the first trim makes 1000 again, so a second trim brings the count back
    // to 901.
    QTest::newRow("999: after 1099 lines") << 999 << 1099 << 901;
}

void TestRichViewLog::trimAtLimit()
{
    QFETCH(int, limit);
    QFETCH(int, lines);
    QFETCH(int, expected);
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), std::uint16_t(limit), Path("o.rvf")));
    for (int i = 0; i < lines; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    QCOMPARE(log.LineCount(), expected);
    // What left the view is in the overflow file, in order.
    QFile f(Path("o.rvf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    TLogItemList overflow;
    TLogStyleSheet sheet = RVStyle1Sheet();
    QVERIFY(LogNative::ReadAll(f, overflow, sheet));
    // Each line here is one item, so view and overflow must add up to the lines added. For 1099
    // lines that is 901 and 198, the latter from two fragments.
    QCOMPARE(int(overflow.size()), lines - expected);
    // The first row never trims, and front() or back() of an empty list is not allowed.
    if (!overflow.empty()) {
        QCOMPARE(overflow.front().Text, QStringLiteral("line 0"));
        QCOMPARE(overflow.back().Text, QStringLiteral("line %1").arg(lines - expected - 1));
        QCOMPARE(View->Items().front().Text, QStringLiteral("line %1").arg(lines - expected));
    }
}

void TestRichViewLog::textAndTabCountTwo()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("o.rvf")));
    log.AddLine(QStringLiteral("Clear Log : Start > 01.02.2024 10:00:00\t"), lsGrayNormal);
    // LineCount counts items, not paragraphs: the text and its tab are two. The limit therefore
    // applies to items as well.
    QCOMPARE(log.LineCount(), 2);
    log.AddLine(QStringLiteral("a\tb\t"), lsGrayNormal);
    // Two texts and two tabs add four to the two already there.
    QCOMPARE(log.LineCount(), 6);
    QCOMPARE(ItemTexts(View->Items()),
             QStringList({"|Clear Log : Start > 01.02.2024 10:00:00", "\t", "|a", "\t", "b", "\t"}));
}

void TestRichViewLog::lineBreaksStartParagraphs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("CR") << "a\rb" << QStringList{"|a", "|b"};
    QTest::newRow("LF") << "a\nb" << QStringList{"|a", "|b"};
    // CR and LF next to each other count as one break in either order; the same character twice is
    // two breaks, with an empty paragraph between them.
    QTest::newRow("CR LF is one break") << "a\r\nb" << QStringList{"|a", "|b"};
    QTest::newRow("LF CR is one break") << "a\n\rb" << QStringList{"|a", "|b"};
    QTest::newRow("LF LF is two") << "a\n\nb" << QStringList{"|a", "|", "|b"};
    QTest::newRow("trailing break") << "a\n" << QStringList{"|a", "|"};
    QTest::newRow("empty text") << "" << QStringList{"|"};
    // The tab is the first thing in the new paragraph, so the tab item itself carries the
    // paragraph start.
    QTest::newRow("tab after break") << "a\n\tb" << QStringList{"|a", "|\t", "b"};
}

void TestRichViewLog::lineBreaksStartParagraphs()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("o.rvf")));
    // The first paragraph takes paragraph style 0 and those after a break take 1, which the loop
    // below checks from index 1 on.
    log.AddLine(text, lsCourierBlack, 0, 1);
    QCOMPARE(ItemTexts(View->Items()), items);
    for (std::size_t i = 1; i < View->Items().size(); ++i)
        if (View->Items()[i].ParaStart)
            QCOMPARE(int(View->Items()[i].ParaNo), 1);   // the further paragraph style
    for (const TLogItem& item : View->Items())
        if (item.IsText())
            QCOMPARE(item.StyleNo, int(lsCourierBlack));
}

void TestRichViewLog::clearLeavesEmptyOverflow()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 150; ++i)
        log.AddLine(QString::number(i), lsCourierBlack);
    QVERIFY(QFileInfo(Path("o.rvf")).size() > 0);
    log.Clear();
    QVERIFY(QFile::exists(Path("o.rvf")));
    // Clear empties the overflow file but does not delete it, so the next trim has a file to write
    // to and a later save finds no old lines.
    QCOMPARE(QFileInfo(Path("o.rvf")).size(), 0);
    QCOMPARE(log.LineCount(), 0);
    log.AddLine("x", lsCourierBlack);
    QCOMPARE(log.LineCount(), 1);
}

void TestRichViewLog::saveWritesTrimmedLinesFirst()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 345; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), i % 2 ? lsCourierBlack : lsCourierBlue);
    // A copy of the list, to compare with after the save.
    const TLogItemList before = View->Items();
    QVERIFY(log.SaveRTF(Path("log.rtf"), false));
    // A save must not leave a file of this name beside the overflow file.
    QVERIFY(!QFile::exists(Path("o.rvf.tmp")));

    // The view holds exactly what it held.
    QCOMPARE(ItemTexts(View->Items()), ItemTexts(before));
    for (std::size_t i = 0; i < before.size(); ++i)
        QCOMPARE(View->Items()[i].StyleNo, before[i].StyleNo);

    // The file holds every line, oldest first, in its style.
    QFile f(Path("log.rtf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    TLogItemList read;
    TLogStyleSheet sheet = RVStyle1Sheet();
    QVERIFY(LogRtf::Read(f.readAll(), read, sheet));
    // Trims take place at the 101st line and then at each tenth one up to the 341st: 25 trims of
    // 10 put 250 lines in the overflow, and 95 stay in the view.
    QCOMPARE(int(read.size()), 345);
    for (int i = 0; i < 345; ++i) {
        QCOMPARE(read[std::size_t(i)].Text, QStringLiteral("line %1").arg(i));
        QCOMPARE(read[std::size_t(i)].StyleNo, int(i % 2 ? lsCourierBlack : lsCourierBlue));
    }
    // The overflow file is left as it was, ready for more trims.
    log.AddLine("more", lsCourierBlack);
    QVERIFY(log.SaveRTF(Path("log2.rtf"), false));
    TLogItemList read2;
    QFile f2(Path("log2.rtf"));
    QVERIFY(f2.open(QIODevice::ReadOnly));
    QVERIFY(LogRtf::Read(f2.readAll(), read2, sheet));
    // 345 lines plus the new one. Had the first save used up the overflow, its 250 lines would be
    // missing here.
    QCOMPARE(int(read2.size()), 346);
}

void TestRichViewLog::saveTextMergesToo()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    QStringList expected;
    for (int i = 0; i < 130; ++i) {
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
        expected << QStringLiteral("line %1").arg(i);
    }
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    QCOMPARE(ReadText(Path("log.txt")), expected.join(u'\n') + u'\n');
    QVERIFY(!QFile::exists(Path("o.rvf.tmp")));
    // Three trims took 30 of the 130 lines, and the save brings none of them back into the view.
    QCOMPARE(log.LineCount(), 100);
}

void TestRichViewLog::mergedSaveDropsEmptyLines()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 120; ++i)
        log.AddLine(i % 3 ? QStringLiteral("line %1").arg(i) : QString(), lsCourierBlack);   // some in the overflow
    const int inView = log.LineCount();
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    const QString text = ReadText(Path("log.txt"));
    QVERIFY(!text.contains(QStringLiteral("\n\n")));
    QVERIFY(!text.startsWith(u'\n'));
    // 120 lines less the 40 empty ones.
    QCOMPARE(text.count(u'\n'), 80);
    // The view keeps its own empty lines.
    QCOMPARE(log.LineCount(), inView);
    int empty = 0;
    for (const TLogItem& item : View->Items())
        empty += item.Text.isEmpty();
    QVERIFY(empty > 0);
}

void TestRichViewLog::onlyEmptyLineIsKept()
{
    TLogItemList items;
    AppendText(items, QString(), lsCourierBlack, 0, 0);
    AppendText(items, QString(), lsCourierBlack, 0, 0);
    // A list of nothing but empty lines keeps one, so the result is never an empty list.
    THvsRichViewLog::RemoveEmptyLines(items);
    QCOMPARE(ItemTexts(items), QStringList{"|"});

    // Empty lines inside table cells go, each cell keeping at least one item.
    TLogItemList withTable;
    TLogItem table;
    table.StyleNo = rvsTable;
    table.Table = std::make_shared<TLogTable>();
    auto cell = std::make_shared<TLogCell>();
    // Gives four paragraphs: a, an empty one, b and another empty one from the break at the end.
    AppendText(cell->Items, "a\n\nb\n", lsNormalText, 0, 0);
    auto emptyCell = std::make_shared<TLogCell>();
    AppendText(emptyCell->Items, "\n", lsNormalText, 0, 0);
    // The null in the middle stands for a missing cell, which the function has to pass over.
    table.Table->Rows = {{cell, nullptr, emptyCell}};
    withTable.push_back(table);
    THvsRichViewLog::RemoveEmptyLines(withTable);
    // The cells are reached through the table's shared pointers and changed in place, so the local
    // pointers show the result.
    QCOMPARE(ItemTexts(cell->Items), QStringList({"|a", "|b"}));
    QCOMPARE(ItemTexts(emptyCell->Items), QStringList{"|"});
}

void TestRichViewLog::selectionOnlyLeavesOverflowAlone()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 150; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    const QByteArray overflowBefore = [&] {
        QFile f(Path("o.rvf"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const auto stamp = QFileInfo(Path("o.rvf")).lastModified();
    View->SelectItems(2, 4);
    QVERIFY(log.SaveRTF(Path("sel.rtf"), true));
    QVERIFY(!QFile::exists(Path("o.rvf.tmp")));
    QFile f(Path("sel.rtf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    TLogItemList read;
    TLogStyleSheet sheet = RVStyle1Sheet();
    QVERIFY(LogRtf::Read(f.readAll(), read, sheet));
    QCOMPARE(ItemTexts(read), QStringList({"|line 52", "|line 53"}));
    QFile o(Path("o.rvf"));
    QVERIFY(o.open(QIODevice::ReadOnly));
    // Content and time stamp are both compared, since writing the same bytes again would also
    // count as touching the file.
    QCOMPARE(o.readAll(), overflowBefore);
    QCOMPARE(QFileInfo(Path("o.rvf")).lastModified(), stamp);
}

void TestRichViewLog::inactiveRecordDoesNothing()
{
    // Never initialised: calls that return nothing must do nothing, saves and loads return false,
    // and only Release reports success.
    THvsRichViewLog never;
    never.AddLine("x", lsCourierBlack);
    never.Clear();
    never.Copy();
    QCOMPARE(never.LineCount(), 0);
    QVERIFY(!never.SaveRTF(Path("a.rtf"), false));
    QVERIFY(!never.SaveText(Path("a.txt"), 128));
    QVERIFY(!never.LoadRTF(QStringLiteral(WIRECHECK_TEST_DATA "/lo_log.rtf")));
    QVERIFY(never.Release());
    QVERIFY(!QFile::exists(Path("a.rtf")));

    THvsRichViewLog released;
    QVERIFY(released.Init(View.get(), 999, Path("o.rvf")));
    released.AddLine("x", lsCourierBlack);
    QVERIFY(released.Release());
    QVERIFY(!released.Active);
    QVERIFY(QFile::exists(Path("o.rvf")));   // left on disk
    released.AddLine("y", lsCourierBlack);
    QCOMPARE(released.LineCount(), 0);
    // Release leaves the view with its one item, and a line added afterwards no longer reaches it.
    QCOMPARE(View->ItemCount(), 1);
    QVERIFY(!released.SaveRTF(Path("b.rtf"), false));
    QVERIFY(!QFile::exists(Path("b.rtf")));

    THvsRichViewLog noView;
    // A record without a view is refused, even though limit and file name are fine.
    QVERIFY(!noView.Init(nullptr, 999, Path("o.rvf")));
    noView.AddLine("x", lsCourierBlack);
    QCOMPARE(noView.LineCount(), 0);
}

void TestRichViewLog::overflowInReadOnlyFolder()
{
    // Root writes into read-only folders, so for root the folder is a plain file instead.
    if (geteuid() == 0) {
        // With a plain file named ro, a path below it cannot be opened by anyone, root included.
        QFile plain(Path("ro"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        QDir(Dir->path()).mkdir("ro");
        QVERIFY(QFile::setPermissions(Path("ro"), QFile::ReadOwner | QFile::ExeOwner));
    }
    THvsRichViewLog log;
    // Failing to open the overflow file is no reason to refuse: the record runs with a null
    // OverflowStream.
    QVERIFY(log.Init(View.get(), 100, Path("ro/o.rvf")));
    QVERIFY(log.Active);
    QVERIFY(!log.OverflowStream);
    for (int i = 0; i < 150; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    // The view still trims to its limit: 150 lines less five trims of ten. Without the file those
    // 50 lines are gone.
    QCOMPARE(log.LineCount(), 100);                // trims drop what they cannot keep
    QVERIFY(log.SaveText(Path("log.txt"), 128));   // the view alone
    QCOMPARE(ReadText(Path("log.txt")).count(u'\n'), log.LineCount());
    QVERIFY(!ReadText(Path("log.txt")).contains(QStringLiteral("line 0\n")));
    // Writing is allowed again so that the temporary folder can be removed.
    QFile::setPermissions(Path("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestRichViewLog::secondCopyRunsWithoutOverflow()
{
    THvsRichViewLog first, second;
    THvsLogView otherView;
    QVERIFY(first.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 120; ++i)
        first.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    const qint64 size = QFileInfo(Path("o.rvf")).size();
    QVERIFY(size > 0);
    // A second running copy: a child process holding the lock would be the real case; a second
    // record in this process meets the same lock.
    QVERIFY(second.Init(&otherView, 100, Path("o.rvf")));
    QVERIFY(!second.OverflowStream);
    // Clear normally empties the overflow file. The second record does not own it, so the lines of
    // the first must stay.
    second.Clear();
    for (int i = 0; i < 120; ++i)
        second.AddLine("other", lsCourierBlack);
    QCOMPARE(QFileInfo(Path("o.rvf")).size(), size);   // neither truncated nor written
    QVERIFY(first.SaveText(Path("first.txt"), 128));
    // 20 lines from the overflow and 100 from the view, none of them from the second record.
    QCOMPARE(ReadText(Path("first.txt")).count(u'\n'), 120);
}

void TestRichViewLog::saveTargetCannotBeCreated()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 150; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    const TLogItemList before = View->Items();
    // The folder does not exist and is not created by the save. Both formats and a save of the
    // selection have to report this.
    QVERIFY(!log.SaveRTF(Path("missing/folder/log.rtf"), false));
    QVERIFY(!log.SaveText(Path("missing/folder/log.txt"), 128));
    QVERIFY(!log.SaveRTF(Path("missing/folder/log.rtf"), true));
    QVERIFY(!log.SaveRTF(Dir->path(), false));   // a folder stands there
    QCOMPARE(ItemTexts(View->Items()), ItemTexts(before));
    QVERIFY(!QFile::exists(Path("o.rvf.tmp")));
}

void TestRichViewLog::unreadableRtf()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 999, Path("o.rvf")));
    log.AddLine("old", lsCourierBlack);
    QVERIFY(!log.LoadRTF(Path("does-not-exist.rtf")));
    // Loading empties the view before the file is read, so after a failed load the old line is
    // gone as well.
    QCOMPARE(log.LineCount(), 0);   // emptied
    QFile f(Path("cut.rtf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Both braces and a last \par are missing at the end. The load fails, but the two paragraphs
    // read so far are shown.
    f.write("{\\rtf1\\ansi first line\\par second");
    f.close();
    QVERIFY(!log.LoadRTF(Path("cut.rtf")));
    QCOMPARE(ItemTexts(View->Items()), QStringList({"|first line", "|second"}));
    // Root can read a file whatever its permissions say, so this part would fail for root.
    if (geteuid() != 0) {
        QVERIFY(QFile::setPermissions(Path("cut.rtf"), QFileDevice::Permissions()));
        QVERIFY(!log.LoadRTF(Path("cut.rtf")));
        QCOMPARE(log.LineCount(), 0);
    }
}

void TestRichViewLog::loadRtfRecreatesOverflow()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 150; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    QVERIFY(log.SaveRTF(Path("log.rtf"), false));
    QVERIFY(log.LoadRTF(Path("log.rtf")));
    // LoadRTF starts a new log: the trimmed lines of the old one are dropped, which is right here
    // because the loaded file already holds them.
    QCOMPARE(QFileInfo(Path("o.rvf")).size(), 0);
    QCOMPARE(log.LineCount(), 150);   // more than the limit until lines are added
    log.AddLine("next", lsCourierBlack);
    // 150 loaded items and one new make 151, less ten. A call trims once even if the count is
    // still above the limit, so the next gives 141 + 1 - 10 = 132.
    QCOMPARE(log.LineCount(), 141);   // one trim per call
    log.AddLine("next", lsCourierBlack);
    QCOMPARE(log.LineCount(), 132);
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    const QStringList lines = ReadText(Path("log.txt")).split(u'\n', Qt::SkipEmptyParts);
    // 132 items in the view and 20 in the new overflow file: nothing was lost while the log
    // shrank.
    QCOMPARE(lines.size(), 152);
    QCOMPARE(lines.first(), QStringLiteral("line 0"));
    QCOMPARE(lines.last(), QStringLiteral("next"));
}

// The child: fills a log, then saves it in a loop until it is killed.
static int SaveForever(const QString& folder)
{
    THvsLogView view;
    THvsRichViewLog log;
    // The child has an overflow file of its own name, and its 20000 lines mean that most of the
    // log sits there and each save has plenty to copy.
    log.Init(&view, 999, folder + "/child.rvf");
    for (int i = 0; i < 20000; ++i)
        log.AddLine(QStringLiteral("14:03:07.180: -> [01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] %1").arg(i),
                    lsCourierBlue);
    // Tells the parent that the log is filled, so that the kill falls into the saving and not into
    // the filling.
    QFile ready(folder + "/ready");
    ready.open(QIODevice::WriteOnly);
    ready.close();
    for (;;)
        log.SaveRTF(folder + "/HVWRCHK-MB.rtf", false);
}

void TestRichViewLog::killedSaveKeepsOldFile()
{
    TLogItemList oldItems;
    AppendText(oldItems, "the old log", lsCourierBlack, 0, 0);
    // Kept as bytes, so that an untouched file can be recognised exactly.
    const QByteArray old = LogRtf::Write(oldItems, RVStyle1Sheet());
    QFile target(Path("HVWRCHK-MB.rtf"));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write(old);
    target.close();
    QVERIFY(QFile::setPermissions(Path("HVWRCHK-MB.rtf"), QFile::ReadOwner | QFile::WriteOwner));

    for (int round = 0; round < 3; ++round) {
        // The marker of the round before would let the parent go on before the new child is ready.
        QFile::remove(Path("ready"));
        QProcess child;
        // Starts this same program again; main() sees the switch and runs SaveForever in place of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {"--save-forever", Dir->path()});
        QVERIFY(child.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Path("ready")), 120000);
        // Waits 30, 100 and 170 ms, so the three kills hit different moments.
        QTest::qWait(30 + 70 * round);   // somewhere inside a save
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));

        // Either the old file or a complete new one, never a torn one.
        QFile f(Path("HVWRCHK-MB.rtf"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        TLogItemList read;
        TLogStyleSheet sheet = RVStyle1Sheet();
        // The reader returns false for RTF that is cut short, so a half-written file is caught
        // here.
        QVERIFY2(LogRtf::Read(now, read, sheet), "the log file is torn");
        // A line of the child has no tab and is one item, so a complete save reads as at least
        // 20000. The old file need not survive all rounds; a complete save may already have
        // replaced it.
        QVERIFY(now == old || read.size() >= 20000);
    }
}

void TestRichViewLog::saveKeepsViewBesideUnwritableSnapshot()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    QStringList all;
    for (int i = 0; i < 105; ++i) {
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
        all << QStringLiteral("line %1").arg(i);
    }
    const QStringList before = ItemTexts(View->Items());
    // The 101st line trimmed ten, and four more followed: 91 + 4.
    QCOMPARE(before.size(), 95);
    // Nothing can be written where a save used to keep its snapshot of the view.
    QVERIFY(QDir().mkdir(Path("o.rvf.tmp")));
    QVERIFY(log.SaveRTF(Path("log.rtf"), false));
    QCOMPARE(log.LineCount(), 95);
    QCOMPARE(ItemTexts(View->Items()), before);
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    // All 105 lines, ten from the overflow file and 95 from the view.
    QCOMPARE(ReadText(Path("log.txt")), all.join(u'\n') + u'\n');
    QCOMPARE(ItemTexts(View->Items()), before);
}

void TestRichViewLog::staleSnapshotIsNeverRestored()
{
    // A snapshot left by a crash of an earlier run, holding other lines.
    TLogItemList stale;
    AppendText(stale, QStringLiteral("from the last run"), lsCourierBlack, 0, 0);
    {
        // The inner block closes the file, so its content is on disk before Init looks at the
        // folder.
        QFile f(Path("o.rvf.tmp"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written in the valid native format and the view's own sheet, so it would be readable if
        // anything took it up.
        f.write(LogNative::Write(stale, View->Style()));
    }
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    QVERIFY(!QFile::exists(Path("o.rvf.tmp")));
    for (int i = 0; i < 120; ++i)
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    const QStringList before = ItemTexts(View->Items());
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    // Two trims have happened by now, so the save also reads the overflow file, and still none of
    // the old snapshot may appear.
    QCOMPARE(ItemTexts(View->Items()), before);
    QVERIFY(!ReadText(Path("log.txt")).contains(QStringLiteral("from the last run")));
}

void TestRichViewLog::damagedFragmentCostsOnlyItself()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    QStringList expected;
    for (int i = 0; i < 121; ++i) {
        if (i == 101) {
            // Half a fragment, as a crash while appending leaves it.
            TLogItemList lost;
            for (int j = 0; j < 10; ++j)
                AppendText(lost, QStringLiteral("damaged %1").arg(j), lsCourierBlack, 0, 0);
            const QByteArray fragment = LogNative::Write(lost, View->Style());
            // A second handle on the same file. It is closed at the end of this block, before the
            // record writes again.
            QFile f(Path("o.rvf"));
            QVERIFY(f.open(QIODevice::Append));
            QCOMPARE(f.write(fragment.left(fragment.size() / 2)), fragment.size() / 2);
        }
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
        expected << QStringLiteral("line %1").arg(i);
    }
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    // All 121 lines are there and none of the "damaged" ones: the half fragment is skipped, and
    // reading goes on with the next whole one.
    QCOMPARE(ReadText(Path("log.txt")), expected.join(u'\n') + u'\n');
}

void TestRichViewLog::shortTrimWriteIsCutOff()
{
    THvsRichViewLog log;
    QVERIFY(log.Init(View.get(), 100, Path("o.rvf")));
    for (int i = 0; i < 110; ++i)   // lines 0..9 trimmed, 100 in the view
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    // The length up to the end of the last whole fragment, which the file has to return to after
    // the failed write.
    const qint64 before = QFileInfo(Path("o.rvf")).size();
    QVERIFY(before > 0);

    // The next trim meets a file size limit a few bytes on: its write comes out short.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which would end the process by default. Ignored, it lets
    // the write fail with an ordinary error.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    tight.rlim_cur = rlim_t(before + 20);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    log.AddLine(QStringLiteral("line 110"), lsCourierBlack);   // trims lines 10..19, which are lost
    // Restored before any check can leave the function, and before the save below, which has to
    // write a file of its own.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The few bytes that did fit have been cut off again, so the next fragment follows directly on
    // a whole one.
    QCOMPARE(QFileInfo(Path("o.rvf")).size(), before);

    for (int i = 111; i < 121; ++i)   // trims lines 20..29
        log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    QVERIFY(QFileInfo(Path("o.rvf")).size() > before);
    QVERIFY(log.SaveText(Path("log.txt"), 128));
    QStringList want;
    for (int i = 0; i < 121; ++i)
        if (i < 10 || i >= 20)
            want << QStringLiteral("line %1").arg(i);
    QCOMPARE(ReadText(Path("log.txt")), want.join(u'\n') + u'\n');
}

// Written out in place of QTEST_MAIN because the same program also serves as the child that
// killedSaveKeepsOldFile starts and kills. The switch is looked for before QTest sees the
// arguments, as it is not one of QTest's own options.
int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--save-forever") {
        QApplication app(argc, argv);
        return SaveForever(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestRichViewLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_richviewlog.moc"
