// Number texts of the trace and the register tables (unit VARDRIVE).
#pragma once

#include <QString>

#include <cstdint>

// Hexadecimal: two upper-case digits and "h" (10 -> "0Ah"); decimal: digits and "d" (10 -> "10d").
QString ByteToText(uint8_t value, bool hex);
// Hexadecimal: four upper-case digits and "h" (255 -> "00FFh"); decimal: digits and "d".
QString WordToText(uint16_t value, bool hex);
// One frame byte as the trace writes it, always followed by a blank: "[0Ah] " or "[010d] ".
QString FrameByteText(uint8_t value, bool hex);
// All bytes of a frame in order, each as FrameByteText.
QString FrameText(const std::string& bytes, bool hex);
