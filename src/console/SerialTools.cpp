// The Tools menu, before the Window menu: the bus scanner's window, the bus listener and the
// frame decoder's dialog.
#include "DecodeFrameDialog.h"
#include "LinkService.h"
#include "ListenWindow.h"
#include "MonitorWorkspace.h"
#include "ScanWindow.h"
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
    ScanBus1 = new QAction(QStringLiteral("&Scan Bus..."), this);
    ScanBus1->setObjectName(QStringLiteral("ScanBus1"));
    const QString hint = QStringLiteral("Find the devices on a line, what each one is, and the line's settings");
    ScanBus1->setToolTip(hint);
    ScanBus1->setStatusTip(hint);
    ToolsMenu->addAction(ScanBus1);
    connect(ScanBus1, &QAction::triggered, this, &TSerialSetup::ScanBusClick);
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
    const QString decodeHint = QStringLiteral(
        "Name every field of a frame typed or pasted as hex, and check its checksum");
    DecodeFrame1->setToolTip(decodeHint);
    DecodeFrame1->setStatusTip(decodeHint);
    ToolsMenu->addAction(DecodeFrame1);
    connect(DecodeFrame1, &QAction::triggered, this, &TSerialSetup::DecodeFrameClick);
}

TScanWindow* TSerialSetup::ScanBusClick()
{
    // One scanner window; a second click brings it to the front with the link of Step 1.
    if (!ScanView) {
        ScanView = new TScanWindow(*Links, LinkSettings(), this);
        ScanView->setAttribute(Qt::WA_DeleteOnClose);
        ScanView->SetOpenMonitor([this](const THvsModbus_Settings& link, uint8_t unit, uint16_t address) {
            TPollDefinition d;
            d.Link.Medium = link.Medium == mdTcp          ? TMonitorMedium::Tcp
                            : link.Medium == mdRtuOverTcp ? TMonitorMedium::RtuOverTcp
                            : link.Medium == mdAscii      ? TMonitorMedium::Ascii
                                                          : TMonitorMedium::Rtu;
            d.Link.Host = QString::fromStdString(link.Host);
            d.Link.TcpPort = link.TcpPort;
            d.Link.ComPort = link.ComPort;
            d.Link.BaudRate = link.BaudRate;
            d.Link.Parity = link.Parity;
            d.Link.StopBits = link.StopBits;
            d.Device = unit;
            d.Start = address;
            Monitors->OpenMonitor(d);
        });
    } else if (!ScanView->Running()) {
        ScanView->SetLink(LinkSettings());
    }
    ScanView->show();
    ScanView->raise();
    ScanView->activateWindow();
    return ScanView;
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
