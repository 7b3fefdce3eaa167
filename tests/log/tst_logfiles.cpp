// The log's files: RTF written and read back, RTF that pandoc and LibreOffice agree with, hostile
// RTF, the native format and the text writer's wrapping.
#include "HvsLogNative.h"
#include "HvsRtf.h"
#include "support_log.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Sends log items through LogRtf::Write or LogNative::Write and the matching Read, then compares
// what comes back item by item. The sheet given to Read is input and output at once: styles it
// lacks are added, so the tests check its size as well as the items. Read returns false for
// damaged input yet leaves in the list what it could read, and the tests with hostile and cut data
// rely on both. pandoc and files saved by LibreOffice give a second opinion on the RTF, and
// LogText::Write is checked for its wrapping.
class TestLogFiles : public QObject {
    Q_OBJECT
private slots:
    void rtfRoundTrip();
    void rtfKeepsEveryStyle();
    void rtfEscapes_data();
    void rtfEscapes();
    void pandocReadsOurRtf();
    void libreOfficeLog();
    void libreOfficeTable();
    void readerDetails_data();
    void readerDetails();
    void hostileRtf_data();
    void hostileRtf();
    void randomJunkNeverCrashes();
    void nativeRoundTrip();
    void nativeCutShort();
    void nativeDamagedFragmentSkipped();
    void nativeIntoOtherSheet();
    void textWraps_data();
    void textWraps();

private:
    static TLogItemList SampleLog();
    static QByteArray ReadFile(const QString& name)
    {
        // A missing file comes back as empty bytes, which LogRtf::Read refuses, so the LibreOffice
        // tests then stop at their QVERIFY on Read.
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

// The calls cover what a writer can trip over: text followed by a tab, which becomes two items, an
// empty paragraph, braces and a backslash, characters outside ASCII, and a heading in paragraph
// style 1. Each call starts a paragraph of its own, so the tests can compare position by position.
TLogItemList TestLogFiles::SampleLog()
{
    TLogItemList items;
    AppendText(items, "Start Program: 01.02.2024 10:00:00\t", lsGrayNormal, 0, 0);
    AppendText(items, " \t", lsGrayNormal, 0, 0);
    AppendText(items, "Halvard Wirecheck for Modbus Devices, Version: 2.0.6.1", lsCourierBlue, 0, 0);
    AppendText(items, "14:03:07.180: -> [01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] ", lsCourierBlue, 0, 0);
    AppendText(items, "14:03:07.215: <- [01h] [03h] [04h] [00h] [0Ah] [00h] [14h] [DAh] [3Eh] ", lsCourierBlack, 0, 0);
    AppendText(items, "14:03:08.000: Error > Time-out {braces} \\ back", lsCourierRed, 0, 0);
    AppendText(items, QString(), lsCourierBlack, 0, 0);
    // The one line with a paragraph style other than 0; without it a reader that lost the
    // paragraph number would go unnoticed.
    AppendText(items, "Centred", lsHeading, 1, 1);
    AppendText(items, QString::fromUtf8("Grüße, Ω, € and 日本"), lsNormalText, 0, 0);
    AppendText(items, "Timeout", lsTimeout, 0, 0);
    return items;
}

void TestLogFiles::rtfRoundTrip()
{
    const TLogItemList items = SampleLog();
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    // Writing and reading use the same sheet, so each style in the RTF has a counterpart to be
    // matched with.
    QVERIFY(LogRtf::Read(LogRtf::Write(items, sheet), read, sheet));
    QCOMPARE(ItemTexts(read), ItemTexts(items));
    QCOMPARE(read.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        QCOMPARE(read[i].StyleNo, items[i].StyleNo);
        QCOMPARE(read[i].ParaStart, items[i].ParaStart);
        // In RTF the paragraph format belongs to the whole paragraph, so the number is compared
        // only on the item that starts one.
        if (items[i].ParaStart)
            QCOMPARE(read[i].ParaNo, items[i].ParaNo);
    }
    QCOMPARE(sheet.TextStyles.size(), std::size_t(15));   // nothing added
    QCOMPARE(sheet.ParaStyles.size(), std::size_t(2));
}

void TestLogFiles::rtfKeepsEveryStyle()
{
    // Styles 0/6 and 4/5 look alike; their names keep them apart.
    TLogItemList items;
    // One paragraph for each style number from 0 to 14, so the item at index s must come back with
    // style s.
    for (int s = 0; s < 15; ++s)
        AppendText(items, QStringLiteral("style %1").arg(s), s, 0, 0);
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    QVERIFY(LogRtf::Read(LogRtf::Write(items, sheet), read, sheet));
    QCOMPARE(read.size(), std::size_t(15));
    for (int s = 0; s < 15; ++s)
        QCOMPARE(read[std::size_t(s)].StyleNo, s);

    // Into a sheet that lacks them, the styles are added with their look.
    TLogStyleSheet bare;
    // With only style 0 and paragraph style 0 present, the reader has to add the others and give
    // them numbers of this sheet.
    bare.TextStyles = {RVStyle1Sheet().TextStyles[0]};
    bare.ParaStyles = {RVStyle1Sheet().ParaStyles[0]};
    TLogItemList again;
    QVERIFY(LogRtf::Read(LogRtf::Write(items, RVStyle1Sheet()), again, bare));
    // Item 13 was written in style 13, but its StyleNo now counts in the smaller sheet. The look
    // is therefore fetched through bare and not by the old number.
    const TTextStyle& timeout = bare.Text(again[13].StyleNo);
    QCOMPARE(timeout.FontName, QStringLiteral("Courier New"));
    QCOMPARE(timeout.Size, 9.0);
    QCOMPARE(timeout.Color, QColor(Qt::white));
    QCOMPARE(timeout.BackColor, QColor(Qt::red));
    // Compared for equality and not masked, so any attribute beyond bold would fail too.
    QCOMPARE(bare.Text(again[1].StyleNo).Attributes, std::uint8_t(faBold));
    QCOMPARE(bare.Text(again[1].StyleNo).Color, QColor(Qt::blue));
}

void TestLogFiles::rtfEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("braces and backslash") << "{a} \\b\\";
    QTest::newRow("latin-1") << QString::fromUtf8("Grüße");
    QTest::newRow("euro") << QString::fromUtf8("€ 5");
    QTest::newRow("above 32767") << QString::fromUtf8("日本語");
    // This character takes two UTF-16 units, D83D and DE00, which have to be joined again. The x
    // behind them shows that no text is swallowed.
    QTest::newRow("surrogates") << QString::fromUtf8("😀x");
    QTest::newRow("question mark after unicode") << QString::fromUtf8("Ω?a");
    // One blank after an RTF control word only ends the word and is not text, so a writer that
    // forgot this would lose one of the two.
    QTest::newRow("leading blank") << "  two blanks";
}

void TestLogFiles::rtfEscapes()
{
    QFETCH(QString, text);
    TLogItemList items;
    AppendText(items, text, lsCourierBlack, 0, 0);
    TLogStyleSheet sheet = RVStyle1Sheet();
    const QByteArray rtf = LogRtf::Write(items, sheet);
    // Plain char may be signed, and then each byte would pass as less than 0x80; the cast makes
    // the check mean something. The writer has to express other characters by escapes.
    for (char c : rtf)
        QVERIFY(std::uint8_t(c) < 0x80);
    TLogItemList read;
    QVERIFY(LogRtf::Read(rtf, read, sheet));
    QCOMPARE(ItemTexts(read), ItemTexts(items));
}

// Reduces a text to its words, so that two writers may differ in blank lines, tabs and line ends.
static QStringList Words(const QString& text) { return text.simplified().split(u' ', Qt::SkipEmptyParts); }

void TestLogFiles::pandocReadsOurRtf()
{
    const QString pandoc = QStandardPaths::findExecutable("pandoc");
    // QSKIP leaves the test function here, so the lines below can count on a path to the program.
    if (pandoc.isEmpty())
        QSKIP("pandoc is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    const TLogItemList items = SampleLog();
    const QString rtfName = dir.filePath("log.rtf");
    QFile f(rtfName);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(LogRtf::Write(items, RVStyle1Sheet()));
    // Closed before pandoc starts, since buffered bytes might otherwise not be in the file yet.
    f.close();
    QProcess p;
    p.start(pandoc, {"-f", "rtf", "-t", "plain", "--wrap=none", rtfName});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QString viaPandoc = QString::fromUtf8(p.readAllStandardOutput());
    // Width 0 means no wrapping, as the row "no wrapping" of textWraps shows.
    const QString ours = QString::fromUtf8(LogText::Write(items, 0));
    QCOMPARE(Words(viaPandoc), Words(ours));
}

void TestLogFiles::libreOfficeLog()
{
    // Our sample log, opened and saved again by LibreOffice Writer.
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    QVERIFY(LogRtf::Read(ReadFile(WIRECHECK_TEST_DATA "/lo_log.rtf"), read, sheet));
    // Each paragraph is one line. value() gives an empty string past the end, so a result that is
    // too short fails the comparison and does not stop the program.
    QStringList lines = QString(PlainText(read)).split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("Start Program: 01.02.2024 10:00:00\t"));
    QCOMPARE(lines.value(1), QStringLiteral("Halvard Wirecheck for Modbus Devices, Version: 2.0.6.1"));
    QCOMPARE(lines.value(4), QStringLiteral("14:03:08.000: Error > Time-out: no response {braces} \\ back"));
    QCOMPARE(lines.value(5), QStringLiteral("Centred heading"));
    QCOMPARE(lines.value(6), QString::fromUtf8("Grüße, Ω, € and 日本"));
    QCOMPARE(lines.value(7), QStringLiteral("Timeout style"));
    // Colours, fonts and alignment come through.
    auto styleOf = [&](const QString& start) -> const TTextStyle* {
        for (const TLogItem& item : read)
            if (item.IsText() && item.Text.startsWith(start))
                return &sheet.Text(item.StyleNo);
        return nullptr;
    };
    QVERIFY(styleOf("Halvard"));
    QCOMPARE(styleOf("Halvard")->Color, QColor(Qt::blue));
    QVERIFY(styleOf("Halvard")->FontName.contains("Courier"));
    QCOMPARE(styleOf("Halvard")->Size, 9.0);
    QCOMPARE(styleOf("14:03:08")->Color, QColor(Qt::red));
    QCOMPARE(styleOf("Start")->Color, QColor(128, 128, 128));
    QCOMPARE(styleOf("Start")->Size, 8.0);
    // Masked, so other attributes set by LibreOffice do not matter here.
    QCOMPARE(styleOf("Centred")->Attributes & faBold, int(faBold));
    QCOMPARE(styleOf("Timeout")->BackColor, QColor(Qt::red));
    for (const TLogItem& item : read)
        if (item.IsText() && item.Text == "Centred heading")
            QCOMPARE(sheet.Para(item.ParaNo).Alignment, TParaAlignment::Center);
}

void TestLogFiles::libreOfficeTable()
{
    // An HTML page with colours and a 2x2 table, converted to RTF by LibreOffice Writer.
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    QVERIFY(LogRtf::Read(ReadFile(WIRECHECK_TEST_DATA "/lo_table.rtf"), read, sheet));
    QStringList paragraphs;
    // Points into read, so the list must not change while the pointer is in use. If there were
    // several tables, the last would be kept.
    const TLogItem* table = nullptr;
    for (const TLogItem& item : read) {
        if (item.StyleNo == rvsTable)
            table = &item;
        else if (item.IsText() && !item.Text.isEmpty())
            paragraphs << item.Text;
    }
    QVERIFY(paragraphs.contains("Red bold line"));
    QVERIFY(paragraphs.contains("Centred blue"));
    QVERIFY(paragraphs.contains("After the table"));
    // Must come before the lines below, which go through the pointer.
    QVERIFY(table);
    QCOMPARE(table->Table->Rows.size(), std::size_t(2));
    // As plain text a table has a tab between cells and a line break between rows.
    QCOMPARE(PlainText({*table}), QStringLiteral("A1\tB1\nA2\tB2"));
    for (const TLogItem& item : read) {
        if (item.Text == "Red bold line") {
            QCOMPARE(sheet.Text(item.StyleNo).Color, QColor(Qt::red));
            QVERIFY(sheet.Text(item.StyleNo).Attributes & faBold);
        }
        if (item.Text == "Centred blue")
            QCOMPARE(sheet.Text(item.StyleNo).Color, QColor(Qt::blue));
    }
}

// In the expected lists a leading | marks an item that starts a paragraph; an item without it
// continues the one before.
void TestLogFiles::readerDetails_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QStringList>("items");
    // The blank after 1252 ends the control word, while the blank between the two escapes is text.
    // In code page 1252 the byte 80 is the euro sign and e4 is ä.
    QTest::newRow("hex in cp1252") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 \\'80 \\'e4}")
                                   << QStringList{QString::fromUtf8("|€ ä")};
    QTest::newRow("hex in cp1251") << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}")
                                   << QStringList{QString::fromUtf8("|Аб")};
    // No \ansicpg is given, so the charset of the font decides: 238 is Eastern European, where the
    // byte b9 is ą.
    QTest::newRow("font charset") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset238 Arial;}}\\f0 \\'b9}")
                                  << QStringList{QString::fromUtf8("|ą")};
    // The two escapes are the two bytes of one character. Decoded one at a time they would not
    // give it.
    QTest::newRow("double-byte") << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}")
                                 << QStringList{QString::fromUtf8("|あ")};
    QTest::newRow("uc2 skips two") << QByteArray("{\\rtf1\\uc2\\u937 xxy}") << QStringList{QString::fromUtf8("|Ωy")};
    QTest::newRow("uc0") << QByteArray("{\\rtf1\\uc0\\u937 y}") << QStringList{QString::fromUtf8("|Ωy")};
    // \* marks a group that a reader may skip if it does not know the word, while info and header
    // are known but are not body text.
    QTest::newRow("skipped destinations")
        << QByteArray("{\\rtf1{\\info{\\title T}}{\\*\\unknown x}{\\header h}a}") << QStringList{"|a"};
    QTest::newRow("field result") << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}")
                                  << QStringList{"|link"};
    // A tab is an item of its own, and \line starts a new item just as \par does. The \par at the
    // very end adds no empty paragraph.
    QTest::newRow("par line tab") << QByteArray("{\\rtf1 a\\tab b\\line c\\par d\\par}")
                                  << QStringList{"|a", "\t", "b", "|c", "|d"};
    QTest::newRow("empty paragraphs") << QByteArray("{\\rtf1 a\\par\\par b}") << QStringList{"|a", "|", "|b"};
    // The three bytes after "\bin3 " are raw data even though they look like closing braces. Only
    // the fourth brace closes the group, and b is body text again.
    QTest::newRow("bin skipped") << QByteArray("{\\rtf1 a{\\*\\x\\bin3 }}}}b}") << QStringList{"|ab"};
    // The whole table is one item with an empty text; x and y sit in its cells and do not show up
    // in this list.
    QTest::newRow("table as items")
        << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200\\pard\\intbl x\\cell y\\cell\\row\\pard z}")
        << QStringList{"|", "|z"};
}

void TestLogFiles::readerDetails()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QStringList, items);
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    QVERIFY(LogRtf::Read(rtf, read, sheet));
    QCOMPARE(ItemTexts(read), items);
}

// Read has to return false for each row. The second column is what the text read so far must begin
// with; if it is empty, the text is not checked.
void TestLogFiles::hostileRtf_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("partial");
    QTest::newRow("not rtf") << QByteArray("hello") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("cut short") << QByteArray("{\\rtf1 first\\par sec") << "first\nsec";
    QTest::newRow("cut in hex") << QByteArray("{\\rtf1 ok\\'4") << "ok";
    QTest::newRow("cut after backslash") << QByteArray("{\\rtf1 ok\\") << "ok";
    // 100000 open groups would exhaust the stack of a reader that calls itself for each brace.
    // What came before them must still be there.
    QTest::newRow("deep nesting") << QByteArray("{\\rtf1 ok") + QByteArray(100000, '{') + "x" +
                                         QByteArray(100000, '}') + "}"
                                  << "ok";
    QTest::newRow("huge number") << QByteArray("{\\rtf1 ok\\fs99999999999999999999 x}") << "okx";
    // The count is 2 to the power of 32, which would become 0 if cut to 32 bits.
    QTest::newRow("huge bin") << QByteArray("{\\rtf1 ok\\bin4294967296 xx}") << "ok";
    QTest::newRow("huge uc") << QByteArray("{\\rtf1 ok\\uc2147483648\\u65 x}") << "okA";
    QTest::newRow("long word") << QByteArray("{\\rtf1 ok\\") + QByteArray(100000, 'a') + " x}"
                               << "okx";
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    // The zero byte and the 01 leave no text; ff and fe come out as letters.
    QTest::newRow("binary junk") << QByteArray("{\\rtf1 ok\x00\x01\xff\xfe junk}", 20)
                                 << QString::fromUtf8("okÿþ junk");
    QTest::newRow("junk after end") << QByteArray("{\\rtf1 ok}\x00garbage", 17) << "ok";
    QTest::newRow("unbalanced close") << QByteArray("{\\rtf1 ok}}}") << "ok";
    // Thousands of cells with no row definition before them and no \row behind them.
    QTest::newRow("cell storm") << QByteArray("{\\rtf1\\intbl ") + QByteArray(20000, 'x').replace("x", "\\cell ")
                                << QString();
}

void TestLogFiles::hostileRtf()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, partial);
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList read;
    QVERIFY(!LogRtf::Read(rtf, read, sheet));
    // Only the beginning is compared, so a reader may keep more of the damaged part than the row
    // names.
    if (!partial.isEmpty())
        QVERIFY2(PlainText(read).startsWith(partial), qPrintable(PlainText(read)));
}

void TestLogFiles::randomJunkNeverCrashes()
{
    // Cut and flipped versions of a real file; the point is to come back.
    const QByteArray good = ReadFile(WIRECHECK_TEST_DATA "/lo_table.rtf");
    // The fixed seed gives the same 300 inputs in each run, so a crash can be repeated.
    QRandomGenerator rng(4);
    for (int round = 0; round < 300; ++round) {
        // bounded() stays below its argument, so at least the last byte is cut off. After that up
        // to 19 bytes are overwritten at random places.
        QByteArray bad = good.left(rng.bounded(good.size()));
        for (int flips = rng.bounded(20); flips-- > 0 && !bad.isEmpty();)
            bad[rng.bounded(bad.size())] = char(rng.bounded(256));
        TLogStyleSheet sheet = RVStyle1Sheet();
        TLogItemList read;
        // The results are ignored on purpose, since some damage may still leave readable data. The
        // same bytes then go to the native reader, for which they are foreign from the start.
        LogRtf::Read(bad, read, sheet);
        TLogItemList native;
        LogNative::Read(bad, native, sheet);
    }
}

void TestLogFiles::nativeRoundTrip()
{
    TLogItemList items = SampleLog();
    TLogItem table;
    table.StyleNo = rvsTable;
    table.Table = std::make_shared<TLogTable>();
    auto cell = std::make_shared<TLogCell>();
    AppendText(cell->Items, "in a cell\tx", lsCourierRed, 0, 0);
    // One cell object stands in two corners and the other two are null, so the format has to carry
    // missing cells as well as filled ones.
    table.Table->Rows = {{cell, nullptr}, {nullptr, cell}};
    items.push_back(table);
    TLogStyleSheet sheet = RVStyle1Sheet();
    // Two fragments one after the other, which is also how trims fill the overflow file. Reading
    // gives the items of both in order.
    const QByteArray data = LogNative::Write(items, sheet) + LogNative::Write(items, sheet);
    TLogItemList read;
    QVERIFY(LogNative::Read(data, read, sheet));
    QCOMPARE(read.size(), items.size() * 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        QCOMPARE(read[i].Text, items[i].Text);
        QCOMPARE(read[i].StyleNo, items[i].StyleNo);
        QCOMPARE(read[i].ParaStart, items[i].ParaStart);
        QCOMPARE(read[i].ParaNo, items[i].ParaNo);
    }
    // The table was added last, so it is the last item of the first copy.
    const TLogTable& t = *read[items.size() - 1].Table;
    QCOMPARE(t.Rows.size(), std::size_t(2));
    QVERIFY(!t.Rows[0][1] && !t.Rows[1][0]);
    QCOMPARE(ItemTexts(t.Rows[1][1]->Items), QStringList({"|in a cell", "\t", "x"}));
    QCOMPARE(sheet.TextStyles.size(), std::size_t(15));
}

void TestLogFiles::nativeCutShort()
{
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList first, second;
    AppendText(first, "first fragment", lsCourierBlack, 0, 0);
    AppendText(second, "second fragment", lsCourierBlue, 0, 0);
    const QByteArray a = LogNative::Write(first, sheet), b = LogNative::Write(second, sheet);
    // Starts at 1 because a cut of 0 would leave only the whole first fragment, which is not
    // damaged. The loop goes through each possible length short of the full one.
    for (int cut = 1; cut < b.size(); ++cut) {
        TLogItemList read;
        QVERIFY(!LogNative::Read(a + b.left(cut), read, sheet));
        QCOMPARE(ItemTexts(read), QStringList{"|first fragment"});
    }
}

void TestLogFiles::nativeDamagedFragmentSkipped()
{
    // A fragment cut anywhere, with whole ones after it: only its own items are missing.
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList first, second, third;
    AppendText(first, "first fragment", lsCourierBlack, 0, 0);
    AppendText(second, "second fragment", lsCourierBlue, 0, 0);
    AppendText(third, "third\tfragment", lsCourierRed, 0, 0);
    const QByteArray a = LogNative::Write(first, sheet), b = LogNative::Write(second, sheet),
                     c = LogNative::Write(third, sheet);
    for (int cut = 1; cut < b.size(); ++cut) {
        TLogItemList read;
        // The reader must find the start of the next whole fragment by itself, wherever the
        // damaged one breaks off. It still returns false, to report that something was lost.
        QVERIFY(!LogNative::Read(a + b.left(cut) + c + a, read, sheet));
        QCOMPARE(ItemTexts(read), QStringList({"|first fragment", "|third", "\t", "fragment", "|first fragment"}));
    }
}

void TestLogFiles::nativeIntoOtherSheet()
{
    // Styles travel with the fragment and are renumbered into the reading sheet.
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList items;
    AppendText(items, "red", lsCourierRed, 0, 0);
    TLogStyleSheet other;
    other.TextStyles = {sheet.TextStyles[0]};
    other.ParaStyles = {sheet.ParaStyles[0]};
    TLogItemList read;
    QVERIFY(LogNative::Read(LogNative::Write(items, sheet), read, other));
    // The sheet had only style 0, so the red style is added behind it as number 1.
    QCOMPARE(read[0].StyleNo, 1);
    QCOMPARE(other.TextStyles[1].StyleName, QStringLiteral("CourierRed"));
    QCOMPARE(other.TextStyles[1].Color, QColor(Qt::red));
}

void TestLogFiles::textWraps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    // Exactly seven characters, so a line may fill the width completely.
    QTest::newRow("fits") << "abc def" << 7 << "abc def\n";
    // The blank at which the line breaks is dropped and does not open the next line.
    QTest::newRow("breaks at blank") << "abc def ghi" << 8 << "abc def\nghi\n";
    // A word longer than the width is cut hard: ten letters at width 4 give 4, 4 and 2.
    QTest::newRow("long word cut") << "abcdefghij" << 4 << "abcd\nefgh\nij\n";
    QTest::newRow("no wrapping") << "abc def ghi" << 0 << "abc def ghi\n";
    QTest::newRow("tabs and lines") << "a\tb\nc" << 128 << "a\tb\nc\n";
    QTest::newRow("empty line kept") << "a\n\nb" << 128 << "a\n\nb\n";
}

void TestLogFiles::textWraps()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, expected);
    TLogItemList items;
    AppendText(items, text, lsCourierBlack, 0, 0);
    QCOMPARE(QString::fromUtf8(LogText::Write(items, width)), expected);
}

QTEST_MAIN(TestLogFiles)
#include "tst_logfiles.moc"
