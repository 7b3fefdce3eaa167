// The read and write register tables: counts and colours, values and errors of a read, and the
// two copy buttons.
#include "HvsShared.h"
#include "HvsUiHelper.h"
#include "Serial.h"
#include "VARDRIVE.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
constexpr int BoxesPerRow = 16;

// Changing a box's palette or text is costly (style and layout work on every box), and a loop
// rewrites 125 boxes per exchange: only what differs is touched.
void SetDisabledColor(QLineEdit* box, const QColor& color)
{
    if (EditDisabledColor(box) != color)
        SetEditDisabledColor(box, color);
}
void SetText(QLineEdit* box, const QString& text)
{
    if (box->text() != text)
        box->setText(text);
}

// A read box's text in the write table's own number form: "000Ah" -> "Ah", "10d" -> "10";
// anything that is not a value of a read ("-", "Error", ...) becomes "0".
QString WriteFormOfReadText(const QString& text)
{
    const std::string s = text.trimmed().toStdString();
    if (s.size() >= 2 && (s.back() == 'h' || s.back() == 'H')) {
        const std::string digits = s.substr(0, s.size() - 1);
        if (digits.find_first_not_of(HexDigitChars) == std::string::npos)
            return QString::fromStdString(FormatNumberText(s, 0, 65535, HexMarkerSuffixH, 0));
    } else if (s.size() >= 2 && (s.back() == 'd' || s.back() == 'D')) {
        const std::string digits = s.substr(0, s.size() - 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos)
            return QString::fromStdString(FormatNumberText(digits, 0, 65535, HexMarkerSuffixH, 0));
    } else if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
        return QString::fromStdString(FormatNumberText(s, 0, 65535, HexMarkerSuffixH, 0));
    }
    return QStringLiteral("0");
}
} // namespace

void TSerialSetup::TotalReadExit()
{
    ValidateField(TotalRead, fiReadTotal);
    ReadCount = std::uint8_t(qBound<qint64>(1, FieldValue(TotalRead, fiReadTotal), qint64(ReadBoxCount)));
    const QColor within = EditDisabledColor(CopyRegisterActive1);
    const QColor beyond = EditDisabledColor(CopyRegister1);
    for (int n = 1; n <= ReadBoxCount; ++n)
        if (QLineEdit* box = ReadBox(n))
            SetEditDisabledColor(box, n <= ReadCount ? within : beyond);
}

void TSerialSetup::TotalWriteExit()
{
    ValidateField(TotalWrite, fiWriteTotal);
    WriteCount = std::uint8_t(qBound<qint64>(1, FieldValue(TotalWrite, fiWriteTotal), qint64(WriteBoxCount)));
    const QColor within = EditColor(CopyRegisterActive2);
    const QColor beyond = EditColor(CopyRegister2);
    for (int n = 1; n <= WriteBoxCount; ++n)
        if (QLineEdit* box = WriteBox(n))
            SetEditColor(box, n <= WriteCount ? within : beyond);
}

void TSerialSetup::ShowReadValues(std::span<const std::uint16_t> values, int count)
{
    const bool hex = Checked(ReadHexView);
    const QColor within = EditDisabledColor(CopyRegisterActive1);
    const QColor beyond = EditDisabledColor(CopyRegister1);
    count = qBound(0, count, ReadBoxCount);
    for (int n = 1; n <= ReadBoxCount; ++n) {
        QLineEdit* box = ReadBox(n);
        if (!box)
            continue;
        if (n <= count) {
            SetDisabledColor(box, within);
            SetText(box, std::size_t(n) <= values.size() ? WordToText(values[std::size_t(n - 1)], hex)
                                                        : QStringLiteral("-"));
        } else {
            SetDisabledColor(box, beyond);
            SetText(box, QStringLiteral("-"));
        }
    }
}

void TSerialSetup::ShowReadError(int count)
{
    count = qBound(0, count, ReadBoxCount);
    for (int n = 1; n <= ReadBoxCount; ++n) {
        QLineEdit* box = ReadBox(n);
        if (!box)
            continue;
        if (n <= count) {
            SetDisabledColor(box, Qt::red);
            SetText(box, QStringLiteral("Error"));
        } else {
            SetText(box, QStringLiteral("-"));
        }
    }
}

void TSerialSetup::DataValueExit(QObject* sender)
{
    if (auto* edit = qobject_cast<QLineEdit*>(sender))
        ValidateField(edit, fiRegWriteData);
}

void TSerialSetup::CopyBtnClick()
{
    for (int n = 1; n <= WriteBoxCount; ++n) {
        QLineEdit* from = ReadBox(n);
        QLineEdit* to = WriteBox(n);
        if (from && to)
            to->setText(WriteFormOfReadText(from->text()));
    }
}

void TSerialSetup::CopyToLogClick()
{
    LogLine(QStringLiteral("-> Start Data Block Read Registers"), lsCourierBlack, true);
    for (int first = 1; first <= ReadBoxCount; first += BoxesPerRow) {
        QString row;
        const int last = qMin(first + BoxesPerRow - 1, ReadBoxCount);
        for (int n = first; n <= last; ++n) {
            const QLineEdit* box = ReadBox(n);
            row += u'[' + QString::number(n).rightJustified(3, u'0') + u':' + (box ? box->text() : QString()) + u']';
        }
        LogLine(row, lsCourierBlue, false);
    }
    LogLine(QStringLiteral("-> End Data Block Read Registers"), lsCourierBlack, true);
}
