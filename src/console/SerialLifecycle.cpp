// The life of the main window: creation, first showing, closing and destruction; where its files
// live; the menu commands, help and saving the log; and the end of the program on an exception
// that nothing else handled.
#include "Serial.h"

#include "Help.h"
#include "HvsAutoUpdate.h"
#include "HvsDialogs.h"
#include "HvsFolders.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShell.h"
#include "HvsUpdateServer.h"
#include "LinkService.h"
#include "MonitorWorkspace.h"
#include "uLink.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>

#include <cstdlib>

namespace {

const QString ProductID = QStringLiteral("WIRECHECK_MBRTU001");
const QString SaveLogFilter = QStringLiteral("RTF File|*.rtf|Text File|*.txt");
// Offered without an extension: the dialog adds the one of the file type chosen.
const QString SaveLogName = QStringLiteral("Wirecheck-log");
constexpr int TextLineWidth = 128;
// How long the close waits for the links' workers to end, all together.
constexpr int LinkShutdownBoundMs = 2000;

QString WithoutTrailingSeparator(QString folder)
{
    if (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    return folder;
}

}   // namespace

TSerialSetup::TSerialSetup(QWidget* parent) : QMainWindow(parent)
{
    BuildLayout();
    FormCreate();
}

TSerialSetup::~TSerialSetup() { FormDestroy(); }

void TSerialSetup::InitFolders()
{
    ProgramFolder = WithoutTrailingSeparator(Folders::ProgramFolder());
    DataFolder = WithoutTrailingSeparator(Folders::DataFolder());
    DataFolderWhy = DataFolder.isEmpty() ? Folders::DataFolderProblem() : QString();
    DocumentsFolder = Folders::DocumentsFolder();
}

void TSerialSetup::FormCreate()
{
    LinkOpen = false;
    InitFolders();
    setWindowTitle(ProgramTitle);
    CreateValueBoxes();
    Regist.Path = RegistryPath;
    SaveLogFilterIndex = 1;
    SaveLogFolder = DocumentsFolder;

    Modbus.Transports = QtTransports();
    InstallQtEventPump();
    InstallPortResolver();
    WireControls();
}

void TSerialSetup::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    if (QScreen* screen = this->screen()) {
        const QRect frame = frameGeometry();
        move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    FormShow();
}

void TSerialSetup::FormShow()
{
    Regist.Path = RegistryPath;
    LoadSettings();
    UpdatePortHint();

    TUpdateServerSettings server;
    if (UpdateAvailableDialog) {
        server = LoadUpdateServerSettings(RegistryPath);
        UpdateAvailableDialog->LoginProblem = server.Problem;
        UpdateAvailableDialog->InitAutoUpdate(RegistryPath, ProgramTitle, server.UserID, server.Password,
                                              server.ControlFileURL, ProductID);
    }
    STATUSPANEL4->setText(QStringLiteral("Update Available"));
    STATUSPANEL4->setVisible(false);

    OpenKeptLog();
    LogStartLines();
    if (!server.Problem.isEmpty())
        LogLine(QStringLiteral("Update > ") + server.Problem, lsCourierRed, true);
    ReopenMonitorWorkspace();
    // The update check waits on nothing: its first-time notice once the window is up and the log
    // open, its answer whenever the server gives it.
    QMetaObject::invokeMethod(this, &TSerialSetup::StartUpdateCheck, Qt::QueuedConnection);
}

void TSerialSetup::StartUpdateCheck()
{
    if (Closed || !UpdateAvailableDialog)
        return;
    UpdateAvailableDialog->StartCheckForUpdateAuto(false, [this](bool available) {
        if (!Closed)
            STATUSPANEL4->setVisible(available);
    });
}

void TSerialSetup::closeEvent(QCloseEvent* event)
{
    // Monitor windows with changes no workspace holds: the operator says whether to save them
    // (the question is opened, not run: a console run on the stack goes on meanwhile). Once
    // answered, the close goes on as ever; a termination signal does not ask.
    if (!Closed && !CloseWithoutAsking && Monitors && Monitors->Unsaved()) {
        event->ignore();
        auto inside = std::make_shared<bool>(true);
        QPointer<TSerialSetup> self(this);
        Monitors->AskToSave(QStringLiteral("The monitor windows have changes that are not saved in a workspace.\n\n"
                                           "Save them before you exit?"),
                            ProgramTitle, [self, inside] {
                                if (!self)
                                    return;
                                self->CloseWithoutAsking = true;
                                if (!*inside)
                                    self->close();
                            });
        *inside = false;
        if (!CloseWithoutAsking)
            return;
        event->setAccepted(true);
    }
    if (!Closed) {
        Closed = true;
        // A check or update still under way ends now; the program waits for no server.
        if (UpdateAvailableDialog)
            UpdateAvailableDialog->CancelForClose();
        FormClose();
    }
    if (HelpViewer)
        HelpViewer->close();
    // Monitor windows go with the console (and the program ends with it).
    if (Monitors)
        Monitors->CloseAll();
    // Then the links: each closed on its own worker, the workers ended within a bound; one stuck
    // in a system call is left behind and the program ends without it.
    if (Links)
        Links->Shutdown(LinkShutdownBoundMs);
    event->accept();
}

void TSerialSetup::FormClose()
{
    LogEndLines();
    KeepLogAtClose();
    StopFlag = true;
    SaveSettings();
}

void TSerialSetup::FormDestroy()
{
    CloseLink(Modbus);
    Log.Release();
    // The resolver reads this window's store.
    SetSerialPortResolver({});
}

void TSerialSetup::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    ApplyLayout();
}

bool TSerialSetup::SaveLogRTF(const QString& fileName) { return Log.SaveRTF(fileName, false); }
bool TSerialSetup::SaveLogText(const QString& fileName) { return Log.SaveText(fileName, TextLineWidth); }

void TSerialSetup::SaveButtonClick()
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Save Log File");
    request.Filter = SaveLogFilter;
    request.FilterIndex = SaveLogFilterIndex;
    request.DefaultExt = QStringLiteral("rtf");
    // A folder that is not there (no Documents folder on this system, or the last one removed)
    // would be offered as the file's name; the home folder is always there.
    request.InitialDir = !SaveLogFolder.isEmpty() && QFileInfo(SaveLogFolder).isDir() ? SaveLogFolder
                                                                                      : QDir::homePath();
    request.FileName = SaveLogName;
    request.OverwritePrompt = true;
    const Dialogs::SaveAnswer answer = Dialogs::SaveFile(this, request);
    if (!answer.Accepted || answer.FileName.isEmpty())
        return;
    // An extension typed with the name says the form, whichever file type is chosen.
    const QString suffix = QFileInfo(answer.FileName).suffix().toLower();
    const bool asText = suffix == QLatin1String("txt") || (suffix != QLatin1String("rtf") && answer.FilterIndex == 2);
    SaveLogFilterIndex = asText ? 2 : 1;
    SaveLogFolder = QFileInfo(answer.FileName).absolutePath();
    // A long history takes a while: progress after a moment, and Cancel leaves no file.
    QProgressDialog progress(QStringLiteral("Saving the log..."), QStringLiteral("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("SaveLogProgress"));
    progress.setWindowTitle(ProgramTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(SaveProgressDelayMs);
    progress.setAutoReset(false);
    progress.setValue(0);
    Log.Progress = [&progress](qint64 done, qint64 total) {
        progress.setValue(total > 0 ? int(std::min<qint64>(999, done * 1000 / total)) : 0);
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    };
    const bool saved = asText ? SaveLogText(answer.FileName) : SaveLogRTF(answer.FileName);
    Log.Progress = nullptr;
    progress.reset();
    if (!saved && Log.Cancelled)
        return;
    if (!saved)
        Dialogs::MessageBox(
            this, QStringLiteral("Unable to save the log file %1.").arg(QDir::toNativeSeparators(answer.FileName)),
            Dialogs::Kind::Warning, Dialogs::Buttons::Ok, ProgramTitle);
}

void TSerialSetup::AutoUpdateSettings1Click()
{
    if (UpdateAvailableDialog)
        UpdateAvailableDialog->ShowProxySettingDialog();
}

void TSerialSetup::CloseButtonClick() { close(); }

void TSerialSetup::ShowRegisterPage(int pageIndex) { RegisterDataPanel->setCurrentIndex(pageIndex); }

void TSerialSetup::HelpClick() { GetHelp(QStringLiteral("HLP_CONTENTS")); }

QString TSerialSetup::HelpFolder() const
{
    const QString contents = QStringLiteral("/HLP_CONTENTS.htm");
    const QStringList candidates{
        ProgramFolder + QLatin1Char('/') + HelpFileBase,
        ProgramFolder + QStringLiteral("/help/") + HelpFileBase,
        ProgramFolder + QStringLiteral("/../share/wirecheck/help/") + HelpFileBase,
    };
    // The source tree's pages only for a program that runs from its own build folder: an
    // installed program must never read pages from a path of the build machine.
    QStringList all = candidates;
    if (QDir::cleanPath(ProgramFolder).startsWith(QDir::cleanPath(QStringLiteral(WIRECHECK_BUILD_DIR)) + u'/'))
        all << QStringLiteral(WIRECHECK_SOURCE_DIR "/help/") + HelpFileBase;
    for (const QString& c : all)
        if (QFileInfo::exists(c + contents))
            return QDir::cleanPath(c);
    return {};
}

void TSerialSetup::GetHelp(const QString& topic)
{
    const QString folder = HelpFolder();
    QString page = topic;
    if (!page.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive))
        page += QStringLiteral(".htm");
    // A topic names a page inside the help folder, nothing outside it.
    const bool safeTopic = !page.contains(QLatin1Char('/')) && !page.contains(QLatin1Char('\\'));
    if (folder.isEmpty() || !safeTopic || !QFileInfo::exists(folder + QLatin1Char('/') + page)) {
        Dialogs::MessageBox(this,
                            QStringLiteral("Unable to open the help file %1 at the topic %2.").arg(HelpFileBase, topic),
                            Dialogs::Kind::Warning, Dialogs::Buttons::Ok, ProgramTitle);
        return;
    }
    if (!HelpViewer) {
        HelpViewer = new QTextBrowser(this);
        HelpViewer->setObjectName(QStringLiteral("HelpRouter1"));
        HelpViewer->setWindowFlag(Qt::Window);
        HelpViewer->setWindowTitle(ProgramTitle + QStringLiteral(" Help"));
        HelpViewer->resize(760, 600);
        HelpViewer->setOpenLinks(false);
        connect(HelpViewer, &QTextBrowser::anchorClicked, HelpViewer, [this](const QUrl& url) {
            if (url.isLocalFile() || url.isRelative())
                HelpViewer->setSource(HelpViewer->source().resolved(url));
            else
                Shell::OpenUrl(url.toString());
        });
    }
    HelpViewer->setSearchPaths({folder});
    HelpViewer->setSource(QUrl::fromLocalFile(folder + QLatin1Char('/') + page));
    HelpViewer->show();
    HelpViewer->raise();
    HelpViewer->activateWindow();
}

void TSerialSetup::btnHomePageClick() { URL->Click(); }

void TSerialSetup::CheckforUpdateClick()
{
    if (UpdateAvailableDialog)
        UpdateAvailableDialog->ShowUpdateDialog(QString());
}

void TSerialSetup::btnAboutUsClick()
{
    if (!AboutBox)
        return;
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

void TSerialSetup::N1Click() { Log.Copy(); }

void ReportFatalException(const QString& message)
{
    Dialogs::MessageBox(nullptr, QStringLiteral("EXCEPTION ERROR: ") + message + QStringLiteral(" Program Aborted!"),
                        Dialogs::Kind::Error, Dialogs::Buttons::Ok, ProgramTitle);
    // At once: no close handling, so neither the log nor the settings are saved.
    std::_Exit(EXIT_FAILURE);
}

bool TWirecheckApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportFatalException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportFatalException(QStringLiteral("Unknown exception."));
    }
}
