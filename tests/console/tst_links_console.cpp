// The console's run beside monitors on their links' workers, in the real main window against
// real devices: Start pressed while a monitor waits for a late answer, and a monitor's row menu
// open during a console loop. The run goes on as before and the monitors go on at their own
// pace; what they measure is printed (the benchmark holds the goals).
#include "ConsoleFixture.h"

#include "LinkService.h"
#include "LinksWindow.h"
#include "MonitorWorkspace.h"

#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

namespace {

// An upper limit for a slow machine, not a pace: the waits that use it return as soon as their
// condition holds.
constexpr int PeerWaitMs = 30000;

// Polls ten registers from 0 every scanMs. The host is left at the definition's own default, which
// the links window below shows as 127.0.0.1. Definitions with the same address share one link.
TPollDefinition TcpBlock(quint16 port, uint32_t scanMs, uint16_t timeoutMs = 1000)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = timeoutMs;
    d.Start = 0;
    d.Count = 10;
    d.ScanMs = scanMs;
    return d;
}

// A key not in the list counts as not busy, so a caller can keep asking until the link turns up.
bool LinkBusy(const TLinkService& links, const QString& key)
{
    for (const TLinkService::TLinkInfo& l : links.Links())
        if (l.Key == key)
            return l.Busy;
    return false;
}

}   // namespace

// Each test opens monitors beside the console, waits until they have exchanged something, and then
// calls Start1Click(), which returns only when the run is over. Whatever has to happen or be
// measured during the run is therefore put on timers started beforehand, which fire because the
// run lets events through. ExchangeLimit ends the repeating run after a known number of exchanges.
class TstLinksConsole : public QObject {
    Q_OBJECT

private slots:
    void startPressedWhileAMonitorWaits();
    void rowMenuOpenDuringAConsoleLoop();
    void linksWindowFromTheWindowMenu();
};

void TstLinksConsole::startPressedWhileAMonitorWaits()
{
    DeviceProcess late;
    DeviceProcess console;
    // This device answers 300 ms late while its monitor scans every 100 ms, so a poll is nearly
    // always waiting. 300 ms is still well inside the monitor's time-out of 1000 ms.
    QVERIFY2(late.start({"--tcp", "127.0.0.1:0", "--late", "300:always"}), qPrintable(late.errorString()));
    QVERIFY2(console.start({"--tcp", "127.0.0.1:0"}), qPrintable(console.errorString()));
    // Declared after the devices and so destroyed before them: the window and its links go while
    // their peers still run.
    Console c;
    c.UseEthernet(console.port(), false, 1000, 20);
    c.Command(0, 0, 5);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 40;
    TMonitorWindow* w = c->Monitors->OpenMonitor(TcpBlock(late.port(), 100));
    TMonitor* m = w->Monitor();
    // First one whole answer, to know that the link works, and then the wait for a busy link, so
    // that Start comes in the middle of a poll.
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    // Start while the monitor's poll waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(LinkBusy(*c->Links, m->LinkKey()), PeerWaitMs);
    uint64_t pollsAtStart = 0;
    uint64_t pollsAtEnd = 0;
    bool askedDuringRun = false;
    const QString file = ProfileRoot() + QStringLiteral("/during-run.csv");
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) {
        // Notes whether the run was still going when the monitor asked for its file, which is what
        // this test is after.
        askedDuringRun = c->Running;
        return Dialogs::SaveAnswer{true, file, 1};
    });
    // Clears the answerer on every way out, a failed check included. It is declared after the
    // locals the answerer refers to, so it runs before they are gone.
    auto restore = qScopeGuard([] { Dialogs::SetSaveAnswerer({}); });
    QTimer atStart;
    atStart.setSingleShot(true);
    connect(&atStart, &QTimer::timeout, this, [&] { pollsAtStart = m->Polls; });
    QTimer click;
    click.setSingleShot(true);
    connect(&click, &QTimer::timeout, this, [&] { w->RecordClick(); });
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // Counts only while the run goes, so the last value kept is the number of polls at its end
        // and not of some later moment.
        if (c->Running)
            pollsAtEnd = m->Polls;
    });
    atStart.start(300);   // after the run's pause, as its exchanges go
    click.start(500);
    watch.start(10);
    c->Start1Click();
    watch.stop();
    // The run as ever; the monitor went on polling during it, and its dialog opened meanwhile.
    QCOMPARE(c.Valid(), 40u);
    QCOMPARE(c.TimeOuts() + c.Errors(), 0u);
    QVERIFY(askedDuringRun);
    QVERIFY(m->Recording());
    // More polls at the end than 300 ms into the run: the monitor kept its own pace and did not
    // wait for the console.
    QVERIFY2(pollsAtEnd > pollsAtStart, qPrintable(QStringLiteral("%1 -> %2").arg(pollsAtStart).arg(pollsAtEnd)));
    QCOMPARE(m->ErrorCount + m->TimeOutCount, 0u);
    w->RecordClick();
    qInfo("monitor on a 300 ms device during the run: response min %.1f mean %.1f max %.1f ms over %llu answers "
          "(time-out 1000 ms); the console: %s",
          m->ResponseTimes.MinMs, m->ResponseTimes.MeanMs(), m->ResponseTimes.MaxMs,
          (unsigned long long)m->ResponseTimes.Count, qPrintable(c->ResponseTimes.Text()));
    c->Monitors->CloseAll();
}

void TstLinksConsole::rowMenuOpenDuringAConsoleLoop()
{
    DeviceProcess monitored;
    DeviceProcess console;
    QVERIFY2(monitored.start({"--tcp", "127.0.0.1:0", "--late", "20:always"}), qPrintable(monitored.errorString()));
    QVERIFY2(console.start({"--tcp", "127.0.0.1:0", "--late", "20:always"}), qPrintable(console.errorString()));
    Console c;
    c.UseEthernet(console.port(), false, 1000, 5);
    c.Command(0, 0, 5);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 40;
    TMonitorWindow* w = c->Monitors->OpenMonitor(TcpBlock(monitored.port(), 50));
    TMonitor* m = w->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    bool menuShownDuringRun = false;
    uint64_t pollsAtOpen = 0;
    uint64_t pollsAtClose = 0;
    quint32 consoleAtOpen = 0;
    quint32 consoleAtClose = 0;
    QTimer open;
    open.setSingleShot(true);
    connect(&open, &QTimer::timeout, this, [&] {
        // The operator right-clicks the first row: the menu pops up and the call returns.
        const QRect cell = w->Table->visualItemRect(w->Table->item(0, mcValue));
        // Emits what a right click on the cell would. The lines after it run with the menu still
        // open, so opening it must not block.
        emit w->Table->customContextMenuRequested(cell.center());
        auto* menu = w->findChild<QMenu*>(QStringLiteral("MonitorRowMenu"));
        // Needs all three: the menu exists, it is visible, and the console's run has not ended.
        menuShownDuringRun = menu && menu->isVisible() && c->Running;
        pollsAtOpen = m->Polls;
        consoleAtOpen = c.Valid();
    });
    QTimer close;
    close.setSingleShot(true);
    connect(&close, &QTimer::timeout, this, [&] {
        pollsAtClose = m->Polls;
        consoleAtClose = c.Valid();
        if (auto* menu = w->findChild<QMenu*>(QStringLiteral("MonitorRowMenu")))
            menu->close();
    });
    open.start(400);
    // The menu stays open for 600 ms, from 400 to 1000. The run has to last longer than that: were
    // it over sooner, this timer would not fire, the counts at closing would stay 0 and the
    // comparisons below would fail.
    close.start(1000);
    c->Start1Click();
    QVERIFY(menuShownDuringRun);
    QCOMPARE(c.Valid(), 40u);
    QCOMPARE(c.TimeOuts() + c.Errors(), 0u);
    // While the menu was open both the run and the monitor went on.
    QVERIFY2(consoleAtClose > consoleAtOpen,
             qPrintable(QStringLiteral("%1 -> %2").arg(consoleAtOpen).arg(consoleAtClose)));
    QVERIFY2(pollsAtClose > pollsAtOpen, qPrintable(QStringLiteral("%1 -> %2").arg(pollsAtOpen).arg(pollsAtClose)));
    QCOMPARE(m->ErrorCount + m->TimeOutCount, 0u);
    qInfo("console on a 20 ms device with a row menu open: %s; the monitor: mean %.1f max %.1f ms",
          qPrintable(c->ResponseTimes.Text()), m->ResponseTimes.MeanMs(), m->ResponseTimes.MaxMs);
    c->Monitors->CloseAll();
}

void TstLinksConsole::linksWindowFromTheWindowMenu()
{
    DeviceProcess device;
    DeviceProcess silent;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QVERIFY2(silent.start({"--tcp", "127.0.0.1:0", "--drop", "always"}), qPrintable(silent.errorString()));
    Console c;
    c.UseEthernet(device.port(), false, 1000, 5);
    c.Command(0, 0, 5);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 10;
    TPollDefinition a = TcpBlock(device.port(), 100);
    a.Name = QStringLiteral("Pump");
    // A copy with another name but the same address, so Pump and Valve share one link. With Quiet
    // on its own device, three monitors make two rows.
    TPollDefinition b = a;
    b.Name = QStringLiteral("Valve");
    // This device drops every request, and the short time-out of 200 ms brings the first time-out
    // quickly.
    TPollDefinition quiet = TcpBlock(silent.port(), 100, 200);
    quiet.Name = QStringLiteral("Quiet");
    TMonitor* pump = c->Monitors->OpenMonitor(a)->Monitor();
    c->Monitors->OpenMonitor(b);
    TMonitor* q = c->Monitors->OpenMonitor(quiet)->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(pump->ValidCount >= 1 && q->TimeOutCount >= 1, PeerWaitMs);
    // Emitted by hand in place of opening the menu, so that whatever it does before showing is
    // done when the entry is looked up.
    emit c->WindowMenu->aboutToShow();
    QAction* open = c->WindowMenu->findChild<QAction*>(QStringLiteral("LinksWindow1"));
    QVERIFY(open);
    open->trigger();
    auto* view = c->findChild<TLinksWindow*>(QStringLiteral("LinksWindow"));
    QVERIFY(view);
    QVERIFY(view->isVisible());
    // Asks for the present state at once and does not rely on the window updating itself in time.
    view->Refresh();
    QTableWidget* t = view->Table;
    QCOMPARE(t->rowCount(), 2);
    int shared = -1;
    int dropped = -1;
    // The rows are found by their link text, so the test does not depend on their order.
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, lcLink)->text() == QStringLiteral("Modbus TCP 127.0.0.1:%1").arg(device.port()))
            shared = r;
        if (t->item(r, lcLink)->text() == QStringLiteral("Modbus TCP 127.0.0.1:%1").arg(silent.port()))
            dropped = r;
    }
    QVERIFY(shared >= 0 && dropped >= 0);
    QCOMPARE(t->item(shared, lcMonitors)->text(), QStringLiteral("Pump, Valve"));
    QCOMPARE(t->item(dropped, lcMonitors)->text(), QStringLiteral("Quiet"));
    QCOMPARE(t->item(dropped, lcLastError)->text(), QString::fromStdString(ModbusErrorMessage(meNoResponse)));
    QVERIFY(t->item(shared, lcLastError)->text().isEmpty());
    // During the console's run on the shared device its link says who holds it.
    QString during;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        // Takes one sample, the first during the run, and leaves it alone after that; outside the
        // run there is nothing to look at.
        if (!c->Running || !during.isEmpty())
            return;
        view->Refresh();
        during = t->item(shared, lcState)->text();
    });
    look.start(20);
    c->Start1Click();
    look.stop();
    QCOMPARE(during, QStringLiteral("Held by the console's run"));
    // The table shows the state of its last refresh, so without this it could still name the
    // console as the holder.
    view->Refresh();
    QVERIFY(t->item(shared, lcState)->text() != QStringLiteral("Held by the console's run"));
    c->Monitors->CloseAll();
    // Closing the monitors does not have to free their links at once, so the test waits for the
    // count to reach 0 before it expects an empty table.
    QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
    view->Refresh();
    QCOMPARE(t->rowCount(), 0);
}

// Supplies main() with the application object. Unlike the lifecycle tests, this program has no
// child mode and needs no main() of its own.
QTEST_MAIN(TstLinksConsole)
#include "tst_links_console.moc"
