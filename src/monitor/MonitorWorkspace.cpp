/*
 * Keeps the set of open monitor windows and saves, restores and arranges them as one workspace.
 * OpenMonitor adds a window to the list, and closing or destroying it takes it out; the list holds
 * guarded pointers, and Windows() gives the live ones. Saving collects each window's JSON and then
 * marks the windows saved. Opening validates a file, closes the present windows without a question
 * and builds new ones, so the interactive path goes through AskToSave first. Dialog answers arrive
 * in callbacks that check the manager still exists. The store may be null; it keeps the last path
 * and options between runs.
 */
#include "MonitorWorkspace.h"

#include "HvsDialogs.h"
#include "LinksWindow.h"
#include "MonitorDialogs.h"
#include "uReg.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSaveFile>
#include <QScreen>

#include <cmath>

namespace {
const QString WorkspaceFilter = QStringLiteral("Wirecheck Workspace|*.wcws|JSON File|*.json");
}   // namespace

TMonitorManager::TMonitorManager(QWidget* owner, TReg* store, TLinkService& links)
    : QObject(owner), Owner(owner), Store(store), Links(links)
{}

TMonitorManager::~TMonitorManager() = default;

QList<TMonitorWindow*> TMonitorManager::Windows() const
{
    // A fresh list of plain pointers, in opening order. Callers loop over this copy, so a window
    // that closes during the loop can drop out of Open without upsetting the iteration.
    QList<TMonitorWindow*> out;
    for (const QPointer<TMonitorWindow>& w : Open)
        if (w)
            out << w.data();
    return out;
}

TMonitorWindow* TMonitorManager::OpenMonitor(const TPollDefinition& given)
{
    // ShareDeviceMaximum works on a copy, before the window is built from it, so the caller's
    // definition is left alone.
    TPollDefinition definition = given;
    ShareDeviceMaximum(nullptr, definition);
    auto* window = new TMonitorWindow(definition, Links, Owner);
    Open.append(window);
    QPointer<TMonitorManager> self(this);
    // The window calls this when its user chooses to save before closing. Windows belong to Owner
    // and not to the manager, so one may outlive it; the guarded pointer makes the call do nothing
    // then.
    window->SaveWorkspace = [self](std::function<void()> saved) {
        if (self)
            self->SaveWorkspaceThen(std::move(saved));
    };
    connect(window, &TMonitorWindow::NewMonitorAsked, this, &TMonitorManager::NewMonitorClick);
    connect(window, &TMonitorWindow::OpenWorkspaceAsked, this, &TMonitorManager::OpenWorkspaceClick);
    connect(window, &TMonitorWindow::SaveWorkspaceAsked, this, &TMonitorManager::SaveWorkspaceClick);
    connect(window, &TMonitorWindow::Closed, this, [this](TMonitorWindow* w) {
        Open.removeAll(QPointer<TMonitorWindow>(w));
        // Also sweeps out entries whose window has already been deleted, as those pointers now
        // read null.
        Open.removeAll(QPointer<TMonitorWindow>());
        emit WindowsChanged();
    });
    ForwardLimitEvents(window);
    ForwardDeviceMaximum(window);
    // Covers a window deleted without a Closed signal. Qt clears guarded pointers before it emits
    // destroyed, so the entry is already null and is removed as such.
    connect(window, &QObject::destroyed, this, [this] {
        Open.removeAll(QPointer<TMonitorWindow>());
        emit WindowsChanged();
    });
    window->show();
    emit WindowsChanged();
    return window;
}

TMonitorWindow* TMonitorManager::NewMonitorClick()
{
    auto* dialog = new TMonitorDefinitionDialog(Owner);
    // A new monitor starts from the last one's link, the usual next step.
    const QList<TMonitorWindow*> windows = Windows();
    if (!windows.isEmpty()) {
        TPollDefinition d = windows.last()->Monitor()->Definition();
        // The name, aliases and row types describe the earlier monitor's own rows, so they are
        // cleared while the rest of its definition is carried over.
        d.Name.clear();
        d.Aliases.clear();
        d.RowTypes.clear();
        dialog->SetDefinition(d);
    }
    // Shared with the callback, which may run after this method has returned. The result is the
    // new window only if the answer came before Dialogs::Open returned; otherwise it is null, so
    // callers must allow for that.
    auto opened = std::make_shared<QPointer<TMonitorWindow>>();
    QPointer<TMonitorManager> self(this);
    Dialogs::Open(dialog, [self, dialog, opened](int result) {
        TPollDefinition d;
        QString why;
        // Read runs only after OK, and a definition it rejects opens no window.
        if (!self || result != Dialogs::mrOk || !dialog->Read(d, why))
            return;
        *opened = self->OpenMonitor(d);
    });
    return opened->data();
}

void TMonitorManager::CloseAll()
{
    // No question is asked here, so unsaved changes are dropped. Anyone who wants to keep them
    // goes through AskToSave beforehand.
    for (TMonitorWindow* w : Windows())
        w->CloseWithoutAsking();
}

bool TMonitorManager::Unsaved() const
{
    const QList<TMonitorWindow*> windows = Windows();
    return std::any_of(windows.begin(), windows.end(), [](TMonitorWindow* w) { return w->Changed(); });
}

// Runs proceed at once when nothing has changed. Otherwise No runs it straight away, Yes runs it
// only after a successful save, and Cancel drops it; a save dialog that is cancelled or a save
// that fails drops it as well.
void TMonitorManager::AskToSave(const QString& text, const QString& caption, std::function<void()> proceed)
{
    if (!Unsaved()) {
        proceed();
        return;
    }
    // One question at a time: a second request while the box is open is discarded together with
    // its proceed.
    if (Asking)
        return;
    Asking = true;
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenMessageBox(Owner, text, Dialogs::Kind::Confirmation, Dialogs::Buttons::YesNoCancel, caption,
                            [self, proceed](int result) {
                                if (!self)
                                    return;
                                // Cleared before the answer is acted on, so that Cancel leaves the
                                // next request free to ask and proceed may itself lead to a new
                                // question.
                                self->Asking = false;
                                if (result == Dialogs::mrCancel)
                                    return;
                                if (result == Dialogs::mrYes)
                                    self->SaveWorkspaceThen(proceed);
                                else
                                    proceed();
                            });
}

QJsonObject TMonitorManager::WorkspaceJson() const
{
    QJsonArray monitors;
    for (TMonitorWindow* w : Windows())
        monitors.append(w->ToJson());
    // The list follows the opening order, and ApplyWorkspace opens the windows again in that
    // order.
    return QJsonObject{{"format", "wirecheck-workspace"}, {"version", WorkspaceFormatVersion}, {"monitors", monitors}};
}

bool TMonitorManager::SaveWorkspace(const QString& fileName, QString& why)
{
    // Written beside and renamed over the old one: a crash never leaves half a workspace.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        why = file.errorString();
        return false;
    }
    file.write(QJsonDocument(WorkspaceJson()).toJson(QJsonDocument::Indented));
    // Nothing is marked saved or remembered until the commit has succeeded, so after a failure the
    // windows still count as changed and the last path stays the old one.
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    for (TMonitorWindow* w : Windows())
        w->MarkSaved();
    Remember(fileName);
    return true;
}

bool TMonitorManager::ApplyWorkspace(const QJsonObject& json, QString& why)
{
    // Every entry is read before any window opens, so a bad file changes nothing.
    QList<TPollDefinition> definitions;
    if (!ReadWorkspaceDefinitions(json, definitions, why))
        return false;
    // Entry i of this array is paired with definitions[i], so ReadWorkspaceDefinitions must give
    // one definition per entry, in the same order.
    const QJsonArray monitors = json.value("monitors").toArray();
    CloseAll();
    for (int i = 0; i < definitions.size(); ++i) {
        TMonitorWindow* w = OpenMonitor(definitions[i]);
        w->ApplyJson(monitors[i].toObject());
        // Must follow ApplyJson: the pause state and chart it restores are part of what Changed()
        // compares, so marking earlier could make a freshly opened window look changed.
        w->MarkSaved();
    }
    return true;
}

bool TMonitorManager::OpenWorkspace(const QString& fileName, QString& why)
{
    // This form is for callers who only need the reason text; ReopenLastWorkspace uses the longer
    // one to tell an absent file from a bad one.
    bool missing = false;
    return OpenWorkspaceFile(fileName, why, missing);
}

bool TMonitorManager::OpenWorkspaceFile(const QString& fileName, QString& why, bool& missing)
{
    QJsonObject json;
    // The file is applied only if it could be read, and its path is remembered only if both steps
    // worked. A workspace that fails to open therefore does not replace the last good path.
    if (!ReadWorkspaceFile(fileName, json, why, missing) || !ApplyWorkspace(json, why))
        return false;
    Remember(fileName);
    return true;
}

void TMonitorManager::SaveWorkspaceClick() { SaveWorkspaceThen({}); }

// The optional saved callback runs only after the file is written. Cancelling or failing leaves it
// uncalled, which is what stops a close or an open that was waiting for the save.
// SaveWorkspaceClick passes an empty one, hence the test before the call.
void TMonitorManager::SaveWorkspaceThen(std::function<void()> saved)
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Save Workspace");
    request.Filter = WorkspaceFilter;
    request.DefaultExt = QStringLiteral("wcws");
    request.FileName = LastWorkspace();
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenSaveFile(Owner, request, [self, saved](const Dialogs::SaveAnswer& answer) {
        if (!self || !answer.Accepted)
            return;
        QString why;
        if (!self->SaveWorkspace(answer.FileName, why)) {
            Dialogs::OpenMessageBox(self->Owner, QStringLiteral("The workspace could not be saved: ") + why,
                                    Dialogs::Kind::Error);
            return;
        }
        if (saved)
            saved();
    });
}

void TMonitorManager::OpenWorkspaceClick()
{
    AskToSave(QStringLiteral("The monitor windows have changes that are not saved in a workspace; another workspace "
                             "closes them.\n\nSave them first?"),
              QStringLiteral("Open Workspace"), [self = QPointer<TMonitorManager>(this)] {
                  // This may run much later, after the question and a save dialog, so the manager
                  // is checked again.
                  if (self)
                      self->OpenWorkspaceDialog();
              });
}

void TMonitorManager::OpenWorkspaceDialog()
{
    Dialogs::OpenRequest request;
    request.Title = QStringLiteral("Open Workspace");
    request.Filter = WorkspaceFilter;
    request.FileName = LastWorkspace();
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenOpenFile(Owner, request, [self](const QString& fileName) {
        QString why;
        // An empty name means no file was chosen, and it ends without a message.
        if (self && !fileName.isEmpty() && !self->OpenWorkspace(fileName, why))
            Dialogs::OpenMessageBox(self->Owner, QStringLiteral("The workspace could not be opened: ") + why,
                                    Dialogs::Kind::Error);
    });
}

bool TMonitorManager::ReopenAtStart() const
{
    // On by default when a store holds no choice yet; without a store there is no path to reopen,
    // so the answer is false.
    return Store ? Store->ReadBool(MonitorsSection, ReopenWorkspaceValue, true) : false;
}

void TMonitorManager::SetReopenAtStart(bool on)
{
    if (Store)
        Store->WriteBool(MonitorsSection, ReopenWorkspaceValue, on);
}

QString TMonitorManager::LastWorkspace() const
{
    return Store ? Store->ReadString(MonitorsSection, LastWorkspaceValue, QString()) : QString();
}

void TMonitorManager::Remember(const QString& fileName)
{
    // Stored as an absolute path, because a relative one would depend on the working directory of
    // the next start.
    if (Store)
        Store->WriteString(MonitorsSection, LastWorkspaceValue, QFileInfo(fileName).absoluteFilePath());
}

// Returns a line to report, or an empty string when there is nothing to say: the option is off, no
// path is stored, or the file is no longer there. A file that exists but does not open gives the
// reason instead.
QString TMonitorManager::ReopenLastWorkspace()
{
    const QString last = LastWorkspace();
    if (!ReopenAtStart() || last.isEmpty())
        return QString();
    QString why;
    bool missing = false;
    if (!OpenWorkspaceFile(last, why, missing))
        return missing ? QString() : QStringLiteral("The last workspace %1 did not open: %2").arg(last, why);
    return QStringLiteral("Workspace %1 reopened.").arg(last);
}

void TMonitorManager::FillWindowMenu(QMenu* menu)
{
    // The menu is rebuilt from nothing at each call, so its checks, enabled states and window list
    // are those of the moment it is filled.
    menu->clear();
    QAction* reopen = menu->addAction(QStringLiteral("&Reopen Last Workspace at Start"));
    reopen->setObjectName(QStringLiteral("ReopenWorkspace1"));
    reopen->setCheckable(true);
    // Set before toggled is connected; the other way round, filling the menu could write the
    // setting back to the store. The limit events entry below keeps the same order.
    reopen->setChecked(ReopenAtStart());
    reopen->setEnabled(Store != nullptr);
    connect(reopen, &QAction::toggled, this, &TMonitorManager::SetReopenAtStart);
    QAction* limits = menu->addAction(QStringLiteral("Limit &Events in the Console Log"));
    limits->setObjectName(QStringLiteral("LimitEventsInLog1"));
    limits->setCheckable(true);
    limits->setChecked(LimitEventsInLog());
    limits->setEnabled(Store != nullptr);
    connect(limits, &QAction::toggled, this, &TMonitorManager::SetLimitEventsInLog);
    QAction* closeAll = menu->addAction(QStringLiteral("&Close All Monitors"));
    closeAll->setObjectName(QStringLiteral("CloseAllMonitors1"));
    connect(closeAll, &QAction::triggered, this, &TMonitorManager::CloseAll);
    const QList<TMonitorWindow*> windows = Windows();
    closeAll->setEnabled(!windows.isEmpty());
    QAction* tile = menu->addAction(QStringLiteral("&Tile Monitors"));
    tile->setObjectName(QStringLiteral("TileMonitors1"));
    tile->setEnabled(!windows.isEmpty());
    connect(tile, &QAction::triggered, this, &TMonitorManager::TileWindows);
    QAction* cascade = menu->addAction(QStringLiteral("C&ascade Monitors"));
    cascade->setObjectName(QStringLiteral("CascadeMonitors1"));
    cascade->setEnabled(!windows.isEmpty());
    connect(cascade, &QAction::triggered, this, &TMonitorManager::CascadeWindows);
    QAction* links = menu->addAction(QStringLiteral("&Links..."));
    links->setObjectName(QStringLiteral("LinksWindow1"));
    links->setToolTip(QStringLiteral("The open links: their monitors, queues, how late their polls run, last errors"));
    connect(links, &QAction::triggered, this, &TMonitorManager::ShowLinksWindow);
    if (!windows.isEmpty())
        menu->addSeparator();
    int n = 0;
    for (TMonitorWindow* w : windows) {
        ++n;
        // The number is filled in first and the title last, so a percent sign in a title is not
        // taken for a place to fill.
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(n).arg(w->windowTitle()));
        // A window may be gone by the time its entry is chosen, so the action holds a guarded
        // pointer.
        QPointer<TMonitorWindow> target(w);
        connect(a, &QAction::triggered, this, [target] {
            if (!target)
                return;
            // showNormal() brings a minimised window back, which raising alone would not do; it
            // also takes a maximised one out of that state.
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

void TMonitorManager::ShowLinksWindow()
{
    // Made at the first request and reused while it exists; later calls only bring it forward.
    if (!LinksView)
        LinksView = new TLinksWindow(Links, Owner);
    LinksView->show();
    LinksView->raise();
    LinksView->activateWindow();
}

namespace {
// The screen the console is on (the first one when it is on none), less its panels.
QRect WorkArea(QWidget* owner)
{
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // The fixed rectangle serves only when there is no screen at all, so the callers always have
    // an area to divide.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}
}   // namespace

void TMonitorManager::TileWindows()
{
    const QList<TMonitorWindow*> windows = Windows();
    if (windows.isEmpty())
        return;
    const QRect area = WorkArea(Owner);
    const int n = int(windows.size());
    // The grid is as near to square as it can be, with the row count rounded up. Five windows give
    // ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows; window 4 then lands in column 1, row 1, and
    // the last cell stays empty.
    const int columns = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + columns - 1) / columns;
    const int w = area.width() / columns;
    const int h = area.height() / rows;
    for (int i = 0; i < n; ++i) {
        TMonitorWindow* window = windows[i];
        // Done before measuring, since a maximised or minimised window has a different frame and
        // would not keep the geometry set below.
        window->showNormal();
        // The frame (title bar and borders) takes its part of the cell too.
        const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                             window->geometry().top() - window->frameGeometry().top(),
                             window->frameGeometry().right() - window->geometry().right(),
                             window->frameGeometry().bottom() - window->geometry().bottom());
        const QRect cell(area.left() + (i % columns) * w, area.top() + (i / columns) * h, w, h);
        // setGeometry places the inside of the window without its frame, so the frame's margins
        // come off the cell first; otherwise title bars would overlap the row above.
        window->setGeometry(cell.marginsRemoved(frame));
    }
}

void TMonitorManager::CascadeWindows()
{
    const QList<TMonitorWindow*> windows = Windows();
    if (windows.isEmpty())
        return;
    const QRect area = WorkArea(Owner);
    const int step = 28;
    // Taking four steps off the area leaves room for some offset on a small screen. In an area 700
    // wide the width is 588, so the offsets 0 to 84 fit, and the next, 112 + 588 = 700, passes the
    // right edge at 699 and starts over.
    const QSize size(std::min(640, area.width() - step * 4), std::min(420, area.height() - step * 4));
    int k = 0;
    for (TMonitorWindow* window : windows) {
        window->showNormal();
        QPoint at(area.left() + k * step, area.top() + k * step);
        // A window that would pass the right or bottom edge starts a new run at the top left. In
        // an area 1920 by 1040 at the origin, k = 22 ends at 616 + 420 = 1036 and fits; k = 23
        // would reach 1064, so the 24th window goes back to the corner and the next is one step
        // from it.
        if (at.x() + size.width() > area.right() || at.y() + size.height() > area.bottom()) {
            k = 0;
            at = area.topLeft();
        }
        window->resize(size);
        window->move(at);
        // Raised in list order, so each window lies over the one before and the title bars of a
        // run stay visible.
        window->raise();
        ++k;
    }
}
