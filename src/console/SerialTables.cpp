// The read and write register tables: counts and colours, values and errors of a read, and the
// two copy buttons.
#include "HvsModbusValues.h"
#include "HvsShared.h"
#include "HvsUiHelper.h"
#include "Serial.h"
#include "VARDRIVE.h"

#include <QCheckBox>
#include <QComboBox>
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
// A typed value over several registers gets the width of all its boxes (it lies over the boxes
// that show PartOfValue), so a text such as "5.9029233e-28" shows whole instead of clipped at the
// left; one box's width for the default display and for words left over. Boxes sit 50 px apart.
void SpanValueBox(QLineEdit* box, int boxWidth, int registers)
{
    const int width = boxWidth + (registers - 1) * 50;
    if (box->width() == width)
        return;
    box->resize(width, box->height());
    if (registers > 1)
        box->raise();
}
// What the following boxes of a value over several registers show.
const QString PartOfValue = QStringLiteral("\u2190");

const QString ReadFormatValue = QStringLiteral("READ_FORMAT");
const QString ReadOrderValue = QStringLiteral("READ_ORDER");

// The type of a Format index; false for item 0, the 16-bit words as "Hexadecimal" says.
bool FormatType(const QComboBox* format, THvsValueType& type)
{
    const int index = format ? format->currentIndex() : 0;
    if (index < 1 || index > ValueTypeCount)
        return false;
    type = THvsValueType(index - 1);
    return true;
}

THvsWordOrder FormatOrder(const QComboBox* order)
{
    const int index = order ? order->currentIndex() : 0;
    return index >= 0 && index < WordOrderCount ? THvsWordOrder(index) : woABCD;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The register's address in the three bases; a read sent as function 4 reads input registers.
QString AddressLine(uint16_t reg, THvsObjectType table)
{
    return QStringLiteral("Register %1 (base 0), %2 (base 1), %3")
        .arg(Q(FormatAddress(reg, table, abZero)), Q(FormatAddress(reg, table, abOne)),
             Q(FormatAddress(reg, table, abReference)));
}

// The word in every 16-bit form.
QString WordLine(uint16_t word)
{
    const std::span<const uint16_t> w(&word, 1);
    return QStringLiteral("u16 %1, s16 %2, hex %3, bin %4, ascii \"%5\"")
        .arg(Q(FormatValue(w, vtU16)), Q(FormatValue(w, vtS16)), Q(FormatValue(w, vtHex)), Q(FormatValue(w, vtBin)),
             Q(FormatValue(w, vtAscii)));
}

void SetToolTip(QLineEdit* box, const QString& tip)
{
    if (box->toolTip() != tip)
        box->setToolTip(tip);
}
}   // namespace

void TSerialSetup::LoadReadFormat()
{
    THvsValueType type = vtU16;
    const std::string stored = Regist.ReadString(SetupSection, ReadFormatValue, QString()).toStdString();
    ReadFormat->setCurrentIndex(ParseValueType(stored, type) ? int(type) + 1 : 0);
    THvsWordOrder order = woABCD;
    ParseWordOrder(Regist.ReadString(SetupSection, ReadOrderValue, QString()).toStdString(), order);
    ReadOrder->setCurrentIndex(int(order));
}

void TSerialSetup::SaveReadFormat()
{
    THvsValueType type = vtU16;
    const QString format = FormatType(ReadFormat, type) ? Q(ValueTypeName(type)) : QString();
    const QString order = Q(WordOrderName(FormatOrder(ReadOrder)));
    // A profile that never left the default keeps the value names it had.
    const QString absent = QStringLiteral("\x01");
    const bool chosen = !format.isEmpty() || FormatOrder(ReadOrder) != woABCD;
    if (chosen || Regist.ReadString(SetupSection, ReadFormatValue, absent) != absent) {
        Regist.WriteString(SetupSection, ReadFormatValue, format);
        Regist.WriteString(SetupSection, ReadOrderValue, order);
    }
}

void TSerialSetup::SetReadToolTips(int count)
{
    // What the tooltips will say is taken now; the texts are made only when one is asked for,
    // so a looping read does not build 125 of them at every exchange.
    ReadTips.Count = count;
    ReadTips.Typed = FormatType(ReadFormat, ReadTips.Type);
    ReadTips.Order = FormatOrder(ReadOrder);
    ReadTips.Table = FieldValue(ReadMultipleFunction, fiReceiveChar) == 4 ? otInputRegister : otHoldingRegister;
    for (int n = 1; n <= ReadBoxCount; ++n)
        if (QLineEdit* box = ReadBox(n); box && !box->toolTip().isEmpty())
            box->setToolTip(QString());   // made afresh when the pointer rests on it
}

QString TSerialSetup::ReadToolTip(int n) const
{
    const QLineEdit* box = n >= 1 && n <= ReadBoxCount ? ReadBox(n) : nullptr;
    if (!box || n > ReadTips.Count)
        return QString();
    const int size = ReadTips.Typed ? ValueRegisters(ReadTips.Type) : 1;
    const int words = int(ReadWords.size());
    const uint16_t reg = uint16_t(ReadWordsStart + n - 1);
    QStringList lines{AddressLine(reg, ReadTips.Table)};
    if (n <= words) {
        lines << WordLine(ReadWords[std::size_t(n - 1)]);
        const int first = (n - 1) / size * size + 1;   // the box of the value this word is part of
        if (ReadTips.Typed && size > 1 && first + size - 1 <= qMin(words, ReadTips.Count)) {
            const QString what = QStringLiteral("%1 %2").arg(Q(ValueTypeName(ReadTips.Type)),
                                                             Q(WordOrderName(ReadTips.Order)));
            if (n == first)
                lines << QStringLiteral("%1 over boxes %2..%3: %4").arg(what).arg(n).arg(n + size - 1).arg(box->text());
            else
                lines << QStringLiteral("Part of the %1 value in box %2").arg(what).arg(first);
        } else {
            lines << QStringLiteral("Shown: %1").arg(box->text());
        }
    } else {
        lines << QStringLiteral("Shown: %1").arg(box->text());
    }
    return lines.join(u'\n');
}

void TSerialSetup::UpdateReadToolTip(QObject* watched)
{
    for (int n = 1; n <= ReadBoxCount; ++n)
        if (QLineEdit* box = ReadBox(n); box && box == watched) {
            SetToolTip(box, ReadToolTip(n));
            return;
        }
}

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
    ReadWords.assign(values.begin(), values.begin() + qMin<std::ptrdiff_t>(std::ptrdiff_t(values.size()), count));
    ReadWordsStart = uint16_t(FieldValue(MainReg, fiRegister1));
    THvsValueType type = vtU16;
    const bool typed = FormatType(ReadFormat, type);
    const int size = typed ? ValueRegisters(type) : 1;
    const int words = int(ReadWords.size());
    for (int n = 1; n <= ReadBoxCount; ++n) {
        QLineEdit* box = ReadBox(n);
        if (!box)
            continue;
        if (n <= count) {
            SetDisabledColor(box, within);
            QString text = QStringLiteral("-");
            const int first = (n - 1) / size * size + 1;   // the box of the value this word is part of
            if (n <= words && (!typed || first + size - 1 > words))
                text = WordToText(ReadWords[std::size_t(n - 1)], hex);   // the default, or words left over
            else if (n <= words && n == first)
                text = Q(
                    FormatValue(std::span<const uint16_t>(ReadWords).subspan(std::size_t(n - 1), std::size_t(size)),
                                type, FormatOrder(ReadOrder)));
            else if (n <= words)
                text = PartOfValue;
            const bool whole = typed && n == first && first + size - 1 <= words &&
                               (n - 1) % BoxesPerRow + size <= BoxesPerRow;
            SpanValueBox(box, CopyRegister1->width(), whole ? size : 1);
            SetText(box, text);
        } else {
            SetDisabledColor(box, beyond);
            SpanValueBox(box, CopyRegister1->width(), 1);
            SetText(box, QStringLiteral("-"));
        }
    }
    SetReadToolTips(count);
}

void TSerialSetup::ShowReadError(int count)
{
    count = qBound(0, count, ReadBoxCount);
    for (int n = 1; n <= ReadBoxCount; ++n) {
        QLineEdit* box = ReadBox(n);
        if (!box)
            continue;
        SpanValueBox(box, CopyRegister1->width(), 1);
        if (n <= count) {
            SetDisabledColor(box, Qt::red);
            SetText(box, QStringLiteral("Error"));
        } else {
            SetText(box, QStringLiteral("-"));
        }
    }
    ReadWords.clear();
    SetReadToolTips(count);
}

void TSerialSetup::DataValueExit(QObject* sender)
{
    if (auto* edit = qobject_cast<QLineEdit*>(sender))
        ValidateField(edit, fiRegWriteData);
}

void TSerialSetup::CopyBtnClick()
{
    // In a typed format the boxes show values, not words: the write table gets the words read,
    // so writing them back writes the same values.
    THvsValueType type = vtU16;
    const bool typed = FormatType(ReadFormat, type);
    for (int n = 1; n <= WriteBoxCount; ++n) {
        QLineEdit* from = ReadBox(n);
        QLineEdit* to = WriteBox(n);
        if (!from || !to)
            continue;
        if (typed && std::size_t(n) <= ReadWords.size())
            to->setText(WriteFormOfReadText(WordToText(ReadWords[std::size_t(n - 1)], true)));
        else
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
