/*
 * Guides the user through an online update in one dialog of nine stacked pages and also runs
 * checks with no page on view. InitAutoUpdate has to succeed first, because the check methods
 * refuse to run until Initialised is set. The TWebUpdate component does the network work and calls
 * back into the dialog; a callback either answers at once during a mere check or shows its page
 * and waits in a local event loop for a button to set StepResult. The flags CheckRunning,
 * Checking, QuietErrors and ErrorShown, shared by nearly all these paths, decide whether a second
 * check may start, whether pages appear and whether a failure is shown.
 */
#include "HvsAutoUpdate.h"

#include "HvsDialogs.h"
#include "uReg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

// The destructor sets this back to null, so code that uses the pointer should test it first.
TUpdateAvailableDialog* UpdateAvailableDialog = nullptr;

namespace {

// Fallback text for ShowNotInitialised, used when LoginProblem holds no more precise reason.
const QString kNotInitialised = QStringLiteral("Automatic Update Not Initialized!");
const QString kNoUpdate = QStringLiteral(
    "No update available, you are currently using the most recent version of this software.");
// Resting text of the status label on page 1; it is put back on each ShowUpdateDialog and after a
// check that found nothing.
const QString kMightBeAvailable = QStringLiteral("Updates might be available for this software.");

QLabel* PageTitle(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(12);
    l->setFont(f);
    return l;
}

// Word wrap is needed because the dialog has a fixed width and several of these texts are longer
// than one line.
QLabel* Text(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// Appends an empty page to the stack. The page number is simply the order of the calls, and
// ShowPage and keyPressEvent use those numbers literally, so a page inserted in the middle shifts
// the meaning of the ones after it. The page gets a QVBoxLayout, which Add and ButtonBar rely on
// in their unchecked casts.
QWidget* Page(QStackedWidget* stack)
{
    auto* page = new QWidget(stack);
    // A plain child widget does not paint its own palette background unless this is set, so the
    // colour below would have no effect.
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, QColor(242, 247, 253));
    page->setPalette(p);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 12, 16, 12);
    stack->addWidget(page);
    return page;
}

// The button bar at the bottom of a page, buttons right-aligned in the order given.
void ButtonBar(QWidget* page, std::initializer_list<QPushButton*> buttons)
{
    // Created without a parent; addLayout below hands it to the page's layout, which then owns it.
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    for (QPushButton* b : buttons) {
        // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in an
        // edit field would then press one of them.
        b->setAutoDefault(false);
        b->setMinimumWidth(110);
        bar->addWidget(b);
    }
    // The stretch takes up the free height, which keeps the bar at the bottom however little the
    // page holds. Widgets added to the page after this call would land below the buttons.
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
    static_cast<QVBoxLayout*>(page->layout())->addLayout(bar);
}

void Add(QWidget* page, QWidget* w) { static_cast<QVBoxLayout*>(page->layout())->addWidget(w); }

}   // namespace

// Creates the component and the registry access as children of the dialog, so they are deleted
// with it. BuildPages has to run before WireControls, which connects the widgets that BuildPages
// creates.
TUpdateAvailableDialog::TUpdateAvailableDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateAvailableDialog"));
    setWindowTitle(QStringLiteral("Automatic Update"));
    // CustomizeWindowHint switches off the default window decorations, leaving just the title and
    // close box named here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(701, 400);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFont(QFont(QStringLiteral("Arial"), 10));

    WebUpdate1 = new TWebUpdate(this);
    WebUpdate1->Agent = QStringLiteral("TWebUpdate");
    // The download page tells the user about a limit of 20 sec, so a change here calls for a
    // change of that text.
    WebUpdate1->ReceiveTimeOut = 20000;
    REGIST = new TReg(this);
    REGIST->SetRoot(rHKEY_CURRENT_USER);

    BuildPages();
    WireControls();
}

TUpdateAvailableDialog::~TUpdateAvailableDialog()
{
    // Cleared only when the global refers to this very object, so destroying another instance
    // leaves it alone.
    if (UpdateAvailableDialog == this)
        UpdateAvailableDialog = nullptr;
}

// Builds the pages in index order 0 to 8 and stores the widgets that other methods need in
// members. Widgets are parented to their page, so Qt deletes them and none is freed by hand.
void TUpdateAvailableDialog::BuildPages()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    cxUpdatePageControl = new QStackedWidget(this);
    outer->addWidget(cxUpdatePageControl);
    QStackedWidget* s = cxUpdatePageControl;

    // 0: notification
    QWidget* p0 = Page(s);
    Add(p0, PageTitle(QStringLiteral("Automatic Update Notification"), p0));
    Add(p0, Text(QStringLiteral("This software has a built-in automatic update function that can automatically "
                                "notify you when a new update becomes available for download."),
                 p0));
    // R1 and R2 share the parent p0, which makes Qt treat them as mutually exclusive without a
    // button group.
    R1 =
        new QRadioButton(QStringLiteral("Yes, I would like to enable the automatic update notification (recommended)."),
                         p0);
    R2 = new QRadioButton(QStringLiteral("No, I would like to check for updates manually. (See info below)"), p0);
    Add(p0, R1);
    Add(p0, R2);
    Add(p0, Text(QStringLiteral("How to check for automatic updates manually:"), p0));
    Add(p0, Text(QStringLiteral("Select \"Check for updates\" located under the help menu in the main window."), p0));
    QLabel* note = Text(QStringLiteral("Important Note:"), p0);
    note->setStyleSheet(QStringLiteral("color: red;"));
    Add(p0, note);
    Add(p0, Text(QStringLiteral("In order for the automatic update notification to work properly you must grant "
                                "this software access to the internet when using any type of firewall or internet "
                                "security software."),
                 p0));
    ProxyFirstStartBtn = new QPushButton(QStringLiteral("&Proxy Settings"), p0);
    AutoUpdateNoteCloseBtn = new QPushButton(QStringLiteral("&Close"), p0);
    ButtonBar(p0, {ProxyFirstStartBtn, AutoUpdateNoteCloseBtn});

    // 1: check now
    QWidget* p1 = Page(s);
    Add(p1, PageTitle(QStringLiteral("Would you like to check for updates now?"), p1));
    lblUpdateLabelStatus = Text(kMightBeAvailable, p1);
    Add(p1, lblUpdateLabelStatus);
    // Page 8 has a second box with the same wording, AutoUpdateNoteCheckBox2. Each has its own
    // handler, and SyncCheckBoxes is called whenever the dialog is shown.
    AutoUpdateNoteCheckBox =
        new QCheckBox(QStringLiteral("Check for updates on startup of this program (recommended)."), p1);
    Add(p1, AutoUpdateNoteCheckBox);
    ProxyBtn = new QPushButton(QStringLiteral("&Proxy Settings"), p1);
    CheckforUpdateBtn = new QPushButton(QStringLiteral("&Check Now"), p1);
    CancelTab1Btn = new QPushButton(QStringLiteral("&Cancel"), p1);
    ButtonBar(p1, {ProxyBtn, CheckforUpdateBtn, CancelTab1Btn});

    // 2: update available
    QWidget* p2 = Page(s);
    Add(p2, PageTitle(QStringLiteral("Updates are available!"), p2));
    Add(p2, Text(QStringLiteral("The update process will display the following steps:"), p2));
    const char* steps[] = {"What's new in this update", "License Agreement", "Files available for update",
                           "Download files", "Finalize Update"};
    // The bound is written out and has to match the number of entries in steps. Row i is labelled
    // i + 1, so the first entry reads "1:".
    for (int i = 0; i < 5; ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("%1:").arg(i + 1), p2));
        row->addWidget(new QLabel(QString::fromLatin1(steps[i]), p2), 1);
        static_cast<QVBoxLayout*>(p2->layout())->addLayout(row);
    }
    Add(p2, Text(QStringLiteral("Click 'Update Now' button to start the update process"), p2));
    UpdateNowBtn = new QPushButton(QStringLiteral("&Update Now"), p2);
    CancelTab2Btn = new QPushButton(QStringLiteral("&Cancel"), p2);
    ButtonBar(p2, {UpdateNowBtn, CancelTab2Btn});

    // 3: what's new
    QWidget* p3 = Page(s);
    Add(p3, PageTitle(QStringLiteral("What's new in this update"), p3));
    WhatsNewMemo = new QPlainTextEdit(p3);
    WhatsNewMemo->setReadOnly(true);
    WhatsNewMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Add(p3, WhatsNewMemo);
    NextTab3Btn = new QPushButton(QStringLiteral("&Next"), p3);
    CancelTab3Btn = new QPushButton(QStringLiteral("&Cancel"), p3);
    ButtonBar(p3, {NextTab3Btn, CancelTab3Btn});

    // 4: licence
    QWidget* p4 = Page(s);
    Add(p4, PageTitle(QStringLiteral("License Agreement"), p4));
    EulaMemo = new QPlainTextEdit(p4);
    EulaMemo->setReadOnly(true);
    EulaMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Add(p4, EulaMemo);
    AcceptEulaCheckBox = new QCheckBox(QStringLiteral("I accept the terms of the license agreement"), p4);
    Add(p4, AcceptEulaCheckBox);
    NextTab4Btn = new QPushButton(QStringLiteral("&Next"), p4);
    // Starts disabled; the toggled signal of AcceptEulaCheckBox enables it, so this page cannot be
    // passed before the box is ticked.
    NextTab4Btn->setEnabled(false);
    CancelTab4Btn = new QPushButton(QStringLiteral("&Cancel"), p4);
    ButtonBar(p4, {NextTab4Btn, CancelTab4Btn});

    // 5: files
    QWidget* p5 = Page(s);
    Add(p5, PageTitle(QStringLiteral("Files available for update"), p5));
    Add(p5, Text(QStringLiteral("Select files to update then press Next to start update process"), p5));
    FileList = new QListWidget(p5);
    Add(p5, FileList);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Number of files: "), p5));
    // This label and NumberOfFilesLabel on page 6 show the same number and are both set by
    // RefreshFileCount.
    FileCountLabel = new QLabel(QStringLiteral("0"), p5);
    countRow->addWidget(FileCountLabel, 1);
    static_cast<QVBoxLayout*>(p5->layout())->addLayout(countRow);
    NextTab5Btn = new QPushButton(QStringLiteral("&Next"), p5);
    CancelTab5Btn = new QPushButton(QStringLiteral("&Cancel"), p5);
    ButtonBar(p5, {NextTab5Btn, CancelTab5Btn});

    // 6: downloading (no button bar: the abort button stands with the progress)
    QWidget* p6 = Page(s);
    Add(p6, PageTitle(QStringLiteral("Downloading files from update server..."), p6));
    auto* filesRow = new QHBoxLayout;
    filesRow->addWidget(new QLabel(QStringLiteral("Number of files: "), p6));
    NumberOfFilesLabel = new QLabel(QStringLiteral("0"), p6);
    filesRow->addWidget(NumberOfFilesLabel, 1);
    static_cast<QVBoxLayout*>(p6->layout())->addLayout(filesRow);
    auto* activeRow = new QHBoxLayout;
    activeRow->addWidget(new QLabel(QStringLiteral("Active file: "), p6));
    ActiveFileLabel = new QLabel(p6);
    activeRow->addWidget(ActiveFileLabel, 1);
    static_cast<QVBoxLayout*>(p6->layout())->addLayout(activeRow);
    FileProgressBar = new QProgressBar(p6);
    FileProgressBar->setRange(0, 100);
    FileProgressBar->setValue(0);
    Add(p6, FileProgressBar);
    QLabel* lost =
        Text(QStringLiteral("The automatic update will abort if the connection is lost for more than 20 sec."), p6);
    lost->setStyleSheet(QStringLiteral("color: grey;"));
    Add(p6, lost);
    AbortUpdateBtn = new QPushButton(QStringLiteral("&Abort Update"), p6);
    AbortUpdateBtn->setAutoDefault(false);
    auto* abortRow = new QHBoxLayout;
    abortRow->addStretch();
    abortRow->addWidget(AbortUpdateBtn);
    static_cast<QVBoxLayout*>(p6->layout())->addLayout(abortRow);
    static_cast<QVBoxLayout*>(p6->layout())->addStretch();

    // 7: download completed
    QWidget* p7 = Page(s);
    Add(p7, PageTitle(QStringLiteral("Download completed."), p7));
    Add(p7, Text(QStringLiteral("Click the 'Restart Now' button to install the update and restart your program."), p7));
    RestartNowBtn = new QPushButton(QStringLiteral("&Restart Now"), p7);
    CancelTab7Btn = new QPushButton(QStringLiteral("&Cancel"), p7);
    ButtonBar(p7, {RestartNowBtn, CancelTab7Btn});

    // 8: proxy settings
    QWidget* p8 = Page(s);
    Add(p8, PageTitle(QStringLiteral("Proxy Settings"), p8));
    UseProxy = new QCheckBox(QStringLiteral("Use Proxy Server"), p8);
    Add(p8, UseProxy);
    // Adds one labelled edit row to page 8 and returns the edit. The limit is on characters, not
    // on value: the port field takes five, enough for 65535, but that does not stop 99999 from
    // being typed.
    auto field = [&](const QString& label, int maxLength) {
        auto* row = new QHBoxLayout;
        auto* l = new QLabel(label, p8);
        l->setMinimumWidth(90);
        auto* e = new QLineEdit(p8);
        e->setMaxLength(maxLength);
        l->setBuddy(e);
        row->addWidget(l);
        row->addWidget(e, 1);
        static_cast<QVBoxLayout*>(p8->layout())->addLayout(row);
        return e;
    };
    ProxyAddress = field(QStringLiteral("Address:"), 60);
    ProxyPortNumber = field(QStringLiteral("Port:"), 5);
    ProxyUsername = field(QStringLiteral("User name:"), 60);
    ProxyPassword = field(QStringLiteral("Password:"), 60);
    ProxyPassword->setEchoMode(QLineEdit::Password);
    AutoUpdateNoteCheckBox2 =
        new QCheckBox(QStringLiteral("Check for updates on startup of this program (recommended)."), p8);
    Add(p8, AutoUpdateNoteCheckBox2);
    AcceptBtn = new QPushButton(QStringLiteral("&Accept"), p8);
    CancelTab8Btn = new QPushButton(QStringLiteral("&Cancel"), p8);
    ButtonBar(p8, {AcceptBtn, CancelTab8Btn});
}

// Connects the component's callbacks and the buttons to their handlers. The callbacks take their
// answer through a reference parameter (an int, a bool or the file list itself), so a handler has
// to fill it in before it returns. They capture this, and the component is a child of the dialog,
// so it does not outlive the normal life of its owner.
void TUpdateAvailableDialog::WireControls()
{
    WebUpdate1->OnStatus = [this](const QString& t, int s, int e) { WebUpdate1Status(t, s, e); };
    WebUpdate1->OnDownloadedWhatsNew = [this](const QString& t, int& a) { WebUpdate1DownloadedWhatsNew(t, a); };
    WebUpdate1->OnDownloadedEULA = [this](const QString& t, int& a) { WebUpdate1DownloadedEULA(t, a); };
    WebUpdate1->OnGetFileList = [this](QStringList& l) { WebUpdate1GetFileList(l); };
    WebUpdate1->OnFileProgress = [this](const QString& f, qint64 p, qint64 s) { WebUpdate1FileProgress(f, p, s); };
    WebUpdate1->OnAppRestart = [this](bool& a) { WebUpdate1AppRestart(a); };

    connect(CheckforUpdateBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::CheckforUpdateBtnClick);
    connect(CancelTab1Btn, &QPushButton::clicked, this, &TUpdateAvailableDialog::CancelTab1BtnClick);
    connect(UpdateNowBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::UpdateNowBtnClick);
    // Can simply hide the dialog, since UpdateNowBtnClick disables this button for as long as an
    // update runs.
    connect(CancelTab2Btn, &QPushButton::clicked, this, &TUpdateAvailableDialog::CloseDialog);
    // One handler serves the four buttons because it only sets StepResult; the process_next_step
    // call that is waiting belongs to the page on view.
    for (QPushButton* b : {NextTab3Btn, NextTab4Btn, NextTab5Btn, RestartNowBtn})
        connect(b, &QPushButton::clicked, this, &TUpdateAvailableDialog::NextBtnClick);
    for (QPushButton* b : {CancelTab3Btn, CancelTab4Btn, CancelTab5Btn, CancelTab7Btn})
        connect(b, &QPushButton::clicked, this, &TUpdateAvailableDialog::CancelStepBtnClick);
    connect(AbortUpdateBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::AbortUpdateBtnClick);
    connect(AcceptEulaCheckBox, &QCheckBox::toggled, NextTab4Btn, &QPushButton::setEnabled);
    connect(FileList, &QListWidget::itemChanged, this, &TUpdateAvailableDialog::RefreshFileCount);
    connect(AutoUpdateNoteCloseBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::AutoUpdateNoteCloseBtnClick);
    connect(ProxyFirstStartBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::ProxySettingsBtnClick);
    connect(ProxyBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::ProxySettingsBtnClick);
    connect(AcceptBtn, &QPushButton::clicked, this, &TUpdateAvailableDialog::AcceptBtnClick);
    connect(CancelTab8Btn, &QPushButton::clicked, this, &TUpdateAvailableDialog::CancelTab8BtnClick);
    // Setting these from code raises the same handling as a click, but only on a change of state.
    connect(AutoUpdateNoteCheckBox, &QCheckBox::toggled, this, &TUpdateAvailableDialog::AutoUpdateNoteCheckBoxClick);
    connect(AutoUpdateNoteCheckBox2, &QCheckBox::toggled, this, &TUpdateAvailableDialog::AutoUpdateNoteCheckBox2Click);
    // Choosing one radio button toggles both, one on and one off. The test for on makes sure just
    // the handler of the chosen one runs.
    connect(R1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            R1Click();
    });
    connect(R2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            R2Click();
    });
}

void TUpdateAvailableDialog::ShowPage(int page) { cxUpdatePageControl->setCurrentIndex(page); }

void TUpdateAvailableDialog::CloseDialog()
{
    // done() hides without a close event, so closing from code is never taken for the close box.
    done(Dialogs::mrCancel);
}

// Takes over the settings for later checks. If any argument is empty, nothing is stored and
// Initialised becomes false, so values from an earlier call stay in place but the check methods
// refuse to use them. It can be called again with complete arguments to recover.
void TUpdateAvailableDialog::InitAutoUpdate(const QString& registryPath, const QString& title,
                                            const QString& serverUserID, const QString& serverPassword,
                                            const QString& controlFileURL, const QString& productID)
{
    for (const QString* arg : {&registryPath, &title, &serverUserID, &serverPassword, &controlFileURL, &productID}) {
        if (arg->isEmpty()) {
            Initialised = false;
            return;
        }
    }
    Initialised = true;
    // Set before the two Load calls at the end, so that a registry read made there looks under the
    // right key.
    REGIST->Path = registryPath;
    Title = title;
    WebUpdate1->Password = serverPassword;
    WebUpdate1->UserID = serverUserID;
    WebUpdate1->URL = controlFileURL;
    ProductID = productID;
    WebUpdate1->ProductID = productID;
    ReturnPage = 0;
    Load_Proxy_settings();
    Load_AutoUpdate_Check_Setting();
}

// The component's check, with the controls that could start a second one or change its settings
// disabled while it runs.
bool TUpdateAvailableDialog::RunCheck()
{
    // Set before the component is called, because clicks handled while it works look at this flag:
    // closeEvent and CancelTab1BtnClick use it to tell that a check is under way.
    CheckRunning = true;
    SetCheckControlsEnabled(false);
    // A new version that lists no files counts as no update; FileCount is asked only after
    // NewVersionAvailable has said yes.
    const bool result = WebUpdate1->NewVersionAvailable() && WebUpdate1->FileCount() > 0;
    SetCheckControlsEnabled(true);
    CheckRunning = false;
    return result;
}

// Sets the three buttons without regard to their earlier state, so calls have to come in pairs
// around a check.
void TUpdateAvailableDialog::SetCheckControlsEnabled(bool enabled)
{
    for (QPushButton* b : {CheckforUpdateBtn, ProxyBtn, ProxyFirstStartBtn})
        b->setEnabled(enabled);
}

void TUpdateAvailableDialog::ShowNotInitialised()
{
    // LoginProblem takes precedence when it has a text, since it tells the user more than the
    // general message.
    Dialogs::MessageBox(this, LoginProblem.isEmpty() ? kNotInitialised : LoginProblem, Dialogs::Kind::Error);
}

// Starts the automatic check and returns without waiting for its result, which goes to done. The
// early returns do not call done, nor does a check that ends after CancelForClose, so a caller
// must not count on an answer. With force the AutoCheck setting is ignored, but the first-time
// notice still comes first.
void TUpdateAvailableDialog::StartCheckForUpdateAuto(bool force, std::function<void(bool)> done)
{
    if (Closing || CheckRunning || WebUpdate1->Busy())
        return;
    if (!Initialised) {
        // A login that cannot be used has been said once where the console logs its start; a
        // message at every start would hold the window until someone answers it.
        if (LoginProblem.isEmpty())
            ShowNotInitialised();
        return;
    }
    if (!LoginProblem.isEmpty())
        return;
    // This is modal, so the lines below run after the user has closed the notice, and AutoCheck is
    // read only then.
    if (FirstTimeNotice)
        ShowUpdateDialog(QString());
    // The notice's page may have been closed by the program's end, or started a check itself.
    if (Closing || (!force && !AutoCheck) || CheckRunning || WebUpdate1->Busy())
        return;
    Load_Proxy_settings();
    // Checking makes the what's new, licence and file list callbacks answer without showing pages.
    // QuietErrors keeps WebUpdate1Status silent, since the user did not ask for this check.
    Checking = true;
    QuietErrors = true;
    ErrorShown = false;
    CheckRunning = true;
    SetCheckControlsEnabled(false);
    // Captures done by value because it may run after this method has returned. The flags are
    // restored before done is called, so done may itself start another check.
    const auto finished = [this, done](bool answer) {
        const bool result = answer && WebUpdate1->FileCount() > 0;
        SetCheckControlsEnabled(true);
        CheckRunning = false;
        Checking = false;
        QuietErrors = false;
        // The flags are reset even when closing; only the stored result and the call to done are
        // dropped.
        if (Closing)
            return;
        UpdateAvailable = result;
        if (done)
            done(result);
    };
    // A check that could not be started still goes through finished, which enables the buttons
    // again and reports false to done.
    if (!WebUpdate1->StartNewVersionCheck(finished))
        finished(false);
}

// Ends whatever is running because the program is closing. Closing and QuietErrors are set before
// StopUpdate, so a check that ends or fails as a result neither calls back nor shows a message.
// StepResult 2 releases a page that is waiting in process_next_step.
void TUpdateAvailableDialog::CancelForClose()
{
    Closing = true;
    QuietErrors = true;
    StepResult = 2;
    WebUpdate1->StopUpdate();
    if (isVisible())
        CloseDialog();
}

// Blocking counterpart of StartCheckForUpdateAuto: it returns the result itself and also keeps it
// in UpdateAvailable, which makes the next ShowUpdateDialog open on page 2. False can mean no
// update, a failure, a check already running or automatic checks switched off.
bool TUpdateAvailableDialog::CheckForUpdateAuto(bool force)
{
    if (CheckRunning || WebUpdate1->Busy())
        return false;
    if (!Initialised) {
        if (LoginProblem.isEmpty())
            ShowNotInitialised();
        return false;
    }
    if (!LoginProblem.isEmpty())
        return false;
    if (FirstTimeNotice)
        ShowUpdateDialog(QString());
    if (!force && !AutoCheck)
        return false;
    Load_Proxy_settings();
    Checking = true;
    QuietErrors = true;
    ErrorShown = false;
    UpdateAvailable = RunCheck();
    Checking = false;
    QuietErrors = false;
    return UpdateAvailable;
}

// Check made at the user's request, so errors are shown and AutoCheck plays no part. The result is
// returned but not stored in UpdateAvailable; CheckforUpdateBtnClick does that for its own call.
bool TUpdateAvailableDialog::CheckForUpdate(bool showNoUpdateMessage)
{
    if (CheckRunning || WebUpdate1->Busy())
        return false;
    if (!Initialised) {
        ShowNotInitialised();
        return false;
    }
    Load_Proxy_settings();
    Checking = true;
    QuietErrors = false;
    ErrorShown = false;
    const bool result = RunCheck();
    // A failure already told the operator once; the no-update message would be a second one. A
    // check the operator cancelled says nothing.
    if (!result && showNoUpdateMessage && !ErrorShown && !QuietErrors)
        Dialogs::MessageBox(this, kNoUpdate, Dialogs::Kind::Information);
    // QuietErrors and ErrorShown are left as the check set them, because CheckforUpdateBtnClick
    // reads them to tell a cancelled or failed check from one that found nothing.
    Checking = false;
    return result;
}

void TUpdateAvailableDialog::CheckforUpdateBtnClick()
{
    if (CheckRunning || WebUpdate1->Busy())
        return;
    if (!Initialised) {
        ShowNotInitialised();
        return;
    }
    Load_Proxy_settings();
    Checking = true;
    QuietErrors = false;
    ErrorShown = false;
    lblUpdateLabelStatus->setText(QStringLiteral("Checking for updates..."));
    // setText only schedules a repaint; this draws the new text before the check takes over.
    lblUpdateLabelStatus->repaint();
    // Passes false so that the no-update message comes from the branch below, after the label has
    // been put back.
    if (CheckForUpdate(false)) {
        lblUpdateLabelStatus->setText(QStringLiteral("Update Available"));
        ShowPage(2);
        UpdateAvailable = true;
    } else if (QuietErrors) {
        // Cancelled while it ran: the dialog has gone, nothing more is shown.
        UpdateAvailable = false;
        lblUpdateLabelStatus->setText(kMightBeAvailable);
    } else if (!ErrorShown) {
        UpdateAvailable = false;
        lblUpdateLabelStatus->setText(kMightBeAvailable);
        Dialogs::MessageBox(this, kNoUpdate, Dialogs::Kind::Information);
    }
    Checking = false;
}

void TUpdateAvailableDialog::CancelTab1BtnClick()
{
    // A check the operator started here is stopped, and nothing it reports afterwards is shown.
    // The quiet start-up check shows nothing anyway and goes on.
    if (CheckRunning && !QuietErrors) {
        // Has to come before StopUpdate, so that a status raised by the stopping itself is already
        // silenced. CheckforUpdateBtnClick later recognises the cancelled check by this flag.
        QuietErrors = true;
        WebUpdate1->StopUpdate();
    }
    CloseDialog();
}

// Chooses the page, then runs the dialog modally. A pending first-time notice wins over a known
// update: with both set, page 0 opens, not page 2. The return value is always false and carries no
// outcome.
bool TUpdateAvailableDialog::ShowUpdateDialog(const QString& captionPrefix)
{
    ShowPage(FirstTimeNotice ? 0 : UpdateAvailable ? 2 : 1);
    lblUpdateLabelStatus->setText(kMightBeAvailable);
    setWindowTitle(captionPrefix.isEmpty() ? QStringLiteral("Check for Update")
                                           : captionPrefix + QStringLiteral(" - Check for Update"));
    SyncCheckBoxes();
    Dialogs::ShowModal(this);
    return false;
}

// Waits for the user while the component's callback is still on the stack, and turns the button
// press into its answer: 1 to go on, 2 to stop. The caller has to show the page first. StepResult
// is cleared here because the previous step left its 1 in it, which would end the wait at once.
// NextBtnClick, CancelStepBtnClick, closeEvent and CancelForClose end the loop.
int TUpdateAvailableDialog::process_next_step()
{
    StepResult = 0;
    while (StepResult == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return StepResult == 1 ? 1 : 2;
}

void TUpdateAvailableDialog::UpdateNowBtnClick()
{
    if (CheckRunning || WebUpdate1->Busy())
        return;
    // This button just hides the dialog and stops nothing, so it is locked while DoUpdate works.
    // Escape on page 2 is blocked with it, because click() does nothing on a disabled button; the
    // close box still works and stops the update.
    CancelTab2Btn->setEnabled(false);
    // One message per update: a failure reported before, or an earlier abort, does not silence this one.
    Checking = false;
    QuietErrors = false;
    ErrorShown = false;
    WebUpdate1->DoUpdate();
    CancelTab2Btn->setEnabled(true);
    CloseDialog();
}

void TUpdateAvailableDialog::NextBtnClick() { StepResult = 1; }

void TUpdateAvailableDialog::CancelStepBtnClick() { StepResult = 2; }

// Any answer other than yes, including closing the question, leaves the update running.
void TUpdateAvailableDialog::AbortUpdateBtnClick()
{
    if (Dialogs::MessageBox(this, QStringLiteral("Abort update process?"), Dialogs::Kind::Confirmation,
                            Dialogs::Buttons::YesCancel) != Dialogs::mrYes)
        return;
    WebUpdate1->StopUpdate();
    QuietErrors = true;
    CloseDialog();
}

// A mere check is answered with 1, so it goes on without a page. During an update the text is
// shown and the user's choice becomes the answer.
void TUpdateAvailableDialog::WebUpdate1DownloadedWhatsNew(const QString& text, int& answer)
{
    if (Checking) {
        answer = 1;
        return;
    }
    WhatsNewMemo->setPlainText(text);
    ShowPage(3);
    answer = process_next_step();
    if (answer == 2)
        CloseDialog();
}

void TUpdateAvailableDialog::WebUpdate1DownloadedEULA(const QString& text, int& answer)
{
    if (Checking) {
        answer = 1;
        return;
    }
    AcceptEulaCheckBox->setChecked(false);
    // Needed besides the line above: if the box was already clear, setChecked(false) changes
    // nothing, no toggled signal follows and the button would keep its state.
    NextTab4Btn->setEnabled(false);
    EulaMemo->setPlainText(text);
    ShowPage(4);
    answer = process_next_step();
    if (answer == 2)
        CloseDialog();
}

// Lets the user pick files and reports the choice by blanking the names that are not wanted.
// Entries are not removed, so the positions stay the same: from a, b, c with b unticked the list
// becomes a, empty, c; on cancel all three are empty. In a mere check no page is shown and the
// list is left as it came.
void TUpdateAvailableDialog::WebUpdate1GetFileList(QStringList& files)
{
    // Without this, itemChanged would run RefreshFileCount while the list is still being filled.
    // Only the widget's own signals are held back; the view still follows its model. One refresh
    // after the loop sets the final count.
    FileList->blockSignals(true);
    FileList->clear();
    for (const QString& name : files) {
        auto* item = new QListWidgetItem(name, FileList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    FileList->blockSignals(false);
    RefreshFileCount();
    int answer = 1;
    if (!Checking) {
        ShowPage(5);
        answer = process_next_step();
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        QListWidgetItem* item = FileList->item(int(i));
        if (answer == 2 || !item || item->checkState() != Qt::Checked)
            files[i].clear();
    }
    FileProgressBar->setValue(0);
    if (!Checking)
        ShowPage(6);
    // Gives page 6 a chance to be drawn before control returns to the component.
    QCoreApplication::processEvents();
}

void TUpdateAvailableDialog::WebUpdate1FileProgress(const QString& fileName, qint64 position, qint64 size)
{
    if (Checking)
        return;
    ActiveFileLabel->setText(QStringLiteral("Downloading ") + QFileInfo(fileName).fileName());
    // The bar counts in int; very large files are shown in KiB.
    const int shift = size > std::numeric_limits<int>::max() ? 10 : 0;
    FileProgressBar->setMaximum(int(qMax<qint64>(size, 0) >> shift));
    // The position is held between 0 and the size. With a size of zero or less both calls get 0,
    // and Qt shows a bar with an empty range as a busy indicator.
    FileProgressBar->setValue(int(qBound<qint64>(0, position, qMax<qint64>(size, 0)) >> shift));
}

// Only "Restart Now" sets allow to true; cancelling or closing the dialog refuses the restart.
void TUpdateAvailableDialog::WebUpdate1AppRestart(bool& allow)
{
    ShowPage(7);
    cxUpdatePageControl->repaint();
    allow = process_next_step() == 1;
    if (!allow)
        CloseDialog();
}

// Turns the component's failure codes into one message and ends the update. Codes not listed are
// taken as plain progress and ignored. The number shown is the status, not the error argument:
// status 8 gives "Update aborted : CAB Error #8".
void TUpdateAvailableDialog::WebUpdate1Status(const QString& /*text*/, int status, int /*error*/)
{
    if (QuietErrors)
        return;
    QString start;
    switch (status) {
    case 1: start = QStringLiteral("Access Error #"); break;
    case 2: start = QStringLiteral("Update Not Found Error #"); break;
    case 8: start = QStringLiteral("CAB Error #"); break;
    case 9: start = QStringLiteral("Spawning Error #"); break;
    case 10: start = QStringLiteral("Incorrect Source Error #"); break;
    case 11: start = QStringLiteral("Signature Error #"); break;
    case 16: start = QStringLiteral("Post connection Failure Error #"); break;
    case 17: start = QStringLiteral("Post Error #"); break;
    case 19: start = QStringLiteral("File Replace Error #"); break;
    case 255: start = QStringLiteral("Automatic Update Error Code: #"); break;
    default: return;
    }
    if (ErrorShown)
        return;
    // Set before StopUpdate and the message box, since another status may arrive during either and
    // would otherwise open a second message.
    ErrorShown = true;
    WebUpdate1->StopUpdate();
    Dialogs::MessageBox(this,
                        QStringLiteral("Update aborted : ") + start + QString::number(status) +
                            QStringLiteral("\n\nPlease check your connection or retry at a later time."),
                        Dialogs::Kind::Error);
    CloseDialog();
}

void TUpdateAvailableDialog::RefreshFileCount()
{
    int checked = 0;
    for (int i = 0; i < FileList->count(); ++i)
        if (FileList->item(i)->checkState() == Qt::Checked)
            ++checked;
    FileCountLabel->setText(QString::number(checked));
    NumberOfFilesLabel->setText(QString::number(checked));
    // With nothing ticked, or an empty list, the only ways on are cancel and the close box.
    NextTab5Btn->setEnabled(checked > 0);
}

// Handles the close box, which can be used on any page. StepResult 2 lets a waiting step return as
// cancelled; otherwise its loop would go on behind a hidden dialog. A running check is silenced
// before it is stopped.
void TUpdateAvailableDialog::closeEvent(QCloseEvent* event)
{
    StepResult = 2;
    if (CheckRunning)
        QuietErrors = true;
    WebUpdate1->StopUpdate();
    event->accept();
    CloseDialog();
}

// By default QDialog hides itself on Escape, which would leave a running step or download unaware.
// Escape therefore presses the cancel button of the current page and follows the same path as a
// click, including the question on page 6. Other keys keep their normal handling.
void TUpdateAvailableDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    QPushButton* cancel = nullptr;
    switch (cxUpdatePageControl->currentIndex()) {
    case 1: cancel = CancelTab1Btn; break;
    case 2: cancel = CancelTab2Btn; break;
    case 3: cancel = CancelTab3Btn; break;
    case 4: cancel = CancelTab4Btn; break;
    case 5: cancel = CancelTab5Btn; break;
    case 6: cancel = AbortUpdateBtn; break;
    case 7: cancel = CancelTab7Btn; break;
    case 8: cancel = CancelTab8Btn; break;
    default: break;   // page 0 is confirmed with "&Close" or left by the close box
    }
    if (cancel)
        cancel->click();
    event->accept();
}

void TUpdateAvailableDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    SyncCheckBoxes();
    // Centred on the screen, not over the main window.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Subtracting the dialog's own centre turns the screen's centre into a top left corner. On an
    // available area of 1920 by 1040 at the origin the centres are (959, 519) and (350, 199), so
    // the dialog moves to (609, 320).
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}
