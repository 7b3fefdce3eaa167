/*
 * Turns bytes, words and whole frames into text, in upper-case hex ending in h or in decimal
 * ending in d. Decimals are zero-padded only inside a frame's brackets, which keeps its columns
 * even.
 */
#include "VARDRIVE.h"

#include <string>

QString ByteToText(uint8_t value, bool hex)
{
    if (hex)
        return QString::number(uint(value), 16).rightJustified(2, u'0').toUpper() + u'h';
    return QString::number(uint(value)) + u'd';
}

QString WordToText(uint16_t value, bool hex)
{
    if (hex)
        return QString::number(uint(value), 16).rightJustified(4, u'0').toUpper() + u'h';
    return QString::number(uint(value)) + u'd';
}

QString FrameByteText(uint8_t value, bool hex)
{
    if (hex)
        return u'[' + QString::number(uint(value), 16).rightJustified(2, u'0').toUpper() + QStringLiteral("h] ");
    return u'[' + QString::number(uint(value)).rightJustified(3, u'0') + QStringLiteral("d] ");
}

QString FrameText(const std::string& bytes, bool hex)
{
    QString text;
    // Byte 10 gives "[0Ah] " with six characters or "[010d] " with seven, so the reserved room
    // fits exactly.
    text.reserve(int(bytes.size()) * (hex ? 6 : 7));
    for (char c : bytes)
        text += FrameByteText(uint8_t(c), hex);
    return text;
}
