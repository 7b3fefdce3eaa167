// The readers of our writer's RTF body that a save uses instead of building items: the text
// they give equals LogText's for the same items read back, whatever block sizes the body comes
// in; what they cannot give exactly they refuse.
#include "HvsLogOwnForm.h"
#include "HvsRtf.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// A body in our writer's form: the document without its header and its closing brace.
QByteArray Body(const TLogItemList& items)
{
    const TLogStyleSheet sheet = RVStyle1Sheet();
    LogRtf::TStreamWriter writer(sheet);
    const QByteArray header = writer.Header();
    QByteArray all = header;
    writer.Add(all, items);
    writer.Finish(all);
    return all.mid(header.size(), all.size() - header.size() - 3);
}

TLogItemList Lines()
{
    TLogItemList items;
    for (int i = 0; i < 40; ++i) {
        AppendText(items, QStringLiteral("14:03:07.%1: ").arg(i, 3, 10, QChar(u'0')), lsCourierBlack, 0, 0);
        items.push_back(TLogItem::MakeTab(false, 0));
        AppendText(items, QStringLiteral("-> [01h] [03h] {x} \\ %1 ").arg(i) + QString(i * 7, u'z'),
                   i % 2 ? lsCourierBlue : lsCourierRed, -1, 0);
    }
    AppendText(items, QStringLiteral("the last line, no \\par of its own"), lsGrayNormal, 0, 0);
    return items;
}

}   // namespace

class TestLogOwnForm : public QObject {
    Q_OBJECT
private slots:
    void textInAnyBlocks_data();
    void textInAnyBlocks();
    void refused_data();
    void refused();
    void copiedAcrossBlocks_data();
    void copiedAcrossBlocks();
};

void TestLogOwnForm::textInAnyBlocks_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("width");
    for (int block : {1, 2, 3, 5, 16, 17, 4096})
        for (int width : {0, 40})
            QTest::addRow("blocks of %d, width %d", block, width) << block << width;
}

void TestLogOwnForm::textInAnyBlocks()
{
    QFETCH(int, block);
    QFETCH(int, width);
    const TLogItemList items = Lines();
    const QByteArray body = Body(items);
    // What the slow way gives: the document read back into items, then LogText.
    TLogItemList read;
    TLogStyleSheet sheet = RVStyle1Sheet();
    QVERIFY(LogRtf::Read(Body(items).prepend(LogRtf::TStreamWriter(RVStyle1Sheet()).Header()) + "}\r\n", read, sheet));
    const QByteArray expected = LogText::Write(read, width);

    LogOwnForm::TTextFromBody text(width);
    LogOwnForm::TBodyCheck check;
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += block) {
        const qsizetype n = std::min<qsizetype>(block, body.size() - at);
        QVERIFY(text.Add(body.constData() + at, n, out));
        QVERIFY(check.Add(body.constData() + at, n));
    }
    QVERIFY(text.Finish(out));
    QVERIFY(check.Finish());
    QCOMPARE(out, expected);
}

void TestLogOwnForm::refused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("copyable");   // as RTF, as it is
    const QByteArray good = Body(Lines());
    QTest::newRow("a brace that closes the document") << good + "}" << false;
    QTest::newRow("a brace left open") << "{" + good << false;
    QTest::newRow("8-bit text") << good + "\\pard \xe4" << false;
    QTest::newRow("a control byte") << QByteArray("\\pard a\x01") << false;
    QTest::newRow("a backslash before a line end") << QByteArray("\\pard a\\\r\n") << false;
    // Readable RTF, but not what the text reader turns exactly: the slow way does.
    QTest::newRow("\\u") << QByteArray("\\pard a\\u228 ?") << true;
    QTest::newRow("\\'") << QByteArray("\\pard a\\'e4") << true;
    QTest::newRow("a group") << QByteArray("\\pard {\\b a}") << true;
    QTest::newRow("a table") << QByteArray("\\trowd\\cellx2400\r\n\\pard\\intbl a\\cell \\row\r\n\\pard ") << true;
    QTest::newRow("an empty paragraph") << QByteArray("\\pard a\\par\r\n\\pard \\par\r\n\\pard b") << true;
    QTest::newRow("text before any paragraph") << QByteArray("a\\pard b") << true;
}

void TestLogOwnForm::refused()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, copyable);
    LogOwnForm::TTextFromBody text(0);
    QByteArray out;
    QVERIFY(!(text.Add(body.constData(), body.size(), out) && text.Finish(out)));
    LogOwnForm::TBodyCheck check;
    QCOMPARE(check.Add(body.constData(), body.size()) && check.Finish(), copyable);
}

void TestLogOwnForm::copiedAcrossBlocks_data()
{
    QTest::addColumn<int>("width");   // -1: RTF as it is
    QTest::addColumn<bool>("damaged");
    QTest::newRow("RTF") << -1 << false;
    QTest::newRow("text") << 128 << false;
    QTest::newRow("text, no wrapping") << 0 << false;
    QTest::newRow("RTF, a brace in a later block") << -1 << true;
    QTest::newRow("text, a brace in a later block") << 128 << true;
}

void TestLogOwnForm::copiedAcrossBlocks()
{
    QFETCH(int, width);
    QFETCH(bool, damaged);
    // A body of many blocks (and paragraphs cut by their ends) in a file, copied after a part
    // already in the target.
    TLogItemList items;
    for (int i = 0; i < 60000; ++i)
        AppendText(items,
                   QStringLiteral("14:03:07.%1: <- ").arg(i % 1000, 3, 10, QChar(u'0')) +
                       QString(400, QChar(char16_t(u'a' + i % 26))),
                   i % 2 ? lsCourierBlue : lsCourierBlack, 0, 0);
    QByteArray body = Body(items);
    QVERIFY(body.size() > (20 << 20));
    if (damaged)
        body.insert(body.size() - 100000, '{');
    QTemporaryDir dir;
    QFile file(dir.filePath("body"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("head" + body + "tail"), body.size() + 8);

    LogFiles::TReplaceFile out;
    QVERIFY(out.Open(dir.filePath("saved"), false));
    QVERIFY(out.Write(QByteArrayLiteral("before\n")));
    QByteArray last;
    qint64 done = 0;
    const LogOwnForm::TCopy result = LogOwnForm::CopyBody(
        file, 4, 4 + body.size(), out, width,
        [&](qint64 bytes) {
            done += bytes;
            return true;
        },
        last);
    QVERIFY(out.Commit());
    QFile saved(dir.filePath("saved"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray got = saved.readAll();
    if (damaged) {
        QCOMPARE(result, LogOwnForm::TCopy::NotSuited);
        QCOMPARE(got, QByteArray("before\n"));   // nothing of it left
        return;
    }
    QCOMPARE(result, LogOwnForm::TCopy::Done);
    QCOMPARE(done, qint64(body.size()));
    QByteArray expected = body;
    if (width >= 0) {
        expected.clear();
        LogOwnForm::TTextFromBody text(width);
        QVERIFY(text.Add(body.constData(), body.size(), expected) && text.Finish(expected));
    } else {
        QCOMPARE(last, body.right(8));
    }
    QVERIFY(got == "before\n" + expected);
}

QTEST_GUILESS_MAIN(TestLogOwnForm)
#include "tst_logownform.moc"
