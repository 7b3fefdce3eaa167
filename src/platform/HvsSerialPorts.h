// What the system can say about its serial ports: the ports it reports, the stable names under
// /dev/serial/by-id that survive replugging, and why a port may not be opened.
#pragma once

#include <QList>
#include <QString>

struct THvsSystemPort {
    QString Node;           // as the system reports it, e.g. /dev/ttyUSB0
    QString StableName;     // its /dev/serial/by-id name, empty when it has none
    QString Description;    // e.g. "FT232R USB UART"
    QString Manufacturer;   // e.g. "FTDI"
    QString SerialNumber;
};

// The folder of stable names; /dev/serial/by-id unless a test points it elsewhere (empty restores).
void SetSerialByIdFolder(const QString& folder);
QString SerialByIdFolder();

// The ports the system reports, sorted by system location (the order "ComN" follows by default).
QList<THvsSystemPort> SystemSerialPorts();

// The device node a name stands for, links followed (empty when it does not exist).
QString SerialDeviceNode(const QString& name);
// The by-id name that leads to the same device as name, or empty.
QString StableSerialName(const QString& name);

// How a configured name reads for the operator: the stable name where one exists, else the name,
// followed by the device node in brackets when that differs, e.g.
// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 (/dev/ttyUSB0)".
// A name that leads nowhere gets " (not present)".
QString SerialDeviceText(const QString& name);

// Empty when this user may open the device for reading and writing; otherwise why not and what
// would fix it, e.g. "Permission denied on /dev/ttyUSB0: add your user to the group 'dialout'
// (sudo usermod -aG dialout $USER) and log in again."
QString SerialAccessProblem(const QString& name);
