// The Tools menu, before the Window menu: the bus scanner's window, shared with the listener's.
#include "LinkService.h"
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
