// Typed values in register arrays, and addresses in the operator's base.
#include "HvsModbusValues.h"
#include "HvsShared.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::array<const char*, ValueTypeCount> TypeNames = {"u16", "s16", "hex", "bin", "u32",  "s32",
                                                               "f32", "u64", "s64", "f64", "ascii"};
constexpr std::array<const char*, WordOrderCount> OrderNames = {"ABCD", "CDAB", "BADC", "DCBA"};

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Blanks and tabs only: a NUL or a line break is no padding but a text that is not a number, so
// "\0" and "\n5" are refused rather than read as an empty field or as 5.
std::string Trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
        --last;
    return text.substr(first, last - first);
}

bool SwapsWords(THvsWordOrder order) { return order == woCDAB || order == woDCBA; }
bool SwapsBytes(THvsWordOrder order) { return order == woBADC || order == woDCBA; }

uint16_t Swap(uint16_t w) { return uint16_t((w >> 8) | (w << 8)); }

// Registers in the order's layout to the value's bits, most significant first. The reordering
// is its own inverse, so Split uses it too.
void Reorder(std::array<uint16_t, 4>& w, int n, THvsWordOrder order)
{
    if (SwapsWords(order))
        std::reverse(w.begin(), w.begin() + n);
    if (SwapsBytes(order))
        for (int i = 0; i < n; ++i)
            w[std::size_t(i)] = Swap(w[std::size_t(i)]);
}

uint64_t Combine(std::span<const uint16_t> words, int n, THvsWordOrder order)
{
    std::array<uint16_t, 4> w{};
    for (int i = 0; i < n; ++i)
        w[std::size_t(i)] = words[std::size_t(i)];
    Reorder(w, n, order);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 16) | w[std::size_t(i)];
    return v;
}

std::vector<uint16_t> Split(uint64_t v, int n, THvsWordOrder order)
{
    std::array<uint16_t, 4> w{};
    for (int i = 0; i < n; ++i)
        w[std::size_t(i)] = uint16_t(v >> (16 * (n - 1 - i)));
    Reorder(w, n, order);
    return std::vector<uint16_t>(w.begin(), w.begin() + n);
}

template <typename T>
std::string FloatText(T value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

void AppendAsciiChar(std::string& text, uint8_t c)
{
    static const char digits[] = "0123456789ABCDEF";
    if (c == '\\') {
        text += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
        text += char(c);
    } else {
        text += "\\x";
        text += digits[c >> 4];
        text += digits[c & 15];
    }
}

void AppendAsciiRegister(std::string& text, uint16_t word, THvsWordOrder order)
{
    if (SwapsBytes(order))
        word = Swap(word);
    AppendAsciiChar(text, uint8_t(word >> 8));
    AppendAsciiChar(text, uint8_t(word & 0xFF));
}

// Hexadecimal digits only, at most bits / 4 significant ones.
bool ParseHexDigits(const std::string& digits, int bits, uint64_t& value)
{
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return false;
        if (v >> (bits - 4) != 0)
            return false;
        v = (v << 4) | uint64_t(d);
    }
    value = v;
    return true;
}

// The text without its hexadecimal marker, when it has one.
bool StripHexMarker(const std::string& text, std::string& digits)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
        return true;
    }
    if (text.size() > 1 && text[0] == '$') {
        digits = text.substr(1);
        return true;
    }
    if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        digits = text.substr(0, text.size() - 1);
        return true;
    }
    return false;
}

// An integer of the width: a raw hexadecimal pattern, or decimal within the type's range.
bool ParseInteger(const std::string& text, int bits, bool isSigned, uint64_t& raw)
{
    const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    std::string digits;
    if (StripHexMarker(text, digits))
        return ParseHexDigits(digits, bits, raw);
    std::string t = text;
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    if (t.empty() || t[0] == '+')
        return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (isSigned) {
        int64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last)
            return false;
        const int64_t lo = bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (bits - 1));
        const int64_t hi = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
        if (v < lo || v > hi)
            return false;
        raw = uint64_t(v) & mask;
        return true;
    }
    if (t[0] == '-')
        return false;
    uint64_t v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || (v & ~mask) != 0)
        return false;
    raw = v;
    return true;
}

bool ParseFloatText(const std::string& text, bool single, uint64_t& raw)
{
    std::string t = Lower(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    double d = 0;
    if (t == "nan") {
        d = std::numeric_limits<double>::quiet_NaN();
    } else if (t == "inf" || t == "infinity") {
        d = std::numeric_limits<double>::infinity();
    } else {
        // from_chars would take "nan(...)" and "infinity" forms the check above already decided.
        if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.'))
            return false;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size())
            return false;
    }
    if (negative)
        d = -d;
    if (!single) {
        raw = std::bit_cast<uint64_t>(d);
        return true;
    }
    // From 2^128 - 2^103 on a number would round to infinity as an f32.
    if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127)
        return false;
    const float f = float(d);
    // A number too small for f32 would come back as zero: refused like one too large.
    if (d != 0 && f == 0)
        return false;
    raw = std::bit_cast<uint32_t>(f);
    return true;
}

bool ParseAsciiText(const std::string& text, THvsWordOrder order, std::vector<uint16_t>& words)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\\') {
                bytes += '\\';
                ++i;
            } else if (i + 3 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                       HexDigitValue(text[i + 2]) >= 0 && HexDigitValue(text[i + 3]) >= 0) {
                bytes += char(HexDigitValue(text[i + 2]) * 16 + HexDigitValue(text[i + 3]));
                i += 3;
            } else {
                return false;
            }
        } else if (c >= 0x20 && c <= 0x7E) {
            bytes += char(c);
        } else {
            return false;
        }
    }
    if (bytes.empty())
        return false;
    if (bytes.size() % 2)
        bytes += '\0';
    std::vector<uint16_t> out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        uint16_t w = uint16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
        out.push_back(SwapsBytes(order) ? Swap(w) : w);
    }
    words = std::move(out);
    return true;
}

}   // namespace

int ValueRegisters(THvsValueType type)
{
    switch (type) {
    case vtU32:
    case vtS32:
    case vtF32: return 2;
    case vtU64:
    case vtS64:
    case vtF64: return 4;
    default: return 1;
    }
}

std::string ValueTypeName(THvsValueType type) { return type < ValueTypeCount ? TypeNames[type] : ""; }

bool ParseValueType(const std::string& text, THvsValueType& type)
{
    const std::string t = Lower(Trim(text));
    for (int i = 0; i < ValueTypeCount; ++i)
        if (t == TypeNames[std::size_t(i)]) {
            type = THvsValueType(i);
            return true;
        }
    return false;
}

std::string WordOrderName(THvsWordOrder order) { return order < WordOrderCount ? OrderNames[order] : ""; }

bool ParseWordOrder(const std::string& text, THvsWordOrder& order)
{
    const std::string t = Lower(Trim(text));
    for (int i = 0; i < WordOrderCount; ++i)
        if (t == Lower(OrderNames[std::size_t(i)])) {
            order = THvsWordOrder(i);
            return true;
        }
    return false;
}

std::string FormatValue(std::span<const uint16_t> words, THvsValueType type, THvsWordOrder order)
{
    const int n = ValueRegisters(type);
    if (type >= ValueTypeCount || order >= WordOrderCount || words.size() < std::size_t(n))
        return {};
    const uint64_t v = Combine(words, n, order);
    switch (type) {
    case vtU16:
    case vtU32:
    case vtU64: return std::to_string(v);
    case vtS16: return std::to_string(int16_t(uint16_t(v)));
    case vtS32: return std::to_string(int32_t(uint32_t(v)));
    case vtS64: return std::to_string(int64_t(v));
    // Hex and bin show the register as the order reads it, as u16 does: what ParseValue put
    // on the wire under BADC or DCBA reads back as the text written.
    case vtHex: {
        static const char digits[] = "0123456789ABCDEF";
        std::string t;
        for (int shift = 12; shift >= 0; shift -= 4)
            t += digits[(v >> shift) & 15];
        return t + "h";
    }
    case vtBin: {
        std::string t;
        for (int bit = 15; bit >= 0; --bit)
            t += (v >> bit) & 1 ? '1' : '0';
        return t;
    }
    case vtF32: return FloatText(std::bit_cast<float>(uint32_t(v)));
    case vtF64: return FloatText(std::bit_cast<double>(v));
    case vtAscii: {
        std::string t;
        AppendAsciiRegister(t, words[0], order);
        return t;
    }
    }
    return {};
}

std::vector<std::string> FormatValues(std::span<const uint16_t> words, THvsValueType type, THvsWordOrder order)
{
    std::vector<std::string> texts;
    const std::size_t n = std::size_t(ValueRegisters(type));
    for (std::size_t i = 0; i + n <= words.size(); i += n)
        texts.push_back(FormatValue(words.subspan(i, n), type, order));
    return texts;
}

std::string FormatAsciiText(std::span<const uint16_t> words, THvsWordOrder order)
{
    std::string t;
    for (uint16_t w : words)
        AppendAsciiRegister(t, w, order);
    return t;
}

bool ParseValue(const std::string& input, THvsValueType type, THvsWordOrder order, std::vector<uint16_t>& words)
{
    if (type >= ValueTypeCount || order >= WordOrderCount)
        return false;
    if (type == vtAscii)
        return ParseAsciiText(input, order, words);
    const std::string text = Trim(input);
    const int n = ValueRegisters(type);
    uint64_t raw = 0;
    switch (type) {
    case vtU16:
    case vtU32:
    case vtU64:
        if (!ParseInteger(text, 16 * n, false, raw))
            return false;
        break;
    case vtS16:
    case vtS32:
    case vtS64:
        if (!ParseInteger(text, 16 * n, true, raw))
            return false;
        break;
    case vtHex: {
        std::string digits;
        if (!StripHexMarker(text, digits))
            digits = text;
        if (!ParseHexDigits(digits, 16, raw))
            return false;
        break;
    }
    case vtBin: {
        std::string digits = text;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B'))
            digits.erase(0, 2);
        if (digits.empty() || digits.size() > 16)
            return false;
        for (char c : digits) {
            if (c != '0' && c != '1')
                return false;
            raw = (raw << 1) | uint64_t(c - '0');
        }
        break;
    }
    case vtF32:
    case vtF64:
        if (!ParseFloatText(text, type == vtF32, raw))
            return false;
        break;
    default: return false;
    }
    words = Split(raw, n, order);
    return true;
}

bool ParseValues(const std::vector<std::string>& texts, THvsValueType type, THvsWordOrder order,
                 std::vector<uint16_t>& words)
{
    std::vector<uint16_t> out;
    for (const std::string& t : texts) {
        std::vector<uint16_t> one;
        if (!ParseValue(t, type, order, one))
            return false;
        out.insert(out.end(), one.begin(), one.end());
    }
    words = std::move(out);
    return true;
}

std::string FormatAddress(uint16_t address, THvsObjectType table, THvsAddressBase base)
{
    switch (base) {
    case abOne: return std::to_string(uint32_t(address) + 1);
    case abReference: {
        std::string number = std::to_string(uint32_t(address) + 1);
        if (number.size() < 4)
            number.insert(0, 4 - number.size(), '0');
        return std::to_string(int(table)) + number;
    }
    default: return std::to_string(address);
    }
}

bool ParseAddress(const std::string& input, THvsObjectType table, THvsAddressBase base, uint16_t& address)
{
    const std::string text = Trim(input);
    uint64_t v = 0;
    if (base == abReference) {
        if ((text.size() != 5 && text.size() != 6) || text[0] != char('0' + int(table)))
            return false;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            v = v * 10 + uint64_t(text[i] - '0');
        }
        if (v < 1 || v > 65536)
            return false;
        address = uint16_t(v - 1);
        return true;
    }
    std::string digits;
    if (StripHexMarker(text, digits)) {
        if (!ParseHexDigits(digits, 20, v))
            return false;
    } else {
        if (text.empty())
            return false;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size())
            return false;
    }
    if (base == abOne) {
        if (v < 1 || v > 65536)
            return false;
        --v;
    } else if (v > 65535) {
        return false;
    }
    address = uint16_t(v);
    return true;
}
