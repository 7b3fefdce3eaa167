#include "MonitorWorkspace.h"

#include "HvsDialogs.h"
#include "LinksWindow.h"
#include "MonitorDialogs.h"
#include "uReg.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSaveFile>

namespace {
const QString WorkspaceFilter = QStringLiteral("Wirecheck Workspace|*.wcws|JSON File|*.json");
}   // namespace

TMonitorManager::TMonitorManager(QWidget* owner, TReg* store, TLinkService& links)
    : QObject(owner), Owner(owner), Store(store), Links(links)
{}

TMonitorManager::~TMonitorManager() = default;

QList<TMonitorWindow*> TMonitorManager::Windows() const
{
    QList<TMonitorWindow*> out;
    for (const QPointer<TMonitorWindow>& w : Open)
        if (w)
            out << w.data();
    return out;
}

TMonitorWindow* TMonitorManager::OpenMonitor(const TPollDefinition& given)
{
    TPollDefinition definition = given;
    ShareDeviceMaximum(nullptr, definition);
    auto* window = new TMonitorWindow(definition, Links, Owner);
    Open.append(window);
    connect(window, &TMonitorWindow::Closed, this, [this](TMonitorWindow* w) {
        Open.removeAll(QPointer<TMonitorWindow>(w));
        Open.removeAll(QPointer<TMonitorWindow>());
        emit WindowsChanged();
    });
    ForwardLimitEvents(window);
    ForwardDeviceMaximum(window);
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
        d.Name.clear();
        d.Aliases.clear();
        d.RowTypes.clear();
        dialog->SetDefinition(d);
    }
    auto opened = std::make_shared<QPointer<TMonitorWindow>>();
    QPointer<TMonitorManager> self(this);
    Dialogs::Open(dialog, [self, dialog, opened](int result) {
        TPollDefinition d;
        QString why;
        if (!self || result != Dialogs::mrOk || !dialog->Read(d, why))
            return;
        *opened = self->OpenMonitor(d);
    });
    return opened->data();
}

void TMonitorManager::CloseAll()
{
    for (TMonitorWindow* w : Windows())
        w->close();
}

QJsonObject TMonitorManager::WorkspaceJson() const
{
    QJsonArray monitors;
    for (TMonitorWindow* w : Windows())
        monitors.append(w->ToJson());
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
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    Remember(fileName);
    return true;
}

bool TMonitorManager::ApplyWorkspace(const QJsonObject& json, QString& why)
{
    // Every entry is read before any window opens, so a bad file changes nothing.
    QList<TPollDefinition> definitions;
    if (!ReadWorkspaceDefinitions(json, definitions, why))
        return false;
    const QJsonArray monitors = json.value("monitors").toArray();
    CloseAll();
    for (int i = 0; i < definitions.size(); ++i)
        OpenMonitor(definitions[i])->ApplyJson(monitors[i].toObject());
    return true;
}

bool TMonitorManager::OpenWorkspace(const QString& fileName, QString& why)
{
    bool missing = false;
    return OpenWorkspaceFile(fileName, why, missing);
}

bool TMonitorManager::OpenWorkspaceFile(const QString& fileName, QString& why, bool& missing)
{
    QJsonObject json;
    if (!ReadWorkspaceFile(fileName, json, why, missing) || !ApplyWorkspace(json, why))
        return false;
    Remember(fileName);
    return true;
}

void TMonitorManager::SaveWorkspaceClick()
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Save Workspace");
    request.Filter = WorkspaceFilter;
    request.DefaultExt = QStringLiteral("wcws");
    request.FileName = LastWorkspace();
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenSaveFile(Owner, request, [self](const Dialogs::SaveAnswer& answer) {
        QString why;
        if (self && answer.Accepted && !self->SaveWorkspace(answer.FileName, why))
            Dialogs::OpenMessageBox(self->Owner, QStringLiteral("The workspace could not be saved: ") + why,
                                    Dialogs::Kind::Error);
    });
}

void TMonitorManager::OpenWorkspaceClick()
{
    Dialogs::OpenRequest request;
    request.Title = QStringLiteral("Open Workspace");
    request.Filter = WorkspaceFilter;
    request.FileName = LastWorkspace();
    QPointer<TMonitorManager> self(this);
    Dialogs::OpenOpenFile(Owner, request, [self](const QString& fileName) {
        QString why;
        if (self && !fileName.isEmpty() && !self->OpenWorkspace(fileName, why))
            Dialogs::OpenMessageBox(self->Owner, QStringLiteral("The workspace could not be opened: ") + why,
                                    Dialogs::Kind::Error);
    });
}

bool TMonitorManager::ReopenAtStart() const
{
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
    if (Store)
        Store->WriteString(MonitorsSection, LastWorkspaceValue, QFileInfo(fileName).absoluteFilePath());
}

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
    menu->clear();
    QAction* reopen = menu->addAction(QStringLiteral("&Reopen Last Workspace at Start"));
    reopen->setObjectName(QStringLiteral("ReopenWorkspace1"));
    reopen->setCheckable(true);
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
    QAction* links = menu->addAction(QStringLiteral("&Links..."));
    links->setObjectName(QStringLiteral("LinksWindow1"));
    links->setToolTip(QStringLiteral("The open links: their monitors, queues, how late their polls run, last errors"));
    connect(links, &QAction::triggered, this, &TMonitorManager::ShowLinksWindow);
    if (!windows.isEmpty())
        menu->addSeparator();
    int n = 0;
    for (TMonitorWindow* w : windows) {
        ++n;
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(n).arg(w->windowTitle()));
        QPointer<TMonitorWindow> target(w);
        connect(a, &QAction::triggered, this, [target] {
            if (!target)
                return;
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

void TMonitorManager::ShowLinksWindow()
{
    if (!LinksView)
        LinksView = new TLinksWindow(Links, Owner);
    LinksView->show();
    LinksView->raise();
    LinksView->activateWindow();
}
