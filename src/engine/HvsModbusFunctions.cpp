// The standard operations beside the three register operations: bits, input registers, masks,
// read/write, server id, diagnostics echo and device identification. Each checks its arguments,
// runs its exchanges through Transact and checks the answer against its request.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <algorithm>

namespace {

// A PDU holds at most 253 bytes: the function code and 252 of data.
constexpr std::size_t MaxPduData = 252;
constexpr uint8_t MeiDeviceId = 0x0E;

// Rounds up, so a started byte counts whole: 8 bits take 1 byte, 10 bits take (10 + 7) / 8 = 2.
std::size_t BitBytes(std::size_t n) { return (n + 7) / 8; }

// Request data of a read: start and count.
std::string StartCount(uint16_t start, std::size_t n)
{
    std::string request;
    AppendWord(request, start);
    AppendWord(request, uint16_t(n));
    return request;
}

// An exchange whose answer is to carry a byte count of `bytes` and that many bytes.
bool TransactCounted(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode, const std::string& request,
                     std::size_t bytes, std::string& data, THvsModbus_Options* options)
{
    const THvsModbus_AnswerCheck check = [bytes](const std::string& d) { return ByteCountDifference(d, bytes); };
    // The count byte is part of the answer data, hence one more than `bytes` as both the lower and
    // the upper limit: two registers are 4 bytes, so the answer has 5.
    return TransactChecked(client, deviceAddress, functionCode, request, bytes + 1, bytes + 1, data, options, check);
}

// An exchange whose answer is to echo `echoed`.
bool TransactEchoed(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode, const std::string& request,
                    const std::string& echoed, std::string& data, THvsModbus_Options* options)
{
    // `echoed` is captured by reference, so it must live until TransactChecked returns. A
    // temporary passed by a caller does, as it lasts to the end of the calling expression.
    const THvsModbus_AnswerCheck check = [functionCode, &echoed](const std::string& d) {
        return EchoDifference(functionCode, echoed, d);
    };
    return TransactChecked(client, deviceAddress, functionCode, request, echoed.size(), echoed.size(), data, options,
                           check);
}

// Coils and discrete inputs differ in the function code alone. `bits` gets one 0 or 1 per element
// and is written after the exchange has succeeded, so a failure leaves it as it was. With 10 bits,
// bits[9] comes from bit 1 of data[2], the second byte after the byte count.
bool ReadBits(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode, uint16_t start,
              THvsModbus_Options* options, std::span<uint8_t> bits)
{
    // Cleared before the argument checks, so a refused call does not still show the error of an
    // earlier exchange.
    client.LastResult = meNone;
    // Narrowing and comparing back catches sizes beyond 16 bits: a span of 65537 would become n =
    // 1 and pass the other two tests, but 1 differs from 65537.
    const std::size_t n = uint16_t(bits.size());
    if (n == 0 || n > ModbusMaxReadBits || n != bits.size())
        return false;
    const std::size_t bytes = BitBytes(n);
    std::string data;
    if (!TransactCounted(client, deviceAddress, functionCode, StartCount(start, n), bytes, data, options))
        return false;
    // The first bit is the lowest bit of the first byte.
    for (std::size_t i = 0; i < n; ++i)
        bits[i] = (uint8_t(data[1 + i / 8]) >> (i % 8)) & 1;
    return true;
}

// The data of a register read: byte count, then the values high byte first.
bool TakeRegisters(const std::string& data, std::span<uint16_t> values)
{
    // The indexing below runs up to data[2 * n], so it relies on this check for the 2 * n + 1
    // bytes.
    const std::size_t n = values.size();
    if (!ByteCountDifference(data, 2 * n).empty())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        values[i] = MakeWord(uint8_t(data[1 + 2 * i]), uint8_t(data[2 + 2 * i]));
    return true;
}

}   // namespace

// Counts the data bytes of a raw frame, without the function code. Under MBAP the figure comes
// from the length field and not from the number of bytes received, so a partly received frame
// gives its announced length. Frames too short to hold data give 0.
std::size_t ReceivedDataLength(const THvsModbus& client, const std::string& response)
{
    const THvsModbus_Framing framing = ModbusFraming(client.Settings.Medium);
    if (framing.Header == fhMbap) {
        if (response.size() < MbapPrefixSize)
            return 0;
        // The MBAP length counts the unit id and the function code.
        const std::size_t length = MakeWord(uint8_t(response[MbapPrefixSize - 2]),
                                            uint8_t(response[MbapPrefixSize - 1]));
        // A length of 7 means unit id, function code and 5 data bytes. The test keeps the unsigned
        // subtraction from wrapping for lengths 0 and 1.
        return length > 2 ? length - 2 : 0;
    }
    std::string binary;
    // Text frames carry two characters per byte, so they are decoded first and the overhead is
    // counted in decoded bytes.
    if (framing.Text) {
        if (!DecodeAscii(response, binary))
            return 0;
    }
    const std::size_t size = framing.Text ? binary.size() : response.size();
    // Bytes that are not data: the header, the function code and the checksum.
    const std::size_t overhead = std::size_t(framing.HeaderSize) + 1 + framing.ChecksumSize;
    return size > overhead ? size - overhead : 0;
}

bool ReadCoils(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
               std::span<uint8_t> bits)
{
    return ReadBits(client, deviceAddress, 1, start, options, bits);
}

bool ReadDiscreteInputs(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
                        std::span<uint8_t> bits)
{
    return ReadBits(client, deviceAddress, 2, start, options, bits);
}

bool ReadInputRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister, THvsModbus_Options* options,
                        std::span<uint16_t> values)
{
    client.LastResult = meNone;
    const std::size_t n = uint16_t(values.size());
    if (n == 0 || n > ModbusMaxReadRegisters || n != values.size())
        return false;
    std::string data;
    if (!TransactCounted(client, deviceAddress, 4, StartCount(startRegister, n), 2 * n, data, options))
        return false;
    return TakeRegisters(data, values);
}

bool WriteSingleCoil(THvsModbus& client, uint8_t deviceAddress, uint16_t coil, THvsModbus_Options* options, bool on)
{
    client.LastResult = meNone;
    std::string request;
    AppendWord(request, coil);
    // The standard encodes on as FF 00 and off as 00 00, and the device repeats the request: coil
    // 5 switched on is 00 05 FF 00 both ways.
    AppendWord(request, on ? 0xFF00 : 0x0000);
    std::string data;
    return TransactEchoed(client, deviceAddress, 5, request, request, data, options);
}

bool WriteMultipleCoils(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
                        std::span<const uint8_t> bits)
{
    client.LastResult = meNone;
    const std::size_t n = uint16_t(bits.size());
    if (n == 0 || n > ModbusMaxWriteBits || n != bits.size())
        return false;
    std::string request = StartCount(start, n);
    const std::size_t bytes = BitBytes(n);
    // Fits one byte while ModbusMaxWriteBits is at most 2040 (255 * 8).
    AppendByte(request, uint8_t(bytes));
    // Starts zeroed, so unused high bits of the last byte stay 0. Ten bits with the first and the
    // last set pack to 01 02; a nonzero element counts as on.
    std::string packed(bytes, '\0');
    for (std::size_t i = 0; i < n; ++i)
        if (bits[i])
            packed[i / 8] = char(uint8_t(packed[i / 8]) | (1u << (i % 8)));
    AppendText(request, packed);
    std::string data;
    // The answer repeats start and count, the first 4 request bytes, and not the packed bits.
    return TransactEchoed(client, deviceAddress, 15, request, request.substr(0, 4), data, options);
}

// The device combines the masks itself, so no read is needed beforehand: the register becomes
// (current AND andMask) OR (orMask AND NOT andMask). With 0x1234, andMask 0xFFF0 and orMask 0x0005
// it becomes 0x1235.
bool MaskWriteRegister(THvsModbus& client, uint8_t deviceAddress, uint16_t registerNo, THvsModbus_Options* options,
                       uint16_t andMask, uint16_t orMask)
{
    client.LastResult = meNone;
    std::string request;
    AppendWord(request, registerNo);
    AppendWord(request, andMask);
    AppendWord(request, orMask);
    std::string data;
    return TransactEchoed(client, deviceAddress, 22, request, request, data, options);
}

// The device writes first and then reads, so where the ranges overlap readValues shows the new
// values. On failure readValues keeps its content, though the write may have taken place, for
// instance when the answer was lost.
bool ReadWriteMultipleRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t readStart, uint16_t writeStart,
                                THvsModbus_Options* options, std::span<uint16_t> readValues,
                                std::span<const uint16_t> writeValues)
{
    client.LastResult = meNone;
    const std::size_t r = uint16_t(readValues.size());
    const std::size_t w = uint16_t(writeValues.size());
    if (r == 0 || r > ModbusMaxReadRegisters || r != readValues.size() || w == 0 || w > ModbusMaxReadWriteWrites ||
        w != writeValues.size())
        return false;
    std::string request = StartCount(readStart, r);
    AppendText(request, StartCount(writeStart, w));
    AppendByte(request, uint8_t(2 * w));
    for (uint16_t v : writeValues)
        AppendWord(request, v);
    std::string data;
    if (!TransactCounted(client, deviceAddress, 23, request, 2 * r, data, options))
        return false;
    return TakeRegisters(data, readValues);
}

bool ReportServerId(THvsModbus& client, uint8_t deviceAddress, THvsModbus_Options* options, std::string& data)
{
    client.LastResult = meNone;
    std::string answer;
    // The length of this answer is up to the device, so the count byte is held against what really
    // arrived: 03 followed by 3 bytes passes. An empty answer has no count byte to compare and is
    // left to the lower limit of 1 below.
    const THvsModbus_AnswerCheck check = [](const std::string& d) -> std::string {
        if (d.empty() || uint8_t(d[0]) == d.size() - 1)
            return {};
        return "byte count " + std::to_string(uint8_t(d[0])) + " received, " + std::to_string(d.size() - 1) +
               " bytes follow it";
    };
    if (!TransactChecked(client, deviceAddress, 17, std::string(), 1, MaxPduData, answer, options, check))
        return false;
    // substr(1) throws on an empty string, so this relies on TransactChecked refusing an answer
    // without a byte.
    data = answer.substr(1);
    return true;
}

bool DiagnosticsEcho(THvsModbus& client, uint8_t deviceAddress, THvsModbus_Options* options, const std::string& data)
{
    client.LastResult = meNone;
    if (data.size() > MaxDiagnosticsData)
        return false;
    std::string request;
    // Subfunction 0 returns the query data; its two bytes are part of the expected echo too.
    AppendWord(request, 0x0000);
    AppendText(request, data);
    std::string answer;
    return TransactEchoed(client, deviceAddress, 8, request, request, answer, options);
}

// Adds the objects of one answer to those already in `identification`, so a caller can gather
// several answers in one record. The outputs change only when the whole answer is valid. Example:
// 0E 01 01 00 00 01 00 03 41 42 43 holds one object, id 0, with the value ABC.
bool ParseDeviceIdAnswer(const std::string& data, THvsModbus_DeviceIdCode code,
                         THvsModbus_DeviceIdentification& identification, bool& moreFollows, uint8_t& nextObjectId)
{
    // MEI type, read code, conformity, more follows, next object id, number of objects.
    if (data.size() < 6 || uint8_t(data[0]) != MeiDeviceId || uint8_t(data[1]) != code)
        return false;
    const uint8_t more = uint8_t(data[3]);
    if (more != 0x00 && more != 0xFF)
        return false;
    // One object by id is never continued.
    if (code == diObject && more != 0x00)
        return false;
    const std::size_t count = uint8_t(data[5]);
    std::vector<THvsModbus_DeviceObject> objects;
    std::size_t at = 6;
    for (std::size_t i = 0; i < count; ++i) {
        // `at` does not pass data.size(), since both advances below follow a check, so this
        // unsigned subtraction cannot wrap.
        if (data.size() - at < 2)
            return false;
        THvsModbus_DeviceObject object;
        object.Id = uint8_t(data[at]);
        const std::size_t length = uint8_t(data[at + 1]);
        at += 2;
        if (data.size() - at < length)
            return false;
        object.Value = data.substr(at, length);
        at += length;
        objects.push_back(std::move(object));
    }
    // Bytes left over mean that the object count and lengths do not fit the answer, so it is
    // refused as a whole.
    if (at != data.size())
        return false;
    identification.Conformity = uint8_t(data[2]);
    identification.Objects.insert(identification.Objects.end(), objects.begin(), objects.end());
    moreFollows = more == 0xFF;
    nextObjectId = uint8_t(data[4]);
    return true;
}

// Repeats the request from the object the device names next until an answer says that nothing more
// follows. `identification` is emptied at the start; a failure in a later exchange returns false
// with the objects of the earlier ones still in it.
bool ReadDeviceIdentification(THvsModbus& client, uint8_t deviceAddress, THvsModbus_DeviceIdCode code, uint8_t objectId,
                              THvsModbus_Options* options, THvsModbus_DeviceIdentification& identification)
{
    client.LastResult = meNone;
    identification = THvsModbus_DeviceIdentification{};
    if (code < diBasic || code > diObject)
        return false;
    uint8_t next = objectId;
    for (int exchange = 0; exchange < MaxDeviceIdExchanges; ++exchange) {
        std::string request;
        AppendByte(request, MeiDeviceId);
        AppendByte(request, code);
        AppendByte(request, next);
        std::string data;
        const THvsModbus_AnswerCheck check = [code, next](const std::string& d) {
            return DeviceIdAnswerDifference(d, code, next);
        };
        if (!TransactChecked(client, deviceAddress, 43, request, 6, MaxPduData, data, options, check))
            return false;
        bool more = false;
        uint8_t following = 0;
        if (!ParseDeviceIdAnswer(data, code, identification, more, following))
            return false;
        if (!more)
            return true;
        // A device that names an object already asked for would be asked for ever.
        if (following <= next)
            return false;
        next = following;
    }
    // The exchange limit was used up while the device still announced more.
    return false;
}
