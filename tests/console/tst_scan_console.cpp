// Tools > Scan Bus... from the real main window: the Tools menu before the Window menu, the
// scanner opened with the link of Step 1, a scan against a device while the window stays live,
// and Open Monitor on a finding.
#include "ConsoleFixture.h"

#include "MonitorWorkspace.h"
#include "ScanWindow.h"

#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

class TstScanConsole : public QObject {
    Q_OBJECT

private slots:
    void toolsMenuBeforeWindowMenu()
    {
        Console c;
        QStringList titles;
        for (QAction* a : c->menuBar()->actions())
            titles << a->text();
        const int tools = int(titles.indexOf("&Tools"));
        QVERIFY2(tools > 0, qPrintable(titles.join(',')));
        QCOMPARE(titles.value(tools + 1), QString("&Window"));
        // The other menus stay where they were.
        QCOMPARE(titles.first(), QString("&File"));
        QCOMPARE(titles.last(), QString("&Help"));
        QVERIFY(c->ToolsMenu->actions().contains(c->ScanBus1));
        QCOMPARE(c->ScanBus1->text(), QString("&Scan Bus..."));
    }

    void scanFromTheConsole()
    {
        DeviceProcess device;
        QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--units", "4"}), qPrintable(device.errorString()));
        Console c;
        c.UseEthernet(device.port());
        c->ScanBus1->trigger();
        TScanWindow* w = c->ScanView;
        QVERIFY(w && w->isVisible());
        // Step 1's link.
        QCOMPARE(w->Setup().Link.TcpPort, uint16_t(device.port()));
        QCOMPARE(int(w->Setup().Link.Medium), int(mdTcp));
        w->findChild<QSpinBox*>("ScanFirstUnit")->setValue(3);
        w->findChild<QSpinBox*>("ScanLastUnit")->setValue(5);
        w->findChild<QSpinBox*>("ScanTimeout")->setValue(500);
        QSignalSpy finished(w, &TScanWindow::ScanFinished);
        w->StartClick();
        QVERIFY(finished.wait(60000));
        QTableWidget* table = w->findChild<QTableWidget*>("ScanFindings");
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, scUnit)->text(), QString("4"));
        // A second click brings the same window back.
        c->ScanBus1->trigger();
        QCOMPARE(c->ScanView.data(), w);
        table->selectRow(0);
        w->OpenMonitorClick();
        QCOMPARE(c->Monitors->Windows().size(), 1);
        c->Monitors->CloseAll();
        w->close();
    }
};

QTEST_MAIN(TstScanConsole)
#include "tst_scan_console.moc"
