/*
 * Describes the device behind a port number, lets the operator edit that map, and reports on it
 * around a run. The text functions take the system's ports as an argument, so one listing can
 * serve many rows. The dialog works on its own copy of that list and touches no settings:
 * SerialPortMap1Click hands it the stored names and writes back the changed ones after OK. The
 * run's side asks PortMapping afresh at each call, so it sees the map as stored at that moment.
 */
#include "SerialPortMap.h"

#include "HvsDialogs.h"
#include "HvsSerialTransport.h"
#include "Serial.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Both sides go through SerialDeviceNode before they are compared, so two different names that
// lead to one node match. The pointer returned points into the caller's list and is valid only as
// long as that list is unchanged.
const THvsSystemPort* FindSystemPort(const QString& name, const QList<THvsSystemPort>& system)
{
    const QString node = SerialDeviceNode(name);
    if (node.isEmpty())
        return nullptr;
    for (const THvsSystemPort& p : system)
        if (SerialDeviceNode(p.Node) == node)
            return &p;
    return nullptr;
}
}   // namespace

// A stored name wins even when the system does not list it. Without one, the number picks by
// position: with two ports listed, Com2 takes the second and Com3 gets the "no such port" text.
QString PortDeviceLine(int portNo, const QString& mapped, const QList<THvsSystemPort>& system)
{
    const QString name = mapped.trimmed();
    const QString com = QStringLiteral("Com%1").arg(portNo);
    if (!name.isEmpty())
        return com + QStringLiteral(" = ") + SerialDeviceText(name);
    if (portNo >= 1 && portNo <= system.size())
        return com + QStringLiteral(" = ") + SerialDeviceText(system[portNo - 1].Node);
    return com + QStringLiteral(": no such port on this system");
}

QString PortDescription(const QString& name, const QList<THvsSystemPort>& system)
{
    const THvsSystemPort* p = FindSystemPort(name, system);
    if (!p)
        return {};
    QStringList parts;
    // A maker's text equal to the description is dropped, so the same words do not show twice.
    for (const QString& s : {p->Description, p->Manufacturer})
        if (!s.trimmed().isEmpty() && !parts.contains(s.trimmed()))
            parts << s.trimmed();
    if (!p->SerialNumber.isEmpty())
        parts << QStringLiteral("serial number %1").arg(p->SerialNumber);
    return parts.join(QStringLiteral(", "));
}

TPortMapDialog::TPortMapDialog(const QStringList& mapped, const QList<THvsSystemPort>& system, QWidget* parent)
    : QDialog(parent), System(system)
{
    setObjectName(QStringLiteral("PortMapDialog"));
    setWindowTitle(QStringLiteral("Serial Port Map"));
    auto* outer = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("The device each port stands for. Leave a port empty to take the "
                                            "system's port of that number; prefer the stable names under %1, "
                                            "which stay the same when an adapter is plugged in again.")
                                 .arg(SerialByIdFolder()),
                             this);
    intro->setWordWrap(true);
    outer->addWidget(intro);

    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    auto* rows = new QWidget(area);
    auto* grid = new QGridLayout(rows);
    for (int n = 1; n <= MappedPortCount; ++n) {
        auto* label = new QLabel(QStringLiteral("Com%1").arg(n), rows);
        auto* box = new QComboBox(rows);
        box->setObjectName(QStringLiteral("PortMapCom%1").arg(n));
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumContentsLength(36);
        // The empty first entry lets the operator pick the automatic choice again without deleting
        // text.
        box->addItem(QString());
        for (const THvsSystemPort& p : System) {
            const QString name = p.StableName.isEmpty() ? p.Node : p.StableName;
            box->addItem(name);
            box->setItemData(box->count() - 1, SerialDeviceText(name), Qt::ToolTipRole);
        }
        box->lineEdit()->setPlaceholderText(n <= System.size()
                                                ? QStringLiteral("automatic: %1").arg(System[n - 1].Node)
                                                : QStringLiteral("automatic: no such port on this system"));
        box->setEditText(n - 1 < mapped.size() ? mapped[n - 1].trimmed() : QString());
        auto* info = new QLabel(rows);
        info->setObjectName(QStringLiteral("PortMapInfo%1").arg(n));
        grid->addWidget(label, n - 1, 0);
        grid->addWidget(box, n - 1, 1);
        grid->addWidget(info, n - 1, 2);
        // Both lists must hold the row before UpdateInfo(n), which finds its widgets by position
        // and uses them unchecked. The text was set before the signal was connected, so the first
        // update is called by hand.
        Boxes.append(box);
        Infos.append(info);
        connect(box, &QComboBox::editTextChanged, this, [this, n] { UpdateInfo(n); });
        UpdateInfo(n);
    }
    area->setWidget(rows);
    outer->addWidget(area, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("PortMapButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(900, 560);
}

// The order is that of the rows, so entry n - 1 belongs to ComN; SerialPortMap1Click relies on
// this when it writes the names back.
QStringList TPortMapDialog::Values() const
{
    QStringList out;
    for (const QComboBox* box : Boxes)
        out << box->currentText().trimmed();
    return out;
}

void TPortMapDialog::UpdateInfo(int portNo)
{
    QComboBox* box = PortBox(portNo);
    QLabel* info = PortInfo(portNo);
    const QString name = box->currentText().trimmed();
    const QString line = PortDeviceLine(portNo, name, System);
    // PortDescription knows no port numbers, so for an empty row the node of the system's port at
    // that place is passed in. PortDeviceLine finds that port itself.
    const QString description =
        PortDescription(name.isEmpty() && portNo <= System.size() ? System[portNo - 1].Node : name, System);
    info->setText(description.isEmpty() ? line : line + QStringLiteral("\n") + description);
}

// ---- The window's side ------------------------------------------------------------------------

void TSerialSetup::SerialPortMap1Click()
{
    QStringList current;
    for (int n = 1; n <= MappedPortCount; ++n)
        current << Regist.ReadString(PortsSection, QStringLiteral("Com%1").arg(n), QString()).trimmed();
    TPortMapDialog dialog(current, SystemSerialPorts(), this);
    if (Dialogs::ShowModal(&dialog) != Dialogs::mrOk)
        return;
    const QStringList values = dialog.Values();
    for (int n = 1; n <= MappedPortCount; ++n) {
        // Both sides are trimmed, so only real changes are written. A cleared row is stored as an
        // empty string, which PortMapping treats as not set.
        if (values[n - 1] != current[n - 1])
            Regist.WriteString(PortsSection, QStringLiteral("Com%1").arg(n), values[n - 1]);
    }
    UpdatePortHint();
}

void TSerialSetup::LogPortDevice()
{
    if (!IsSerialMedium(Modbus.Settings.Medium))
        return;
    const int portNo = Modbus.Settings.ComPort;
    const QString node = PortMapping(portNo);
    // With no device for the port, the empty name and empty list lead PortDeviceLine to its "no
    // such port" text.
    LogStampedLine(node.isEmpty() ? PortDeviceLine(portNo, QString(), {})
                                  : QStringLiteral("Com%1 = %2").arg(portNo).arg(SerialDeviceText(node)),
                   lsCourierBlack);
}

// Gives true only when it has dealt with the error itself: counted (unless a broadcast), logged,
// and the run told to stop. On false, the action, counters and StopFlag are untouched, so the
// error can still be handled in the usual way.
bool TSerialSetup::StopIfPortGone(THvsModbus_Error code, const std::string& message, THvsModbus_ErrorAction& action)
{
    if (!IsSerialMedium(Modbus.Settings.Medium))
        return false;
    const int portNo = Modbus.Settings.ComPort;
    const QString name = PortMapping(portNo);
    // A port without a name has nothing to look for, and a name that still gives a node is still
    // present. Only a name that no longer gives one counts as gone.
    if (name.isEmpty() || !SerialDeviceNode(name).isEmpty())
        return false;
    // Asking Retry / Ignore / Abort makes no sense for a device that is no longer there.
    // Broadcasts get no answer, so their failures are not counted.
    if (!Address || Address->text() != QStringLiteral("0"))
        IncrementCounter(code == meNoResponse ? CounterTimeOut : CounterErr);
    LogStampedLine(QStringLiteral("Error > ") + QString::fromStdString(message), lsCourierRed);
    LogStampedLine(QStringLiteral("Error > Com%1 (%2) is gone: the adapter was unplugged or the device removed; "
                                  "the run stops.")
                       .arg(portNo)
                       .arg(name),
                   lsCourierRed);
    // The flag and eaAbort are set together, as HandleModbusError does when the operator aborts.
    StopFlag = true;
    action = eaAbort;
    return true;
}
