// Tools > Decode Frame... from the real main window: the Tools menu before the Window menu and
// one decoder dialog that leaves the window usable.
#include "ConsoleFixture.h"

#include "DecodeFrameDialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QtTest>

using namespace consolefixture;

// Triggers the decoder from the main window's menu and checks that it opens without blocking the
// window. A second trigger must return the same dialog, and closing it must clear DecodeFrameView.
class TstDecodeConsole : public QObject {
    Q_OBJECT

private slots:
    void toolsMenuBeforeWindowMenu()
    {
        Console c;
        QStringList titles;
        for (QAction* a : c->menuBar()->actions())
            titles << a->text();
        const int tools = int(titles.indexOf("&Tools"));
        // A missing menu gives -1 and a first-place menu gives 0, so both fail here.
        QVERIFY2(tools > 0, qPrintable(titles.join(',')));
        QCOMPARE(titles.value(tools + 1), QString("&Window"));
        QVERIFY(c->ToolsMenu->actions().contains(c->DecodeFrame1));
        QCOMPARE(c->DecodeFrame1->text(), QString("&Decode Frame..."));
    }

    void oneDialogNotModal()
    {
        Console c;
        c->DecodeFrame1->trigger();
        TDecodeFrameDialog* d = c->DecodeFrameView;
        QVERIFY(d && d->isVisible());
        QVERIFY(!d->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // A Modbus RTU request: device 1, function 3, start 0, 10 registers (00 0A), then the CRC,
        // low byte first.
        d->SetFrameText("01 03 00 00 00 0A C5 CD");
        QVERIFY(d->Decoded().ChecksumOk);
        c->DecodeFrame1->trigger();
        QCOMPARE(c->DecodeFrameView.data(), d);
        d->close();
        QTRY_VERIFY(c->DecodeFrameView.isNull());
    }
};

QTEST_MAIN(TstDecodeConsole)
#include "tst_decode_console.moc"
