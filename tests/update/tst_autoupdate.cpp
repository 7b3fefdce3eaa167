// The update dialog on the offscreen platform, against the loopback update server: the wizard's
// pages in order, its one-message rule, and its stored start-up and proxy settings.
#include "HvsAutoUpdate.h"
#include "HvsDialogs.h"
#include "HvsProtect.h"
#include "UpdatePeers.h"
#include "uReg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <map>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

namespace {
const QString kUser = QStringLiteral("wcuser");
const QString kPassword = QStringLiteral("test-login-7Q");
const QString kProduct = QStringLiteral("WIRECHECK_MBRTU001");
const QString kNotification = QStringLiteral("AutomaticUpdate\\UpdateNotification");
const QString kProxy = QStringLiteral("AutomaticUpdate\\ProxySettings");
const QString kNoUpdate = QStringLiteral(
    "No update available, you are currently using the most recent version of this software.");
// The new program is a shell script that leaves a marker file beside itself, so a test can tell
// that the installed copy was really started and from which folder.
const QByteArray kNewProgram = "#!/bin/sh\necho restarted > \"$(dirname \"$0\")/restarted.marker\"\n";

// Agrees to whatever is asked: Yes where the choice is Yes or Cancel, as in the abort question,
// and OK for the rest.
int AnswerOk(const Dialogs::Message& m)
{
    return m.ButtonSet == Dialogs::Buttons::YesCancel ? Dialogs::mrYes : Dialogs::mrOk;
}
}   // namespace

// Tests build their own dialogs, while the settings file and the message and modal answerers are
// shared. Tests run in the order they are declared, which matters for the last one, since it ends
// the application. A failing QVERIFY or QCOMPARE inside a lambda leaves that lambda and not the
// test, so many results are kept in locals and checked at the end.
class TestAutoUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    int pathCounter = 0;
    QString path;   // a fresh registry path per test keeps the tests apart in one settings file
    // Set by the Quit hook from MakeDialog(), which records the restart instead of ending the test
    // program.
    bool quitCalled = false;

    // Reads through a fresh TReg, so the value comes from the store and not from the dialog's
    // fields. The marker keeps a value never written apart from an empty one.
    QString Stored(const QString& section, const QString& name)
    {
        TReg reg;
        reg.Path = path;
        return reg.ReadString(section, name, QStringLiteral("<missing>"));
    }
    void Store(const QString& section, const QString& name, const QString& value)
    {
        TReg reg;
        reg.Path = path;
        reg.WriteString(section, name, value);
    }

    void Publish(UpdateFixture& fx, const QString& version)
    {
        fx.Install(QStringLiteral("wirecheck"), "#!/bin/sh\necho old\n", true);
        fx.Install(QStringLiteral("help/index.htm"), "<p>old</p>");
        fx.OfferTexts("Faster polling.\n", "Use it well.\n");
        fx.Offer(QStringLiteral("wirecheck"), kNewProgram, 0755);
        fx.Offer(QStringLiteral("help/index.htm"), QByteArray(300000, 'n'));
        fx.Publish(version);
    }

    // A dialog initialised against the server; the first-time notice confirmed unless asked not to.
    std::unique_ptr<TUpdateAvailableDialog> MakeDialog(UpdateFixture& fx, UpdateServer& server,
                                                       const QString& password = kPassword, bool confirmed = true)
    {
        // The stored product ID marks the notice as confirmed. It must be in the store before
        // InitAutoUpdate(), which settles FirstTimeNotice from it.
        if (confirmed)
            Store(kNotification, QStringLiteral("FirstTimeStartID"), kProduct);
        auto dlg = std::make_unique<TUpdateAvailableDialog>();
        dlg->WebUpdate1->AppFolder = fx.ProgramFolder();
        dlg->WebUpdate1->CurrentVersion = QStringLiteral("2.0.0.0");
        // Control files are signed with this fixture's secret key, so its public half has to be
        // the one checked against.
        dlg->WebUpdate1->VerificationKey = fx.Keys.PublicKey;
        dlg->WebUpdate1->RestartProgram = fx.ProgramFolder() + QStringLiteral("/wirecheck");
        dlg->WebUpdate1->Quit = [this] { quitCalled = true; };
        dlg->InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, password,
                            server.Url(QStringLiteral("update.wcu")), kProduct);
        return dlg;
    }

    // Runs an action for a page each time the dialog shows it, after the page is on screen.
    struct PageDriver {
        // Holds each page change in order, also for pages without an action, so a test can compare
        // the whole route.
        QList<int> Pages;
        std::map<int, std::function<void()>> Actions;
        void Attach(TUpdateAvailableDialog* dlg)
        {
            // The lambda keeps a pointer to this driver, so the driver must stay in place as long
            // as the dialog changes pages. An action is looked up when its page appears, so
            // replacing it before then takes effect.
            QObject::connect(dlg->cxUpdatePageControl, &QStackedWidget::currentChanged, dlg, [this, dlg](int page) {
                Pages << page;
                auto it = Actions.find(page);
                // Queued, because a click made inside currentChanged would re-enter the wizard
                // while it is still switching pages.
                if (it != Actions.end())
                    QMetaObject::invokeMethod(dlg, it->second, Qt::QueuedConnection);
            });
        }
    };

private slots:
    void initTestCase()
    {
        // Has to come before the first TReg or dialog, or they would use the real settings of the
        // user.
        IsolateSettings(scratch.path());
        Dialogs::SetModalAnswerer([](QDialog* d) { return d->exec(); });
    }
    void init()
    {
        // Runs before each test and each data row: the first path ends in T1, the next in T2, so
        // no stored value carries over.
        path = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\T%1").arg(++pathCounter);
        quitCalled = false;
        // Tests replace the answerers with lambdas that refer to their own locals, which are gone
        // once the test returns, so both are set back here.
        Dialogs::SetMessageAnswerer(AnswerOk);
        Dialogs::SetModalAnswerer([](QDialog* d) { return d->exec(); });
    }

    void dialogLooksAsDesigned()
    {
        TUpdateAvailableDialog dlg;
        QCOMPARE(dlg.size(), QSize(701, 400));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Automatic Update"));
        QCOMPARE(dlg.cxUpdatePageControl->count(), 9);
        QCOMPARE(dlg.WebUpdate1->Agent, QStringLiteral("TWebUpdate"));
        QCOMPARE(dlg.WebUpdate1->ReceiveTimeOut, 20000);
        QVERIFY(!dlg.Initialised);
        QCOMPARE(dlg.ProxyPassword->echoMode(), QLineEdit::Password);
        // Five characters are enough for 65535 but also admit 99999, so the length alone does not
        // keep the value in range.
        QCOMPARE(dlg.ProxyPortNumber->maxLength(), 5);
        QCOMPARE(dlg.ProxyAddress->maxLength(), 60);
    }

    // Walks the wizard from the offer on page 2 to the restart on page 7. The page actions click
    // through what's new, licence and files; page 6 needs none, because the wizard moves on by
    // itself when the download is done.
    void wholeWizardInstallsAndRestarts()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server);
        QVERIFY(dlg->CheckForUpdateAuto(false));
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());

        PageDriver driver;
        // Each value is stored with the maximum of that moment, since the range of the bar may
        // change from file to file.
        QList<QPair<int, int>> progress;
        QObject::connect(dlg->FileProgressBar, &QProgressBar::valueChanged, dlg.get(),
                         [&](int v) { progress << qMakePair(v, dlg->FileProgressBar->maximum()); });
        bool licenceGate = false, fileGate = false;
        driver.Actions[3] = [&] {
            QCOMPARE(dlg->WhatsNewMemo->toPlainText(), QStringLiteral("Faster polling.\n"));
            dlg->NextTab3Btn->click();
        };
        driver.Actions[4] = [&] {
            QCOMPARE(dlg->EulaMemo->toPlainText(), QStringLiteral("Use it well.\n"));
            // The button has to follow the box both ways: off at first, on when ticked, off again
            // when unticked. The box is ticked once more at the end so that the click moves on.
            const bool before = dlg->NextTab4Btn->isEnabled();
            dlg->AcceptEulaCheckBox->setChecked(true);
            const bool accepted = dlg->NextTab4Btn->isEnabled();
            dlg->AcceptEulaCheckBox->setChecked(false);
            const bool unaccepted = dlg->NextTab4Btn->isEnabled();
            dlg->AcceptEulaCheckBox->setChecked(true);
            licenceGate = !before && accepted && !unaccepted;
            dlg->NextTab4Btn->click();
        };
        driver.Actions[5] = [&] {
            QCOMPARE(dlg->FileList->count(), 2);
            QCOMPARE(dlg->FileCountLabel->text(), QStringLiteral("2"));
            // With both files unticked the count is 0 and there is nothing to install, so Next
            // must be off; ticking both turns it on again.
            dlg->FileList->item(0)->setCheckState(Qt::Unchecked);
            dlg->FileList->item(1)->setCheckState(Qt::Unchecked);
            const bool none = !dlg->NextTab5Btn->isEnabled() && dlg->FileCountLabel->text() == u"0";
            dlg->FileList->item(0)->setCheckState(Qt::Checked);
            dlg->FileList->item(1)->setCheckState(Qt::Checked);
            fileGate = none && dlg->NextTab5Btn->isEnabled();
            dlg->NextTab5Btn->click();
        };
        driver.Actions[7] = [&] { dlg->RestartNowBtn->click(); };
        driver.Attach(dlg.get());
        // ShowUpdateDialog() does not return until the dialog closes, so the first click is queued
        // beforehand and delivered by the dialog's own event loop.
        QMetaObject::invokeMethod(dlg->UpdateNowBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QString());

        QCOMPARE(driver.Pages, (QList<int>{2, 3, 4, 5, 6, 7}));
        QVERIFY(licenceGate);
        QVERIFY(fileGate);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Check for Update"));
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        // Progress for the large file reached its end on the bar.
        QVERIFY(progress.contains(qMakePair(300000, 300000)));
        QVERIFY(dlg->ActiveFileLabel->text() == u"Downloading index.htm");
        QCOMPARE(fx.Installed(QStringLiteral("wirecheck")), kNewProgram);
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray(300000, 'n'));
        QVERIFY(quitCalled);
        // The script runs as a separate process, so its marker can appear some time after the
        // dialog has closed.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fx.ProgramFolder() + QStringLiteral("/restarted.marker")), 60000);
    }

    void checkNowShowsUpdatePage()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server);
        PageDriver driver;
        // Cancelling on the offer page ends the run before anything is installed, so the old help
        // file must survive.
        driver.Actions[2] = [&] { dlg->CancelTab2Btn->click(); };
        driver.Attach(dlg.get());
        QMetaObject::invokeMethod(dlg->CheckforUpdateBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QStringLiteral("Wirecheck"));
        QCOMPARE(driver.Pages, (QList<int>{1, 2}));
        // A caption passed in is put before the title with a dash; the empty one used in other
        // tests gives the bare title.
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Wirecheck - Check for Update"));
        QCOMPARE(dlg->lblUpdateLabelStatus->text(), QStringLiteral("Update Available"));
        QVERIFY(dlg->UpdateAvailable);
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        QVERIFY(fx.Installed(QStringLiteral("help/index.htm")) == "<p>old</p>");
    }

    void noNewerVersion()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.0.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server);
        // At start: nothing.
        QVERIFY(!dlg->CheckForUpdateAuto(false));
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        // A manual check says so.
        QVERIFY(!dlg->CheckForUpdate(true));
        auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].Text, kNoUpdate);
        QCOMPARE(shown[0].MessageKind, Dialogs::Kind::Information);
        // "&Check Now" too, and the status line goes back. Cancelled once the message was seen (a
        // cancel while the check runs would stop it).
        Dialogs::SetMessageAnswerer([&](const Dialogs::Message& m) {
            QMetaObject::invokeMethod(dlg->CancelTab1Btn, &QPushButton::click, Qt::QueuedConnection);
            return AnswerOk(m);
        });
        QMetaObject::invokeMethod(dlg->CheckforUpdateBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QString());
        shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].Text, kNoUpdate);
        QCOMPARE(dlg->lblUpdateLabelStatus->text(), QStringLiteral("Updates might be available for this software."));
        QVERIFY(!dlg->UpdateAvailable);
    }

    void wrongLoginReportedOnce()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        // The server still expects kPassword, so its refusal is what produces Access Error #1.
        auto dlg = MakeDialog(fx, server, QStringLiteral("not-the-password"));
        QVERIFY(!dlg->CheckForUpdateAuto(false));
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());

        bool closedByError = false;
        QMetaObject::invokeMethod(dlg->CheckforUpdateBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QString());   // returns only when the dialog closed
        closedByError = !dlg->isVisible();
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].Text, QStringLiteral("Update aborted : Access Error #1\n\nPlease check your connection "
                                               "or retry at a later time."));
        QCOMPARE(shown[0].MessageKind, Dialogs::Kind::Error);
        QVERIFY(closedByError);
        // The flag is still set from this run, so the one message of the next check shows that it
        // does not silence a new run.
        QVERIFY(dlg->ErrorShown);
        // The menu's check: again exactly one message, no no-update message after it.
        QVERIFY(!dlg->CheckForUpdate(true));
        QCOMPARE(Dialogs::TakeShownMessages().size(), 1);
    }

    // A check waits for the server with events running, so a second one can be asked for meanwhile.
    void secondCheckWhileOneRuns_data()
    {
        // Both columns hold a kind for the run lambda below. A row such as 2 and 3 clicks the
        // button first and calls its handler directly half a second later.
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        // 0: the menu's check, 1: the start-up check, 2: a click on "&Check Now", 3: its handler
        QTest::newRow("check twice") << 0 << 0;
        QTest::newRow("menu during the start-up check") << 1 << 0;
        QTest::newRow("Check Now twice") << 2 << 2;
        QTest::newRow("Check Now handler during Check Now") << 2 << 3;
        QTest::newRow("start-up check during Check Now") << 3 << 1;
    }
    void secondCheckWhileOneRuns()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        // The test relies on the control file being held back for more than 500 ms, so that the
        // timer fires while the first check is waiting.
        QVERIFY(
            server.Start(fx.ServerRoot(), kUser, kPassword, {QStringLiteral("--slow"), QStringLiteral("update.wcu")}));
        auto dlg = MakeDialog(fx, server);
        const auto run = [&](int kind) {
            switch (kind) {
            case 0: return dlg->CheckForUpdate(true);
            case 1: return dlg->CheckForUpdateAuto(false);
            // A click on a disabled button does nothing, so kind 2 tests the button state, while
            // kind 3 goes round it and tests the handler's own guard. Both report UpdateAvailable,
            // which is still false while the first check runs.
            case 2: dlg->CheckforUpdateBtn->click(); return dlg->UpdateAvailable;
            default: dlg->CheckforUpdateBtnClick(); return dlg->UpdateAvailable;
            }
        };
        // The start values are the failing ones, so a timer that never fires cannot pass the test.
        bool secondReturned = false, secondResult = true, controlsOff = false;
        QTimer::singleShot(500, dlg.get(), [&] {
            controlsOff = !dlg->CheckforUpdateBtn->isEnabled() && !dlg->ProxyBtn->isEnabled();
            secondResult = run(second);
            secondReturned = true;
        });
        // Blocks while the check waits, but with events running, so the second request is made
        // from inside this call.
        const bool firstResult = run(first);
        QVERIFY(secondReturned);
        QVERIFY(!secondResult);
        QVERIFY(controlsOff);
        QVERIFY(firstResult);
        QVERIFY(dlg->CheckforUpdateBtn->isEnabled() && dlg->ProxyBtn->isEnabled());
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        int controlRequests = 0;
        // Adds 1 for each request of the control file; a second check that got through would make
        // it 2.
        for (const QJsonObject& r : server.Requests())
            controlRequests += r[QStringLiteral("path")].toString() == u"/update.wcu";
        QCOMPARE(controlRequests, 1);
        // And the component itself refuses a second run while one is under way.
        bool updateReturned = false;
        // The timer is set before the blocking call below. A failed check in the lambda leaves
        // updateReturned false and is caught after it.
        QTimer::singleShot(500, dlg.get(), [&] {
            QVERIFY(dlg->WebUpdate1->Busy());
            QVERIFY(!dlg->WebUpdate1->NewVersionAvailable());
            dlg->WebUpdate1->DoUpdate();
            updateReturned = true;
        });
        dlg->Checking = true;   // the what's-new text is taken without a page
        QVERIFY(dlg->WebUpdate1->NewVersionAvailable());
        // Set by hand above, since no check of the dialog surrounds this direct call, and so
        // cleared by hand.
        dlg->Checking = false;
        QVERIFY(updateReturned);
        QVERIFY(!dlg->WebUpdate1->Busy());
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
    }

    void cancelDuringCheckStaysQuiet()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(
            server.Start(fx.ServerRoot(), kUser, kPassword, {QStringLiteral("--slow"), QStringLiteral("update.wcu")}));
        // The wrong login would be refused once the server answers.
        auto dlg = MakeDialog(fx, server, QStringLiteral("not-the-password"));
        QMetaObject::invokeMethod(dlg->CheckforUpdateBtn, &QPushButton::click, Qt::QueuedConnection);
        // The cancel arrives while the control file is still held back, before the login could be
        // refused.
        QTimer::singleShot(500, dlg.get(), [&] { dlg->CancelTab1Btn->click(); });
        dlg->ShowUpdateDialog(QString());
        QVERIFY(!dlg->isVisible());
        QVERIFY(dlg->WebUpdate1->Cancelled());
        QVERIFY(!dlg->WebUpdate1->Busy());
        QVERIFY(dlg->CheckforUpdateBtn->isEnabled());
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        // The next check is heard again.
        QVERIFY(!dlg->CheckForUpdate(true));
        // This run brings the very refusal that the first would have reported, so the silence
        // above came from the cancel and not from the login.
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].Text.startsWith(QStringLiteral("Update aborted : Access Error #1")));
    }

    void otherStatusCodesChangeNothing()
    {
        TUpdateAvailableDialog dlg;
        // These codes pass without a message or a mark; 254 stands right below 255, which does
        // count as an error.
        for (int code : {0, 3, 100, 101, 104, 254})
            dlg.WebUpdate1Status(QStringLiteral("progress"), code, 0);
        QVERIFY(!dlg.ErrorShown);
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        dlg.WebUpdate1Status(QStringLiteral("x"), 19, 5);
        // Errors come as 19 and then 11, and just the first is shown, because ErrorShown is set by
        // then.
        dlg.WebUpdate1Status(QStringLiteral("x"), 11, 5);
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].Text.startsWith(QStringLiteral("Update aborted : File Replace Error #19\n\n")));
        // Clearing the mark lets the next error through. The message for 255 names no particular
        // error, so the general wording with the number is expected.
        dlg.ErrorShown = false;
        dlg.WebUpdate1Status(QStringLiteral("x"), 255, 5);
        QVERIFY(Dialogs::TakeShownMessages()[0].Text.startsWith(
            QStringLiteral("Update aborted : Automatic Update Error Code: #255")));
    }

    void notInitialised()
    {
        TUpdateAvailableDialog dlg;
        // The empty password is what keeps the dialog uninitialised; address, user and product are
        // given.
        dlg.InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, QString(), QStringLiteral("http://127.0.0.1/x"),
                           kProduct);
        QVERIFY(!dlg.Initialised);
        QVERIFY(!dlg.CheckForUpdateAuto(true));
        QVERIFY(!dlg.CheckForUpdate(true));
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].Text, QStringLiteral("Automatic Update Not Initialized!"));
        QCOMPARE(shown[0].MessageKind, Dialogs::Kind::Error);
    }

    void abortDuringDownload_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Cancel lets it continue") << int(Dialogs::mrCancel);
        QTest::newRow("Yes stops it quietly") << int(Dialogs::mrYes);
    }
    void abortDuringDownload()
    {
        QFETCH(int, answer);
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server);
        QVERIFY(dlg->CheckForUpdateAuto(false));
        // Gives the same answer to any message, so the count below also shows that no second
        // question was asked.
        Dialogs::SetMessageAnswerer([answer](const Dialogs::Message&) { return answer; });
        PageDriver driver;
        driver.Actions[3] = [&] { dlg->NextTab3Btn->click(); };
        driver.Actions[4] = [&] {
            dlg->AcceptEulaCheckBox->setChecked(true);
            dlg->NextTab4Btn->click();
        };
        driver.Actions[5] = [&] { dlg->NextTab5Btn->click(); };
        driver.Actions[6] = [&] { QTest::keyClick(dlg.get(), Qt::Key_Escape); };   // "&Abort Update"
        driver.Actions[7] = [&] { dlg->CancelTab7Btn->click(); };
        driver.Attach(dlg.get());
        QMetaObject::invokeMethod(dlg->UpdateNowBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QString());
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].Text, QStringLiteral("Abort update process?"));
        QCOMPARE(shown[0].ButtonSet, Dialogs::Buttons::YesCancel);
        QVERIFY(!quitCalled);
        if (answer == Dialogs::mrYes) {
            // A confirmed abort ends on page 6 and leaves the old file. QuietErrors is set by
            // then, and the question stays the single message.
            QCOMPARE(driver.Pages, (QList<int>{2, 3, 4, 5, 6}));
            QVERIFY(dlg->QuietErrors);
            QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
        } else {
            // Files are in place; the restart was refused on page 7.
            QCOMPARE(driver.Pages, (QList<int>{2, 3, 4, 5, 6, 7}));
            QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray(300000, 'n'));
        }
    }

    void cancelOnEveryStepStops_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("what's new") << 3;
        QTest::newRow("licence") << 4;
        QTest::newRow("files") << 5;
    }
    void cancelOnEveryStepStops()
    {
        QFETCH(int, page);
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server);
        QVERIFY(dlg->CheckForUpdateAuto(false));
        PageDriver driver;
        driver.Actions[3] = [&] { dlg->NextTab3Btn->click(); };
        driver.Actions[4] = [&] {
            dlg->AcceptEulaCheckBox->setChecked(true);
            dlg->NextTab4Btn->click();
        };
        driver.Actions[5] = [&] { dlg->NextTab5Btn->click(); };
        // Replaces the action that would have moved on from the tested page; the other pages keep
        // theirs. For the licence row the route is 2, 3, 4 and then Escape.
        driver.Actions[page] = [&] { QTest::keyClick(dlg.get(), Qt::Key_Escape); };
        driver.Attach(dlg.get());
        QMetaObject::invokeMethod(dlg->UpdateNowBtn, &QPushButton::click, Qt::QueuedConnection);
        dlg->ShowUpdateDialog(QString());
        // Cancelling on the file list still moves to page 6 before the dialog closes, while on
        // pages 3 and 4 the route ends where Escape was pressed.
        QCOMPARE(driver.Pages.last(), page == 5 ? 6 : page);
        QVERIFY(!dlg->isVisible());
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
        // The server's log proves more than the untouched folder: the help file was not even asked
        // for.
        for (const QJsonObject& r : server.Requests())
            QVERIFY(!r[QStringLiteral("path")].toString().contains(QStringLiteral("index.htm")));
    }

    void escapeAndCloseBox()
    {
        TUpdateAvailableDialog dlg;
        dlg.show();
        // Escape means something different by page: the notice on page 0 ignores it, page 1
        // closes, page 8 goes back to ReturnPage and page 7 ends the step with result 2.
        dlg.cxUpdatePageControl->setCurrentIndex(0);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        dlg.cxUpdatePageControl->setCurrentIndex(1);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        dlg.show();
        // Set by hand, as the page is opened here without the button that would note where it came
        // from.
        dlg.ReturnPage = 1;
        dlg.cxUpdatePageControl->setCurrentIndex(8);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.cxUpdatePageControl->currentIndex(), 1);
        dlg.cxUpdatePageControl->setCurrentIndex(7);
        // Reset to 0 so that the 2 checked next can come from the key alone; the same is done
        // before the close.
        dlg.StepResult = 0;
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.StepResult, 2);
        // The close box cancels the step and closes.
        dlg.StepResult = 0;
        dlg.close();
        QCOMPARE(dlg.StepResult, 2);
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.WebUpdate1->Cancelled());
    }

    // Start-up check and first-time notice.

    void firstStartShowsNoticeAndCloseConfirms()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server, kPassword, false);
        // InitAutoUpdate() has already stored the default, checking at start, before anyone chose.
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("1"));
        QVERIFY(dlg->FirstTimeNotice);
        int shownPage = -1;
        // Acts on the dialog directly instead of running exec(), so the test needs no event loop
        // for the notice. The close button is what stores the product ID; the choice of R2 stores
        // the 0.
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            shownPage = dlg->cxUpdatePageControl->currentIndex();
            dlg->R2->setChecked(true);
            dlg->AutoUpdateNoteCloseBtn->click();
            return d->result();
        });
        QVERIFY(!dlg->CheckForUpdateAuto(false));
        QCOMPARE(shownPage, 0);
        QVERIFY(server.Requests().isEmpty());   // no check took place
        QCOMPARE(Stored(kNotification, QStringLiteral("FirstTimeStartID")), kProduct);
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("0"));
        QVERIFY(!dlg->FirstTimeNotice);

        // Confirmed: no notice next time; force still checks.
        shownPage = -1;
        // Also made without confirming, so the ID found now is the one stored by the close button
        // above. The stored 0 turns AutoCheck off, and force overrides that.
        auto again = MakeDialog(fx, server, kPassword, false);
        QVERIFY(!again->FirstTimeNotice);
        QVERIFY(!again->AutoCheck);
        QVERIFY(again->CheckForUpdateAuto(true));
        QCOMPARE(shownPage, -1);

        // A build with another product ID shows it again.
        TUpdateAvailableDialog other;
        // The stored ID is compared with the product passed in, so WIRECHECK_OTHER does not match.
        other.InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, kPassword,
                             server.Url(QStringLiteral("update.wcu")), QStringLiteral("WIRECHECK_OTHER"));
        QVERIFY(other.FirstTimeNotice);
    }

    void closeBoxDoesNotConfirmNotice()
    {
        UpdateFixture fx;
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server, kPassword, false);
        // Closes the window itself, without the notice's own button, so the ID stays unwritten and
        // the notice is due again next time.
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            d->show();
            d->close();
            return d->result();
        });
        dlg->ShowUpdateDialog(QString());
        QCOMPARE(Stored(kNotification, QStringLiteral("FirstTimeStartID")), QStringLiteral("<missing>"));
        QVERIFY(dlg->FirstTimeNotice);
    }

    void startUpControlsAgree()
    {
        UpdateFixture fx;
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server, kPassword, false);
        dlg->AutoUpdateNoteCheckBox->setChecked(true);
        // Two radio buttons, two boxes and AutoCheck show one setting, so a change to one control
        // has to reach the others and the store.
        QVERIFY(dlg->AutoCheck && dlg->R1->isChecked() && dlg->AutoUpdateNoteCheckBox2->isChecked());
        // R2 unchecks both boxes and writes "0" at once, before "&Close".
        dlg->R2->setChecked(true);
        QVERIFY(!dlg->AutoUpdateNoteCheckBox->isChecked());
        QVERIFY(!dlg->AutoUpdateNoteCheckBox2->isChecked());
        QVERIFY(!dlg->AutoCheck);
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("0"));
        dlg->R1->setChecked(true);
        QVERIFY(dlg->AutoUpdateNoteCheckBox->isChecked() && dlg->AutoUpdateNoteCheckBox2->isChecked());
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("1"));
        // Either box moves the other one and the radio buttons.
        dlg->AutoUpdateNoteCheckBox2->setChecked(false);
        QVERIFY(!dlg->AutoUpdateNoteCheckBox->isChecked() && dlg->R2->isChecked());
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("0"));
    }

    // Each choice among the start-up controls stores its value once (counted as replacements of
    // the settings file, which every stored value rewrites).
    void oneChoiceOneWrite()
    {
        UpdateFixture fx;
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server, kPassword, false);
        dlg->show();   // the boxes show the stored choice
        // The start state matters: choosing R2 is a change, and so a write, because R1 is on now.
        QVERIFY(dlg->R1->isChecked() && dlg->AutoUpdateNoteCheckBox->isChecked());
        // Non-blocking, so that read() fails when no event is left and ends the loop instead of
        // waiting.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        // The folder is watched and not the file, because each write replaces the file by a
        // rename. It exists by now, since MakeDialog() made the dialog store its default.
        QVERIFY(inotify_add_watch(fd, QFile::encodeName(QFileInfo(UserSettingsFile()).path()).constData(),
                                  IN_MOVED_FROM) >= 0);
        const auto writes = [&] {
            int count = 0;
            // Events are read in place through a cast pointer, so the buffer needs the alignment
            // of inotify_event.
            alignas(inotify_event) char buf[8192];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                for (char* p = buf; p < buf + n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(p);
                    // The new contents are written beside the file and renamed over it; each
                    // temporary name is new, so no two such events are merged.
                    if (ev->len && QByteArray(ev->name).startsWith(QFileInfo(UserSettingsFile()).fileName().toUtf8()))
                        ++count;
                    // Events differ in length: the name follows the fixed part, and len counts it
                    // with its padding. With len 16 the step is 16 + 16 = 32 bytes.
                    p += sizeof(inotify_event) + ev->len;
                }
            return count;
        };
        // Throws away events from before, so that the first count covers the R2 choice alone.
        writes();
        // R2 also moves R1 and both boxes; if each stored its own change, the count would exceed
        // 1.
        dlg->R2->setChecked(true);
        QCOMPARE(writes(), 1);
        QCOMPARE(Stored(kNotification, QStringLiteral("UpdateNotification")), QStringLiteral("0"));
        dlg->AutoUpdateNoteCheckBox->setChecked(true);
        QCOMPARE(writes(), 1);
        QVERIFY(dlg->R1->isChecked() && dlg->AutoUpdateNoteCheckBox2->isChecked());
        dlg->AutoUpdateNoteCheckBox2->setChecked(false);
        QCOMPARE(writes(), 1);
        QVERIFY(dlg->R2->isChecked() && !dlg->AutoUpdateNoteCheckBox->isChecked());
        ::close(fd);
    }

    // Proxy settings.

    void proxySettingsStoredAndPassed()
    {
        TUpdateAvailableDialog dlg;
        dlg.InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, kPassword, QStringLiteral("http://127.0.0.1/u"),
                           kProduct);
        QCOMPARE(dlg.ProxyPortNumber->text(), QStringLiteral("8080"));
        // 21 is the port while no proxy is in use; the 8080 in the field is a proposal that has
        // not reached the component.
        QCOMPARE(dlg.WebUpdate1->Port, 21);
        int result = -1;
        int page = -1;
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            page = dlg.cxUpdatePageControl->currentIndex();
            dlg.UseProxy->setChecked(true);
            dlg.ProxyAddress->setText(QStringLiteral("proxy.lan"));
            dlg.ProxyPortNumber->setText(QStringLiteral("3128"));
            dlg.ProxyUsername->setText(QStringLiteral("ops"));
            dlg.ProxyPassword->setText(QStringLiteral("pr0xy-Secret"));
            dlg.AcceptBtn->click();
            return d->result();
        });
        result = dlg.ShowProxySettingDialog();
        QCOMPARE(result, int(Dialogs::mrOk));
        QCOMPARE(page, 8);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Automatic Update"));
        QCOMPARE(Stored(kProxy, QStringLiteral("USE")), QStringLiteral("1"));
        QCOMPARE(Stored(kProxy, QStringLiteral("ADDR")), QStringLiteral("proxy.lan"));
        QCOMPARE(Stored(kProxy, QStringLiteral("PORT")), QStringLiteral("3128"));
        QCOMPARE(Stored(kProxy, QStringLiteral("UN")), QStringLiteral("ops"));
        const QString sealed = Stored(kProxy, QStringLiteral("PW"));
        QVERIFY(!sealed.isEmpty() && !sealed.contains(QStringLiteral("pr0xy-Secret")));
        // The raw file is searched too, so the password cannot hide under another name or section.
        QFile file(UserSettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("pr0xy-Secret"));
        QCOMPARE(dlg.WebUpdate1->Proxy, QStringLiteral("proxy.lan"));
        QCOMPARE(dlg.WebUpdate1->Port, 3128);
        QCOMPARE(dlg.WebUpdate1->ProxyUserID, QStringLiteral("ops"));
        QCOMPARE(dlg.WebUpdate1->ProxyPassword, QStringLiteral("pr0xy-Secret"));

        // Read back by another dialog; unchecked passes no proxy and port 21.
        TUpdateAvailableDialog again;
        again.InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, kPassword, QStringLiteral("http://127.0.0.1/u"),
                             kProduct);
        QCOMPARE(again.ProxyPassword->text(), QStringLiteral("pr0xy-Secret"));
        again.UseProxy->setChecked(false);
        // Passes the settings on without the accept button. The unticked box gives no proxy, no
        // password and port 21, although the store still says that a proxy is used.
        again.Transfer_Settings();
        QCOMPARE(again.WebUpdate1->Port, 21);
        QVERIFY(again.WebUpdate1->Proxy.isEmpty() && again.WebUpdate1->ProxyPassword.isEmpty());

        // A value that cannot be unprotected reads as empty.
        Store(kProxy, QStringLiteral("PW"), QStringLiteral("bm90IHNlYWxlZA=="));
        // Loading again replaces the password that the field held until now, so the empty text
        // comes from this load.
        again.Load_Proxy_settings();
        QCOMPARE(again.ProxyPassword->text(), QString());
    }

    void portThatIsNoNumber_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("letters") << QStringLiteral("31a");
        QTest::newRow("negative") << QStringLiteral("-1");
        QTest::newRow("zero") << QStringLiteral("0");
        QTest::newRow("above 65535") << QStringLiteral("99999");
    }
    void portThatIsNoNumber()
    {
        QFETCH(QString, port);
        TUpdateAvailableDialog dlg;
        dlg.InitAutoUpdate(path, QStringLiteral("Wirecheck"), kUser, kPassword, QStringLiteral("http://127.0.0.1/u"),
                           kProduct);
        bool closed = false;
        // finished() is sent when the dialog is closed through done(), so a refused accept must
        // leave closed false.
        QObject::connect(&dlg, &QDialog::finished, &dlg, [&] { closed = true; });
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            dlg.UseProxy->setChecked(true);
            dlg.ProxyAddress->setText(QStringLiteral("proxy.lan"));
            dlg.ProxyPortNumber->setText(port);
            dlg.ProxyUsername->setText(QStringLiteral("ops"));
            dlg.AcceptBtn->click();
            return d->result();
        });
        dlg.ShowProxySettingDialog();
        QVERIFY(!closed);
        QCOMPARE(dlg.cxUpdatePageControl->currentIndex(), 8);
        const auto shown = Dialogs::TakeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].Text, QStringLiteral("The proxy port must be a whole number from 1 to 65535."));
        // USE and ADDR come before the port and are stored; PORT is refused, and UN, which follows
        // it, is not reached.
        QCOMPARE(Stored(kProxy, QStringLiteral("USE")), QStringLiteral("1"));
        QCOMPARE(Stored(kProxy, QStringLiteral("ADDR")), QStringLiteral("proxy.lan"));
        QCOMPARE(Stored(kProxy, QStringLiteral("PORT")), QStringLiteral("<missing>"));
        QCOMPARE(Stored(kProxy, QStringLiteral("UN")), QStringLiteral("<missing>"));
        QCOMPARE(dlg.WebUpdate1->Port, 21);   // the component keeps its previous settings
    }

    void proxyPageReturnsToItsPage()
    {
        TUpdateAvailableDialog dlg;
        dlg.cxUpdatePageControl->setCurrentIndex(1);
        dlg.ProxyBtn->click();
        QCOMPARE(dlg.cxUpdatePageControl->currentIndex(), 8);
        // ReturnPage is noted when the proxy page opens, so Cancel and Accept know where to go
        // back to: 1 here, 0 from the notice below.
        QCOMPARE(dlg.ReturnPage, 1);
        dlg.CancelTab8Btn->click();
        QCOMPARE(dlg.cxUpdatePageControl->currentIndex(), 1);
        dlg.cxUpdatePageControl->setCurrentIndex(0);
        dlg.ProxyFirstStartBtn->click();
        QCOMPARE(dlg.ReturnPage, 0);
        dlg.ProxyPortNumber->setText(QStringLiteral("8080"));
        dlg.AcceptBtn->click();
        QCOMPARE(dlg.cxUpdatePageControl->currentIndex(), 0);
    }

    void updateThroughStoredProxy()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TinyProxy proxy;
        QVERIFY(proxy.Start(QStringLiteral("proxyuser"), QStringLiteral("proxy-pass-3")));
        // The values have to be in the store before MakeDialog(), because InitAutoUpdate() loads
        // them and passes them on.
        Store(kProxy, QStringLiteral("USE"), QStringLiteral("1"));
        Store(kProxy, QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
        Store(kProxy, QStringLiteral("PORT"), QString::number(proxy.Port()));
        Store(kProxy, QStringLiteral("UN"), QStringLiteral("proxyuser"));
        // Stored in protected form, as plain text would read back as an empty password and the
        // proxy would refuse the login.
        Store(kProxy, QStringLiteral("PW"), Protect::ProtectText(QStringLiteral("proxy-pass-3")));
        auto dlg = MakeDialog(fx, server);
        QVERIFY(dlg->CheckForUpdateAuto(false));
        const auto requests = server.Requests();
        // An empty list would let the loop below pass without checking anything.
        QVERIFY(!requests.isEmpty());
        for (const QJsonObject& r : requests)
            QVERIFY(r[QStringLiteral("via")].toString().contains(QStringLiteral("tinyproxy")));
    }

    // The console's start-up check: it returns before the server answers, the answer arrives from
    // the event loop, and the controls that could start a second check are off meanwhile.
    void startUpCheckWaitsOnNothing()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(
            server.Start(fx.ServerRoot(), kUser, kPassword, {QStringLiteral("--slow"), QStringLiteral("update.wcu")}));
        auto dlg = MakeDialog(fx, server);
        // Empty means no answer yet, which a plain bool could not tell from the answer false.
        std::optional<bool> answer;
        dlg->StartCheckForUpdateAuto(false, [&](bool available) { answer = available; });
        // The call has returned, and the answer can come no sooner than the event loop runs.
        QVERIFY(!answer);
        QVERIFY(dlg->CheckRunning && !dlg->CheckforUpdateBtn->isEnabled());
        QVERIFY(!dlg->CheckForUpdate(true));   // one check at a time
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
        QVERIFY(*answer);
        QVERIFY(dlg->UpdateAvailable);
        // The marks of the run must be cleared, or the next check could be refused or stay silent.
        QVERIFY(!dlg->CheckRunning && !dlg->Checking && !dlg->QuietErrors);
        QVERIFY(dlg->CheckforUpdateBtn->isEnabled() && dlg->ProxyBtn->isEnabled());
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        QVERIFY(fx.Installed(QStringLiteral("help/index.htm")) == "<p>old</p>");
    }

    // A login that cannot be used: the console has said so once in its log; the start asks
    // nothing and checks nothing, and a check the operator asks for says what is wrong.
    void startUpCheckSkipsWithALoginProblem_data()
    {
        // With fallback the dialog gets the valid password, so it is initialised although a login
        // problem is reported.
        QTest::addColumn<bool>("fallback");
        QTest::newRow("no password at all") << false;
        QTest::newRow("the installation's password beside it") << true;
    }
    void startUpCheckSkipsWithALoginProblem()
    {
        QFETCH(bool, fallback);
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        const QString problem = QStringLiteral("The update server password stored for this user cannot be read.");
        auto dlg = MakeDialog(fx, server, fallback ? kPassword : QString(), false);
        dlg->LoginProblem = problem;
        QCOMPARE(dlg->Initialised, fallback);
        bool asked = false;
        // The notice is still due, because MakeDialog() was told not to confirm it; any dialog
        // shown would set asked.
        Dialogs::SetModalAnswerer([&](QDialog*) {
            asked = true;
            return int(Dialogs::mrCancel);
        });
        bool answered = false;
        dlg->StartCheckForUpdateAuto(false, [&](bool) { answered = true; });
        QVERIFY(!dlg->CheckForUpdateAuto(false));
        // Gives a queued answer the chance to arrive before its absence is checked.
        QCoreApplication::processEvents();
        QVERIFY(!answered && !asked);
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        QVERIFY(server.Requests().isEmpty());
        // Asked for by the operator.
        Dialogs::SetModalAnswerer([](QDialog* d) { return d->exec(); });
        // With the other password the check simply runs. Without one, the stored problem text
        // takes the place of the message about a dialog that is not initialised.
        const bool found = dlg->CheckForUpdate(true);
        const auto shown = Dialogs::TakeShownMessages();
        if (fallback) {
            QVERIFY(found);   // the installation's login still reaches the server
            QVERIFY(shown.isEmpty());
        } else {
            QVERIFY(!found);
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].Text, problem);
            QCOMPARE(shown[0].MessageKind, Dialogs::Kind::Error);
        }
    }

    // Closing the program while the start-up check waits on a server that sends a byte now and
    // then: the check stops at once, says nothing and gives no answer.
    void closingStopsTheStartUpCheck()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword,
                             {QStringLiteral("--dribble"), QStringLiteral("update.wcu")}));
        auto dlg = MakeDialog(fx, server);
        bool answered = false;
        dlg->StartCheckForUpdateAuto(false, [&](bool) { answered = true; });
        // Waits for the request in the server's log, so that the close falls into a running
        // transfer and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(!server.Requests().isEmpty(), 60000);
        dlg->CancelForClose();
        // Well before the gap time-out (20 s) or the deadline (60 s) could have ended it.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->WebUpdate1->Busy(), 10000);
        QCoreApplication::processEvents();
        QVERIFY(!answered);
        QVERIFY(!dlg->CheckRunning);
        QVERIFY(Dialogs::TakeShownMessages().isEmpty());
        // Nothing starts once the program is closing.
        dlg->StartCheckForUpdateAuto(true, [&](bool) { answered = true; });
        // Closing is final: even a forced check does not start, and the log stays at one request.
        QVERIFY(!dlg->WebUpdate1->Busy());
        QCOMPARE(server.Requests().size(), 1);
    }

    // The first-time notice open when the program is told to end: the notice closes without
    // being confirmed, and no check follows it.
    void closingDuringTheFirstTimeNotice()
    {
        UpdateFixture fx;
        Publish(fx, QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        auto dlg = MakeDialog(fx, server, kPassword, false);
        int shownPage = -1;
        Dialogs::SetModalAnswerer([&](QDialog* d) {
            // Queued before exec(), so the end of the program arrives while the notice is open and
            // running its loop.
            QMetaObject::invokeMethod(
                d,
                [&] {
                    shownPage = dlg->cxUpdatePageControl->currentIndex();
                    dlg->CancelForClose();
                },
                Qt::QueuedConnection);
            return d->exec();
        });
        bool answered = false;
        dlg->StartCheckForUpdateAuto(false, [&](bool) { answered = true; });
        QCOMPARE(shownPage, 0);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->WebUpdate1->Busy());
        QCoreApplication::processEvents();
        QVERIFY(!answered);
        QVERIFY(server.Requests().isEmpty());
        QVERIFY(dlg->FirstTimeNotice);
        QCOMPARE(Stored(kNotification, QStringLiteral("FirstTimeStartID")), QStringLiteral("<missing>"));
    }

    // Last: ending the program after an allowed restart closes the windows, then the event loop.
    void restartEndsThisProgram()
    {
        QWidget window;
        window.show();
        // Made directly, without MakeDialog(), so Quit still has its built-in behaviour and not
        // the recording hook.
        TWebUpdate wu;
        wu.Quit();
        QEventLoop loop;
        bool guardFired = false;
        QTimer::singleShot(60000, &loop, [&] {
            guardFired = true;
            loop.quit();
        });   // guard only
        // Quit() came before this loop started, so the quitting has to reach it from the event
        // queue. Telling the application to quit also ends a nested loop such as this one.
        loop.exec();
        QVERIFY(!guardFired);
        QVERIFY(!window.isVisible());
    }
};

// Builds the QApplication that the dialogs need, then runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAutoUpdate)
#include "tst_autoupdate.moc"
