// The Tools menu, before the Window menu: the bus listener and the frame decoder's dialog.
#include "DecodeFrameDialog.h"
#include "ListenWindow.h"
#include "Serial.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void TSerialSetup::BuildToolsMenu()
{
    ToolsMenu = new QMenu(QStringLiteral("&Tools"), this);
    ToolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
    ToolsMenu->setToolTipsVisible(true);
    menuBar()->insertMenu(WindowMenu ? WindowMenu->menuAction() : HelpMenu->menuAction(), ToolsMenu);
    ListenToBus1 = new QAction(QStringLiteral("&Listen to Bus..."), this);
    ListenToBus1->setObjectName(QStringLiteral("ListenToBus1"));
    const QString listenHint = QStringLiteral(
        "Listen, read-only, to the traffic another master drives on a serial line");
    ListenToBus1->setToolTip(listenHint);
    ListenToBus1->setStatusTip(listenHint);
    ToolsMenu->addAction(ListenToBus1);
    connect(ListenToBus1, &QAction::triggered, this, &TSerialSetup::ListenToBusClick);
    DecodeFrame1 = new QAction(QStringLiteral("&Decode Frame..."), this);
    DecodeFrame1->setObjectName(QStringLiteral("DecodeFrame1"));
    const QString hint = QStringLiteral("Name every field of a frame typed or pasted as hex, and check its checksum");
    DecodeFrame1->setToolTip(hint);
    DecodeFrame1->setStatusTip(hint);
    ToolsMenu->addAction(DecodeFrame1);
    connect(DecodeFrame1, &QAction::triggered, this, &TSerialSetup::DecodeFrameClick);
}

void TSerialSetup::ListenToBusClick()
{
    // One listener window; asking again brings it to the front.
    if (!ListenWindow) {
        // A window of its own that goes with the console.
        auto* w = new TListenWindow(&Regist, this, Links);
        w->setWindowFlag(Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose);
        ListenWindow = w;
    }
    ListenWindow->show();
    ListenWindow->raise();
    ListenWindow->activateWindow();
}

TDecodeFrameDialog* TSerialSetup::DecodeFrameClick()
{
    // One dialog; a second click brings it to the front with what it holds.
    if (!DecodeFrameView) {
        DecodeFrameView = new TDecodeFrameDialog(this);
        DecodeFrameView->setAttribute(Qt::WA_DeleteOnClose);
        DecodeFrameView->setModal(false);
    }
    // Not modal: a run, a monitor or the log can be looked at while a frame is decoded.
    DecodeFrameView->show();
    DecodeFrameView->raise();
    DecodeFrameView->activateWindow();
    return DecodeFrameView;
}
