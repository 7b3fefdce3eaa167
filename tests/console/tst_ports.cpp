// Serial ports that explain themselves: the device each "ComN" stands for in the port list's hints
// and in the log, the port map dialog, and why a port the user may not open did not open.
#include "ConsoleFixture.h"
#include "HvsSerialPorts.h"
#include "Peers.h"
#include "SerialPortMap.h"
#include "WindowSteps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace consolefixture;
using WirecheckPeers::SocatPair;

namespace {
// Runs the console window on pseudo-terminals made by socat and checks what the hints, the port
// map dialog and the log say about the device behind a port number. The tests write the port map
// into the profile before opening the window, and compare only the log lines added after a
// remembered position where earlier lines would disturb. The permission test runs this program a
// second time as another user and judges it by exit code and output. The folder of stable names
// and the dialog answerers are set through free functions and outlive a window, so init and
// cleanup reset them around each test.
const QString SerialOpenFailedText = QStringLiteral(
    "Unable to open the selected communication port. Please select a different port in Step 1.");
// Set only for the child process of permissionDenied, with the path of the device node as its
// value. Its presence tells the test that it is the child.
const char* ChildNodeVariable = "WIRECHECK_PORTS_CHILD_NODE";

// Port numbers count from 1 and list rows from 0, hence the subtraction.
QString Tip(TSerialSetup& w, int portNo) { return w.ComPort->itemData(portNo - 1, Qt::ToolTipRole).toString(); }

}   // namespace

// QtTest runs the private slots as tests. DeniedOpen stands in the plain private part, so it runs
// only when permissionDenied calls it.
class TestPorts : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        ClearProfile();
        SetSerialByIdFolder(QString());
    }
    // Runs after a failed test too, where a failed check returns early. The answerers capture
    // locals of the test by reference and must not stay installed once those are gone.
    void cleanup()
    {
        SetSerialByIdFolder(QString());
        Dialogs::SetModalAnswerer({});
        Dialogs::SetMessageAnswerer({});
    }

    void tooltipShowsMappedDevice()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        // Symbolic links are resolved here, because the hint shows the configured name first and
        // the real node in brackets.
        const QString node = QFileInfo(pair.pathB()).canonicalFilePath();
        Store(QStringLiteral("Com1"), pair.pathB(), PortsSection);
        Store(QStringLiteral("Com2"), QStringLiteral("/dev/ttyWIRECHECK-GONE"), PortsSection);
        auto w = OpenWindow();
        QCOMPARE(Tip(*w, 1), QStringLiteral("Com1 = %1 (%2)").arg(pair.pathB(), node));
        QCOMPARE(Tip(*w, 2), QStringLiteral("Com2 = /dev/ttyWIRECHECK-GONE (not present)"));

        // A stable name leading to the same device is preferred.
        QTemporaryDir byId;
        const QString stable = byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
        QVERIFY(QFile::link(node, stable));
        // A second name for a different device: the hint has to choose by where a link leads, not
        // take whatever lies in the folder.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), byId.filePath(QStringLiteral("usb-Other-if00"))));
        SetSerialByIdFolder(byId.path());
        // Pointing at the list makes the hints afresh.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), w->ComPort->mapToGlobal(QPoint(5, 5)));
        // sendEvent delivers the event before it returns, so the hints can be read right after it.
        QCoreApplication::sendEvent(w->ComPort, &hover);
        const QString expected = QStringLiteral("Com1 = %1 (%2)").arg(stable, node);
        QCOMPARE(Tip(*w, 1), expected);
        // The box already stands on index 0, and setting the same index again signals no change.
        // Going to 1 and back makes the box take over the new hint.
        w->ComPort->setCurrentIndex(1);
        w->ComPort->setCurrentIndex(0);
        QCOMPARE(w->ComPort->toolTip(), expected);

        // The log names the device when the link opens.
        w->cpcStp1->setCurrentWidget(w->ctsStp1_Serl);
        // The log already has lines from the start of the window; only those after this position
        // belong to the opening of the link.
        const int from = LogParagraphs(*w).size();
        WindowSteps::OpenConnection(*w);
        QVERIFY(w->LinkOpen);
        w->CloseConnection();
        QStringList lines;
        for (const QString& l : LogParagraphs(*w).mid(from))
            lines << Unstamped(l);
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(u'\n')));
        CloseWindow(w);
    }

    // Plays the dialog twice, first cancelled and then accepted, and compares the stored map after
    // each round.
    void portMapDialogEditsStoreAndHints()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        const QString node = QFileInfo(pair.pathB()).canonicalFilePath();
        Store(QStringLiteral("Com1"), QStringLiteral("/dev/ttyWIRECHECK1"), PortsSection);
        auto w = OpenWindow();

        // Cancel changes nothing.
        int shown = 0;
        // The answerer stands in for the user while trigger() is still running, so the outcome can
        // be checked as soon as trigger() returns.
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            ++shown;
            auto* map = qobject_cast<TPortMapDialog*>(d);
            if (!map)
                return int(Dialogs::mrCancel);
            // The edit is made before cancelling, so the check below proves that the text was
            // discarded and not merely left alone.
            map->PortBox(1)->setEditText(QStringLiteral("/dev/ttyOTHER"));
            return int(Dialogs::mrCancel);
        });
        w->SerialPortMap1->trigger();
        QCOMPARE(shown, 1);
        QCOMPARE(Stored(QStringLiteral("Com1"), PortsSection), QStringLiteral("/dev/ttyWIRECHECK1"));

        // OK keeps what the rows say: Com1 back to automatic, Com2 the pseudo-terminal.
        QString info;
        QString seenCom1;
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            auto* map = qobject_cast<TPortMapDialog*>(d);
            if (!map)
                return int(Dialogs::mrCancel);
            // Read before the edit: it shows that the second dialog starts from the store and not
            // from the text cancelled earlier.
            seenCom1 = map->PortBox(1)->currentText();
            map->PortBox(1)->setEditText(QString());
            map->PortBox(2)->setEditText(pair.pathB());
            // Taken while the dialog is still open, since the information has to follow the edited
            // text at once, before OK.
            info = map->PortInfo(2)->text();
            return int(Dialogs::mrOk);
        });
        w->SerialPortMap1->trigger();
        QCOMPARE(seenCom1, QStringLiteral("/dev/ttyWIRECHECK1"));
        // Only the first line is compared, which leaves the text free to carry further lines about
        // the device.
        QCOMPARE(info.section(u'\n', 0, 0), QStringLiteral("Com2 = %1 (%2)").arg(pair.pathB(), node));
        QCOMPARE(Stored(QStringLiteral("Com1"), PortsSection), QString());
        QCOMPARE(Stored(QStringLiteral("Com2"), PortsSection), pair.pathB());
        QCOMPARE(Tip(*w, 2).section(u'\n', 0, 0), QStringLiteral("Com2 = %1 (%2)").arg(pair.pathB(), node));
        QVERIFY(!Tip(*w, 1).contains(QStringLiteral("ttyWIRECHECK1")));
        // The link follows the map.
        QCOMPARE(w->PortMapping(2), pair.pathB());
        CloseWindow(w);
    }

    // A device node this user may not open: the operator's warning as ever, and the log says why
    // and what fixes it.
    void permissionDenied_data()
    {
        // The mode travels as an int; the rows write it in octal, as chmod expects it.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("explanation");
        // With 0660 the group may read and write, so joining the group is advice that works.
        QTest::newRow("group dialout may use it")
            << 0660 << "dialout"
            << "add your user to the group 'dialout' (sudo usermod -aG dialout $USER) and log in again.";
        // With 0600 the group has no rights and joining it would not help, so the log states
        // owner, group and mode instead.
        QTest::newRow("only the owner may use it")
            << 0600 << "dialout"
            << "the device belongs to user 'root' and group 'dialout', and its mode 0600";
    }
    // One body plays two parts. The parent, running as root, prepares the node and starts this
    // program again for the same row; the child finds the variable set and performs the actual
    // check.
    void permissionDenied()
    {
        QFETCH(int, mode);
        QFETCH(QString, group);
        QFETCH(QString, explanation);
        const QByteArray childNode = qgetenv(ChildNodeVariable);
        // This has to precede the test for root: the child is not root and would otherwise skip
        // itself.
        if (!childNode.isEmpty()) {
            DeniedOpen(QString::fromLocal8Bit(childNode), explanation);
            return;
        }
        if (::geteuid() != 0)
            QSKIP("needs a device node owned by another user; this test makes one as root and runs the "
                  "console as 'nobody'");

        // Root owns the pseudo-terminal; the console runs as 'nobody' in a child of this test.
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        const QString node = QFileInfo(pair.pathB()).canonicalFilePath();
        const passwd* nobody = ::getpwnam("nobody");
        const struct group* g = ::getgrnam(group.toLocal8Bit().constData());
        if (!nobody || !g)
            QSKIP("no user 'nobody' or no group on this system to run the console without rights");
        // Plain copies are taken because getpwnam returns static storage that a later lookup may
        // overwrite, and the child's set-up function captures them by value.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        QVERIFY(::chown(QFile::encodeName(node).constData(), 0, g->gr_gid) == 0);
        // Both modes end in 0, so a user who is neither the owner nor in the group has no access.
        QVERIFY(::chmod(QFile::encodeName(node).constData(), mode_t(mode)) == 0);

        // The child's own scratch folder (its profile goes below it), writable by 'nobody' only.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(::chown(QFile::encodeName(home.path()).constData(), uid, gid) == 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildNodeVariable), node);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TMPDIR"), home.path());
        // The inherited folder belongs to the session of the user who started the parent, not to
        // 'nobody'.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(home.path());
        // Runs in the child between fork and exec. The groups must be dropped before the user,
        // because after setuid the process no longer has the right to change them. _exit ends the
        // child without running the exit handlers copied from the parent.
        child.setChildProcessModifier([uid, gid] {
            // 77: this system does not let the test become 'nobody'.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(77);
        });
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument has the form function:row, so the child runs just the row that the parent
        // is in.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("permissionDenied:%1").arg(QString::fromLatin1(QTest::currentDataTag()))});
        // A start can fail because 'nobody' may not reach the program's folder; that says nothing
        // about the console, so the row is skipped.
        if (!child.waitForStarted(30000))
            QSKIP(qPrintable(QStringLiteral("the test cannot run as 'nobody': ") + child.errorString()));
        if (!child.waitForFinished(120000)) {
            ::kill(pid_t(child.processId()), SIGKILL);
            // Collects the killed process before the QProcess object is destroyed.
            child.waitForFinished(5000);
            QFAIL("the console as 'nobody' did not finish");
        }
        const QByteArray output = child.readAll();
        // QtTest returns the number of failures as its exit code, so a single row cannot produce
        // 77 by failing.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
            QSKIP("this system does not let the test become 'nobody'");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A skipped test also exits with 0, so without this check a child that tested nothing
        // would count as a pass.
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

    // The pseudo-terminal vanishes during a looped read (its socat killed): the loop ends by
    // itself with a time-out and the log says why; nothing hangs.
    void unplugDuringLoop()
    {
        auto pair = std::make_unique<SocatPair>();
        QVERIFY2(pair->start(), qPrintable(pair->errorString()));
        WirecheckPeers::DeviceProcess device;
        QVERIFY2(device.start(
                     {QStringLiteral("--rtu"), pair->pathA(), QStringLiteral("--baud"), QStringLiteral("115200")}),
                 qPrintable(device.errorString()));
        // The path is kept as text, because the log line checked at the end names it after the
        // pair has been stopped.
        const QString link = pair->pathB();
        Store(QStringLiteral("Com1"), link, PortsSection);
        auto w = OpenWindow();
        int asked = 0;
        Dialogs::SetModalAnswerer([&](QDialog*) {
            ++asked;
            // Retry would let the run go on if a dialog did appear; the count checked below must
            // stay 0.
            return int(Dialogs::mrRetry);
        });
        w->cpcStp1->setCurrentWidget(w->ctsStp1_Serl);
        w->ComPort->setCurrentIndex(0);
        w->BaudR->setCurrentIndex(w->BaudR->findText(QStringLiteral("115200")));
        w->Transmit_Delay->setText(QStringLiteral("0"));
        w->Response->setText(QStringLiteral("300"));
        w->Serial_Command_R1->setChecked(true);
        w->Address->setText(QStringLiteral("1"));
        w->MainReg->setText(QStringLiteral("0"));
        w->TotalRead->setText(QStringLiteral("4"));
        w->RepeatMessage->setChecked(true);
        w->ErrorCheckBox->setChecked(true);
        w->ErrorDialogCheckBox->setChecked(true);
        w->ExchangeLimit = 100000;   // a safety bound only: the loop must end long before
        // Unplugged once the first answer is in.
        bool unplugged = false;
        auto* counter = w->CounterValid;
        QTimer poll;
        // Start1Click does not return while the loop runs, so the unplugging has to come from a
        // timer served during the run. The flag ensures that the pair is stopped only once.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!unplugged && w->CounterValue(counter) > 0) {
                unplugged = true;
                pair->stop();
            }
        });
        poll.start(5);
        w->Start1Click();
        poll.stop();
        // Without this, a loop that ended before any valid answer could look like a handled
        // unplugging.
        QVERIFY(unplugged);
        QVERIFY(!w->LinkOpen);
        QVERIFY(w->Start1->isEnabled());
        QCOMPARE(asked, 0);
        // The cut exchange may be counted as a time-out or as an error, depending on the moment it
        // is hit, so the sum is checked.
        QVERIFY(w->CounterValue(w->CounterTimeOut) + w->CounterValue(w->CounterErr) >= 1);
        const QStringList lines = LogParagraphs(*w);
        bool gone = false;
        for (const QString& l : lines)
            gone = gone || Unstamped(l) == QStringLiteral("Error > Com1 (%1) is gone: the adapter was unplugged or the "
                                                          "device removed; the run stops.")
                                               .arg(link);
        QVERIFY2(gone, qPrintable(lines.mid(lines.size() - 8).join(u'\n')));
        // Shows that the loop stopped because of the lost device and not at the safety bound.
        QVERIFY(w->RunExchanges < 100000);
        CloseWindow(w);
    }

private:
    // As a user the node refuses: the warning keeps its text, the log explains.
    void DeniedOpen(const QString& node, const QString& explanation)
    {
        // Confirms the precondition first: if this user could open the node, the rest would prove
        // nothing about a refusal.
        QVERIFY2(::access(QFile::encodeName(node).constData(), R_OK | W_OK) != 0, "the node is open to this user");
        Store(QStringLiteral("Com1"), node, PortsSection);
        auto w = OpenWindow();
        w->cpcStp1->setCurrentWidget(w->ctsStp1_Serl);
        w->ComPort->setCurrentIndex(0);
        (void)Dialogs::TakeShownMessages();
        const int from = LogParagraphs(*w).size();
        WindowSteps::OpenConnection(*w);
        QVERIFY(!w->LinkOpen);
        // Messages shown earlier were taken out before the attempt, so this list holds only what
        // opening the link produced.
        const QList<Dialogs::Message> shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().Text, SerialOpenFailedText);
        QCOMPARE(shown.first().MessageKind, Dialogs::Kind::Warning);
        QStringList lines;
        for (const QString& l : LogParagraphs(*w).mid(from))
            lines << Unstamped(l);
        const QString head = QStringLiteral("Error > Permission denied on %1: ").arg(node);
        // Exactly one line may be added: the reason and the remedy stand together in it, and a
        // second line would fail the check.
        QVERIFY2(lines.size() == 1 && lines.first().startsWith(head) && lines.first().contains(explanation),
                 qPrintable(lines.join(u'\n')));
        CloseWindow(w);
    }
};

// The child process started by permissionDenied enters through this main as well, with its single
// row as argument.
QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
