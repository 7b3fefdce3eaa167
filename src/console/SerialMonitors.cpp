// The console's doors to the monitor windows: File > New Monitor..., Open and Save Workspace,
// the Window menu, and the last workspace at start.
#include "LinkService.h"
#include "MonitorWorkspace.h"
#include "Serial.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <utility>

// FileMenu and HelpMenu must exist before this runs, since both are used without a check. The link
// service is made before the manager, which takes a reference to it, and the actions before the
// connections that name them.
void TSerialSetup::BuildMonitorMenus()
{
    // The event pump and the clock are in place by now: workers start only as links open.
    Links = new TLinkService(this);
    Monitors = new TMonitorManager(this, &Regist, *Links);
    auto action = [this](const char* name, const QString& text, const QString& hint) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        return a;
    };
    NewMonitor1 = action("NewMonitor1", QStringLiteral("New &Monitor..."),
                         QStringLiteral("Watch a block of a device in a window of its own"));
    OpenWorkspace1 = action("OpenWorkspace1", QStringLiteral("&Open Workspace..."),
                            QStringLiteral("Open monitor windows saved in a workspace file"));
    SaveWorkspace1 = action("SaveWorkspace1", QStringLiteral("Save &Workspace..."),
                            QStringLiteral("Save the monitor windows to a workspace file"));
    QAction* importProfile = action("ImportProfile1", QStringLiteral("&Import Device Profile..."),
                                    QStringLiteral("Open monitors for a device's register map (CSV)"));
    QAction* exportProfile = action("ExportProfile1", QStringLiteral("Export &Device Profile..."),
                                    QStringLiteral("Save the open monitors' register map as CSV"));
    // Before the log's entries, with a separator of their own.
    QAction* first = FileMenu->actions().value(0);
    // The five inserts all go before the same entry, so the actions appear in the order of these
    // calls, with the separator last. In an empty File menu that entry is null and Qt appends
    // instead, which gives the same order.
    FileMenu->insertAction(first, NewMonitor1);
    FileMenu->insertAction(first, importProfile);
    FileMenu->insertAction(first, exportProfile);
    FileMenu->insertAction(first, OpenWorkspace1);
    FileMenu->insertAction(first, SaveWorkspace1);
    FileMenu->insertSeparator(first);

    WindowMenu = new QMenu(QStringLiteral("&Window"), this);
    WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    WindowMenu->setToolTipsVisible(true);
    menuBar()->insertMenu(HelpMenu->menuAction(), WindowMenu);
    // Filled now, again just before the menu is shown and again on WindowsChanged, so
    // FillWindowMenu has to work on a menu it has filled before.
    Monitors->FillWindowMenu(WindowMenu);
    connect(WindowMenu, &QMenu::aboutToShow, this, [this] { Monitors->FillWindowMenu(WindowMenu); });
    connect(Monitors, &TMonitorManager::WindowsChanged, this, [this] { Monitors->FillWindowMenu(WindowMenu); });
    // Never inside an exchange of the console's own: held until its run's pass ends.
    connect(Monitors, &TMonitorManager::LimitLogLine, this, [this](const QString& line) {
        // Queued first even when idle, so the lines leave through FlushMonitorLines in the order
        // they came. During a run they wait until Start1Click has cleared Running and flushes
        // them.
        HeldMonitorLines << line;
        if (!Running)
            FlushMonitorLines();
    });
    connect(NewMonitor1, &QAction::triggered, Monitors, &TMonitorManager::NewMonitorClick);
    connect(importProfile, &QAction::triggered, Monitors, &TMonitorManager::ImportProfileClick);
    connect(exportProfile, &QAction::triggered, Monitors, &TMonitorManager::ExportProfileClick);
    connect(OpenWorkspace1, &QAction::triggered, Monitors, &TMonitorManager::OpenWorkspaceClick);
    connect(SaveWorkspace1, &QAction::triggered, Monitors, &TMonitorManager::SaveWorkspaceClick);
}

void TSerialSetup::ReopenMonitorWorkspace()
{
    // The manager is made in BuildMonitorMenus; without it there is nothing to reopen.
    if (!Monitors)
        return;
    const QString line = Monitors->ReopenLastWorkspace();
    if (!line.isEmpty())
        LogStampedLine(line, lsCourierBlack);
}

void TSerialSetup::FlushMonitorLines()
{
    // The list is emptied before the first line is logged. A line that comes in while the loop
    // runs therefore starts a new list and is neither lost nor logged twice.
    const QStringList lines = std::exchange(HeldMonitorLines, {});
    for (const QString& line : lines)
        LogStampedLine(line, lsCourierBlack);
}
