/*
 * Turns bytes, words and whole frames into number texts, hexadecimal ending in "h" or decimal
 * ending in "d". Single values are formatted at each call; frames are joined from two ready
 * tables.
 */
#include "VARDRIVE.h"

#include <array>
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

namespace {
// Every byte's text in both forms, made once: a frame of 256 bytes is traced several times per
// exchange, in a loop that may run for days.
struct ByteTexts {
    // Both arrays are indexed by the byte's value.
    std::array<QString, 256> Hex;
    std::array<QString, 256> Dec;
    ByteTexts()
    {
        for (int v = 0; v < 256; ++v) {
            Hex[std::size_t(v)] = FrameByteText(uint8_t(v), true);
            Dec[std::size_t(v)] = FrameByteText(uint8_t(v), false);
        }
    }
};
const ByteTexts& Texts()
{
    // Built at the first call; C++ makes that initialization happen once even when several threads
    // arrive together.
    static const ByteTexts texts;
    return texts;
}
}   // namespace

QString FrameText(const std::string& bytes, bool hex)
{
    const std::array<QString, 256>& table = hex ? Texts().Hex : Texts().Dec;
    QString text;
    // Exact sizes: "[0Ah] " has 6 characters, "[010d] " has 7.
    text.reserve(qsizetype(bytes.size()) * (hex ? 6 : 7));
    // char may be signed, so without the cast byte FFh would index far outside the table.
    for (char c : bytes)
        text += table[uint8_t(c)];
    return text;
}
