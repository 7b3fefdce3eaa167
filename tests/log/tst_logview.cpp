// The log view on the offscreen platform: the newest line in sight after each addition, mouse
// selection across items, copying with the keyboard and through the log document.
#include "HvsLogNative.h"
#include "HvsRichViewLog.h"
#include "HvsRtf.h"
#include "support_log.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

// Drives a real THvsLogView with a THvsRichViewLog attached: lines go in through the record, and
// the tests then look at scroll bars, selection, clipboard and painted pixels. init() runs before
// each test and attaches the record to a new view with a limit of 999 items. The record and the
// clipboard outlive a single test, so init() releases the one and clears the other. Some checks
// wait for the event loop, because the horizontal bar depends on what has been painted.
class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void newestLineInView();
    void newestLineAboveTheHorizontalBar();
    void mouseSelectsAcrossItems();
    void keyboardCopyPutsThreeFormats_data();
    void keyboardCopyPutsThreeFormats();
    void copyCommandGoesThroughTheRecord();
    void nothingSelectedCopiesNothing();
    void paintsEveryStyleAndTable();
    void trimKeepsSelectionOnItsItems();

private:
    // Members are destroyed in reverse order, so the record goes first, while its view and the
    // folder with its overflow file still exist.
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<THvsLogView> View;
    THvsRichViewLog Log;
    // Gives a point at half the height of a line, in viewport coordinates. With a line step of 16
    // and no scrolling, paragraph 2 gives 4 + 32 + 8 = 44. This holds as long as each paragraph
    // takes one line step.
    QPoint PointOfLine(int paragraph, int x) const
    {
        return QPoint(x, 4 + paragraph * View->VScrollStep() + View->VScrollStep() / 2 -
                             View->verticalScrollBar()->value());
    }
};

void TestLogView::init()
{
    // Released before the view is replaced below, so the record does not hold on to a view that is
    // gone.
    Log.Release();
    Dir = std::make_unique<QTemporaryDir>();
    View = std::make_unique<THvsLogView>();
    View->resize(700, 300);
    View->show();
    QVERIFY(QTest::qWaitForWindowExposed(View.get()));
    QVERIFY(Log.Init(View.get(), 999, Dir->filePath("o.rvf")));
    QApplication::clipboard()->clear();
}

void TestLogView::newestLineInView()
{
    // 500 lines stay below the limit of 999, so this part checks following without any trim.
    for (int i = 0; i < 500; ++i) {
        Log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
        QScrollBar* v = View->verticalScrollBar();
        QCOMPARE(v->value(), v->maximum());
    }
    // Without a scroll range the comparisons above would hold trivially, as 0 equals 0.
    QVERIFY(View->verticalScrollBar()->maximum() > 0);
    // These lines pass the limit, so items are now also removed at the top while the view has to
    // stay at the end.
    for (int i = 0; i < 1000; ++i)
        Log.AddLine(QStringLiteral("more %1").arg(i), lsCourierBlue);
    QCOMPARE(View->verticalScrollBar()->value(), View->verticalScrollBar()->maximum());
}

void TestLogView::newestLineAboveTheHorizontalBar()
{
    for (int i = 0; i < 40; ++i)
        Log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    QTRY_VERIFY(!View->horizontalScrollBar()->isVisible());
    // The bar appears only after the wide line was painted, and takes its height from the page.
    Log.AddLine(QStringLiteral("a line wider than the view ").repeated(20), lsCourierBlack);
    QTRY_VERIFY(View->horizontalScrollBar()->isVisible());
    QScrollBar* v = View->verticalScrollBar();
    QCOMPARE(v->value(), v->maximum());
    // The lower edge of the last line in viewport coordinates: margin plus document height minus
    // what is scrolled away. It must not exceed the viewport height, which has become smaller by
    // the bar.
    const int lastLineBottom = 4 + View->DocumentHeight() - v->value();   // 4: the view's margin
    QVERIFY2(lastLineBottom <= View->viewport()->height(),
             qPrintable(QStringLiteral("%1 > %2").arg(lastLineBottom).arg(View->viewport()->height())));
    // Following goes on below it.
    Log.AddLine(QStringLiteral("the next line"), lsCourierBlack);
    QCOMPARE(v->value(), v->maximum());
    QVERIFY(4 + View->DocumentHeight() - v->value() <= View->viewport()->height());
}

void TestLogView::mouseSelectsAcrossItems()
{
    Log.AddLine("first line", lsCourierBlack);
    Log.AddLine("second\tline", lsCourierBlue);
    Log.AddLine("third line", lsCourierRed);
    // x = 2 lies left of the text, which begins after the margin of 4, so the selection starts
    // before the first letter.
    QTest::mousePress(View->viewport(), Qt::LeftButton, {}, PointOfLine(0, 2));
    // Paragraph 6 does not exist; the point is below the last line, and dragging there selects to
    // the end. The event is built by hand so that it reports the left button as held during the
    // move.
    QMouseEvent move(QEvent::MouseMove, PointOfLine(6, 600), View->viewport()->mapToGlobal(PointOfLine(6, 600)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View->viewport(), &move);
    QTest::mouseRelease(View->viewport(), Qt::LeftButton, {}, PointOfLine(6, 600));
    QVERIFY(View->SelectionExists());
    QCOMPARE(View->SelectedText(), QStringLiteral("first line\nsecond\tline\nthird line"));
    QCOMPARE(ItemTexts(View->SelectedItems()), QStringList({"|first line", "|second", "\t", "line", "|third line"}));
}

void TestLogView::keyboardCopyPutsThreeFormats_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C);
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert);
}

void TestLogView::keyboardCopyPutsThreeFormats()
{
    QFETCH(int, key);
    Log.AddLine("one", lsCourierBlack);
    // The tab at the end is an item of its own and must survive in all three formats.
    Log.AddLine("two\t", lsCourierRed);
    View->SelectAll();
    QTest::keyClick(View.get(), Qt::Key(key), Qt::ControlModifier);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QCOMPARE(mime->text(), QStringLiteral("one\ntwo\t"));
    TLogStyleSheet sheet = RVStyle1Sheet();
    TLogItemList fromRtf, fromNative;
    QVERIFY(LogRtf::Read(mime->data("text/rtf"), fromRtf, sheet));
    QCOMPARE(ItemTexts(fromRtf), QStringList({"|one", "|two", "\t"}));
    // Unlike plain text, this format also carries styles, which the check of the second item's
    // style number relies on.
    QVERIFY(LogNative::Read(mime->data(LogNativeMime), fromNative, sheet));
    QCOMPARE(ItemTexts(fromNative), QStringList({"|one", "|two", "\t"}));
    QCOMPARE(fromNative[1].StyleNo, int(lsCourierRed));
}

void TestLogView::copyCommandGoesThroughTheRecord()
{
    // The context menu's "&Copy" calls the record's Copy; after Release it copies nothing.
    Log.AddLine("kept", lsCourierBlack);
    View->SelectAll();
    QVERIFY(View->OnCopyCommand);
    View->OnCopyCommand();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QApplication::clipboard()->clear();
    Log.Release();
    // Release takes the command away from the view, so the menu cannot reach a record that is no
    // longer attached.
    QVERIFY(!View->OnCopyCommand);
    Log.Copy();
    QVERIFY(QApplication::clipboard()->text().isEmpty());
}

void TestLogView::nothingSelectedCopiesNothing()
{
    Log.AddLine("text", lsCourierBlack);
    QApplication::clipboard()->setText("before");
    Log.Copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
}

void TestLogView::paintsEveryStyleAndTable()
{
    // Covers style numbers 0 to 14, with paragraph styles 0 and 1 taking turns.
    for (int s = 0; s < 15; ++s)
        Log.AddLine(QStringLiteral("style %1\tx").arg(s), s, s % 2, 0);
    const QImage before = View->viewport()->grab().toImage();
    QVERIFY(Log.LoadRTF(WIRECHECK_TEST_DATA "/lo_table.rtf"));
    View->SelectAll();
    const QImage after = View->viewport()->grab().toImage();
    // Only shows that the table and the selection changed the picture, not what they look like.
    QVERIFY(before != after);
    // Red text of the sheet shows up in red pixels.
    Log.Clear();
    Log.AddLine("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", lsCourierRed);
    const QImage red = View->viewport()->grab().toImage();
    bool found = false;
    for (int y = 0; y < red.height() && !found; ++y)
        for (int x = 0; x < red.width() && !found; ++x) {
            const QColor c = red.pixelColor(x, y);
            // The bounds leave room for smoothed letter edges, whose pixels are not pure red.
            found = c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    QVERIFY(found);
}

void TestLogView::trimKeepsSelectionOnItsItems()
{
    // A second Init on the same view lowers the limit to 100, so a few lines are enough for a
    // trim.
    Log.Init(View.get(), 100, Dir->filePath("o.rvf"));
    for (int i = 0; i < 95; ++i)
        Log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    // The end is not included: this selects items 50 and 51.
    View->SelectItems(50, 52);
    for (int i = 95; i < 101; ++i)
        Log.AddLine(QStringLiteral("line %1").arg(i), lsCourierBlack);   // one trim of 10
    // The 101st line removes ten items at the top, so the selected ones move from 50 and 51 to 40
    // and 41. The selection has to move with them.
    QCOMPARE(View->SelectedText(), QStringLiteral("line 50\nline 51"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
