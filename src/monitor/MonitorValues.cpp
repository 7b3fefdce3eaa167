/*
 * Converts between register words, operator text, numbers and stable names for monitor rows. Bool
 * is handled here, while the other types, the word orders and the address forms go to the shared
 * values unit through casts between matching enums. The Types table ties a row type to its shared
 * type and title, and the name and width functions look it up there. Parsing functions report
 * failure through an empty optional or false, and leave the choice of a default to the caller.
 */
#include "MonitorValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

struct TTypeInfo {
    TValueType Type;
    THvsValueType Shared;
    const char* Title;
};

// Bool and U16 both map to vtU16, so a search by shared type has to tell them apart. U16 must stay
// at index 1, which Info uses as its fallback.
constexpr std::array<TTypeInfo, 12> Types{{
    {TValueType::Bool, vtU16, "Bit (0/1)"},
    {TValueType::U16, vtU16, "Unsigned 16-bit"},
    {TValueType::S16, vtS16, "Signed 16-bit"},
    {TValueType::Hex16, vtHex, "Hexadecimal 16-bit"},
    {TValueType::Bin16, vtBin, "Binary 16-bit"},
    {TValueType::U32, vtU32, "Unsigned 32-bit"},
    {TValueType::S32, vtS32, "Signed 32-bit"},
    {TValueType::F32, vtF32, "Float 32-bit"},
    {TValueType::U64, vtU64, "Unsigned 64-bit"},
    {TValueType::S64, vtS64, "Signed 64-bit"},
    {TValueType::F64, vtF64, "Float 64-bit"},
    {TValueType::Ascii, vtAscii, "ASCII (2 characters)"},
}};

const TTypeInfo& Info(TValueType type)
{
    for (const TTypeInfo& i : Types)
        if (i.Type == type)
            return i;
    return Types[1];
}

// These three arrays are indexed by the value of TMonitorObject, so their order must follow that
// enum.
constexpr std::array<const char*, 4> ObjectNames{"coils", "discrete-inputs", "input-registers", "holding-registers"};
constexpr std::array<const char*, 4> ObjectTitles{"Coils", "Discrete inputs", "Input registers", "Holding registers"};
constexpr std::array<THvsObjectType, 4> Tables{otCoil, otDiscreteInput, otInputRegister, otHoldingRegister};

std::string Trim(const std::string& text)
{
    const auto b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// One register as the order reads it, the way the values unit shows it: BADC and DCBA swap its bytes.
uint16_t SixteenBits(uint16_t word, TWordOrder order)
{
    // Swapping turns 1234h into 3412h. ABCD and CDAB differ in the order of words, which means
    // nothing for a single register.
    return order == TWordOrder::BADC || order == TWordOrder::DCBA ? uint16_t(word >> 8 | word << 8) : word;
}

}   // namespace

bool IsRegisterObject(TMonitorObject object)
{
    return object == TMonitorObject::InputRegisters || object == TMonitorObject::HoldingRegisters;
}

bool IsWritable(TMonitorObject object)
{
    return object == TMonitorObject::Coils || object == TMonitorObject::HoldingRegisters;
}

// The mask keeps the index within the four entries whatever value was cast to the enum.
THvsObjectType ObjectTable(TMonitorObject object) { return Tables[std::size_t(object) & 3]; }
THvsValueType SharedType(TValueType type) { return Info(type).Shared; }
int TypeWords(TValueType type) { return type == TValueType::Bool ? 1 : ValueRegisters(SharedType(type)); }
std::string TypeName(TValueType type) { return type == TValueType::Bool ? "bool" : ValueTypeName(SharedType(type)); }
std::string TypeTitle(TValueType type) { return Info(type).Title; }

std::optional<TValueType> TypeFromName(std::string_view name)
{
    if (name == "bool")
        return TValueType::Bool;
    THvsValueType shared = vtU16;
    if (!ParseValueType(std::string(name), shared))
        return std::nullopt;
    // Without the Bool test, "u16" would find the Bool entry first, since it has the same shared
    // type.
    for (const TTypeInfo& i : Types)
        if (i.Type != TValueType::Bool && i.Shared == shared)
            return i.Type;
    return std::nullopt;
}

std::string OrderName(TWordOrder order) { return WordOrderName(THvsWordOrder(order)); }

std::optional<TWordOrder> OrderFromName(std::string_view name)
{
    THvsWordOrder order = woABCD;
    if (!ParseWordOrder(std::string(name), order))
        return std::nullopt;
    // The cast holds because TWordOrder takes its values from the wo constants.
    return TWordOrder(order);
}

std::string ObjectName(TMonitorObject object) { return ObjectNames[std::size_t(object) & 3]; }
std::string ObjectTitle(TMonitorObject object) { return ObjectTitles[std::size_t(object) & 3]; }

std::optional<TMonitorObject> ObjectFromName(std::string_view name)
{
    for (std::size_t i = 0; i < ObjectNames.size(); ++i)
        if (name == ObjectNames[i])
            return TMonitorObject(i);
    return std::nullopt;
}

std::string BaseName(TAddressBase base)
{
    switch (base) {
    case TAddressBase::One: return "1";
    case TAddressBase::Reference: return "reference";
    default: return "0";
    }
}

std::optional<TAddressBase> BaseFromName(std::string_view name)
{
    if (name == "0")
        return TAddressBase::Zero;
    if (name == "1")
        return TAddressBase::One;
    if (name == "reference")
        return TAddressBase::Reference;
    return std::nullopt;
}

std::string FormatValue(std::span<const uint16_t> words, TValueType type, TWordOrder order)
{
    // Any non-zero word reads as "1"; no words give an empty text.
    if (type == TValueType::Bool)
        return words.empty() ? std::string() : words[0] ? "1" : "0";
    return FormatValue(words, SharedType(type), THvsWordOrder(order));
}

double NumericValue(std::span<const uint16_t> words, TValueType type, TWordOrder order)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Checked before words[0] is read below, so a row cut off at the end of its block gives NaN
    // and not a read past the span.
    if (int(words.size()) < TypeWords(type) || type == TValueType::Ascii)
        return none;
    switch (type) {
    case TValueType::Bool: return words[0] ? 1.0 : 0.0;
    case TValueType::U16:
    case TValueType::Hex16:
    case TValueType::Bin16: return double(SixteenBits(words[0], order));
    // The cast to int16_t brings the sign back: FFFEh becomes -2.
    case TValueType::S16: return double(int16_t(SixteenBits(words[0], order)));
    default: break;
    }
    // The decimal text of the values unit read back: one place knows the word orders.
    const std::string text = FormatValue(words, type, order);
    if (text.empty())
        return none;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Text that is read only in part gives NaN. A double holds whole numbers exactly up to 2^53,
    // so larger 64-bit values may come back rounded.
    return end && *end == '\0' ? v : none;
}

bool ParseValue(const std::string& input, TValueType type, TWordOrder order, std::vector<uint16_t>& words)
{
    if (type != TValueType::Bool)
        return ParseValue(input, SharedType(type), THvsWordOrder(order), words);
    const std::string text = Trim(input);
    // The spellings are matched exactly, so "On" or "2" is refused and words stays as it was.
    if (text == "1" || text == "on" || text == "ON" || text == "true" || text == "TRUE")
        words = {1};
    else if (text == "0" || text == "off" || text == "OFF" || text == "false" || text == "FALSE")
        words = {0};
    else
        return false;
    return true;
}

std::string AddressText(uint16_t address, TMonitorObject object, TAddressBase base)
{
    return FormatAddress(address, ObjectTable(object), THvsAddressBase(base));
}

bool AddressFromText(const std::string& text, TMonitorObject object, TAddressBase base, uint16_t& address)
{
    return ParseAddress(Trim(text), ObjectTable(object), THvsAddressBase(base), address);
}

std::span<const uint16_t> RowSpan(std::span<const uint16_t> block, uint16_t start, uint16_t address, TValueType type)
{
    if (block.empty() || address < start)
        return {};
    // For a block of 10 words read from 100, a 32-bit row at 108 gets words 8 and 9, while one at
    // 109 gets just word 9. FormatValue and NumericValue then see that the value is incomplete.
    // The result points into block and is valid as long as that is.
    const std::size_t at = address - start;
    if (at >= block.size())
        return {};
    return block.subspan(at, std::min(block.size() - at, std::size_t(TypeWords(type))));
}
