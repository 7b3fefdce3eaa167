// Layouts of Modbus PDUs: how long a request or an answer is, and whether an answer fits its
// request (see HvsModbusDecode.h). The field decoder is in HvsModbusDecodeFields.cpp.
#include "HvsModbusDecode.h"

#include <array>

namespace {

uint8_t At(std::string_view pdu, std::size_t i) { return uint8_t(pdu[i]); }
uint16_t WordAt(std::string_view pdu, std::size_t i) { return uint16_t((At(pdu, i) << 8) | At(pdu, i + 1)); }

TPduSize Length(std::size_t size) { return {pfLength, size}; }
TPduSize NeedMore(std::size_t atLeast) { return {pfNeedMore, atLeast}; }
constexpr TPduSize Unknown{pfUnknown, 0};
constexpr TPduSize Invalid{pfInvalid, 0};

// A PDU whose length is its fixed head plus the byte count found at countAt.
TPduSize CountedSize(std::string_view pdu, std::size_t countAt, std::size_t head)
{
    if (pdu.size() <= countAt)
        return NeedMore(countAt + 1);
    return Length(head + At(pdu, countAt));
}

// Read Device Identification's answer lists its objects as id, length, value.
TPduSize DeviceIdentificationAnswerSize(std::string_view pdu)
{
    constexpr std::size_t head = 7;   // fc, MEI type, read code, conformity, more, next id, count
    if (pdu.size() < head)
        return NeedMore(head);
    const unsigned objects = At(pdu, 6);
    std::size_t size = head;
    for (unsigned i = 0; i < objects; ++i) {
        if (pdu.size() < size + 2)
            return NeedMore(size + 2);
        size += 2 + At(pdu, size + 1);
        if (size > 253)
            return Invalid;
    }
    return Length(size);
}

}   // namespace

bool KnownFunctionCode(uint8_t functionCode)
{
    switch (functionCode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
    case 15:
    case 16:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 43: return true;
    default: return false;
    }
}

TPduSize RequestPduSize(std::string_view pdu)
{
    if (pdu.empty())
        return NeedMore(1);
    switch (At(pdu, 0)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return Length(5);
    case 7:
    case 11:
    case 12:
    case 17: return Length(1);
    case 8:
        // Return Query Data echoes any number of bytes; the other sub-functions carry one word.
        if (pdu.size() < 3)
            return NeedMore(3);
        return WordAt(pdu, 1) == 0 ? Unknown : Length(5);
    case 15:
    case 16: return CountedSize(pdu, 5, 6);
    case 20:
    case 21: return CountedSize(pdu, 1, 2);
    case 22: return Length(7);
    case 23: return CountedSize(pdu, 9, 10);
    case 24: return Length(3);
    case 43:
        if (pdu.size() < 2)
            return NeedMore(2);
        return At(pdu, 1) == 14 ? Length(4) : Unknown;
    default: return At(pdu, 0) & 0x80 ? Invalid : Unknown;
    }
}

TPduSize AnswerPduSize(std::string_view pdu)
{
    if (pdu.empty())
        return NeedMore(1);
    const uint8_t function = At(pdu, 0);
    if (function & 0x80)
        return function == 0x80 ? Invalid : Length(2);
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 17:
    case 20:
    case 21:
    case 23: return CountedSize(pdu, 1, 2);
    case 5:
    case 6:
    case 11:
    case 15:
    case 16: return Length(5);
    case 7: return Length(2);
    case 8:
        if (pdu.size() < 3)
            return NeedMore(3);
        return WordAt(pdu, 1) == 0 ? Unknown : Length(5);
    case 22: return Length(7);
    case 24:
        if (pdu.size() < 3)
            return NeedMore(3);
        return Length(3 + WordAt(pdu, 1));
    case 43:
        if (pdu.size() < 2)
            return NeedMore(2);
        return At(pdu, 1) == 14 ? DeviceIdentificationAnswerSize(pdu) : Unknown;
    default: return Unknown;
    }
}

std::string AnswerMismatch(std::string_view request, std::string_view answer)
{
    if (request.empty() || answer.empty())
        return "empty frame";
    const uint8_t function = At(request, 0);
    if ((At(answer, 0) & 0x7F) != function)
        return "function differs from the request's";
    if (At(answer, 0) & 0x80)
        return answer.size() == 2 ? std::string() : "exception of wrong length";
    const auto echoes = [&](std::size_t count) {
        return request.size() >= count && answer.size() >= count && request.substr(0, count) == answer.substr(0, count);
    };
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        if (request.size() < 5 || answer.size() < 2)
            return "too short";
        const unsigned quantity = WordAt(request, 3);
        const unsigned expected = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        if (At(answer, 1) != expected)
            return "byte count " + std::to_string(At(answer, 1)) + " for " + std::to_string(quantity) +
                   (function <= 2 ? " bits" : " registers") + " asked (" + std::to_string(expected) + " expected)";
        return {};
    }
    case 5:
    case 6:
    case 22:
    case 21: return answer == request ? std::string() : "echo differs from the request";
    case 8: return echoes(3) ? std::string() : "sub-function differs from the request's";
    case 15:
    case 16: return echoes(5) ? std::string() : "address or quantity differs from the request's";
    case 23: {
        if (request.size() < 5 || answer.size() < 2)
            return "too short";
        const unsigned expected = 2 * WordAt(request, 3);
        if (At(answer, 1) != expected)
            return "byte count " + std::to_string(At(answer, 1)) + " for " + std::to_string(WordAt(request, 3)) +
                   " registers asked (" + std::to_string(expected) + " expected)";
        return {};
    }
    case 24: {
        if (answer.size() < 5)
            return "too short";
        if (WordAt(answer, 1) != 2 + 2 * WordAt(answer, 3))
            return "byte count does not match the FIFO count";
        return {};
    }
    case 43: return echoes(3) ? std::string() : "MEI type or read code differs from the request's";
    default: return {};
    }
}

std::string FunctionName(uint8_t functionCode)
{
    switch (functionCode & 0x7F) {
    case 1: return "Read Coils";
    case 2: return "Read Discrete Inputs";
    case 3: return "Read Holding Registers";
    case 4: return "Read Input Registers";
    case 5: return "Write Single Coil";
    case 6: return "Write Single Register";
    case 7: return "Read Exception Status";
    case 8: return "Diagnostics";
    case 11: return "Get Comm Event Counter";
    case 12: return "Get Comm Event Log";
    case 15: return "Write Multiple Coils";
    case 16: return "Write Multiple Registers";
    case 17: return "Report Server ID";
    case 20: return "Read File Record";
    case 21: return "Write File Record";
    case 22: return "Mask Write Register";
    case 23: return "Read/Write Multiple Registers";
    case 24: return "Read FIFO Queue";
    case 43: return "Encapsulated Interface Transport";
    default: return "Function " + std::to_string(functionCode & 0x7F);
    }
}

std::string ExceptionName(uint8_t code)
{
    static constexpr std::array<const char*, 12> names{
        nullptr,
        "Illegal Function",
        "Illegal Data Address",
        "Illegal Data Value",
        "Server Device Failure",
        "Acknowledge",
        "Server Device Busy",
        "Negative Acknowledge",
        "Memory Parity Error",
        nullptr,
        "Gateway Path Unavailable",
        "Gateway Target Device Failed to Respond",
    };
    if (code < names.size() && names[code])
        return names[code];
    return "Exception " + std::to_string(code);
}

std::string MediumName(uint8_t medium)
{
    switch (medium) {
    case mdAscii: return "ASCII";
    case mdRtu: return "RTU";
    case mdTcp: return "TCP";
    case mdRtuOverTcp: return "RTU over TCP";
    default: return "medium " + std::to_string(medium);
    }
}

namespace {

std::string JoinValues(const std::vector<std::string>& values, std::size_t maxValues)
{
    std::string text;
    for (std::size_t i = 0; i < values.size() && i < maxValues; ++i) {
        if (i)
            text += ' ';
        text += values[i];
    }
    if (values.size() > maxValues)
        text += " ...";
    return text;
}

std::vector<std::string> WordValues(std::string_view bytes, std::size_t count)
{
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count && 2 * i + 1 < bytes.size(); ++i)
        values.push_back(std::to_string(WordAt(bytes, 2 * i)));
    return values;
}

std::vector<std::string> BitValues(std::string_view bytes, std::size_t count)
{
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count && i / 8 < bytes.size(); ++i)
        values.push_back(At(bytes, i / 8) >> (i % 8) & 1 ? "1" : "0");
    return values;
}

}   // namespace

TExchangeColumns ExchangeColumns(const TSniffExchange& e, std::size_t maxValues)
{
    TExchangeColumns out;
    const std::string request = e.HasRequest ? e.Request.Pdu() : std::string();
    const std::string answer = e.HasAnswer ? e.Answer.Pdu() : std::string();
    const std::string_view q = request, a = answer;
    const auto word = [](std::string_view pdu, std::size_t at) {
        return pdu.size() >= at + 2 ? std::to_string(WordAt(pdu, at)) : std::string();
    };
    switch (e.Function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 23:
        out.Address = word(q, 1);
        out.Count = word(q, 3);
        break;
    case 5:
    case 6:
    case 22:
        out.Address = word(q.empty() ? a : q, 1);
        out.Count = out.Address.empty() ? "" : "1";
        break;
    case 15:
    case 16:
        out.Address = word(q.empty() ? a : q, 1);
        out.Count = word(q.empty() ? a : q, 3);
        break;
    default: break;
    }
    if (e.HasAnswer && a.size() >= 2 && (At(a, 0) & 0x80)) {
        out.Values = "exception " + std::to_string(At(a, 1)) + " " + ExceptionName(At(a, 1));
        return out;
    }
    const std::size_t count = out.Count.empty() ? 0 : std::stoul(out.Count);
    switch (e.Function) {
    case 1:
    case 2:
        if (a.size() >= 2)
            out.Values = JoinValues(BitValues(a.substr(2), count), maxValues);
        break;
    case 3:
    case 4:
    case 23:
        if (a.size() >= 2)
            out.Values = JoinValues(WordValues(a.substr(2), At(a, 1) / 2u), maxValues);
        break;
    case 5:
        if (q.size() >= 5 || a.size() >= 5)
            out.Values = WordAt(q.size() >= 5 ? q : a, 3) == 0xFF00 ? "ON" : "OFF";
        break;
    case 6: out.Values = word(q.empty() ? a : q, 3); break;
    case 15:
        if (q.size() >= 6)
            out.Values = JoinValues(BitValues(q.substr(6), count), maxValues);
        break;
    case 16:
        if (q.size() >= 6)
            out.Values = JoinValues(WordValues(q.substr(6), count), maxValues);
        break;
    default: break;
    }
    return out;
}
