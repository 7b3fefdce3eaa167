// Drives the frame layer with arbitrary requests, responses, data lengths, media and options:
// validation and ASCII decoding must never crash, and must keep their promises.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}   // namespace

// Layout: medium, settings options, call options, flags, D (2 bytes), split, then the bytes that
// are cut at the split into request and response.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 7)
        return 0;
    const uint8_t mediumByte = data[0];
    const uint8_t settingsOptions = data[1];
    const uint8_t callOptions = data[2];
    const uint8_t flags = data[3];
    const std::size_t dataLength = std::size_t(data[4]) << 8 | data[5];
    const uint8_t split = data[6];
    const std::string rest(reinterpret_cast<const char*>(data) + 7, size - 7);
    const std::size_t cut = rest.empty() ? 0 : split % (rest.size() + 1);
    const std::string request = rest.substr(0, cut);
    const std::string response = rest.substr(cut);

    THvsModbus client;
    // Mostly the real media and medium 3, sometimes any value.
    client.Settings.Medium = (flags & 0x80) ? mediumByte : uint8_t(mediumByte % 5);
    client.Settings.Options = settingsOptions;
    client.Settings.Echoback = flags & 1;
    client.TransactionId = uint16_t(mediumByte << 8 | split);
    THvsModbus_Options options;
    options.Options = callOptions;
    options.FunctionCode = flags;
    const THvsModbus_Options* opts = (flags & 2) ? &options : nullptr;

    // Arbitrary input.
    std::string out;
    const THvsModbus_Error result = ValidateResponse(client, request, response, dataLength, out, opts);
    Check(int(result) < ModbusErrorCount);
    if (result == meNone)
        Check(out.size() == dataLength);
    else if (result == meShortData)
        Check(out.size() < dataLength);
    else
        Check(out.empty());
    (void)ExpectedResponseSize(client, request.size(), dataLength);

    std::string binary;
    if (DecodeAscii(response, binary)) {
        Check(binary.size() == (response.size() - 3) / 2);
    } else {
        Check(binary.empty());
    }
    // Encoding then decoding gives the bytes back.
    std::string again;
    Check(DecodeAscii(EncodeAscii(rest), again) && again == rest);

    // A response framed like the request, with its data, passes on every real medium.
    if (client.Settings.Medium <= mdRtuOverTcp) {
        const uint8_t address = mediumByte;
        const uint8_t functionCode = uint8_t(split & 0x7F);
        const std::string written = BuildWrittenFrame(client, address, functionCode, request, opts);
        const std::string answer = BuildWrittenFrame(client, address, functionCode, response, opts);
        // The MBAP length field holds 16 bits only.
        if (client.Settings.Medium != mdTcp || response.size() <= 0xFFFD) {
            const THvsModbus_Error r = ValidateResponse(client, written, answer, response.size(), out, opts);
            Check(r == meNone && out == response);
            // An answer that gives its own length is measured back to the data it carries.
            if (response.size() <= 0xFFFD)
                Check(ReceivedDataLength(client, answer) == response.size() ||
                      (client.Settings.Medium == mdTcp && response.empty()));
        }
    }
    (void)ReceivedDataLength(client, response);

    // A device identification answer: never more objects than its bytes can hold, and those
    // that were read carry values that fit in the answer.
    THvsModbus_DeviceIdentification identification;
    bool more = false;
    uint8_t next = 0;
    if (ParseDeviceIdAnswer(response, THvsModbus_DeviceIdCode(flags % 5), identification, more, next)) {
        std::size_t bytes = 6;
        for (const THvsModbus_DeviceObject& object : identification.Objects)
            bytes += 2 + object.Value.size();
        Check(bytes == response.size());
    } else {
        Check(identification.Objects.empty());
    }

    // The checksum range rules on arbitrary ranges.
    const int first = int(int8_t(settingsOptions));
    const int last = int(int8_t(callOptions));
    (void)Crc16(rest, first, last);
    (void)Lrc(rest, first, last);
    return 0;
}
