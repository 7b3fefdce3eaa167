// The console's Tools menu, before the Window menu: tools that work beside the console's run on a
// line of their own (the bus listener).
#include "ListenWindow.h"
#include "Serial.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void TSerialSetup::BuildToolsMenu()
{
    if (!ToolsMenu) {
        ToolsMenu = new QMenu(QStringLiteral("&Tools"), this);
        ToolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
        ToolsMenu->setToolTipsVisible(true);
        menuBar()->insertMenu(WindowMenu ? WindowMenu->menuAction() : HelpMenu->menuAction(), ToolsMenu);
    }
    ListenToBus1 = new QAction(QStringLiteral("&Listen to Bus..."), this);
    ListenToBus1->setObjectName(QStringLiteral("ListenToBus1"));
    const QString hint = QStringLiteral("Listen, read-only, to the traffic another master drives on a serial line");
    ListenToBus1->setToolTip(hint);
    ListenToBus1->setStatusTip(hint);
    ToolsMenu->addAction(ListenToBus1);
    connect(ListenToBus1, &QAction::triggered, this, &TSerialSetup::ListenToBusClick);
}

void TSerialSetup::ListenToBusClick()
{
    // One listener window; asking again brings it to the front.
    if (!ListenWindow) {
        // A window of its own that goes with the console.
        auto* w = new TListenWindow(&Regist, this);
        w->setWindowFlag(Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose);
        ListenWindow = w;
    }
    ListenWindow->show();
    ListenWindow->raise();
    ListenWindow->activateWindow();
}
