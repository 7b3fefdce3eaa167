// The monitor windows from the real main window: File > New Monitor... and the Window menu, the
// console's Start loop pausing the monitors on its link while others go on, and the last
// workspace reopened at start.
#include "ConsoleFixture.h"

#include "LinkService.h"
#include "MonitorDialogs.h"
#include "MonitorWorkspace.h"
#include "ProfileImport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

namespace {

// Generous, as it covers process start, connection and polling; a wait ends as soon as its
// condition is met.
constexpr int PeerWaitMs = 30000;

// Medium and port choose the link. Two blocks with different ports therefore poll over different
// links, which the pause test depends on.
TPollDefinition TcpBlock(quint16 port, uint16_t start, uint16_t count, uint32_t scanMs)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Start = start;
    d.Count = count;
    d.ScanMs = scanMs;
    return d;
}

// Separators become "-", so their place in the menu is compared too. The texts keep their "&"
// shortcut marks.
QStringList MenuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}   // namespace

// The tests drive the main window through its actions and answer its dialogs by callback. Settings
// and the last workspace outlive a console, so a test that changes them puts them back or first
// closes what was reopened.
class TstMonitorsConsole : public QObject {
    Q_OBJECT

private slots:
    void newMonitorFromTheFileMenu();
    void consoleLoopPausesMonitorsOnItsLink();
    void lastWorkspaceReopensAtStart();
    void limitEventsInTheConsoleLog();
    void limitEventsWaitForTheConsolesExchange();
};

void TstMonitorsConsole::newMonitorFromTheFileMenu()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    Console c;
    QVERIFY(c->NewMonitor1 && c->WindowMenu);
    // The operator fills the definition: holding registers 40001.. in the reference form.
    Dialogs::SetModalAnswerer([&device](QDialog* dialog) {
        // A dialog of another type is cancelled, so an unexpected one cannot hang the test; the
        // window count below would then show the failure.
        auto* d = qobject_cast<TMonitorDefinitionDialog*>(dialog);
        if (!d)
            return int(Dialogs::mrCancel);
        d->MediumBox->setCurrentIndex(0);
        d->HostEdit->setText(QStringLiteral("127.0.0.1"));
        d->TcpPortBox->setValue(device.port());
        d->ObjectBox->setCurrentIndex(int(TMonitorObject::HoldingRegisters));
        d->BaseBox->setCurrentIndex(int(TAddressBase::Reference));
        // In the reference form holding registers count from 40001, so 40006 is protocol address
        // 40006 - 40001 = 5, which the definition's start is checked against.
        d->StartEdit->setText(QStringLiteral("40006"));
        d->CountBox->setValue(4);
        d->ScanBox->setValue(100);
        d->NameEdit->setText(QStringLiteral("Tank"));
        // The dialog is never run: the fields are filled directly and the result is returned as if
        // OK had been pressed.
        return int(Dialogs::mrOk);
    });
    c->NewMonitor1->trigger();
    // The callback refers to the local device, so it is removed as soon as the dialog has been
    // answered.
    Dialogs::SetModalAnswerer({});
    QCOMPARE(c->Monitors->Windows().size(), 1);
    TMonitorWindow* w = c->Monitors->Windows().first();
    QCOMPARE(w->Monitor()->Definition().Start, uint16_t(5));
    // The table has no value to compare before the first valid poll.
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
    QCOMPARE(w->Table->item(0, mcValue)->text(), QString::number(DeviceRegister(5)));
    QCOMPARE(w->Table->item(0, mcAddress)->text(), QStringLiteral("40006"));
    // The menu is not popped up here, so the signal that comes before showing is sent by hand; the
    // expected list ends with the open monitor's own entry.
    emit c->WindowMenu->aboutToShow();
    QCOMPARE(MenuTexts(c->WindowMenu),
             (QStringList{"&Reopen Last Workspace at Start", "Limit &Events in the Console Log", "&Close All Monitors",
                          "&Tile Monitors", "C&ascade Monitors", "&Links...", "-", "&1 Tank"}));
    // Cancel opens nothing.
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    c->NewMonitor1->trigger();
    Dialogs::SetModalAnswerer({});
    QCOMPARE(c->Monitors->Windows().size(), 1);
    // The monitor windows close with the console.
    c->close();
    QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
}

// One monitor shares the console's device and the other has its own. The loop must hold back the
// first and leave the second polling.
void TstMonitorsConsole::consoleLoopPausesMonitorsOnItsLink()
{
    DeviceProcess shared;
    DeviceProcess other;
    QVERIFY2(shared.start({"--tcp", "127.0.0.1:0"}), qPrintable(shared.errorString()));
    QVERIFY2(other.start({"--tcp", "127.0.0.1:0"}), qPrintable(other.errorString()));
    Console c;
    c.UseEthernet(shared.port(), false, 1000, 20);
    c.Command(0, 0, 5);
    c->RepeatMessage->setChecked(true);
    // Repeat would keep the loop going; the limit ends it after 40 exchanges, and the count of
    // valid ones is checked against the same 40.
    c->ExchangeLimit = 40;
    TMonitor* onLink = c->Monitors->OpenMonitor(TcpBlock(shared.port(), 0, 10, 50))->Monitor();
    TMonitorWindow* otherWindow = c->Monitors->OpenMonitor(TcpBlock(other.port(), 0, 10, 50));
    TMonitor* elsewhere = otherWindow->Monitor();
    // Both must be polling before the run, or a poll count that stands still would prove nothing
    // about the pause.
    QTRY_VERIFY_WITH_TIMEOUT(onLink->ValidCount >= 2 && elsewhere->ValidCount >= 2, PeerWaitMs);

    // Watch both monitors while the loop runs (its passes let timers fire).
    QStringList states;
    uint64_t pausedPollsFirst = 0;
    uint64_t pausedPollsLast = 0;
    uint64_t otherPollsFirst = 0;
    uint64_t otherPollsLast = 0;
    QTimer watch;
    // The start call below does not return until the loop ends, so the sampling has to come from a
    // timer that fires inside it. Samples outside the run are dropped.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!c->Running)
            return;
        if (onLink->State() == TMonitorState::ConsolePaused) {
            // The starting counts are taken at the first sample, while the list is still empty.
            // The pause must therefore be in force by the first sample of the run; the check on
            // the first status text asks for the same.
            if (states.isEmpty()) {
                pausedPollsFirst = onLink->Polls;
                otherPollsFirst = elsewhere->Polls;
            }
            // Overwritten at each paused sample, so after the run these hold the counts of the
            // last one.
            pausedPollsLast = onLink->Polls;
            otherPollsLast = elsewhere->Polls;
        }
        states << onLink->StatusText();
    });
    watch.start(10);
    c->Start1Click();
    watch.stop();
    QCOMPARE(c.Valid(), 40u);
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.first(),
             QStringLiteral("Paused: the console's Start loop uses this link; polling goes on when it stops"));
    // No poll went out on the shared link between the first and the last paused sample.
    QCOMPARE(pausedPollsLast, pausedPollsFirst);
    // More than three further polls are needed: from 10 the other monitor must reach at least 14.
    // That rules out a single poll that was already under way.
    QVERIFY2(otherPollsLast > otherPollsFirst + 3,
             qPrintable(QStringLiteral("%1 -> %2").arg(otherPollsFirst).arg(otherPollsLast)));
    // The run has ended: the monitor says so and polls again.
    QCOMPARE(onLink->State(), TMonitorState::Polling);
    // The count is taken after the run, so the polls waited for are new ones.
    const uint64_t after = onLink->Polls;
    QTRY_VERIFY_WITH_TIMEOUT(onLink->Polls > after + 2, PeerWaitMs);
    // The pause must not show up as failed polls: a monitor that is held back has neither an error
    // nor a time-out to count.
    QCOMPARE(onLink->ErrorCount + onLink->TimeOutCount, 0u);
    c->Monitors->CloseAll();
}

// Three consoles run one after the other, each in its own block so that it is destroyed before the
// next starts. They share the stored settings: the first saves, the second reopens and turns
// reopening off, the third finds nothing open.
void TstMonitorsConsole::lastWorkspaceReopensAtStart()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    const QString file = ProfileRoot() + QStringLiteral("/start.wcws");
    {
        Console c;
        TMonitorWindow* w = c->Monitors->OpenMonitor(TcpBlock(device.port(), 3, 2, 200));
        // The alias is typed into the table before saving, so finding it again shows that the
        // edits are stored along with the poll definition.
        w->Table->item(0, mcAlias)->setText(QStringLiteral("temperature"));
        QString why;
        QVERIFY2(c->Monitors->SaveWorkspace(file, why), qPrintable(why));
        QCOMPARE(c->Monitors->LastWorkspace(), file);
        // Nothing in this test has turned the setting on; the second console relies on it.
        QVERIFY(c->Monitors->ReopenAtStart());
        c->close();
        // The link must be down before the block ends, so the next console starts with no link of
        // this one still open.
        QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
    }
    {
        Console c;
        QCOMPARE(c->Monitors->Windows().size(), 1);
        TMonitorWindow* w = c->Monitors->Windows().first();
        QCOMPARE(w->Table->item(0, mcAlias)->text(), QStringLiteral("temperature"));
        QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
        QVERIFY(UnstampedTexts(*c).contains(QStringLiteral("Workspace %1 reopened.").arg(file)));
        // The setting off: the next start opens none.
        c->Monitors->SetReopenAtStart(false);
        c->close();
        QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
    }
    {
        Console c;
        QCOMPARE(c->Monitors->Windows().size(), 0);
        // The setting is kept between consoles, so it is turned on again for whatever runs later
        // on the same profile.
        c->Monitors->SetReopenAtStart(true);
        c->close();
        QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
    }
}

// The two tests defined below still run: the class declares them as slots, and Qt Test calls the
// slots in the order of their declaration.
QTEST_MAIN(TstMonitorsConsole)
#include "tst_monitors_console.moc"

void TstMonitorsConsole::limitEventsInTheConsoleLog()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    Console c;
    // Checked before anything sets it, so it must come before the rest of the test.
    QVERIFY(!c->Monitors->LimitEventsInLog());   // off by default
    c->Monitors->CloseAll();                     // what the last workspace reopened
    QTRY_COMPARE_WITH_TIMEOUT(c->Monitors->Windows().size(), 0, PeerWaitMs);
    Dialogs::SetModalAnswerer([&device](QDialog* dialog) {
        auto* import = qobject_cast<TProfileImportDialog*>(dialog);
        if (!import)
            return int(Dialogs::mrCancel);
        import->PortSpin->setValue(device.port());
        import->ScanSpin->setValue(100);
        return int(Dialogs::mrOk);
    });
    // Register 4 holds 4688: 468.8 V, above the maximum.
    c->Monitors->ImportProfile("name,table,address,type,scale,unit,maximum\nVoltage,holding,4,u16,0.1,V,300\n",
                               QStringLiteral("mains"));
    Dialogs::SetModalAnswerer({});
    QCOMPARE(c->Monitors->Windows().size(), 1);
    TMonitorWindow* w = c->Monitors->Windows().first();
    // The event list of the window gets the crossing whatever the log setting is; waiting for it
    // here makes the check that the log lacks it meaningful.
    QTRY_COMPARE_WITH_TIMEOUT(w->EventList->count(), 1, PeerWaitMs);
    // Looks through the whole log on each call, so it can serve both for the waits and for proving
    // that a line never came.
    const auto logged = [&c](const QString& text) {
        for (const QString& line : UnstampedTexts(*c.Window))
            if (line.contains(text))
                return true;
        return false;
    };
    QVERIFY(!logged(QStringLiteral("above its maximum")));
    // With the setting on, the next crossing is in the console's log as well.
    emit c->WindowMenu->aboutToShow();
    // The action is found by its object name, once the menu has been told that it is about to
    // show.
    QAction* setting = c->WindowMenu->findChild<QAction*>(QStringLiteral("LimitEventsInLog1"));
    QVERIFY(setting && !setting->isChecked());
    setting->trigger();
    QVERIFY(c->Monitors->LimitEventsInLog());
    QString why;
    // The text is in scaled units: 240 V at scale 0.1 is the raw value 2400. It lies under the
    // maximum of 300 V, so the value crosses back and raises a new event.
    QVERIFY2(w->Monitor()->Write(4, QStringLiteral("240"), why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Monitor mains: device 1, holding registers: Voltage 240.0 V back "
                                                   "inside its limits")),
                             PeerWaitMs);
    // Turning the setting on must not bring the earlier crossing into the log after the fact.
    QVERIFY(!logged(QStringLiteral("above its maximum")));
    // Turned off again, as the test found it.
    c->Monitors->SetLimitEventsInLog(false);
    c->Monitors->CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
}

void TstMonitorsConsole::limitEventsWaitForTheConsolesExchange()
{
    // The console's device answers late, so its exchanges are long; the monitor's values change
    // at every poll around tight limits, so limit lines come all the time.
    DeviceProcess slow;
    DeviceProcess changing;
    QVERIFY2(slow.start({"--tcp", "127.0.0.1:0", "--late", "40:always"}), qPrintable(slow.errorString()));
    QVERIFY2(changing.start({"--tcp", "127.0.0.1:0", "--changing"}), qPrintable(changing.errorString()));
    Console c;
    c->Monitors->CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(c->Monitors->Windows().size(), 0, PeerWaitMs);
    c->Monitors->SetLimitEventsInLog(true);
    QByteArray csv = "name,table,address,type,minimum,maximum\n";
    // Twenty registers, each allowed one step either way from its start value: a start of 100
    // gives the limits 99 and 101. A changing value soon leaves such a band, and many registers
    // make many events.
    for (int a = 0; a < 20; ++a) {
        const int start = int(wirecheck::DeviceStartValue(uint32_t(a)));
        csv += "R" + QByteArray::number(a) + ",holding," + QByteArray::number(a) + ",u16," +
               QByteArray::number(start - 1) + "," + QByteArray::number(start + 1) + "\n";
    }
    Dialogs::SetModalAnswerer([&changing](QDialog* dialog) {
        auto* import = qobject_cast<TProfileImportDialog*>(dialog);
        if (!import)
            return int(Dialogs::mrCancel);
        import->PortSpin->setValue(changing.port());
        import->ScanSpin->setValue(20);
        return int(Dialogs::mrOk);
    });
    c->Monitors->ImportProfile(csv, QStringLiteral("jitter"));
    Dialogs::SetModalAnswerer({});
    QCOMPARE(c->Monitors->Windows().size(), 1);
    // The console talks to the slow device and the monitor to the other one. On a shared link the
    // monitor would be paused during the run and would have no lines to log.
    c.UseEthernet(slow.port(), false, 2000, 5);
    c.Command(0, 0, 2);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 25;
    // The number of lines so far is where the scan below begins, which leaves out monitor lines
    // logged before the run.
    const int before = int(LogLines(*c.Window).size());
    c->Start1Click();
    QCOMPARE(c.Valid(), 25u);
    // No monitor line between a request and its answer.
    bool inExchange = false;
    int monitorLines = 0;
    int exchanges = 0;
    // A request line opens an exchange and an answer line closes it. A monitor line is accepted
    // between the two states' ends, as in "<-", "Monitor", "->", and fails the test after "->".
    for (const QString& line : UnstampedTexts(*c.Window, before)) {
        if (line.startsWith(QStringLiteral("-> "))) {
            inExchange = true;
            ++exchanges;
        } else if (line.startsWith(QStringLiteral("<- "))) {
            inExchange = false;
        } else if (line.startsWith(QStringLiteral("Monitor jitter"))) {
            ++monitorLines;
            QVERIFY2(!inExchange, qPrintable(line));
        }
    }
    // Guards the scan itself: had the request lines not been recognised, no exchange would ever
    // open and the order check would pass emptily.
    QVERIFY(exchanges >= 25);
    // Without at least one monitor line in the run, the order would not have been tested.
    QVERIFY(monitorLines > 0);
    c->Monitors->SetLimitEventsInLog(false);
    c->Monitors->CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
}
