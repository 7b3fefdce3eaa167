// Typed values both ways on hostile input: parsing a text and formatting the registers must
// never crash, and every text accepted or shown must read back to the same registers.
#include "HvsModbusValues.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsNaN(std::span<const uint16_t> w, THvsValueType type, THvsWordOrder order)
{
    return (type == vtF32 || type == vtF64) && FormatValue(w, type, order) == "NaN";
}

// The text shown for the registers reads back to the same registers; a NaN reads back as a
// NaN, not necessarily with the same payload.
void FormatParsesBack(std::span<const uint16_t> words, THvsValueType type, THvsWordOrder order)
{
    const std::string text = FormatValue(words, type, order);
    Check(!text.empty());
    std::vector<uint16_t> back;
    Check(ParseValue(text, type, order, back));
    if (IsNaN(words, type, order)) {
        Check(IsNaN(back, type, order));
        return;
    }
    const std::size_t n = std::size_t(ValueRegisters(type));
    Check(back.size() == n);
    Check(std::equal(back.begin(), back.end(), words.begin()));
}

}   // namespace

// Layout: type, order, then the bytes that are both a text and a register array.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto type = THvsValueType(data[0] % ValueTypeCount);
    const auto order = THvsWordOrder(data[1] % WordOrderCount);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<uint16_t> words = {0xBEEF};
    if (ParseValue(text, type, order, words)) {
        Check(!words.empty());
        if (type != vtAscii)
            Check(words.size() == std::size_t(ValueRegisters(type)));
        // What a text wrote shows as a text that writes the same registers again.
        for (std::size_t i = 0; i + std::size_t(ValueRegisters(type)) <= words.size();
             i += std::size_t(ValueRegisters(type)))
            FormatParsesBack(std::span<const uint16_t>(words).subspan(i), type, order);
    } else {
        Check(words.size() == 1 && words[0] == 0xBEEF);
    }

    std::vector<uint16_t> registers;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        registers.push_back(uint16_t(uint8_t(text[i]) << 8 | uint8_t(text[i + 1])));
    const std::vector<std::string> shown = FormatValues(registers, type, order);
    Check(shown.size() == registers.size() / std::size_t(ValueRegisters(type)));
    for (std::size_t i = 0; i < shown.size(); ++i)
        FormatParsesBack(std::span<const uint16_t>(registers).subspan(i * std::size_t(ValueRegisters(type))), type,
                         order);
    if (type == vtAscii && !registers.empty()) {
        std::vector<uint16_t> back;
        Check(ParseValue(FormatAsciiText(registers, order), vtAscii, order, back) && back == registers);
    }

    uint16_t address = 0;
    const auto table = THvsObjectType(std::array<uint8_t, 4>{0, 1, 3, 4}[data[0] & 3]);
    const auto base = THvsAddressBase(data[1] % 3);
    if (ParseAddress(text, table, base, address)) {
        uint16_t again = 0;
        Check(ParseAddress(FormatAddress(address, table, base), table, base, again) && again == address);
    }
    return 0;
}
