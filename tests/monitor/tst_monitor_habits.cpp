// A desktop tool's habits in the monitor windows, against real devices: the traffic panel and
// the last error, editing an open monitor, the save question, the clipboard and the keys.
#include "CertificatesDialog.h"
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsTcpTransport.h"
#include "LinkService.h"
#include "MonitorChart.h"
#include "MonitorDialogs.h"
#include "MonitorTrafficView.h"
#include "MonitorWorkspace.h"
#include "Peers.h"
#include "TlsPeers.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using wirecheck::DeviceStartValue;
using WirecheckPeers::DeviceProcess;

namespace {

// Upper limit in milliseconds for waits on a device, a link or a peer process. The QTRY macros
// return as soon as their condition holds, so a run that passes does not spend this time; it is
// only used up when something fails.
constexpr int PeerWaitMs = 30000;

// Builds a definition for a block of registers on a loopback device. Fields not set here keep the
// defaults of TPollDefinition, and tests lean on those: the traffic test expects device 1 and
// function 3 in the frames without setting either.
TPollDefinition TcpBlock(quint16 port, uint16_t start, uint16_t count, uint32_t scanMs = 50)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = 1000;
    d.Start = start;
    d.Count = count;
    d.ScanMs = scanMs;
    return d;
}

}   // namespace

// Qt Test runs each private slot as a test: initTestCase once at the start, cleanup after every
// test and every data row, and a slot ending in _data first to fill the rows of its namesake. Most
// tests start a device process on a free port, open a monitor on it and wait with the event loop
// running until polls have arrived. Dialogs are answered by installed functions, so clicks and
// keys return without a person.
class TstMonitorHabits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void trafficAfterPollsAndAFailure();
    void trafficRingIsBounded();
    void editAnOpenMonitor();
    void savePrompt_data();
    void savePrompt();
    void savedMonitorClosesWithoutAsking();
    void definitionDialogSmallThings();
    void copyRowsAsTsv();
    void windowShortcuts_data();
    void windowShortcuts();
    void exportTableAsCsv();
    void printTheTable();
    void coveredRowsAndRawWords();
    void tileAndCascade();
    void placeOffEveryScreenComesBack_data();
    void placeOffEveryScreenComesBack();
    void ipv6AddressesInBrackets_data();
    void ipv6AddressesInBrackets();
    void asciiMonitorAgainstPymodbus();
    void tlsMonitor_data();
    void tlsMonitor();
    void chartAxisShowsTheValuesScale_data();
    void chartAxisShowsTheValuesScale();
    void chartExportsTitleAndColumns();
    void chartInItsOwnWindow();
    void chartClockTimeAxis();

private:
    TMonitorWindow* Open(const TPollDefinition& d);
    // QPointer, because a test may close a window itself and the object can be gone by the time
    // cleanup walks this list; the entry then reads as null.
    QList<QPointer<TMonitorWindow>> Windows;
    // One directory for the whole run, so files from earlier tests and rows are still there. A
    // test that checks whether a file exists needs a name of its own for each row.
    QTemporaryDir Scratch;
    // Shared by the windows and managers of all tests. Its link count is the measure for a closed
    // monitor having let go of its connection, so a link left over would disturb the counts of the
    // next test.
    TLinkService Links;
};

// Replaces the message box for the whole run with a function that answers OK. Tests that need
// another answer install their own, and cleanup puts this one back.
void TstMonitorHabits::initTestCase()
{
    InstallQtEventPump();
    QVERIFY(Scratch.isValid());
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
}

// Runs after a failed check too, since QVERIFY and QCOMPARE return from the test function early.
// Windows are closed first, while the test's own answers are still installed, then the modal and
// message answers go back to their defaults. The save and open answers are not reset here; tests
// that set them do it with a scope guard.
void TstMonitorHabits::cleanup()
{
    for (const QPointer<TMonitorWindow>& w : Windows)
        if (w)
            w->close();
    Windows.clear();
    Dialogs::SetModalAnswerer({});
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    // Waits instead of comparing once, because links may be released only after the event loop has
    // run.
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
}

// For tests that need no manager. The window is noted in the list, so cleanup closes it however
// the test ends.
TMonitorWindow* TstMonitorHabits::Open(const TPollDefinition& d)
{
    auto* w = new TMonitorWindow(d, Links);
    w->show();
    Windows << w;
    return w;
}

// The order is failure first, then good polls, then the traffic text, then Reset. This shows that
// a good poll clears the status line but leaves the last error, and that only Reset clears that.
void TstMonitorHabits::trafficAfterPollsAndAFailure()
{
    // Every fourth request is answered with exception 02.
    DeviceProcess device;
    // Port 0 asks the system for a free port, and device.port() tells which one it was. Tests
    // therefore do not collide over a fixed port number.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--exception", "2:every:4"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 2));
    TMonitor* m = w->Monitor();
    w->TrafficButton->click();
    QVERIFY(w->TrafficView() && w->TrafficView()->isVisible());
    // A failed poll: its stale text names the exception code; the last error line says when.
    QString staleStatus;
    // The status text has to be caught inside the signal: the next good poll, about 50 ms later,
    // replaces it. Only the first failure is kept. The comparison below relies on the window
    // having updated its label before this handler runs.
    auto conn = connect(m, &TMonitor::Polled, this, [&](bool ok) {
        if (!ok && staleStatus.isEmpty())
            staleStatus = w->StatusLabel->text();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!staleStatus.isEmpty(), PeerWaitMs);
    // The handler writes to local variables, while its context object, the test class, outlives
    // this function. It is disconnected as soon as it has done its work.
    disconnect(conn);
    // The expected text is put together from the library's own message for an illegal address,
    // which is what Modbus exception code 02 means, so rewording that message does not break this
    // check.
    QCOMPARE(staleStatus, QStringLiteral("Stale: ") + QString::fromStdString(ModbusErrorMessage(meIllegalAddress)) +
                              QStringLiteral(" (exception 02)"));
    // Good polls after it: the status line is clean again, the last error stays with its count.
    const uint64_t errors = m->ErrorCount;
    // With one request per poll, polls 1 to 3 are good, 4 fails, 5 to 7 are good and 8 fails. Six
    // valid polls therefore mean that at least three good ones came after the first failure. The
    // second condition keeps the check from landing right on the next failure.
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 6 && !m->Stale(), PeerWaitMs);
    QVERIFY(m->LastError().Valid());
    // At least, not equal: further fourth requests may have failed while the test waited.
    QVERIFY(m->LastError().Count >= errors);
    const QString lastError = w->LastErrorLabel->text();
    QVERIFY2(lastError.startsWith(QStringLiteral("Last error ")), qPrintable(lastError));
    QVERIFY2(lastError.endsWith(QStringLiteral("(exception 02)")), qPrintable(lastError));
    QVERIFY(lastError.contains(m->LastError().At.toString(QStringLiteral("HH:mm:ss.zzz"))));
    // The frames as the console's trace writes them: a read of 2 registers from 0, the answer with
    // its 2 words, and the exception frame (function 83h, code 02h).
    const QString text = w->TrafficView()->Text();
    // Device 1, function 3, start 0000h and count 0002h, high byte first. The answer below begins
    // with 04h as its byte count, 2 registers of 2 bytes each.
    const QString request = QStringLiteral("[01h] [03h] [00h] [00h] [00h] [02h] ");
    QVERIFY2(text.contains(QStringLiteral(" -> ")) && text.contains(request), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" <- ")) && text.contains(QStringLiteral("[01h] [03h] [04h] ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("[01h] [83h] [02h] ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" !! ") + m->LastError().Text), qPrintable(text));
    // Decimal bytes, as the console offers them too.
    w->TrafficView()->HexBox->setChecked(false);
    // The same exception frame in decimal: 83h is the function code 3 with the top bit set, 128 +
    // 3 = 131.
    QVERIFY(w->TrafficView()->Text().contains(QStringLiteral("[001d] [131d] [002d] ")));
    // Reset starts the last error again.
    w->ResetClick();
    QVERIFY(!m->LastError().Valid());
    QCOMPARE(w->LastErrorLabel->text(), QString());
}

// Fills the traffic ring past its capacity, first with the view closed and then with it open, and
// checks that neither the ring nor the text grows beyond it. The scan time of 10 ms keeps the
// filling short.
void TstMonitorHabits::trafficRingIsBounded()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 1, 10));
    TMonitor* m = w->Monitor();
    // Out of sight first, then shown: it shows what the ring holds, and only that.
    const std::size_t ring = m->Traffic().Capacity();
    // Waiting for more polls than the ring can hold means that old exchanges have already been
    // pushed out when its size is checked.
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > ring + 5, PeerWaitMs);
    QCOMPARE(m->Traffic().Exchanges().size(), ring);
    w->ShowTraffic(true);
    const QStringList lines = w->TrafficView()->Text().split(u'\n');
    // Each exchange gives two lines, the request and its answer. A line break after the last line
    // would add an empty entry to the split and fail this count.
    QCOMPARE(qsizetype(lines.size()), qsizetype(2 * ring));
    // Polls go on while it is in sight: still the ring's frames and no more, the newest last.
    const uint64_t polls = m->Polls;
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > polls + 10, PeerWaitMs);
    // Brings the text up to the ring's present content, so that the last line can be compared with
    // the newest exchange even if the view had not yet drawn it.
    w->TrafficView()->Refresh();
    const QStringList after = w->TrafficView()->Text().split(u'\n');
    QCOMPARE(qsizetype(after.size()), qsizetype(2 * ring));
    const TTrafficExchange& newest = m->Traffic().Exchanges().back();
    // The expected line comes from the same formatter the traffic uses; its last line is the
    // answer, the newest line of the newest exchange.
    QCOMPARE(after.last(), TMonitorTraffic::Lines(newest, true).last());
}

// Edits start, count and name of a running monitor through its dialog and checks that the same
// window goes on with the new block. The block moves from registers 0 to 3 to registers 1 to 3, so
// every register left changes its row.
void TstMonitorHabits::editAnOpenMonitor()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    TMonitorWindow* w = manager.OpenMonitor(TcpBlock(device.port(), 0, 4));
    // Noted for cleanup as well, in case a check fails before the manager closes its windows.
    Windows << w;
    TMonitor* m = w->Monitor();
    // Row 1 is register 1 while the block starts at 0. After the edit the block starts at 1, so
    // the alias has to turn up in row 0: it belongs to the register, not to the row.
    w->Table->item(1, mcAlias)->setText(QStringLiteral("kept"));
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    // The same dialog as New Monitor, filled with this monitor's definition.
    QString shownStart;
    // Plays the operator: it is called in place of the dialog's modal loop, so the fields are
    // filled and OK is given before click() returns. Any other kind of dialog is cancelled.
    Dialogs::SetModalAnswerer([&](QDialog* dialog) {
        auto* d = qobject_cast<TMonitorDefinitionDialog*>(dialog);
        if (!d)
            return int(Dialogs::mrCancel);
        shownStart = d->StartEdit->text();
        d->NameEdit->setText(QStringLiteral("Edited"));
        d->StartEdit->setText(QStringLiteral("1"));
        d->CountBox->setValue(3);
        return int(Dialogs::mrOk);
    });
    w->EditButton->click();
    QCOMPARE(shownStart, QStringLiteral("0"));
    // Still one window: the edit changes the open monitor and does not add a second one beside it.
    QCOMPARE(manager.Windows().size(), 1);
    QCOMPARE(w->windowTitle(), QStringLiteral("Edited"));
    QCOMPARE(m->Definition().Start, uint16_t(1));
    QCOMPARE(w->Table->rowCount(), 3);
    // The alias of a register still in the block goes with it.
    QCOMPARE(w->Table->item(0, mcAlias)->text(), QStringLiteral("kept"));
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    // Row 2 is now register 1 + 2 = 3. The wait is needed because its value arrives with a poll of
    // the new block.
    QTRY_COMPARE_WITH_TIMEOUT(w->Table->item(2, mcValue)->text(), QString::number(DeviceStartValue(3)), PeerWaitMs);
    // The device's address did not change, and the edit must not leave a second link behind.
    QCOMPARE(Links.LinkCount(), 1);
    // Cancel changes nothing.
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    w->EditDefinitionClick();
    QCOMPARE(m->Definition().Name, QStringLiteral("Edited"));
    // The alias and the edit before were never saved, so the window still counts as changed after
    // the cancelled dialog.
    QVERIFY(w->Changed());
    manager.CloseAll();
}

// Two ways to lose a monitor times three answers make six rows. The row's name also becomes part
// of the file names in the test.
void TstMonitorHabits::savePrompt_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("answer");
    for (const char* where : {"close monitor", "open workspace"}) {
        QTest::addRow("%s, save", where) << where << int(Dialogs::mrYes);
        QTest::addRow("%s, don't save", where) << where << int(Dialogs::mrNo);
        QTest::addRow("%s, cancel", where) << where << int(Dialogs::mrCancel);
    }
}

// Leaves a monitor unsaved, triggers the question by closing it or by opening another workspace,
// and checks what each answer does. Save asks once for a file and writes it, don't save writes
// nothing, and cancel stops the action, so that the monitor stays and no open dialog appears.
void TstMonitorHabits::savePrompt()
{
    QFETCH(QString, where);
    QFETCH(int, answer);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    // A workspace saved before, with one monitor named "Other".
    const QString other = Scratch.filePath(QStringLiteral("other-%1.wcws").arg(QTest::currentDataTag()));
    // The name carries the row's tag, because a later check expects this file to be missing unless
    // the answer was to save. A file from another row would spoil that.
    const QString saved = Scratch.filePath(QStringLiteral("saved-%1.wcws").arg(QTest::currentDataTag()));
    {
        TPollDefinition d = TcpBlock(device.port(), 5, 1, 500);
        d.Name = QStringLiteral("Other");
        manager.OpenMonitor(d);
        QString why;
        QVERIFY2(manager.SaveWorkspace(other, why), qPrintable(why));
        // Saving clears the unsaved state, so the question further down can only come from the
        // monitor opened after this block.
        QVERIFY(!manager.Unsaved());
        manager.CloseAll();
    }
    TPollDefinition d = TcpBlock(device.port(), 0, 2, 500);
    d.Name = QStringLiteral("New one");
    QPointer<TMonitorWindow> w = manager.OpenMonitor(d);
    QVERIFY(manager.Unsaved());
    int saveDialogs = 0;
    // The counter tells whether the save dialog was asked for at all; the answer accepts it with
    // the row's own file name.
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) {
        ++saveDialogs;
        return Dialogs::SaveAnswer{true, saved, 1};
    });
    int openDialogs = 0;
    Dialogs::SetOpenAnswerer([&](const Dialogs::OpenRequest&) {
        ++openDialogs;
        return other;
    });
    // These answers refer to locals of this function, and cleanup does not remove them. The guard
    // does so on every way out, a failed check included.
    auto reset = qScopeGuard([] {
        Dialogs::SetSaveAnswerer({});
        Dialogs::SetOpenAnswerer({});
    });
    // The answer is captured by value, since this function stays installed until cleanup replaces
    // it, after the test's locals are gone.
    Dialogs::SetMessageAnswerer([answer](const Dialogs::Message&) { return answer; });
    (void)Dialogs::TakeShownMessages();
    if (where == QLatin1String("close monitor"))
        w->close();
    else
        manager.OpenWorkspaceClick();
    // The list was emptied just before the action, so it holds only what this action asked. One
    // question is expected, not one for the window and another for the workspace.
    const QList<Dialogs::Message> asked = Dialogs::TakeShownMessages();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().ButtonSet, Dialogs::Buttons::YesNoCancel);
    QVERIFY2(asked.first().Text.contains(QStringLiteral("not saved")), qPrintable(asked.first().Text));
    QCOMPARE(saveDialogs, answer == Dialogs::mrYes ? 1 : 0);
    QCOMPARE(QFileInfo::exists(saved), answer == Dialogs::mrYes);
    if (answer == Dialogs::mrYes) {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Looking for the monitor's name proves that it was still part of the workspace when the
        // file was written, and not already closed.
        QVERIFY(file.readAll().contains("New one"));
    }
    // Which monitors are left tells whether the action went through. For "open workspace" with
    // "don't save", for example, the new monitor is gone, "Other" is loaded, and the counters
    // stand at 0 save dialogs and 1 open dialog.
    QStringList titles;
    for (TMonitorWindow* open : manager.Windows())
        titles << open->windowTitle();
    if (answer == Dialogs::mrCancel)
        QCOMPARE(titles, QStringList{QStringLiteral("New one")});
    else if (where == QLatin1String("close monitor"))
        QCOMPARE(titles, QStringList{});
    else
        QCOMPARE(titles, QStringList{QStringLiteral("Other")});
    QCOMPARE(openDialogs, where == QLatin1String("open workspace") && answer != Dialogs::mrCancel ? 1 : 0);
    manager.CloseAll();
}

// The counterpart of the save question: a monitor whose workspace is up to date closes silently.
// Moving the window does not count as a change, while an alias does.
void TstMonitorHabits::savedMonitorClosesWithoutAsking()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    TMonitorWindow* w = manager.OpenMonitor(TcpBlock(device.port(), 0, 2, 500));
    QString why;
    QVERIFY2(manager.SaveWorkspace(Scratch.filePath(QStringLiteral("plain.wcws")), why), qPrintable(why));
    // Moved on the screen only: nothing to save.
    w->move(w->x() + 40, w->y() + 30);
    QVERIFY(!manager.Unsaved());
    // An alias is a change.
    w->Table->item(0, mcAlias)->setText(QStringLiteral("level"));
    QVERIFY(manager.Unsaved());
    QVERIFY2(manager.SaveWorkspace(Scratch.filePath(QStringLiteral("plain.wcws")), why), qPrintable(why));
    // Cancel is the answer that would keep the window open. If a question came up after all, both
    // checks below would fail, the message count and the window count.
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrCancel); });
    (void)Dialogs::TakeShownMessages();
    w->close();
    QCOMPARE(Dialogs::TakeShownMessages().size(), 0);
    QCOMPARE(manager.Windows().size(), 0);
}

// Checks the definition dialog alone, without a device or a monitor. The enum values serve as
// indexes into the boxes, so their order has to match the order of the items.
void TstMonitorHabits::definitionDialogSmallThings()
{
    TMonitorDefinitionDialog dialog;
    // The reference form as the table writes it.
    dialog.ObjectBox->setCurrentIndex(int(TMonitorObject::HoldingRegisters));
    QCOMPARE(dialog.BaseBox->itemText(int(TAddressBase::Reference)), QStringLiteral("Reference (40001 ...)"));
    dialog.ObjectBox->setCurrentIndex(int(TMonitorObject::InputRegisters));
    QCOMPARE(dialog.BaseBox->itemText(int(TAddressBase::Reference)), QStringLiteral("Reference (30001 ...)"));
    dialog.ObjectBox->setCurrentIndex(int(TMonitorObject::HoldingRegisters));
    // The start address stays the same register when the base changes.
    dialog.BaseBox->setCurrentIndex(int(TAddressBase::Zero));
    dialog.StartEdit->setText(QStringLiteral("5"));
    dialog.BaseBox->setCurrentIndex(int(TAddressBase::One));
    // Register 5 counted from zero is 6 counted from one, and 40001 + 5 = 40006 as a holding
    // register reference. Read() below has to turn 40006 back into 5.
    QCOMPARE(dialog.StartEdit->text(), QStringLiteral("6"));
    dialog.BaseBox->setCurrentIndex(int(TAddressBase::Reference));
    QCOMPARE(dialog.StartEdit->text(), QStringLiteral("40006"));
    TPollDefinition d;
    QString why;
    QVERIFY2(dialog.Read(d, why), qPrintable(why));
    QCOMPARE(d.Start, uint16_t(5));
    // Device 0 is broadcast: said beside the box.
    dialog.show();
    // isVisible() is false for every child while its dialog is hidden, so the hint can only be
    // tested after show().
    QVERIFY(!dialog.BroadcastHint->isVisible());
    dialog.DeviceBox->setValue(0);
    QVERIFY(dialog.BroadcastHint->isVisible());
    QCOMPARE(dialog.BroadcastHint->text(), BroadcastHintText);
    dialog.DeviceBox->setValue(1);
    QVERIFY(!dialog.BroadcastHint->isVisible());
}

void TstMonitorHabits::copyRowsAsTsv()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 4, 200));
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
    // A tab inside an alias would look like a column break in the copied text. The copy is
    // expected to turn it into a space, which the check on "pump speed" confirms below.
    w->Table->item(3, mcAlias)->setText(QStringLiteral("pump\tspeed"));
    // Key events only reach the window's shortcuts when it is the active window, so the test waits
    // for that before it presses a key.
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->Table->setFocus();
    w->Table->selectionModel()->clearSelection();
    // Selected from the bottom up on purpose: the copy has to follow the order of the table and
    // not the order of selection.
    for (int r : {3, 1})
        w->Table->selectionModel()->select(w->Table->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Emptied first, so that text from an earlier copy cannot pass for the result of this key.
    QApplication::clipboard()->clear();
    QTest::keyClick(w->Table, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    // One header line and the two selected rows.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Address\t")), qPrintable(lines[0]));
    // Rows in table order, every cell between tabs; a tab typed in an alias does not split it.
    const QStringList one = lines[1].split(u'\t');
    const QStringList three = lines[2].split(u'\t');
    // The columns in sight, in the order shown.
    const QList<int> shown = w->ShownColumns();
    QCOMPARE(one.size(), shown.size());
    QCOMPARE(three.size(), shown.size());
    // A cell is found through the list of shown columns, since hidden columns are left out of the
    // copy and a column number alone does not tell the position in the line.
    QCOMPARE(one[shown.indexOf(mcAddress)], w->Table->item(1, mcAddress)->text());
    QCOMPARE(one[shown.indexOf(mcValue)], QString::number(DeviceStartValue(1)));
    QCOMPARE(three[shown.indexOf(mcValue)], QString::number(DeviceStartValue(3)));
    QCOMPARE(three[shown.indexOf(mcAlias)], QStringLiteral("pump speed"));
    // With the raw words in sight they are copied too, beside the value.
    w->ShowRawWords(true);
    // The selection from before still stands, so the same key copies the same two rows, now with
    // the extra column.
    QTest::keyClick(w->Table, Qt::Key_C, Qt::ControlModifier);
    const QStringList withRaw = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    const QStringList header = withRaw[0].split(u'\t');
    QCOMPARE(header.indexOf(QStringLiteral("Raw")), header.indexOf(QStringLiteral("Value")) + 1);
    // The raw word is written as four hex digits with leading zeros; a value of 26 would read
    // 001A. arg() writes small letters, hence toUpper().
    QCOMPARE(withRaw[1].split(u'\t')[header.indexOf(QStringLiteral("Raw"))],
             QStringLiteral("%1").arg(DeviceStartValue(1), 4, 16, QLatin1Char('0')).toUpper());
}

// The effect is either "paused" or the very text that the matching dialog answer notes in the
// test, so the two have to be spelled alike.
void TstMonitorHabits::windowShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    QTest::newRow("F5 pauses") << int(Qt::Key_F5) << int(Qt::NoModifier) << "paused";
    QTest::newRow("Pause pauses") << int(Qt::Key_Pause) << int(Qt::NoModifier) << "paused";
    QTest::newRow("Ctrl+N new monitor") << int(Qt::Key_N) << int(Qt::ControlModifier) << "definition dialog";
    QTest::newRow("Ctrl+O open workspace") << int(Qt::Key_O) << int(Qt::ControlModifier) << "open dialog";
    QTest::newRow("Ctrl+S save workspace") << int(Qt::Key_S) << int(Qt::ControlModifier) << "save dialog";
}

// Presses one key in an active monitor window and checks what it set off. Each dialog answer notes
// its name and then cancels, so no row gets further than the dialog itself.
void TstMonitorHabits::windowShortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    TMonitorWindow* w = manager.OpenMonitor(TcpBlock(device.port(), 0, 2, 200));
    QStringList seen;
    Dialogs::SetModalAnswerer([&](QDialog* dialog) {
        if (qobject_cast<TMonitorDefinitionDialog*>(dialog))
            seen << QStringLiteral("definition dialog");
        return int(Dialogs::mrCancel);
    });
    // An empty file name stands for a cancelled open dialog.
    Dialogs::SetOpenAnswerer([&](const Dialogs::OpenRequest&) {
        seen << QStringLiteral("open dialog");
        return QString();
    });
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) {
        seen << QStringLiteral("save dialog");
        return Dialogs::SaveAnswer{};
    });
    auto reset = qScopeGuard([] {
        Dialogs::SetOpenAnswerer({});
        Dialogs::SetSaveAnswerer({});
    });
    // Open Workspace asks about the unsaved monitor first: don't save.
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrNo); });
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The key goes to the table, where the focus usually is, and has to reach the window's action
    // from there.
    QTest::keyClick(w->Table, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (effect == QLatin1String("paused")) {
        QCOMPARE(w->Monitor()->State(), TMonitorState::Paused);
        // The same key resumes.
        QTest::keyClick(w->Table, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w->Monitor()->State(), TMonitorState::Polling);
        QVERIFY(seen.isEmpty());
    } else {
        // The list must hold exactly this one entry: the right dialog, opened once, and no other
        // beside it.
        QCOMPARE(seen, QStringList{effect});
    }
    // The console's own window does not take the monitors' keys.
    for (QAction* a : w->ShortcutActions())
        QCOMPARE(a->shortcutContext(), Qt::WindowShortcut);
    manager.CloseAll();
}

void TstMonitorHabits::exportTableAsCsv()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 3, 200));
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
    w->Table->item(0, mcAlias)->setText(QStringLiteral("level, tank 1"));
    // While the monitor is paused, no poll changes the table between the export and the comparison
    // with it.
    w->PauseClick();
    const QString file = Scratch.filePath(QStringLiteral("table.csv"));
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) { return Dialogs::SaveAnswer{true, file, 1}; });
    auto reset = qScopeGuard([] { Dialogs::SetSaveAnswerer({}); });
    w->ExportButton->click();
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // One header line and three registers.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Address,")), qPrintable(lines[0]));
    // Address, alias and value are the first three fields. The alias contains a comma and is
    // therefore quoted, otherwise it would take up two columns.
    QVERIFY2(lines[1].startsWith(w->Table->item(0, mcAddress)->text() + QStringLiteral(",\"level, tank 1\",") +
                                 QString::number(DeviceStartValue(0)) + u','),
             qPrintable(lines[1]));
}

void TstMonitorHabits::coveredRowsAndRawWords()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Register 10 counted from zero is reference 40001 + 10 = 40011. Row 0 is thus 40011, row 1 is
    // 40012 (register 11), row 2 is 40013 (register 12) and row 3 is 40014 (register 13).
    TPollDefinition d = TcpBlock(device.port(), 10, 4, 200);
    d.Base = TAddressBase::Reference;
    TMonitorWindow* w = Open(d);
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
    const QString word12 = QStringLiteral("%1").arg(DeviceStartValue(12), 4, 16, QLatin1Char('0')).toUpper();
    // 40012 read as a 32-bit value takes 40013 too: 40013 keeps its row and its own value, marked.
    w->SetRowType(1, TValueType::U32);
    QCOMPARE(w->Table->rowCount(), 4);
    QCOMPARE(w->Table->item(2, mcAddress)->text(), QStringLiteral("40013"));
    QCOMPARE(w->Table->item(2, mcValue)->text(), QString::number(DeviceStartValue(12)));
    QCOMPARE(w->Table->item(2, mcType)->text(), TMonitorTableModel::CoveredText(QStringLiteral("40012")));
    QCOMPARE(w->Table->item(3, mcType)->text(), QString::fromStdString(TypeTitle(TValueType::U16)));
    // The last row as a 64-bit value runs past the block's end: said in its type.
    w->SetRowType(3, TValueType::U64);
    // A 64-bit value needs four registers, 13 to 16, but the block ends at 13, so only one of the
    // four is there.
    QCOMPARE(w->Table->item(3, mcType)->text(),
             QString::fromStdString(TypeTitle(TValueType::U64)) + QStringLiteral(": 1 of 4 registers"));
    // Back to one register: the marks go.
    w->SetRowType(1, TValueType::U16);
    QCOMPARE(w->Table->item(2, mcType)->text(), QString::fromStdString(TypeTitle(TValueType::U16)));
    // The raw words, off at first, show each row's words as they came.
    QVERIFY(w->Table->isColumnHidden(mcRaw));
    QCOMPARE(w->Table->item(2, mcRaw)->text(), QString());
    w->ShowRawWords(true);
    QVERIFY(!w->Table->isColumnHidden(mcRaw));
    // Compared by position on the screen, because the column's number need not match the place
    // where it is shown.
    QCOMPARE(w->Table->horizontalHeader()->visualIndex(mcRaw), w->Table->horizontalHeader()->visualIndex(mcValue) + 1);
    QCOMPARE(w->Table->item(2, mcRaw)->text(), word12);
    w->SetRowType(1, TValueType::U32);
    // A 32-bit row shows both of its words in register order, 11 before 12, with a space between
    // them.
    QCOMPARE(w->Table->item(1, mcRaw)->text(),
             QStringLiteral("%1").arg(DeviceStartValue(11), 4, 16, QLatin1Char('0')).toUpper() + u' ' + word12);
    // The Type column shows each of its texts whole.
    const QFontMetrics metrics(w->Table->font());
    // At this point the column holds its long texts: row 2 is marked as covered by 40012, and row
    // 3 says how many registers it has. Strictly less leaves room beside the text.
    for (int r = 0; r < w->Table->rowCount(); ++r)
        QVERIFY2(metrics.horizontalAdvance(w->Table->item(r, mcType)->text()) < w->Table->columnWidth(mcType),
                 qPrintable(w->Table->item(r, mcType)->text()));
    // Types that no row uses at the moment. The column has to be wide enough for them beforehand,
    // so that choosing one does not cut off its title.
    for (TValueType t : {TValueType::Hex16, TValueType::Bin16, TValueType::F64, TValueType::Ascii})
        QVERIFY(metrics.horizontalAdvance(QString::fromStdString(TypeTitle(t))) < w->Table->columnWidth(mcType));
}

void TstMonitorHabits::tileAndCascade()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    for (int i = 0; i < 3; ++i)
        manager.OpenMonitor(TcpBlock(device.port(), uint16_t(i), 1, 500));
    const QList<TMonitorWindow*> windows = manager.Windows();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The Window menu offers both.
    QMenu menu;
    manager.FillWindowMenu(&menu);
    // Found by object name among the menu's children, which does not depend on the wording of the
    // entries.
    QAction* tile = menu.findChild<QAction*>(QStringLiteral("TileMonitors1"));
    QAction* cascade = menu.findChild<QAction*>(QStringLiteral("CascadeMonitors1"));
    QVERIFY(tile && cascade && tile->isEnabled() && cascade->isEnabled());
    // Three windows tile in two columns and two rows, each at its cell's corner.
    tile->trigger();
    // On a screen area of 1000 by 800 at the origin the corners are (0,0), (500,0) and (0,400).
    // The fourth cell, at the lower right, stays empty.
    const QList<QPoint> corners{area.topLeft(), area.topLeft() + QPoint(area.width() / 2, 0),
                                area.topLeft() + QPoint(0, area.height() / 2)};
    // The frame with its title bar is what has to sit at the corner, not the client area inside
    // it.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(windows[i]->frameGeometry().topLeft(), corners[i]);
    // Cascaded: each one step right and down from the one before, the last on top.
    cascade->trigger();
    for (int i = 1; i < 3; ++i) {
        // The step is the same to the right and down, whatever its size, so the check does not tie
        // the layout to a number of pixels.
        const QPoint step = windows[i]->frameGeometry().topLeft() - windows[i - 1]->frameGeometry().topLeft();
        QVERIFY2(step.x() > 0 && step.x() == step.y(), qPrintable(QStringLiteral("%1,%2").arg(step.x()).arg(step.y())));
        QVERIFY(area.contains(windows[i]->frameGeometry().topLeft()));
    }
    manager.CloseAll();
}

// The rows assume an ordinary screen, one that contains the point (30,40) and ends well before
// 7000. The window is 300 high, so at y = -400 it ends at about -100 and is wholly above the
// screen although its x is fine.
void TstMonitorHabits::placeOffEveryScreenComesBack_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("moved");
    QTest::newRow("far right and down") << QPoint(7000, 7000) << true;
    QTest::newRow("left of every screen") << QPoint(-3000, 10) << true;
    QTest::newRow("title bar above the screen") << QPoint(20, -400) << true;
    QTest::newRow("on the screen stays") << QPoint(30, 40) << false;
}

void TstMonitorHabits::placeOffEveryScreenComesBack()
{
    QFETCH(QPoint, at);
    QFETCH(bool, moved);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 1, 500));
    // The place comes in as a workspace would bring it, including positions stored for a screen
    // that is no longer there.
    w->ApplyJson(QJsonObject{{"geometry", QJsonObject{{"x", at.x()}, {"y", at.y()}, {"width", 500}, {"height", 300}}}});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (!moved) {
        QCOMPARE(w->pos(), at);
        return;
    }
    QVERIFY2(area.contains(w->frameGeometry().topLeft()),
             qPrintable(QStringLiteral("%1,%2").arg(w->frameGeometry().left()).arg(w->frameGeometry().top())));
    // A top left corner on the screen is not enough: at the right edge only a sliver of the window
    // would show. At least 100 pixels of its width have to be in reach.
    QVERIFY(area.intersected(w->frameGeometry()).width() >= 100);
}

void TstMonitorHabits::ipv6AddressesInBrackets_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "[::1]:34179";
    // An address already in brackets must not get a second pair.
    QTest::newRow("IPv6 in brackets already") << "[::1]"
                                              << "[::1]:34179";
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1:34179";
    QTest::newRow("name") << "plc.example"
                          << "plc.example:34179";
}

// Only texts are built here, nothing connects. The same form of address has to come out of the
// helper, of the link settings and of the engine's settings after conversion.
void TstMonitorHabits::ipv6AddressesInBrackets()
{
    QFETCH(QString, host);
    QFETCH(QString, shown);
    QCOMPARE(HostPortText(host, 34179), shown);
    TMonitorLinkSettings link;
    link.Host = host;
    link.TcpPort = 34179;
    QCOMPARE(link.Text(), QStringLiteral("tcp ") + shown);
    QCOMPARE(TLinkService::TextOf(link.EngineSettings()), QStringLiteral("Modbus TCP ") + shown);
}

void TstMonitorHabits::asciiMonitorAgainstPymodbus()
{
    // pymodbus as a serial ASCII device on a pseudo-terminal pair; the monitor on the other end
    // with 7 data bits and even parity, as ASCII lines have them.
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    QProcess peer;
    // The timeout command ends the device after 300 seconds, even if this test process dies before
    // its guard can stop it.
    peer.start("timeout", {"300", "/usr/bin/python3", QStringLiteral(WIRECHECK_PEERS "/../engine/data/ascii_device.py"),
                           pair.pathA(), "290", "1"});
    QVERIFY2(peer.waitForStarted(15000), qPrintable(peer.errorString()));
    // Asks the device to stop and kills it if it has not gone after 5 seconds. The guard is
    // declared after the terminal pair and so runs before the pair is taken down.
    auto stop = qScopeGuard([&peer] {
        peer.terminate();
        if (!peer.waitForFinished(5000)) {
            peer.kill();
            peer.waitForFinished(5000);
        }
    });
    QByteArray out;
    // The output may arrive in pieces, so it is gathered until the word is complete. The loop also
    // ends when the device exits or stays silent for the whole wait, and the check after it then
    // shows what the device wrote as its error.
    while (!out.contains("ready") && peer.state() == QProcess::Running && peer.waitForReadyRead(PeerWaitMs))
        out += peer.readAllStandardOutput();
    QVERIFY2(out.contains("ready"), peer.readAllStandardError().constData());
    const QString node = pair.pathB();
    // Port number 3 is mapped to the monitor's end of the pair, to match ComPort below. Any other
    // number gives an empty name.
    SetSerialPortResolver([node](int n) { return n == 3 ? node : QString(); });
    auto unresolve = qScopeGuard([] { SetSerialPortResolver({}); });
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Ascii;
    d.Link.ComPort = 3;
    d.Link.BaudRate = 9600;
    d.Link.Parity = 1;
    d.Link.ResponseTimeoutMs = 3000;
    d.Start = 10;
    d.Count = 5;
    d.ScanMs = 200;
    TMonitorWindow* w = Open(d);
    TMonitor* m = w->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 2, PeerWaitMs);
    for (int r = 0; r < 5; ++r)
        QCOMPARE(w->Table->item(r, mcValue)->text(), QString::number(DeviceStartValue(uint32_t(10 + r))));
    // The traffic shows the ASCII frames as written: ":" (3Ah) first, CR LF last.
    w->ShowTraffic(true);
    const QString text = w->TrafficView()->Text();
    // In ASCII mode each byte travels as two hex characters: after the colon, 30h 31h is "01", the
    // device, and 30h 33h is "03", the function.
    QVERIFY2(text.contains(QStringLiteral(" -> [3Ah] [30h] [31h] [30h] [33h] ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("[0Dh] [0Ah] ")), qPrintable(text));
    // A write goes out as ASCII too and reads back.
    QString result;
    // The text is empty until the write has finished, so it also serves as the sign to wait for.
    connect(m, &TMonitor::WriteFinished, this, [&](bool, const QString& t) { result = t; });
    QString why;
    // Register 12 is row 2 of the block starting at 10. A single register is written with function
    // 6, and the new value then has to come back through a poll.
    QVERIFY2(m->Write(12, QStringLiteral("4321"), why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), PeerWaitMs);
    QCOMPARE(result, QStringLiteral("Written with function 6."));
    QTRY_COMPARE_WITH_TIMEOUT(w->Table->item(2, mcValue)->text(), QStringLiteral("4321"), PeerWaitMs);
    QCOMPARE(m->TimeOutCount + m->ErrorCount, 0u);
    w->close();
    // Waited for here and not left to cleanup, because cleanup runs after the guards have stopped
    // the device and removed the port mapping.
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
}

void TstMonitorHabits::tlsMonitor_data()
{
    QTest::addColumn<bool>("pymodbus");
    QTest::newRow("socat TLS front, verify=1, before wirecheck-device") << false;
    QTest::newRow("pymodbus TLS server") << true;
}

// Takes the whole path of an operator: create the monitor through the dialogs, poll over TLS with
// a client certificate, then store and reload the definition. Both rows run the same checks,
// against socat in front of the plain device or against pymodbus speaking TLS itself.
void TstMonitorHabits::tlsMonitor()
{
    QFETCH(bool, pymodbus);
    WirecheckPeers::TestPki pki;
    QVERIFY2(pki.make(), qPrintable(pki.errorString()));
    DeviceProcess device;
    WirecheckPeers::SocatTlsFront front;
    WirecheckPeers::PyTlsDevice py;
    quint16 port = 0;
    if (pymodbus) {
        QVERIFY2(py.start(pki.file("server.pem"), pki.file("server.key"), pki.file("ca.pem")),
                 qPrintable(py.errorString()));
        port = py.port();
    } else {
        QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
        // socat ends the TLS connection and passes the plain Modbus/TCP on to the device, so the
        // monitor connects to the port of the front and not to that of the device.
        QVERIFY2(front.start(device.port(), pki.file("server.pem"), pki.file("server.key"), pki.file("ca.pem")),
                 qPrintable(front.errorString()));
        port = front.port();
    }
    QFile passFile(pki.file("client-enc.pass"));
    QVERIFY(passFile.open(QIODevice::ReadOnly));
    // trimmed() drops a line break at the end of the file, which is not part of the passphrase.
    const QString passphrase = QString::fromUtf8(passFile.readAll()).trimmed();
    // The operator: New Monitor, Modbus/TCP Security ticked, the files and the encrypted key's
    // passphrase in the console's Certificates dialog.
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    // Called twice, one call inside the other: while it fills the definition dialog, the click on
    // the Certificates button opens the second dialog, which this same function answers. That is
    // why it looks at the dialog's type first.
    Dialogs::SetModalAnswerer([&](QDialog* dialog) {
        if (auto* c = qobject_cast<TCertificatesDialog*>(dialog)) {
            c->CaFile->setText(pki.file("ca.pem"));
            c->CertFile->setText(pki.file("client.pem"));
            c->KeyFile->setText(pki.file("client-enc.key"));
            c->KeyPassphrase->setText(passphrase);
            return int(Dialogs::mrOk);
        }
        auto* d = qobject_cast<TMonitorDefinitionDialog*>(dialog);
        if (!d)
            return int(Dialogs::mrCancel);
        d->HostEdit->setText(QStringLiteral("127.0.0.1"));
        d->TcpPortBox->setValue(port);
        d->StartEdit->setText(QStringLiteral("20"));
        d->CountBox->setValue(4);
        d->ScanBox->setValue(200);
        d->TimeoutBox->setValue(3000);
        d->TlsBox->setChecked(true);
        d->CertificatesButton->click();
        return int(Dialogs::mrOk);
    });
    TMonitorWindow* w = manager.NewMonitorClick();
    QVERIFY(w);
    TMonitor* m = w->Monitor();
    QVERIFY(m->Definition().Link.Tls);
    QCOMPARE(m->Definition().Link.TlsKeyPassphrase, passphrase);
    // Ends on a failed poll as well as on two good ones. If the handshake fails, the next check
    // reports the reason at once instead of running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 2 || m->Stale(), PeerWaitMs);
    QVERIFY2(!m->Stale(), qPrintable(m->StaleLine()));
    for (int r = 0; r < 4; ++r)
        QCOMPARE(w->Table->item(r, mcValue)->text(), QString::number(DeviceStartValue(uint32_t(20 + r))));
    QVERIFY(
        TLinkService::TextOf(m->Definition().Link.EngineSettings()).startsWith(QStringLiteral("Modbus/TCP Security")));
    // The workspace keeps the files, and the passphrase sealed, never in clear.
    const QJsonObject json = m->Definition().ToJson();
    QVERIFY(!QJsonDocument(json).toJson().contains(passphrase.toUtf8()));
    TPollDefinition back;
    QString why;
    // The way back: the stored form has to yield the same passphrase, so the sealed text must be
    // usable again and not merely hidden.
    QVERIFY2(TPollDefinition::FromJson(json, back, why), qPrintable(why));
    QVERIFY(back.Link.Tls);
    QCOMPARE(back.Link.TlsKeyFile, pki.file("client-enc.key"));
    QCOMPARE(back.Link.TlsKeyPassphrase, passphrase);
    // Without the client's certificate the definition is refused with what to do.
    TMonitorDefinitionDialog dialog;
    TPollDefinition bare = m->Definition();
    // Everything else stays as it was, TLS and the key file included, so the missing certificate
    // is the one reason left for Read() to refuse.
    bare.Link.TlsCertFile.clear();
    dialog.SetDefinition(bare);
    QVERIFY(!dialog.Read(back, why));
    QVERIFY2(why.contains(QStringLiteral("Certificates...")), qPrintable(why));
    manager.CloseAll();
}

void TstMonitorHabits::chartAxisShowsTheValuesScale_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("ownDigits");
    QTest::newRow("around 1e-28") << 5.9029233e-28 << 5.9129233e-28 << true;
    QTest::newRow("a flat line at 1e-28") << 5.9029233e-28 << 5.9029233e-28 << true;
    QTest::newRow("millions") << 2.0e9 << 2.5e9 << true;
    QTest::newRow("everyday values keep the axis's labels") << 10.0 << 250.0 << false;
}

void TstMonitorHabits::chartAxisShowsTheValuesScale()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, ownDigits);
    // Through the real chart: its axis range and labels.
    TMonitorChart chart(nullptr);
    chart.SetRows({0});
    // Points need times in milliseconds since 1970. Starting ten seconds back keeps both of them
    // in the past.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 10000;
    chart.AddPoint(0, t0, low);
    chart.AddPoint(0, t0 + 1000, high);
    chart.Redraw();
    // value(0) gives a null pointer when there is no axis, so a missing axis fails the check below
    // instead of crashing.
    auto* axis = qobject_cast<QValueAxis*>(chart.View->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(axis);
    // Both limits lie strictly outside the values, even for the flat line, where low equals high.
    // The next check keeps that margin small: for 10 and 250 the span may be at most max(50, 288)
    // = 288, for the flat line a fifth of the value.
    QVERIFY2(axis->min() < low && axis->max() > high,
             qPrintable(QStringLiteral("%1 .. %2").arg(axis->min()).arg(axis->max())));
    // The margin is of the values' own size, not of 1.
    QVERIFY(axis->max() - axis->min() <= std::max(std::abs(high) * 0.2, (high - low) * 1.2));
    // Applies the axis's own printf format to a real value, as the axis would for a label. With
    // two fixed decimals a value near 1e-28 would read 0.00, while "%.4g" gives 5.903e-28.
    const QString label = QString::asprintf(axis->labelFormat().toLatin1().constData(), low);
    if (ownDigits) {
        QCOMPARE(axis->labelFormat(), QStringLiteral("%.4g"));
        QVERIFY2(label != QStringLiteral("0.00") && label.toDouble() != 0, qPrintable(label));
    } else {
        // A fresh axis supplies the default format, so the test does not depend on what Qt's
        // default is.
        QCOMPARE(axis->labelFormat(), QValueAxis().labelFormat());
    }
}

void TstMonitorHabits::chartExportsTitleAndColumns()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 0, 2, 100);
    d.Name = QStringLiteral("Boiler");
    // Only register 1 has an alias. In the CSV header its column is therefore named by the alias,
    // quoted because of the comma, and the other one by its address.
    d.Aliases[1] = QStringLiteral("flow, l/s");
    TMonitorWindow* w = Open(d);
    w->ShowChart({0, 1});
    TMonitorChart* chart = w->Chart();
    // The ring is checked for null first, since it may not exist before the row's first sample.
    QTRY_VERIFY_WITH_TIMEOUT(chart->Ring(1) && chart->Ring(1)->Size() >= 3, PeerWaitMs);
    // Paused, so that neither the picture nor the number of samples changes between the export and
    // the comparisons.
    w->PauseClick();
    // The PNG carries a title; the chart on the screen does not.
    const QString png = Scratch.filePath(QStringLiteral("chart.png"));
    QString why;
    const QImage before = chart->View->grab().toImage();
    QVERIFY2(chart->ExportPng(png, why), qPrintable(why));
    // The title must be gone from the chart again after the export. The file still has the size of
    // the view, but its pixels differ because the title was drawn into it.
    QCOMPARE(chart->View->chart()->title(), QString());
    QImage picture(png);
    QCOMPARE(picture.size(), before.size());
    QVERIFY(picture != chart->View->grab().toImage());
    // One column per row, a line per sample time.
    const QString csv = Scratch.filePath(QStringLiteral("columns.csv"));
    QVERIFY2(chart->ExportCsvColumns(csv, why), qPrintable(why));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // 40001 is only a placeholder in the expected line; it is replaced by the address as the table
    // writes it.
    QCOMPARE(lines.first(), QStringLiteral("time,40001,\"flow, l/s\"")
                                .replace(QStringLiteral("40001"), w->Table->item(0, mcAddress)->text()));
    QCOMPARE(qsizetype(lines.size() - 1), qsizetype(chart->Ring(0)->Size()));
    const QStringList last = lines.last().split(u',');
    QCOMPARE(last.size(), 3);
    // Splitting at commas is enough for the data lines, since they hold only a time and two
    // numbers. The quoted alias occurs in the header alone.
    QCOMPARE(last[1], QString::number(DeviceStartValue(0)));
    QCOMPARE(last[2], QString::number(DeviceStartValue(1)));
}

void TstMonitorHabits::printTheTable()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 0, 3, 200);
    // The angle brackets have to be escaped in the HTML, or the name would be taken for a tag and
    // vanish from the printout.
    d.Name = QStringLiteral("Pump <3>");
    TMonitorWindow* w = Open(d);
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 1, PeerWaitMs);
    const QString html = w->TableHtml();
    QVERIFY(html.contains(QStringLiteral("Pump &lt;3&gt;")));
    QVERIFY(html.contains(QStringLiteral("<td>%1</td>").arg(DeviceStartValue(2))));
    // To a PDF file.
    const QString pdf = Scratch.filePath(QStringLiteral("table.pdf"));
    QString why;
    QVERIFY2(w->PrintToPdf(pdf, why), qPrintable(why));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(5) == "%PDF-");
    // Through the print dialog (Ctrl+P), answered with the PDF printer it offers.
    const QString printed = Scratch.filePath(QStringLiteral("printed.pdf"));
    bool asked = false;
    Dialogs::SetModalAnswerer([&](QDialog* dialog) {
        auto* print = qobject_cast<QPrintDialog*>(dialog);
        if (!print)
            return int(Dialogs::mrCancel);
        asked = true;
        // Sets up the dialog's own printer to write a file, so the accepted dialog prints to PDF
        // and needs no real printer.
        print->printer()->setOutputFormat(QPrinter::PdfFormat);
        print->printer()->setOutputFileName(printed);
        return int(Dialogs::mrOk);
    });
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->Table, Qt::Key_P, Qt::ControlModifier);
    // The dialog is answered while the key is being handled, so the flag is already set when
    // keyClick() returns.
    QVERIFY(asked);
    QVERIFY(QFileInfo(printed).size() > 0);
}

void TstMonitorHabits::chartInItsOwnWindow()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 2, 200));
    w->ShowChart({1});
    QPointer<TMonitorChart> chart = w->Chart();
    QVERIFY(!chart->isWindow());
    w->ChartInOwnWindow(true);
    QVERIFY(chart->isWindow() && chart->isVisible());
    QCOMPARE(chart->windowTitle(), w->windowTitle() + QStringLiteral(" - Chart"));
    QTRY_VERIFY_WITH_TIMEOUT(chart->Ring(1) && chart->Ring(1)->Size() >= 2, PeerWaitMs);
    // Kept in the workspace, and so reopened.
    const QJsonObject json = w->ToJson();
    // The chart's own window is part of what the monitor stores, and the second monitor below is
    // restored from exactly this object.
    QVERIFY(json.value("chart").toObject().value("ownWindow").toBool());
    TMonitorWindow* again = Open(TcpBlock(device.port(), 0, 2, 200));
    again->ApplyJson(json);
    QVERIFY(again->ChartHasOwnWindow());
    QCOMPARE(again->Chart()->Rows(), QList<uint16_t>{1});
    // Back below the table.
    w->ChartInOwnWindow(false);
    QVERIFY(!chart->isWindow());
    // The entry is left out altogether when the chart sits below the table, not written as false.
    QVERIFY(!w->ToJson().value("chart").toObject().contains("ownWindow"));
    // A chart window goes with its monitor.
    again->ChartInOwnWindow(true);
    QPointer<TMonitorChart> second = again->Chart();
    again->close();
    // The chart is a window of its own but still belongs to the monitor. Its deletion may wait for
    // the event loop, so the test waits until the pointer has become null.
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), PeerWaitMs);
}

// Switches the time axis to clock time and back on a chart with two rows of 30 points, one second
// apart. The newest point is at t0 + 29 * 1000 ms.
void TstMonitorHabits::chartClockTimeAxis()
{
    TMonitorChart chart(nullptr);
    chart.SetRows({0, 1});
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 60000;
    for (int i = 0; i < 30; ++i) {
        chart.AddPoint(0, t0 + i * 1000, i);
        chart.AddPoint(1, t0 + i * 1000, 2 * i);
    }
    chart.Redraw();
    QVERIFY(qobject_cast<QValueAxis*>(chart.View->chart()->axes(Qt::Horizontal).value(0)));
    chart.ClockBox->setChecked(true);
    QVERIFY(chart.ClockTime());
    const QList<QAbstractAxis*> axes = chart.View->chart()->axes(Qt::Horizontal);
    // The new axis replaces the old one; with both left in place the chart would show two time
    // scales.
    QCOMPARE(axes.size(), 1);
    auto* clock = qobject_cast<QDateTimeAxis*>(axes.first());
    QVERIFY(clock);
    // The newest point at the right end, in clock time.
    QCOMPARE(clock->max(), QDateTime::fromMSecsSinceEpoch(t0 + 29000));
    QVERIFY(clock->min() <= QDateTime::fromMSecsSinceEpoch(t0));
    auto* series = qobject_cast<QLineSeries*>(chart.View->chart()->series().value(0));
    QVERIFY(series && series->count() == 30);
    // On the clock axis x is the time in milliseconds since 1970, the unit QDateTimeAxis works in,
    // so the points themselves are converted along with the axis.
    QCOMPARE(qint64(series->at(29).x()), t0 + 29000);
    // One horizontal and one vertical axis. A third would mean that the old time axis was still
    // attached to the series.
    QCOMPARE(series->attachedAxes().size(), 2);
    // And back to seconds before the newest point.
    chart.ClockBox->setChecked(false);
    QVERIFY(qobject_cast<QValueAxis*>(chart.View->chart()->axes(Qt::Horizontal).value(0)));
    // The same series object as before, with its points converted back: the newest one is the zero
    // of the seconds axis.
    QCOMPARE(series->at(29).x(), 0.0);
}

// Supplies main() with a QApplication and runs the slots. The moc file has to be included after it
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TstMonitorHabits)
#include "tst_monitor_habits.moc"
