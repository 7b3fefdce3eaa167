// A profile row's engineering value both ways: raw words to "240.5 V", and the operator's
// "230.0" back to the raw words a write sends; and the row's limits watched scan by scan.
// Plain functions and one small state per row; no widgets.
#pragma once

#include "MonitorProfile.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The row's raw number from its words (a bit field's bit, 0 or 1); none for ASCII or too few.
std::optional<double> RawNumber(const TProfileRow& row, std::span<const uint16_t> words);
// raw * scale + offset.
double EngineeringValue(const TProfileRow& row, double raw);
// The value as the table shows it: "240.5 V", an enumeration's text, an ASCII value's
// characters; empty when the words are too few. Integers show as many decimals as the scale
// and offset have; floats their shortest text.
QString ScaledText(const TProfileRow& row, std::span<const uint16_t> words);
// A number as the row shows it, without the unit.
QString ScaledNumberText(const TProfileRow& row, double value);

// What a write of the operator's text sends.
struct TScaledWrite {
    std::vector<uint16_t> Words;
    QString RawText;   // the raw value, shown before the write is sent ("2300")
};
// The operator's engineering value (decimal point or comma, or an enumeration's text) to the
// words of the row's type: raw = (value - offset) / scale, rounded half away from zero for
// integer types. False with why when the text is no number, the value lies outside the row's
// minimum and maximum, or its raw form does not fit the type. A bit field is refused (its
// register is written whole).
bool ScaledWrite(const TProfileRow& row, const QString& text, TScaledWrite& write, QString& why);

// Where a value stands against its limits.
enum class TLimitState : uint8_t { Inside, Below, Above };

// What one scan's value changed.
enum class TLimitEvent : uint8_t { None, WentBelow, WentAbove, BackInside };

// One row's limits across scans. A value beyond its minimum or maximum is outside at once; it is
// back inside only when it lies the deadband within, so a value resting on its limit counts one
// excursion, not one a scan. The count survives the return.
class TLimitWatch {
public:
    TLimitEvent Update(const TProfileRow& row, double value);
    TLimitState State() const { return Now; }
    uint64_t Excursions() const { return Count; }
    void Reset() { *this = TLimitWatch(); }

private:
    TLimitState Now = TLimitState::Inside;
    uint64_t Count = 0;
};

// The line the monitor's event list (and, when asked, the console's log) gets, without its stamp:
// "Voltage 260.1 V above its maximum 250 V (excursion 1)", "Voltage 240 V back inside its limits".
QString LimitEventText(const TProfileRow& row, TLimitEvent event, double value, uint64_t excursions);
