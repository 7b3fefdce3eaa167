// What the standard operations check in an answer whose frame is sound, said in the terms an
// operator reads in the log: which field of an echo differs, which byte count or object.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <cstdio>

namespace {

constexpr uint8_t MeiDeviceId = 0x0E;

std::string HexWord(uint16_t w)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", unsigned(w));
    return text;
}

std::string HexByte(uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", unsigned(b));
    return text;
}

std::string HexBytes(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        out += HexByte(c);
    return out.empty() ? std::string("(none)") : out;
}

uint16_t WordAt(const std::string& s, std::size_t at) { return MakeWord(uint8_t(s[at]), uint8_t(s[at + 1])); }

// The names of an echo's two-byte fields; what follows them (diagnostics data) is compared as bytes.
struct TEchoFields {
    const char* Names[3];
    std::size_t Count;
};

TEchoFields EchoFieldsOf(uint8_t functionCode)
{
    switch (functionCode) {
    case 5:
    case 6: return {{"address", "value", nullptr}, 2};
    case 15:
    case 16: return {{"address", "quantity", nullptr}, 2};
    case 22: return {{"address", "and mask", "or mask"}, 3};
    case 8: return {{"sub-function", nullptr, nullptr}, 1};
    default: return {{nullptr, nullptr, nullptr}, 0};
    }
}

}   // namespace

std::string ModbusErrorMessage(int code, const std::string& detail)
{
    std::string text = ModbusErrorMessage(code);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

std::string EchoDifference(uint8_t functionCode, const std::string& sent, const std::string& received)
{
    if (sent == received)
        return {};
    const TEchoFields fields = EchoFieldsOf(functionCode);
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields.Count; ++i, at += 2) {
        if (sent.size() < at + 2 || received.size() < at + 2)
            break;
        if (WordAt(sent, at) != WordAt(received, at))
            return std::string("echo differs: ") + fields.Names[i] + " " + HexWord(WordAt(sent, at)) + " sent, " +
                   HexWord(WordAt(received, at)) + " received";
    }
    const std::string_view s = at < sent.size() ? std::string_view(sent).substr(at) : std::string_view();
    const std::string_view r = at < received.size() ? std::string_view(received).substr(at) : std::string_view();
    return "echo differs: data " + HexBytes(s) + " sent, " + HexBytes(r) + " received";
}

std::string ByteCountDifference(const std::string& data, std::size_t bytes)
{
    if (data.empty())
        return "no byte count";
    if (uint8_t(data[0]) != bytes || data.size() - 1 != bytes)
        return "byte count " + std::to_string(uint8_t(data[0])) + " received, " + std::to_string(bytes) + " asked for";
    return {};
}

std::string DeviceIdAnswerDifference(const std::string& data, THvsModbus_DeviceIdCode code, uint8_t objectId)
{
    // MEI type, read code, conformity, more follows, next object id, number of objects.
    if (data.size() < 6)
        return "device identification answer of " + std::to_string(data.size()) + " bytes, at least 6 due";
    if (uint8_t(data[0]) != MeiDeviceId)
        return "MEI type " + HexByte(uint8_t(data[0])) + " received, 0E asked for";
    if (uint8_t(data[1]) != code)
        return "read code " + HexByte(uint8_t(data[1])) + " received, " + HexByte(uint8_t(code)) + " asked for";
    const uint8_t more = uint8_t(data[3]);
    if (more != 0x00 && more != 0xFF)
        return "more follows " + HexByte(more) + ", neither 00 nor FF";
    if (code == diObject && more != 0x00)
        return "more follows after the one object asked for";
    const std::size_t count = uint8_t(data[5]);
    if (code == diObject && count != 1)
        return std::to_string(count) + " objects received, one asked for";
    std::size_t at = 6;
    for (std::size_t i = 0; i < count; ++i) {
        if (data.size() - at < 2 || data.size() - at - 2 < uint8_t(data[at + 1]))
            return "the answer ends inside object " + std::to_string(i + 1) + " of " + std::to_string(count);
        if (code == diObject && uint8_t(data[at]) != objectId)
            return "object " + HexByte(uint8_t(data[at])) + " received, " + HexByte(objectId) + " asked for";
        at += 2 + uint8_t(data[at + 1]);
    }
    if (at != data.size())
        return "the answer goes on for " + std::to_string(data.size() - at) + " bytes after the last object";
    return {};
}
