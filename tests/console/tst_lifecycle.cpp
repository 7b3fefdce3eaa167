// The life of the main window on a scratch profile: the log at the first and second start, what
// closing saves, Save Log in both forms, help, the menus, the about box, a start with the update
// dialog in place, and the end of the program on an uncaught exception (in a child process).
#include "ConsoleFixture.h"
#include "Help.h"
#include "HvsAutoUpdate.h"
#include "HvsShell.h"
#include "HvsUpdateServer.h"
#include "Peers.h"
#include "uLink.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

using namespace consolefixture;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. Checks that
// something is absent would then pass on a missing file, so pair them with one that something is
// present.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Searches from index from, itself included, and returns the index in the whole list, or -1 when
// no line matches. A prefix is enough because the log's lines carry more text after their label.
int IndexStartingWith(const QStringList& lines, const QString& start, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].startsWith(start))
            return i;
    return -1;
}

// A loopback port with nobody listening: asked of the system, then given back.
quint16 ClosedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read while the server still listens: after close() serverPort() gives 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

}   // namespace

// Each test opens a real TSerialSetup on an emptied profile, acts on it as an operator would, and
// then reads the window, its log or what it left on disk. Dialogs, messages and links to the
// outside go through the hooks in Dialogs and Shell, so nothing waits for a person. The last test
// runs this same executable again as a child, because the exception it is about ends the process.
class TestLifecycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { NameApplication(); }
    // Qt Test calls this before every data row too, so no row sees the folder, settings or log
    // that the row before it saved.
    void init() { ClearProfile(); }
    // Runs after a failed test as well. A failing QVERIFY returns from the test at once, and the
    // answerers set there hold references to its locals, so they are dropped here and not at the
    // end of each test.
    void cleanup()
    {
        Dialogs::SetSaveAnswerer({});
        Shell::SetOpener({});
    }

    void firstStartWritesVersionClearAndStartLines()
    {
        auto w = OpenWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Halvard Wirecheck for Modbus Devices"));
        const QStringList lines = LogParagraphs(*w);
        // On an empty profile the log is exactly four paragraphs: the version, the clear line, the
        // start line and one blank line holding a space and a tab. The later tests count their
        // lines from this layout.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Halvard Wirecheck for Modbus Devices, Version: 2.0.6.1"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Clear Log : Start > ")) && lines[1].endsWith(u'\t'),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("Start Program: ")) && lines[2].endsWith(u'\t'),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral(" \t"));
        // Compared with the log's own count and not with a fixed number, so this ties the label to
        // the log.
        QCOMPARE(w->LineCounter->text(), QStringLiteral("Lines: %1").arg(w->Log.LineCount()));
        // Starting writes no log file; it first appears when the window closes.
        QVERIFY(!QFileInfo::exists(LogFilePath()));
    }

    void closingSavesTheLogAndTheSettings()
    {
        auto w = OpenWindow();
        w->Address->setText(QStringLiteral("42"));
        w->CloseButton->trigger();   // "E&xit"
        QVERIFY(!w->isVisible());
        QVERIFY(w->StopFlag);
        // The window is gone before the profile is read, so the checks below see what it left on
        // disk. The checks on the window itself have to stay above this line.
        w.reset();
        QCOMPARE(Stored("ADDRESS"), QStringLiteral("42"));
        const QByteArray rtf = ReadAll(LogFilePath());
        QVERIFY(rtf.startsWith("{\\rtf"));
        QVERIFY(rtf.contains("Start Program: "));
        QVERIFY(rtf.contains("End Program: "));
        // Both lines are known to be there by now, so neither index is -1 and the comparison is
        // about their order alone.
        QVERIFY(rtf.indexOf("End Program: ") > rtf.indexOf("Start Program: "));
    }

    void secondStartRestoresThePreviousLog()
    {
        auto w = OpenWindow();
        // Saved by the close below; without it the second start would clear the log and the marker
        // line would be lost.
        w->cbClearLogOnStart->setChecked(false);
        w->LogLine(QStringLiteral("a line of the first run"), lsCourierBlack, false);
        CloseWindow(w);

        w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        QCOMPARE(lines.first(), QStringLiteral("Halvard Wirecheck for Modbus Devices, Version: 2.0.6.1"));
        const int first = IndexStartingWith(lines, QStringLiteral("a line of the first run"));
        const int end = IndexStartingWith(lines, QStringLiteral("End Program: "));
        const int start = IndexStartingWith(lines, QStringLiteral("Start Program: "), end);
        QVERIFY(first > 0);
        QVERIFY(end > first);
        QCOMPARE(lines[end + 1].trimmed(), QString());   // the blank line after the end line
        // The second start adds its start line directly after the old log's blank line, and one
        // blank line after that. With the end line at index 5, the start line is at 7 and the log
        // has 9 paragraphs, so 7 is also the size less 2.
        QCOMPARE(start, end + 2);
        QCOMPARE(start, lines.size() - 2);
        // The search begins at 2 to pass over the clear line the first start left at index 1. A
        // hit further down would mean that the second start had cleared the log.
        QCOMPARE(IndexStartingWith(lines, QStringLiteral("Clear Log : Start > "), 2), -1);
        // Closed before ClearLog is stored: closing writes the settings and would put the unticked
        // box back over the new value.
        CloseWindow(w);

        // Ticked again: the next start begins afresh.
        Store(QStringLiteral("ClearLog"), QStringLiteral("1"));
        w = OpenWindow();
        QCOMPARE(LogParagraphs(*w).size(), 4);
    }

    void unreadableLogFileStillStarts()
    {
        // With clearing off, the start has to read the old log file, which is the damaged one
        // written below.
        Store(QStringLiteral("ClearLog"), QStringLiteral("0"));
        // The profile was just emptied, and QFile does not create missing folders.
        QDir().mkpath(Folders::DataFolder());
        QFile junk(LogFilePath());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The bytes begin like RTF but open groups that are never closed. The length is given
        // explicitly, so the array does not depend on a terminating zero.
        junk.write(QByteArray("{\\rtf1 {{{{{{{{{{{{{{{{{{{{ \\u99999999999999999 \x01\x02\xff", 40));
        junk.close();
        auto w = OpenWindow();
        const QStringList lines = LogParagraphs(*w);
        QVERIFY(!lines.isEmpty());
        // Only the end of the log is checked, the start line and the blank line after it. How much
        // of the damaged file is kept above them is left open.
        QVERIFY(lines[lines.size() - 2].startsWith(QStringLiteral("Start Program: ")));
        CloseWindow(w);
        // Closing has replaced the damaged file with a log that holds the end line.
        QVERIFY(ReadAll(LogFilePath()).contains("End Program: "));
    }

    void saveLog_data()
    {
        // The filter counts from 1 through the pairs of the dialog's filter string: 1 is "RTF
        // File|*.rtf" and 2 is "Text File|*.txt".
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("name");
        QTest::newRow("RTF File") << 1 << "saved.rtf";
        QTest::newRow("Text File") << 2 << "saved.txt";
    }
    void saveLog()
    {
        QFETCH(int, filter);
        QFETCH(QString, name);
        auto w = OpenWindow();
        // 300 characters against a text width of 128, so the text form has to break this line
        // while the RTF form keeps it whole.
        const QString longLine = QStringLiteral("0123456789").repeated(30);
        w->LogLine(longLine, lsCourierBlack, false);
        QTemporaryDir target;
        QList<Dialogs::SaveRequest> asked;
        // Stands in for the operator: it keeps each request for the checks below and accepts with
        // this row's name and filter.
        Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest& r) {
            asked << r;
            return Dialogs::SaveAnswer{true, target.filePath(name), filter};
        });
        w->SaveButton2->click();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].Title, QStringLiteral("Save Log File"));
        QCOMPARE(asked[0].Filter, QStringLiteral("RTF File|*.rtf|Text File|*.txt"));
        QCOMPARE(asked[0].FilterIndex, 1);
        QCOMPARE(asked[0].DefaultExt, QStringLiteral("rtf"));
        // Nothing has been saved on this profile yet, so the first request offers the Documents
        // folder and the RTF form.
        QCOMPARE(asked[0].InitialDir, Folders::DocumentsFolder());
        QCOMPARE(asked[0].FileName, QStringLiteral("Wirecheck-log"));
        QVERIFY(asked[0].OverwritePrompt);

        const QByteArray saved = ReadAll(target.filePath(name));
        if (filter == 1) {
            QVERIFY(saved.startsWith("{\\rtf"));
            QVERIFY(saved.contains(longLine.toLatin1()));
        } else {
            // This would also pass on a missing file; the check for the start line after it rules
            // that out.
            QVERIFY(!saved.contains("{\\rtf"));
            QVERIFY(saved.contains("Start Program: "));
            QVERIFY(!saved.contains(longLine.toLatin1()));   // wrapped
            QVERIFY(saved.contains(longLine.left(128).toLatin1()));
            // Each line is trimmed first, so a carriage return or trailing blanks do not count
            // towards the 128.
            for (const QByteArray& line : saved.split('\n'))
                QVERIFY2(line.trimmed().size() <= 128, line.constData());
        }

        // The menu entry asks again, in the folder and form chosen last.
        w->SaveButton->trigger();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[1].InitialDir, QFileInfo(target.filePath(name)).absolutePath());
        QCOMPARE(asked[1].FilterIndex, filter);
    }

    void saveDialogWithoutADocumentsFolder()
    {
        // The system names a Documents folder that is not there: the real dialog opens in the
        // home folder with the log's own name, never offering the missing folder as a file.
        SetDocumentsFolder(ProfileRoot() + QStringLiteral("/Documents"));
        auto w = OpenWindow();
        // Put back before the first check, since a failing check leaves the function at once. The
        // window keeps the missing path in its own DocumentsFolder, so the rest of the test still
        // runs against it.
        SetDocumentsFolder();
        QVERIFY(!QFileInfo::exists(w->DocumentsFolder));
        QString folder, name;
        bool seen = false;
        // No save answerer is set in this test, so the request goes on to a real QFileDialog,
        // which arrives here. It is read and then rejected, so nothing is saved.
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            if (auto* dialog = qobject_cast<QFileDialog*>(d)) {
                seen = true;
                folder = dialog->directory().absolutePath();
                // The object name Qt gives the line edit of its own, non-native file dialog. If
                // the edit is not found, name stays empty and the last check fails.
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name = edit->text();
            }
            return int(QDialog::Rejected);
        });
        w->SaveButtonClick();
        QVERIFY(seen);
        QCOMPARE(folder, QDir(QDir::homePath()).absolutePath());
        QCOMPARE(name, QStringLiteral("Wirecheck-log"));
    }

    // A typed .txt or .rtf, in either case, decides the form over the chosen filter; with another
    // extension the filter decides. So "typed.TXT" under filter 1 is written as text, and
    // "typed.log" under filter 1 as RTF.
    void typedExtensionChoosesTheForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("rtf");
        QTest::newRow(".txt under RTF File") << "typed.txt" << 1 << false;
        QTest::newRow(".TXT under RTF File") << "typed.TXT" << 1 << false;
        QTest::newRow(".rtf under Text File") << "typed.rtf" << 2 << true;
        QTest::newRow("other extension, Text File") << "typed.log" << 2 << false;
        QTest::newRow("other extension, RTF File") << "typed.log" << 1 << true;
    }
    void typedExtensionChoosesTheForm()
    {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(bool, rtf);
        auto w = OpenWindow();
        QTemporaryDir target;
        QList<Dialogs::SaveRequest> asked;
        Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest& r) {
            asked << r;
            return Dialogs::SaveAnswer{true, target.filePath(name), filter};
        });
        w->SaveButtonClick();
        const QByteArray saved = ReadAll(target.filePath(name));
        // Both forms hold the start line, so this shows that a file was written before the next
        // check asks which form it has.
        QVERIFY(saved.contains("Start Program: "));
        QCOMPARE(saved.startsWith("{\\rtf"), rtf);
        // The next save offers the form that was written.
        w->SaveButtonClick();
        QCOMPARE(asked.size(), 2);
        // The form written is remembered, not the filter answered: "typed.txt" saved under filter
        // 1 makes the next request offer 2.
        QCOMPARE(asked[1].FilterIndex, rtf ? 1 : 2);
    }

    void cancelledSaveWritesNothing()
    {
        auto w = OpenWindow();
        QTemporaryDir target;
        Dialogs::SetSaveAnswerer([](const Dialogs::SaveRequest&) { return Dialogs::SaveAnswer{}; });
        w->SaveButtonClick();
        QVERIFY(QDir(target.path()).isEmpty());
    }

    void failedSaveSaysSo()
    {
        auto w = OpenWindow();
        Dialogs::SetSaveAnswerer([](const Dialogs::SaveRequest&) {
            // The folder does not exist, so the file cannot be created even though the dialog was
            // accepted.
            return Dialogs::SaveAnswer{true, QStringLiteral("/nonexistent-folder/x.rtf"), 1};
        });
        // Empties the list of messages, so that the count below is for this save alone.
        Dialogs::TakeShownMessages();
        w->SaveButtonClick();
        const QList<Dialogs::Message> shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].Text.contains(QStringLiteral("/nonexistent-folder/x.rtf")));
    }

    void helpOpensTheContents()
    {
        auto w = OpenWindow();
        QTest::keyClick(w.get(), Qt::Key_F1);
        QVERIFY(w->HelpViewer);
        QVERIFY(w->HelpViewer->isVisible());
        QVERIFY(w->HelpViewer->source().toLocalFile().endsWith(QStringLiteral("WRCHK_MB/HLP_CONTENTS.htm")));
        QVERIFY(w->HelpViewer->toPlainText().contains(QStringLiteral("Step 1")));
        // A link to another page stays in the viewer.
        emit w->HelpViewer->anchorClicked(QUrl(QStringLiteral("SERIAL_PORTS.htm")));
        QVERIFY(w->HelpViewer->toPlainText().contains(QStringLiteral("dialout")));
        Dialogs::TakeShownMessages();
        // A topic that leads out of the help folder brings one message; the list was emptied just
        // above so that only this one counts.
        w->GetHelp(QStringLiteral("../../etc/passwd"));
        QCOMPARE(Dialogs::TakeShownMessages().size(), 1);
    }

    void viewMenuShowsThePages_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("page");
        // clang-format off
        QTest::newRow("Read Registers") << "dxBarButton1" << "ReadRegisters";
        QTest::newRow("Write Registers") << "dxBarButton2" << "WriteRegisters";
        QTest::newRow("Raw Data") << "dxBarButton4" << "RawData";
        QTest::newRow("Data Log") << "dxBarButton3" << "ctsStp3_Data_Log";
        // clang-format on
    }
    void viewMenuShowsThePages()
    {
        QFETCH(QString, action);
        QFETCH(QString, page);
        auto w = OpenWindow();
        // Action and page are both matched by object name, so renaming either in the form has to
        // be carried into the table above.
        w->findChild<QAction*>(action)->trigger();
        QCOMPARE(w->RegisterDataPanel->currentWidget()->objectName(), page);
    }

    void aboutBoxAndTheMakersSite()
    {
        auto w = OpenWindow();
        // Made here and handed to the window, which as its parent also deletes it. The trigger
        // returns with the box still visible, so it is shown without blocking.
        w->AboutBox = new TAboutBox(w.get());
        w->btnAboutUs->trigger();
        QVERIFY(w->AboutBox->isVisible());
        QStringList opened;
        // Takes the place of the system's browser and reports success. Comparing the whole list
        // also shows that the address was opened once.
        Shell::SetOpener([&](const QString& url) {
            opened << url;
            return true;
        });
        w->btnHomePage->trigger();
        QCOMPARE(opened, QStringList{Maker::WebSite()});
        QCOMPARE(w->URL->text(), Maker::WebAddress());
        QVERIFY(Maker::WebSite().contains(QStringLiteral(".example")));
    }

    void startWithTheUpdateDialog()
    {
        // The update server of this profile: a loopback port nobody listens on.
        Store(QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:%1/wirecheck.upd").arg(ClosedLoopbackPort()),
              QStringLiteral("AutomaticUpdate\\Server"));
        NameApplication();
        StoreUserUpdateServerLogin(RegistryPath, QStringLiteral("tester"), QStringLiteral("secret"));
        // Both answerers are in place before the window exists, so a message or dialog brought up
        // during the start cannot stop the test.
        Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
        Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
        // Built by hand here, because the update dialog has to be attached between construction
        // and show().
        auto w = std::make_unique<TSerialSetup>();
        w->UpdateAvailableDialog = new TUpdateAvailableDialog(w.get());
        w->show();
        // Lets the work queued by show() run; the checks below look at its result.
        QCoreApplication::processEvents();
        QVERIFY(w->UpdateAvailableDialog->Initialised);
        // The server cannot be reached, so no update is announced: the panel already has its text
        // but stays hidden.
        QVERIFY(!w->STATUSPANEL4->isVisible());
        QCOMPARE(w->STATUSPANEL4->text(), QStringLiteral("Update Available"));
        QVERIFY(IndexStartingWith(LogParagraphs(*w), QStringLiteral("Start Program: ")) > 0);

        // The status bar's "Update Available" and the Help menu both open the update window.
        int shown = 0;
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            // The comparison adds 1 only for the window's own update dialog; any other modal
            // dialog leaves the count alone.
            shown += d == w->UpdateAvailableDialog;
            return int(Dialogs::mrCancel);
        });
        // Shown by hand, since no update was found and a hidden panel cannot take the click.
        w->STATUSPANEL4->setVisible(true);
        QTest::mouseClick(w->STATUSPANEL4, Qt::LeftButton);
        QCOMPARE(shown, 1);
        w->CheckforUpdate->trigger();
        QCOMPARE(shown, 2);
        CloseWindow(w);
        // Nobody changed the address here, so closing stores the window's initial value, 1.
        QCOMPARE(Stored("ADDRESS"), QStringLiteral("1"));
    }

    // The profile make run seeds: the Ethernet tab on the simulated device; one Start reads 10.
    void demoProfileReadsFromTheDevice()
    {
        WirecheckPeers::DeviceProcess device;
        QVERIFY2(device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}, 120),
                 qPrintable(device.errorString()));
        const QList<std::pair<QString, QString>> seed{{"MEDIUM", "1"},
                                                      {"ModbusTcp_Medium", "0"},
                                                      {"ModbusTcp_Host", "127.0.0.1"},
                                                      {"TRANSMISSION_DELAY2", "5"},
                                                      {"RESPONSE_DELAY2", "1000"},
                                                      {"READ_TOTAL", "10"},
                                                      {"REGISTER1", "0"},
                                                      {"ModbusTcp_Port", QString::number(device.port())}};
        // Stored before the window opens, because it takes its settings from the profile as it
        // starts.
        for (const auto& [name, value] : seed)
            Store(name, value);
        auto w = OpenWindow();
        QCOMPARE(w->cpcStp1->currentWidget(), w->ctsStp1_Ethr);
        w->Start1->click();
        // The click returns when the exchange is over, so the result can be read at once with no
        // waiting.
        QCOMPARE(w->CounterValid->intValue(), 1);
        QCOMPARE(w->ReadBox(1)->text(), QStringLiteral("1234h"));
        // The device's registers rise by 7 from 1234h, so the tenth box has 1234h + 63, and 63 is
        // 3Fh, which gives 1273h. Box 11 lies past the READ_TOTAL of 10 and shows a dash.
        QCOMPARE(w->ReadBox(10)->text(), QStringLiteral("1273h"));   // 0x1234 + 9 * 7
        QCOMPARE(w->ReadBox(11)->text(), QStringLiteral("-"));
        // The picture of a first exchange, for the README.
        QVERIFY(w->grab().save(QStringLiteral(WIRECHECK_BINARY_DIR "/screenshot-demo.png")));
        w.reset();
        device.stop();
    }

    void closingDuringALoopingRead()
    {
        WirecheckPeers::DeviceProcess device;
        QVERIFY2(device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}, 120),
                 qPrintable(device.errorString()));
        Store("MEDIUM", "1");
        Store("ModbusTcp_Host", "127.0.0.1");
        Store("ModbusTcp_Port", QString::number(device.port()));
        Store("RESPONSE_DELAY2", "1000");
        // Makes Start repeat until it is stopped, so that there is a running loop to close the
        // window in.
        Store("REPEAT", "1");
        auto w = OpenWindow();
        // A plain pointer for the timers' lambdas; w stays the owner and outlives the loop.
        TSerialSetup* window = w.get();
        // Close once a few exchanges have gone through, from inside the running loop.
        QTimer poll;
        // The loop runs inside Start1Click(), which lets events through, and that is how this
        // timer gets to close the window in the middle of a run. The visibility test keeps later
        // ticks from closing it again.
        connect(&poll, &QTimer::timeout, window, [window] {
            if (window->CounterValid->intValue() >= 3 && window->isVisible())
                window->close();
        });
        poll.start(5);
        QTimer guard;   // a loop that never ends must not hang the suite
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, window, [window] { window->StopFlag = true; });
        guard.start(60000);
        // Returns only when the loop has ended, so both timers have to be running before this
        // call.
        window->Start1Click();
        poll.stop();
        // A single-shot timer is inactive once it has fired. Still active means that closing the
        // window ended the loop, and not the guard's StopFlag.
        QVERIFY(guard.isActive());
        QVERIFY(!window->isVisible());
        QVERIFY(window->CounterValid->intValue() >= 3);
        w.reset();
        device.stop();
        QCOMPARE(Stored("REPEAT"), QStringLiteral("1"));
        QCOMPARE(Stored("ModbusTcp_Port"), QString::number(device.port()));
        // The saved log ends with the end line and the blank line after it.
        TSerialSetup reader;
        reader.Log.Init(reader.CommunicationLog, 999, QString());
        QVERIFY(reader.Log.LoadRTF(LogFilePath()));
        const QStringList lines = LogParagraphs(reader);
        QVERIFY(lines.size() >= 3);
        QVERIFY2(lines[lines.size() - 2].startsWith(QStringLiteral("End Program: ")), qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.last().trimmed(), QString());
        // The window was closed after at least three valid exchanges, so the saved log has to show
        // at least three such lines.
        QVERIFY(lines.filter(QStringLiteral("<- ")).size() >= 3);
    }

    void fatalExceptionEndsTheProgramWithoutSaving()
    {
        // The child gets a profile of its own, so the files looked for at the end can only have
        // come from it.
        QTemporaryDir profile;
        QProcessEnvironment env = WirecheckPeers::ProgramEnvironment(profile.filePath(QStringLiteral("config")),
                                                                     profile.filePath(QStringLiteral("data")));
        QProcess child;
        child.setProcessEnvironment(env);
        // Starts this same executable; main() sees the argument and runs FatalChild() in place of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fatal-child")});
        QVERIFY(child.waitForStarted(60000));
        if (!child.waitForFinished(120000)) {
            // A child that hangs is killed and waited for, so that it does not outlive the test.
            child.kill();
            child.waitForFinished();
            QFAIL("the child did not end");
        }
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        // A normal exit with a code other than 0: the program ended itself after the message and
        // was not brought down by a signal.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY(child.exitCode() != 0);
        QVERIFY2(out.contains(QStringLiteral("MESSAGE: EXCEPTION ERROR: the device table broke Program Aborted!")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("SHOWN")), qPrintable(out));
        // FatalChild() prints AFTER once exec() returns, so its absence shows that the program
        // ended inside the event loop.
        QVERIFY(!out.contains(QStringLiteral("AFTER")));
        // Neither the log nor the settings were saved.
        QVERIFY(!QFileInfo::exists(profile.filePath(QStringLiteral("data/HALVARD/WRCHK/HVWRCHK-MB.rtf"))));
        // The child had changed the address to 77, so saved settings would show up here as this
        // key.
        QSettings settings(profile.filePath(QStringLiteral("config/HALVARD/WRCHK.conf")), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("WIRECHK/SETUP/ADDRESS")));
    }
};

// The child of the fatal-exception test: the program's application, its window, then an
// exception from an event handler.
static int FatalChild(int argc, char** argv)
{
    TWirecheckApplication app(argc, argv);
    NameApplication();
    // Nobody sits in front of the child, so dialogs and messages are answered at once. The message
    // text goes to standard output, which is how the parent gets to see it.
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    Dialogs::SetMessageAnswerer([](const Dialogs::Message& m) {
        std::printf("MESSAGE: %s\n", m.Text.toLocal8Bit().constData());
        // Output to a pipe is buffered. Flushing at once gets the line to the parent however the
        // process ends.
        std::fflush(stdout);
        return int(Dialogs::mrOk);
    });
    auto* w = new TSerialSetup;
    w->show();
    w->Address->setText(QStringLiteral("77"));
    std::printf("SHOWN\n");
    std::fflush(stdout);
    // A zero timer fires only once exec() runs, so the exception comes out of an event handler and
    // not out of this function.
    QTimer::singleShot(0, w, [] { throw std::runtime_error("the device table broke"); });
    app.exec();
    std::printf("AFTER\n");
    return 0;
}

int main(int argc, char** argv)
{
    // Decided before a QApplication is made: the child creates its own application object, and a
    // process may have only one.
    if (argc > 1 && qstrcmp(argv[1], "--fatal-child") == 0)
        return FatalChild(argc, argv);
    QApplication app(argc, argv);
    TestLifecycle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lifecycle.moc"
