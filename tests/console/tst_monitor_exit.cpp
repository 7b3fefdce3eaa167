// Exit with monitor windows that a workspace does not hold: the console asks whether to save
// them, and each answer does what it says; a termination signal's close does not ask.
#include "ConsoleFixture.h"

#include "LinkService.h"
#include "MonitorWorkspace.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

namespace {

// An upper bound for the waits on other processes and on links going down; the retrying macro
// returns as soon as its condition holds.
constexpr int PeerWaitMs = 30000;

// Host and start address keep their defaults. The port comes from the running device, as it was
// started on port 0 and the system chose one.
TPollDefinition TcpBlock(quint16 port)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Count = 2;
    d.ScanMs = 200;
    d.Name = QStringLiteral("Unsaved");
    return d;
}

}   // namespace

// Each test starts a device process, opens a monitor on it in a real console and closes the
// console. The answers come from installed callbacks, and the shown messages are then taken from
// the record.
class TstMonitorExit : public QObject {
    Q_OBJECT

private slots:
    void exitAsksToSave_data();
    void exitAsksToSave();
    void nothingToSaveNothingAsked();
};

// The first and last rows give the same answer, yes; they differ in whether the file dialog is
// then accepted. A cancelled file dialog must count as a cancelled exit.
void TstMonitorExit::exitAsksToSave_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saves");
    QTest::newRow("save") << int(Dialogs::mrYes) << true << true;
    QTest::newRow("don't save") << int(Dialogs::mrNo) << true << false;
    QTest::newRow("cancel") << int(Dialogs::mrCancel) << false << false;
    QTest::newRow("save, then cancel the file dialog") << int(Dialogs::mrYes) << false << false;
}

void TstMonitorExit::exitAsksToSave()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saves);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // The replacement works on the file name part and not on the profile path: the row "don't
    // save" gives "exit-don't-save.wcws".
    const QString file = ProfileRoot() +
                         QStringLiteral("/exit-%1.wcws").arg(QTest::currentDataTag()).replace(u' ', u'-');
    // A file left from an earlier run would make the existence check below pass or fail for the
    // wrong reason.
    QFile::remove(file);
    Console c;
    // The workspace an earlier row saved reopens at start: not this row's.
    c->Monitors->CloseAll();
    c->Monitors->OpenMonitor(TcpBlock(device.port()));
    QVERIFY(c->Monitors->Unsaved());
    // False just for the row that answers yes and expects no save. For no and cancel the file
    // dialog would be accepted, so if it came up wrongly, a file would appear and the existence
    // check would fail.
    const bool acceptFile = saves || answer != Dialogs::mrYes;
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) { return Dialogs::SaveAnswer{acceptFile, file, 1}; });
    // The answerer holds references to locals, so it must be removed before they go. The guard is
    // declared after them and so runs first, also when a failed check returns early.
    auto reset = qScopeGuard([] { Dialogs::SetSaveAnswerer({}); });
    Dialogs::SetMessageAnswerer([answer](const Dialogs::Message&) { return answer; });
    (void)Dialogs::TakeShownMessages();
    c->close();
    const QList<Dialogs::Message> asked = Dialogs::TakeShownMessages();
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.first().ButtonSet, Dialogs::Buttons::YesNoCancel);
    QCOMPARE(asked.first().Caption, ProgramTitle);
    QCOMPARE(c->Closed, closes);
    QCOMPARE(c->isVisible(), !closes);
    QCOMPARE(QFileInfo::exists(file), saves);
    QCOMPARE(c->Monitors->Windows().size(), closes ? 0 : 1);
    if (!closes) {
        // Still open, and the next Exit asks again; don't save ends it.
        Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrNo); });
        c->close();
        QVERIFY(c->Closed);
    }
    QTRY_COMPARE_WITH_TIMEOUT(c->Links->LinkCount(), 0, PeerWaitMs);
}

void TstMonitorExit::nothingToSaveNothingAsked()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    Console c;
    c->Monitors->OpenMonitor(TcpBlock(device.port()));
    QString why;
    // With the monitor held by a workspace, the close below must find nothing to ask about.
    QVERIFY2(c->Monitors->SaveWorkspace(ProfileRoot() + QStringLiteral("/exit-saved.wcws"), why), qPrintable(why));
    (void)Dialogs::TakeShownMessages();
    c->close();
    QCOMPARE(Dialogs::TakeShownMessages().size(), 0);
    QVERIFY(c->Closed);
    // A termination signal's close does not ask either, changes or not.
    Console d;
    d->Monitors->OpenMonitor(TcpBlock(device.port()));
    (void)Dialogs::TakeShownMessages();
    // This console's monitor is in no saved workspace, so the flag alone accounts for the missing
    // question.
    d->CloseWithoutAsking = true;
    d->close();
    QCOMPARE(Dialogs::TakeShownMessages().size(), 0);
    QVERIFY(d->Closed);
    QTRY_COMPARE_WITH_TIMEOUT(d->Links->LinkCount(), 0, PeerWaitMs);
}

QTEST_MAIN(TstMonitorExit)
#include "tst_monitor_exit.moc"
