/*
 * Turns registers into the text a profile row shows, turns typed text back into registers, and
 * follows a value across its limits. Reading runs from RawNumber through EngineeringValue to
 * ScaledNumberText. ScaledWrite goes the other way, checking the row's limits in engineering units
 * first and the type's raw range after that. The functions keep no state; TLimitWatch does, so one
 * watch has to see the readings of one value in order.
 */
#include "MonitorScaling.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Decimals that show x exactly enough (0.1 one, 0.25 two, 10 none).
int Decimals(double x)
{
    double scaled = std::fabs(x);
    // For 0.25 it tries 0.25, 2.5 and 25, and the third is whole, so the answer is 2. The
    // tolerance absorbs the error of repeated multiplying; a value such as 1/3 never gets whole
    // and ends at 10.
    for (int d = 0; d < 10; ++d, scaled *= 10)
        if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled))
            return d;
    return 10;
}

// The fewest digits that read back as the same number. With single the value is narrowed first, so
// an F32 holding 0.1 shows as 0.1 and not with the extra digits of its double.
QString Shortest(double v, bool single)
{
    char buffer[64];
    const auto [end, ec] = single ? std::to_chars(buffer, buffer + sizeof buffer, float(v))
                                  : std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString();
}

bool IsFloat(TValueType type) { return type == TValueType::F32 || type == TValueType::F64; }

bool Identity(const TProfileRow& row) { return row.Scale == 1 && row.Offset == 0; }

QString WithUnit(const TProfileRow& row, const QString& text)
{
    return row.Unit.isEmpty() || text.isEmpty() ? text : text + QLatin1Char(' ') + row.Unit;
}

// The type's raw range; floats have none here (ParseValue refuses what f32 cannot hold).
std::optional<std::pair<double, double>> RawRange(TValueType type)
{
    switch (type) {
    case TValueType::Bool: return std::pair(0.0, 1.0);
    case TValueType::U16:
    case TValueType::Hex16:
    case TValueType::Bin16: return std::pair(0.0, 65535.0);
    case TValueType::S16: return std::pair(-32768.0, 32767.0);
    case TValueType::U32: return std::pair(0.0, 4294967295.0);
    case TValueType::S32: return std::pair(-2147483648.0, 2147483647.0);
    // As doubles the upper ends of the 64-bit types round up to 2^64 and 2^63, so ParseValue has
    // the last word there.
    case TValueType::U64: return std::pair(0.0, 18446744073709551615.0);
    case TValueType::S64: return std::pair(-9223372036854775808.0, 9223372036854775807.0);
    default: return std::nullopt;
    }
}

}   // namespace

std::optional<double> RawNumber(const TProfileRow& row, std::span<const uint16_t> words)
{
    // Also guards words[0] below against an empty span.
    if (row.Type == TValueType::Ascii || words.size() < std::size_t(row.Words()))
        return std::nullopt;
    if (row.IsBitField())
        return double((words[0] >> row.Bit) & 1);
    const double v = NumericValue(words, row.Type, row.Order);
    // In a float NaN is a genuine reading and is passed on; in an integer type it means there is
    // no number.
    if (std::isnan(v) && !IsFloat(row.Type))
        return std::nullopt;
    return v;
}

double EngineeringValue(const TProfileRow& row, double raw) { return raw * row.Scale + row.Offset; }

QString ScaledNumberText(const TProfileRow& row, double value)
{
    // The single-precision form fits only an unscaled F32; once scaled, the value is a double
    // result.
    if (IsFloat(row.Type) || !std::isfinite(value))
        return Shortest(value, row.Type == TValueType::F32 && Identity(row));
    // Fixed decimals keep a column steady: with Scale 0.1 raw 215 shows 21.5 and raw 210 shows
    // 21.0. The finer of Scale and Offset decides, so Scale 1 with Offset 0.25 gives two.
    return QString::number(value, 'f', std::max(Decimals(row.Scale), Decimals(row.Offset)));
}

QString ScaledText(const TProfileRow& row, std::span<const uint16_t> words)
{
    if (words.size() < std::size_t(row.Words()))
        return {};
    if (row.Type == TValueType::Ascii)
        return QString::fromStdString(FormatAsciiText(words.first(row.Words()), THvsWordOrder(row.Order)));
    const auto raw = RawNumber(row, words);
    if (!raw)
        return {};
    // Matched against the raw value, before scaling; the first match wins and carries no unit.
    for (const auto& [value, text] : row.Enumeration)
        if (double(value) == *raw)
            return text;
    // Hex and binary notation show the register itself, so a scaled row falls through to a plain
    // number.
    if (Identity(row) && !row.IsBitField() && (row.Type == TValueType::Hex16 || row.Type == TValueType::Bin16))
        return WithUnit(row, QString::fromStdString(FormatValue(words, row.Type, row.Order)));
    return WithUnit(row, ScaledNumberText(row, EngineeringValue(row, *raw)));
}

// Fills write only on success; on false it is untouched and why says what was wrong.
bool ScaledWrite(const TProfileRow& row, const QString& input, TScaledWrite& write, QString& why)
{
    const QString text = input.trimmed();
    if (row.IsBitField()) {
        why = QStringLiteral("a bit of a register is written with its register");
        return false;
    }
    if (row.Type == TValueType::Ascii) {
        std::vector<uint16_t> words;
        if (!ParseValue(text.toStdString(), TValueType::Ascii, row.Order, words) ||
            words.size() > std::size_t(row.Words())) {
            why = QStringLiteral("\"%1\" is no text of %2 registers").arg(text).arg(row.Words());
            return false;
        }
        // Zero registers fill the rest, so a shorter text also overwrites the tail of a longer
        // one.
        words.resize(std::size_t(row.Words()), 0);
        write.Words = words;
        write.RawText = text;
        return true;
    }
    std::optional<double> value;
    // Scaled like a reading, so that a named value passes the same limit checks and conversion as
    // a typed number. If names repeat, the last one counts.
    for (const auto& [raw, name] : row.Enumeration)
        if (name.compare(text, Qt::CaseInsensitive) == 0)
            value = EngineeringValue(row, double(raw));
    if (!value) {
        QString number = text;
        if (!row.Unit.isEmpty() && number.endsWith(row.Unit))
            number = number.chopped(row.Unit.size()).trimmed();
        // A lone comma is a decimal comma: "21,5" becomes 21.5, and "1,234" is read as 1.234. With
        // a point present the commas stay as typed.
        if (!number.contains(QLatin1Char('.')) && number.count(QLatin1Char(',')) == 1)
            number.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double v = number.toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            why = QStringLiteral("\"%1\" is no number").arg(text);
            return false;
        }
        value = v;
    }
    const QString shown = WithUnit(row, ScaledNumberText(row, *value));
    // A value equal to a limit is allowed.
    if (row.Minimum && *value < *row.Minimum) {
        why =
            QStringLiteral("%1 is below the minimum %2").arg(shown, WithUnit(row, ScaledNumberText(row, *row.Minimum)));
        return false;
    }
    if (row.Maximum && *value > *row.Maximum) {
        why =
            QStringLiteral("%1 is above the maximum %2").arg(shown, WithUnit(row, ScaledNumberText(row, *row.Maximum)));
        return false;
    }
    // The inverse of EngineeringValue, which needs a nonzero Scale: 21.5 with Scale 0.1 and Offset
    // 0 gives raw 215.
    double raw = (*value - row.Offset) / row.Scale;
    QString rawText;
    if (IsFloat(row.Type)) {
        rawText = Shortest(raw, false);
    } else {
        // Division leaves small errors: 0.3 / 0.1 is just under 3 and has to be written as 3. The
        // range is tested on the rounded number; a U16 with Scale 0.1 asked for 7000 needs raw
        // 70000 and is refused.
        raw = std::round(raw);   // half away from zero
        const auto range = RawRange(row.Type);
        if (range && (raw < range->first || raw > range->second)) {
            why = QStringLiteral("%1 needs raw %2, which does not fit %3")
                      .arg(shown, QString::number(raw, 'f', 0), QString::fromStdString(TypeTitle(row.Type)));
            return false;
        }
        rawText = QString::number(raw, 'f', 0);
    }
    // Hex and bin registers take their raw value as any 16-bit one.
    const TValueType as = row.Type == TValueType::Hex16 || row.Type == TValueType::Bin16 ? TValueType::U16 : row.Type;
    std::vector<uint16_t> words;
    if (!ParseValue(rawText.toStdString(), as, row.Order, words)) {
        why = QStringLiteral("%1 needs raw %2, which does not fit %3")
                  .arg(shown, rawText, QString::fromStdString(TypeTitle(row.Type)));
        return false;
    }
    write.Words = words;
    write.RawText = rawText;
    return true;
}

// Leaving the limits takes effect at the limit, coming back only beyond the deadband, so a value
// hovering at the edge gives no stream of events. With Maximum 100 and Deadband 2, 100.5 gives
// WentAbove, 99 None and 98 BackInside. Count rises on each entry into Above or Below.
TLimitEvent TLimitWatch::Update(const TProfileRow& row, double value)
{
    // Leaves the state and Count as they were.
    if (std::isnan(value))
        return TLimitEvent::None;
    const double band = row.Deadband;
    switch (Now) {
    case TLimitState::Inside:
        if (row.Maximum && value > *row.Maximum) {
            Now = TLimitState::Above;
            ++Count;
            return TLimitEvent::WentAbove;
        }
        if (row.Minimum && value < *row.Minimum) {
            Now = TLimitState::Below;
            ++Count;
            return TLimitEvent::WentBelow;
        }
        return TLimitEvent::None;
    case TLimitState::Above:
        // Tested before the way back inside: a value under the minimum would usually pass that
        // test too and be reported as BackInside.
        if (row.Minimum && value < *row.Minimum) {
            Now = TLimitState::Below;
            ++Count;
            return TLimitEvent::WentBelow;
        }
        // A row whose maximum is gone has nothing left to be above, so the watch returns to
        // Inside.
        if (!row.Maximum || value <= *row.Maximum - band) {
            Now = TLimitState::Inside;
            return TLimitEvent::BackInside;
        }
        return TLimitEvent::None;
    case TLimitState::Below:
        if (row.Maximum && value > *row.Maximum) {
            Now = TLimitState::Above;
            ++Count;
            return TLimitEvent::WentAbove;
        }
        if (!row.Minimum || value >= *row.Minimum + band) {
            Now = TLimitState::Inside;
            return TLimitEvent::BackInside;
        }
        return TLimitEvent::None;
    }
    return TLimitEvent::None;
}

// An unnamed row goes by its address, and BackInside names no limit. None gives an empty text.
QString LimitEventText(const TProfileRow& row, TLimitEvent event, double value, uint64_t excursions)
{
    const QString name = row.Name.isEmpty() ? QStringLiteral("Address %1").arg(row.Address) : row.Name;
    const QString shown = WithUnit(row, ScaledNumberText(row, value));
    switch (event) {
    case TLimitEvent::WentAbove:
        return QStringLiteral("%1 %2 above its maximum %3 (excursion %4)")
            .arg(name, shown, WithUnit(row, ScaledNumberText(row, row.Maximum.value_or(0))))
            .arg(excursions);
    case TLimitEvent::WentBelow:
        return QStringLiteral("%1 %2 below its minimum %3 (excursion %4)")
            .arg(name, shown, WithUnit(row, ScaledNumberText(row, row.Minimum.value_or(0))))
            .arg(excursions);
    case TLimitEvent::BackInside: return QStringLiteral("%1 %2 back inside its limits").arg(name, shown);
    case TLimitEvent::None: break;
    }
    return {};
}
