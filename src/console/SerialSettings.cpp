// Settings and validation: the descriptor tables, the canonical rewriting of a numeric field
// when the operator leaves it, the value a run reads from a field, and the key filters.
#include "Serial.h"

#include "HvsShared.h"
#include "HvsUiHelper.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include <vector>

// Each row pairs a default with the name of its setting. The array is declared with its length, so
// one row too many fails to compile, while one too few leaves a last row with false and an empty
// name.
const std::array<TKeyValueSettings_Boolean, 8> BooleanSettings{{
    {true, QStringLiteral("ERRORCHECK")},
    {true, QStringLiteral("ERRORDIALOG")},
    {false, QStringLiteral("CRC")},
    {true, QStringLiteral("LOGHEX")},
    {false, QStringLiteral("REPEAT")},
    {true, QStringLiteral("READHEX")},
    {false, QStringLiteral("ECHOBACK")},
    {false, QStringLiteral("RTS")},
}};

// Each row holds default, minimum, maximum and name, so {3, 1, 127} means 3 when blank and 1 to
// 127 otherwise. The fi constants index this table by position, so a row moved or inserted here
// must move its constant too, or fields get another row's limits.
const std::array<TKeyValueSettings_Integer, 22> IntegerSettings{{
    {0, 0, 2, QStringLiteral("CMD")},
    {0, 0, 1, QStringLiteral("REG")},
    {0, 0, 65535, QStringLiteral("REGWRITE_DATA")},
    {1, 0, 255, QStringLiteral("ADDRESS")},
    {1, 0, 65535, QStringLiteral("REGISTER1")},
    {3, 1, 127, QStringLiteral("RECEIVE_CHAR")},
    {6, 1, 127, QStringLiteral("SEND_CHAR")},
    {16, 1, 127, QStringLiteral("SEND_CHAR2")},
    {0, 0, 1, QStringLiteral("MEDIUM")},
    {1, 1, int(ModbusMaxReadRegisters), QStringLiteral("READ_TOTAL")},
    {1, 1, int(ModbusMaxWriteRegisters), QStringLiteral("WRITE_TOTAL")},
    {3, 0, 8, QStringLiteral("BAUDRATE")},
    {1, 0, 1, QStringLiteral("DATABITS")},
    {0, 0, 4, QStringLiteral("PARITY")},
    {0, 0, 19, QStringLiteral("PORT")},
    {5, 5, 5000, QStringLiteral("TRANSMISSION_DELAY")},
    {100, 5, 5000, QStringLiteral("RESPONSE_DELAY")},
    {0, 0, 1, QStringLiteral("STOPBITS")},
    {0, 0, 1, QStringLiteral("ModbusTcp_Medium")},
    {ModbusTcpPort, 0, 65535, QStringLiteral("ModbusTcp_Port")},
    {5, 5, 5000, QStringLiteral("TRANSMISSION_DELAY2")},
    {100, 5, 5000, QStringLiteral("RESPONSE_DELAY2")},
}};

const std::array<TKeyValueSettings_String, 1> StringSettings{{
    {QStringLiteral("192.168.16.99"), QStringLiteral("ModbusTcp_Host")},
}};

// Compares the text before and after CheckEditRange, which corrects the edit in place. The index
// goes straight into the table unchecked, so it must be one of the fi constants.
void TSerialSetup::ValidateField(QLineEdit* edit, int fieldIndex)
{
    const TKeyValueSettings_Integer& d = IntegerSettings[std::size_t(fieldIndex)];
    const QString typed = edit ? edit->text() : QString();
    CheckEditRange(edit, d.Default, d.Min, HexMarkerSuffixH, d.Max);
    if (!edit || edit->text() == typed)
        return;
    // A change of notation alone is not noted: if the typed text reads as 10 and the field still
    // gives 10, the operator lost nothing. Typed text that is no number, or 300 in a field that
    // now holds another value, is noted. FieldValue must run after the correction because it reads
    // the edit's current text.
    qint64 typedValue = 0;
    if (!NumberAsTyped(typed, typedValue) || typedValue != FieldValue(edit, fieldIndex))
        NoteRewrite(edit, typed, edit->text());
}

// A missing or blank field gives the row's default, so a blank device field reads as 1. Min and
// Max are not applied here; a caller that needs a bound sets its own, as TotalReadExit does with
// qBound.
qint64 TSerialSetup::FieldValue(QLineEdit* edit, int fieldIndex) const
{
    const TKeyValueSettings_Integer& d = IntegerSettings[std::size_t(fieldIndex)];
    if (!edit)
        return d.Default;
    const std::string text = TrimText(edit->text().toStdString());
    if (text.empty())
        return d.Default;
    return HexTextToInt(text, d.Default, true);
}

void TSerialSetup::AddressExit() { ValidateField(Address, fiAddress); }
void TSerialSetup::MainRegExit() { ValidateField(MainReg, fiRegister1); }
void TSerialSetup::ReadMultipleFunctionExit() { ValidateField(ReadMultipleFunction, fiReceiveChar); }
void TSerialSetup::WriteSingleFunctionExit() { ValidateField(WriteSingleFunction, fiSendChar); }
void TSerialSetup::WriteMultipleFunctionExit() { ValidateField(WriteMultipleFunction, fiSendChar2); }
void TSerialSetup::Transmit_DelayExit() { ValidateField(Transmit_Delay, fiTransmissionDelay); }
void TSerialSetup::ResponseExit() { ValidateField(Response, fiResponseDelay); }
void TSerialSetup::FixedPort502Exit() { ValidateField(FixedPort502, fiModbusTcpPort); }
void TSerialSetup::Transmit_Delay_IpExit() { ValidateField(Transmit_Delay_Ip, fiTransmissionDelay2); }
void TSerialSetup::Response_Delay_IpExit() { ValidateField(Response_Delay_Ip, fiResponseDelay2); }
// Works like ValidateField for text that is not a number: SameHostText decides whether the
// corrected address still means what was typed.
void TSerialSetup::IpAddrExit()
{
    if (!IpAddr)
        return;
    const QString typed = IpAddr->text();
    CheckIpEdit(IpAddr, StringSettings[siModbusTcpHost].Default);
    if (IpAddr->text() != typed && !SameHostText(typed, IpAddr->text()))
        NoteRewrite(IpAddr, typed, IpAddr->text());
}

namespace {
// "ABCh (2748)": a hexadecimal text with its decimal value; other texts as they are.
QString UsedText(const QString& used)
{
    // Only a lowercase h is treated as the hexadecimal mark; a decimal text such as 255 would gain
    // nothing from a second number.
    qint64 value = 0;
    if (used.endsWith(QLatin1Char('h')) && NumberAsTyped(used, value))
        return QStringLiteral("%1 (%2)").arg(used).arg(value);
    return used;
}
}   // namespace

// Expects the edit to hold usedText already, so that connecting the watch afterwards does not see
// the correction itself as a new edit.
void TSerialSetup::NoteRewrite(QLineEdit* edit, const QString& typed, const QString& usedText)
{
    // Drops an earlier mark first; inserting over its entry would lose the handle needed to
    // disconnect the old watch.
    ForgetRewrite(edit);
    // Both texts go into one arg call, so a "%2" typed by the operator is shown as it is and not
    // filled in.
    MarkRewrittenField(edit, QStringLiteral("Typed: \"%1\"\nUsed: %2").arg(typed, UsedText(usedText)));
    TFieldRewrite rewrite{typed, usedText, false, {}};
    // Any other text (the operator edits, the program puts in a value) ends the mark.
    rewrite.Watch = connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString& text) {
        const auto it = FieldRewrites.constFind(edit);
        // ForgetRewrite erases the entry and disconnects this very lambda, so neither the iterator
        // nor the entry may be used after it.
        if (it != FieldRewrites.constEnd() && text != it->Used)
            ForgetRewrite(edit);
    });
    // Stored only after connect, so the copy in the table carries the connection handle.
    FieldRewrites.insert(edit, rewrite);
}

void TSerialSetup::ForgetRewrite(QLineEdit* edit)
{
    const auto it = FieldRewrites.find(edit);
    if (it == FieldRewrites.end())
        return;
    // The handle lives in the entry, so it is used before the erase.
    disconnect(it->Watch);
    FieldRewrites.erase(it);
    UnmarkRewrittenField(edit);
}

QString TSerialSetup::FieldName(const QLineEdit* edit) const
{
    const std::pair<const QLineEdit*, const char*> names[] = {
        {Address, "Device"},
        {MainReg, "Register"},
        {ReadMultipleFunction, "Function of Read Holding Register(s)"},
        {WriteSingleFunction, "Function of Write Single Holding Register"},
        {WriteMultipleFunction, "Function of Write Holding Register(s)"},
        {TotalRead, "# Registers to read"},
        {TotalWrite, "# Registers to write"},
        {Transmit_Delay, "Serial Delay (ms)"},
        {Response, "Serial Timeout (ms)"},
        {IpAddr, "IP Address"},
        {FixedPort502, "Ethernet Port"},
        {Transmit_Delay_Ip, "Ethernet Delay (ms)"},
        {Response_Delay_Ip, "Ethernet Timeout (ms)"},
    };
    for (const auto& [field, name] : names)
        if (field == edit)
            return QString::fromLatin1(name);
    // Boxes count from 1, as the operator sees them.
    for (int n = 1; n <= WriteBoxCount; ++n)
        if (WriteBox(n) == edit)
            return QStringLiteral("Write Registers box %1").arg(n);
    return edit ? edit->objectName() : QString();
}

// Logs each noted rewrite once. The mark stays on the field, and a later rewrite is logged again
// because NoteRewrite stores a new entry with Logged false.
void TSerialSetup::LogFieldRewrites()
{
    // In the order of the window, not of the hash.
    std::vector<QLineEdit*> fields{
        Transmit_Delay, Response,  IpAddr,     FixedPort502,         Transmit_Delay_Ip,   Response_Delay_Ip,    Address,
        MainReg,        TotalRead, TotalWrite, ReadMultipleFunction, WriteSingleFunction, WriteMultipleFunction};
    for (int n = 1; n <= WriteBoxCount; ++n)
        fields.push_back(WriteBox(n));
    for (QLineEdit* field : fields) {
        const auto it = FieldRewrites.find(field);
        if (it == FieldRewrites.end() || it->Logged)
            continue;
        it->Logged = true;
        LogStampedLine(QStringLiteral("Field changed > %1: typed \"%2\", used %3")
                           .arg(FieldName(field), it->Typed, UsedText(it->Used)),
                       lsCourierBlack);
    }
}

// Filters single characters only; the value's range is checked when the field is left.
void TSerialSetup::HexKeyPress(QObject*, QChar& key) { FilterKey(key, HexKeys); }
void TSerialSetup::IpAddrKeyPress(QObject*, QChar& key) { FilterKey(key, IpKeys); }

std::array<QRadioButton*, 3> TSerialSetup::CommandButtons() const
{
    return {Serial_Command_R1, Serial_Command_R2, Serial_Command_R3};
}

void TSerialSetup::Serial_Command_R1Click() { RegisterDataPanel->setCurrentIndex(rpReadRegisters); }
// Both write commands share one page, so only the read command switches to the other.
void TSerialSetup::Serial_Command_R2Click() { RegisterDataPanel->setCurrentIndex(rpWriteRegisters); }
void TSerialSetup::Serial_Command_R3Click() { RegisterDataPanel->setCurrentIndex(rpWriteRegisters); }

// Only enables or disables the dialog box; its tick is kept for when error checking is turned on
// again.
void TSerialSetup::ErrorCheckBoxClick() { ErrorDialogCheckBox->setEnabled(ErrorCheckBox->isChecked()); }
