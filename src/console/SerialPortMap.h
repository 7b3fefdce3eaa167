// The serial port map dialog: which device each of "Com1".."Com20" stands for. A row left empty
// follows the system's order (the N-th port it reports).
#pragma once

#include "HvsSerialPorts.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QComboBox;
class QLabel;

constexpr int MappedPortCount = 20;

// "ComN = <device>" or "ComN: no such port on this system", for a stored name (may be empty) and
// the system's ports in their order.
QString PortDeviceLine(int portNo, const QString& mapped, const QList<THvsSystemPort>& system);
// "FT232R USB UART, FTDI" for the port a name leads to, empty when the system tells nothing.
QString PortDescription(const QString& name, const QList<THvsSystemPort>& system);

class TPortMapDialog : public QDialog {
    Q_OBJECT

public:
    // mapped: the stored names of Com1..Com20 (missing entries count as empty).
    TPortMapDialog(const QStringList& mapped, const QList<THvsSystemPort>& system, QWidget* parent = nullptr);

    // The names as edited, trimmed; empty = automatic.
    QStringList Values() const;
    QComboBox* PortBox(int portNo) const { return Boxes.value(portNo - 1); }
    QLabel* PortInfo(int portNo) const { return Infos.value(portNo - 1); }

private:
    void UpdateInfo(int portNo);

    QList<THvsSystemPort> System;
    QList<QComboBox*> Boxes;
    QList<QLabel*> Infos;
};
