// Settings persistence: every setting of the window read from the per-user store when the window
// is shown and written back when it closes, in the section "SETUP"; and the serial port map of
// the section "PORTS" that tells which device node "ComN" stands for.
#include "Serial.h"

#include "HvsSerialPorts.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "HvsUiHelper.h"
#include "SerialPortMap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

namespace {
// Loading and saving both pass through here, so typed text and stored text are brought to one form
// by the same range, default and hex suffix of the entry. A change here affects both directions.
QString CanonicalField(const TKeyValueSettings_Integer& d, const QString& text)
{
    return QString::fromStdString(FormatNumberText(text.toStdString(), d.Min, d.Max, HexMarkerSuffixH, d.Default));
}
}   // namespace

// The index is used directly as a subscript, here and in the other load and save helpers, so it
// must name an entry of the table for that type.
bool TSerialSetup::LoadBoolSetting(int index)
{
    return Regist.ReadBoolSetting(SetupSection, BooleanSettings[std::size_t(index)]);
}

void TSerialSetup::SaveBoolSetting(int index, bool value)
{
    Regist.WriteBoolSetting(SetupSection, BooleanSettings[std::size_t(index)], value);
}

qint32 TSerialSetup::LoadIntSetting(int index)
{
    return Regist.ReadIntegerSetting(SetupSection, IntegerSettings[std::size_t(index)]);
}

void TSerialSetup::SaveIntSetting(int index, qint32 value)
{
    Regist.WriteIntegerSetting(SetupSection, IntegerSettings[std::size_t(index)], value);
}

// Number fields are kept as text, not as integers. The suffix is added to the entry's value name,
// which lets one entry serve a family of fields: fiRegWriteData with suffixes "0", "1" and so on
// shares one range and default.
QString TSerialSetup::LoadFieldText(int index, const QString& suffix)
{
    const TKeyValueSettings_Integer& d = IntegerSettings[std::size_t(index)];
    const QString stored = Regist.ReadString(SetupSection, d.ValueName + suffix, QString::number(d.Default));
    return CanonicalField(d, stored);
}

void TSerialSetup::SaveFieldText(int index, const QString& text, const QString& suffix)
{
    const TKeyValueSettings_Integer& d = IntegerSettings[std::size_t(index)];
    Regist.WriteString(SetupSection, d.ValueName + suffix, CanonicalField(d, text));
}

QString TSerialSetup::LoadStringSetting(int index)
{
    return Regist.ReadStringSetting(SetupSection, StringSettings[std::size_t(index)]);
}

void TSerialSetup::SaveStringSetting(int index, const QString& text)
{
    Regist.WriteStringSetting(SetupSection, StringSettings[std::size_t(index)], text);
}

// Fills the widgets from the store, then brings the dependent state in line with them. The last
// steps read widgets set earlier, so they must stay at the end. The result is true in every case.
bool TSerialSetup::LoadSettings()
{
    Regist.Section = SetupSection;
    Regist.OpenSection();

    Address->setText(LoadFieldText(fiAddress));
    FixedPort502->setText(LoadFieldText(fiModbusTcpPort));
    MainReg->setText(LoadFieldText(fiRegister1));
    ReadMultipleFunction->setText(LoadFieldText(fiReceiveChar));
    Response->setText(LoadFieldText(fiResponseDelay));
    Response_Delay_Ip->setText(LoadFieldText(fiResponseDelay2));
    TotalRead->setText(LoadFieldText(fiReadTotal));
    TotalWrite->setText(LoadFieldText(fiWriteTotal));
    Transmit_Delay->setText(LoadFieldText(fiTransmissionDelay));
    Transmit_Delay_Ip->setText(LoadFieldText(fiTransmissionDelay2));
    WriteMultipleFunction->setText(LoadFieldText(fiSendChar2));
    WriteSingleFunction->setText(LoadFieldText(fiSendChar));

    // The combo boxes are stored by position, not by text. Reordering or inserting items would
    // make a value already stored select something else.
    BaudR->setCurrentIndex(LoadIntSetting(fiBaudRate));
    cboModbTcp_Medm->setCurrentIndex(LoadIntSetting(fiModbusTcpMedium));
    ComPort->setCurrentIndex(LoadIntSetting(fiPort));
    DataFormat->setCurrentIndex(LoadIntSetting(fiDataBits));
    Parity->setCurrentIndex(LoadIntSetting(fiParity));
    StopBits->setCurrentIndex(LoadIntSetting(fiStopBits));
    cpcStp1->setCurrentIndex(LoadIntSetting(fiMedium));

    EchoB->setChecked(LoadBoolSetting(biEchoBack));
    ErrorCheckBox->setChecked(LoadBoolSetting(biErrorCheck));
    ErrorDialogCheckBox->setChecked(LoadBoolSetting(biErrorDialog));
    LogHexView->setChecked(LoadBoolSetting(biLogHex));
    ReadHexView->setChecked(LoadBoolSetting(biReadHex));
    LoadReadFormat();
    RepeatMessage->setChecked(LoadBoolSetting(biRepeat));
    Reverse_CRC->setChecked(LoadBoolSetting(biCrc));
    RTSControl->setChecked(LoadBoolSetting(biRts));
    // Shown as stored; the address check runs when the operator leaves the field.
    IpAddr->setText(LoadStringSetting(siModbusTcpHost));

    cbClearLogOnStart->setChecked(Regist.ReadBool(SetupSection, QStringLiteral("ClearLog"), true));
    LoadTlsSettings();

    // Boxes count from 1 but their stored names from 0: box 1 is read with suffix "0".
    // SaveSettings uses the same shift, and the two must agree.
    for (int n = 0; n < WriteBoxCount; ++n)
        WriteBox(n + 1)->setText(LoadFieldText(fiRegWriteData, QString::number(n)));

    const auto buttons = CommandButtons();
    CheckRadioIndex(buttons, rcWriteMultiple, LoadIntSetting(fiCmd), rcReadHolding);

    Regist.CloseSection();

    // The page shown follows the command, so this comes after the command's radio button has been
    // restored: either write command brings up the write page, otherwise the read page shows.
    const bool writing = Serial_Command_R2->isChecked() || Serial_Command_R3->isChecked();
    RegisterDataPanel->setCurrentIndex(writing ? rpWriteRegisters : rpReadRegisters);
    // Setting text from code raises no editingFinished in a QLineEdit, so the work done on leaving
    // the count fields is called by hand.
    TotalReadExit();
    TotalWriteExit();
    return true;
}

// The counterpart of LoadSettings: a setting has to use the same index or name in both, and one
// added here needs its line there too, or it is stored but not restored.
bool TSerialSetup::SaveSettings()
{
    Regist.Section = SetupSection;
    Regist.OpenSection();

    SaveFieldText(fiAddress, Address->text());
    SaveBoolSetting(biErrorCheck, ErrorCheckBox->isChecked());
    SaveBoolSetting(biErrorDialog, ErrorDialogCheckBox->isChecked());
    SaveFieldText(fiRegister1, MainReg->text());
    SaveFieldText(fiReceiveChar, ReadMultipleFunction->text());
    SaveFieldText(fiSendChar, WriteSingleFunction->text());
    SaveFieldText(fiSendChar2, WriteMultipleFunction->text());
    SaveBoolSetting(biCrc, Reverse_CRC->isChecked());
    SaveStringSetting(siModbusTcpHost, IpAddr->text());
    SaveBoolSetting(biLogHex, LogHexView->isChecked());
    SaveBoolSetting(biRepeat, RepeatMessage->isChecked());
    SaveIntSetting(fiMedium, cpcStp1->currentIndex());
    SaveFieldText(fiReadTotal, TotalRead->text());
    SaveFieldText(fiWriteTotal, TotalWrite->text());
    SaveBoolSetting(biReadHex, ReadHexView->isChecked());
    SaveReadFormat();
    SaveIntSetting(fiBaudRate, BaudR->currentIndex());
    SaveIntSetting(fiDataBits, DataFormat->currentIndex());
    SaveBoolSetting(biEchoBack, EchoB->isChecked());
    SaveIntSetting(fiParity, Parity->currentIndex());
    SaveIntSetting(fiPort, ComPort->currentIndex());
    SaveFieldText(fiTransmissionDelay, Transmit_Delay->text());
    SaveFieldText(fiResponseDelay, Response->text());
    SaveBoolSetting(biRts, RTSControl->isChecked());
    SaveIntSetting(fiStopBits, StopBits->currentIndex());
    // A TLS link keeps 0 here (Modbus TCP frames); "ModbusTcp_Security" tells it apart.
    SaveIntSetting(fiModbusTcpMedium, TlsSelected() ? ProtocolTcpIndex : cboModbTcp_Medm->currentIndex());
    SaveFieldText(fiModbusTcpPort, FixedPort502->text());
    SaveFieldText(fiTransmissionDelay2, Transmit_Delay_Ip->text());
    SaveFieldText(fiResponseDelay2, Response_Delay_Ip->text());

    Regist.WriteBool(SetupSection, QStringLiteral("ClearLog"), cbClearLogOnStart->isChecked());
    SaveTlsSettings();

    const auto buttons = CommandButtons();
    // The same bounds and the same rcReadHolding as in LoadSettings, unlike a run request, which
    // passes rcNone.
    SaveIntSetting(fiCmd, CheckedRadioIndex(buttons, rcWriteMultiple, rcReadHolding));

    for (int n = 0; n < WriteBoxCount; ++n)
        SaveFieldText(fiRegWriteData, WriteBox(n + 1)->text(), QString::number(n));

    Regist.CloseSection();
    return true;
}

// These resets go back to the stored value, not straight to the default. With 3 stored and 4 typed
// but not yet saved, the field returns to 3; the default comes in when nothing is stored.
void TSerialSetup::ResetReadHoldingRegFuncClick() { ReadMultipleFunction->setText(LoadFieldText(fiReceiveChar)); }
void TSerialSetup::ResetWriteSingleHoldingRegFuncClick() { WriteSingleFunction->setText(LoadFieldText(fiSendChar)); }
void TSerialSetup::ResetWriteMultipleHoldingRegFuncClick()
{
    WriteMultipleFunction->setText(LoadFieldText(fiSendChar2));
}

// A stored name wins over the system's order. A missing or blank entry, spaces included, counts as
// not set and falls through to DefaultSerialPortNode.
QString TSerialSetup::PortMapping(int portNo)
{
    // A device node set by the operator for this port, e.g. Com1=/dev/ttyUSB0.
    const QString node = Regist.ReadString(PortsSection, QStringLiteral("Com%1").arg(portNo), QString()).trimmed();
    if (!node.isEmpty())
        return node;
    return DefaultSerialPortNode(portNo);
}

void TSerialSetup::InstallPortResolver()
{
    // The map is read at the moment a port is resolved, so a changed entry counts from the next
    // lookup without installing again. The lambda holds this window's pointer, so the window must
    // live as long as the resolver can be called.
    SetSerialPortResolver([this](int portNo) { return PortMapping(portNo); });
}

void TSerialSetup::UpdatePortHint()
{
    // The system's ports listed once for all twenty entries (DefaultSerialPortNode's order).
    const QList<THvsSystemPort> system = SystemSerialPorts();
    for (int i = 0; i < ComPort->count(); ++i) {
        const int portNo = i + 1;
        const QString mapped =
            Regist.ReadString(PortsSection, QStringLiteral("Com%1").arg(portNo), QString()).trimmed();
        QString hint = PortDeviceLine(portNo, mapped, system);
        // The stored name comes first, then the system's port at that place. The size test guards
        // the subscript: with two ports listed, Com2 reads system[1], while Com3 gets an empty
        // name.
        const QString name = !mapped.isEmpty() ? mapped : portNo <= system.size() ? system[i].Node : QString();
        if (const QString description = PortDescription(name, system); !description.isEmpty())
            hint += QLatin1Char('\n') + description;
        ComPort->setItemData(i, hint, Qt::ToolTipRole);
    }
    // The closed box shows a copy of the current item's hint, so it is right only for the item
    // selected at this call. With no selection the data is invalid and the tooltip becomes empty.
    ComPort->setToolTip(ComPort->itemData(ComPort->currentIndex(), Qt::ToolTipRole).toString());
}
