// Request framing, expected sizes and response validation for every medium. Pure: bytes in,
// bytes or a result code out.
#include "HvsModbus.h"
#include "HvsShared.h"

namespace {

bool ReverseCrc(const THvsModbus& client, const THvsModbus_Options* options)
{
    return HasOption(EffectiveOptions(client, options), moReverseCrc);
}

THvsModbus_Error ExceptionResult(uint8_t code)
{
    switch (code) {
    case 1: return meIllegalFunction;
    case 2: return meIllegalAddress;
    case 3: return meIllegalValue;
    case 4: return meDeviceFailure;
    case 6: return meDeviceBusy;
    case 7: return meNak;
    case 8: return meMemoryParity;
    case 10: return meGatewayPath;
    case 11: return meGatewayTarget;
    default: return meUnknownException;
    }
}

} // namespace

std::string BuildRequest(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                         const std::string& requestData, const THvsModbus_Options* options)
{
    const uint8_t medium = client.Settings.Medium;
    std::string frame;
    frame.reserve(requestData.size() + 8);
    if (medium == mdAscii || medium == mdRtu || medium == mdRtuOverTcp) {
        AppendByte(frame, deviceAddress);
    } else if (medium == mdTcp) {
        AppendWord(frame, client.TransactionId);
        AppendWord(frame, 0);
        AppendWord(frame, uint16_t(requestData.size() + 2));
        AppendByte(frame, deviceAddress);
    }
    AppendByte(frame, functionCode);
    AppendText(frame, requestData);
    if (medium == mdAscii) {
        AppendByte(frame, Lrc(frame, 0, 0));
    } else if (medium == mdRtu || medium == mdRtuOverTcp) {
        // On the wire low byte first; moReverseCrc sends the high byte first.
        AppendWord(frame, Crc16(frame, 0, 0), !ReverseCrc(client, options));
    }
    return frame;
}

std::string BuildWrittenFrame(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                              const std::string& requestData, const THvsModbus_Options* options)
{
    std::string frame = BuildRequest(client, deviceAddress, functionCode, requestData, options);
    return client.Settings.Medium == mdAscii ? EncodeAscii(frame) : frame;
}

std::string EncodeAscii(const std::string& binaryFrame)
{
    std::string text;
    text.reserve(binaryFrame.size() * 2 + 3);
    text.push_back(':');
    for (char c : binaryFrame)
        AppendHexByte(text, uint8_t(c));
    text.append("\r\n");
    return text;
}

bool DecodeAscii(const std::string& text, std::string& binaryFrame)
{
    binaryFrame.clear();
    if (text.size() < 3 || text.front() != ':' || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    // Characters 2 .. length-2 (1-based) carry the digits; an odd one left over is ignored.
    const int last = int(text.size()) - 2;
    binaryFrame.reserve(text.size() / 2);
    for (int pos = 2; pos + 1 <= last;) {
        uint8_t value = 0;
        ReadHexPair(text, pos, value);
        AppendByte(binaryFrame, value);
    }
    return true;
}

std::size_t ExpectedResponseSize(const THvsModbus& client, std::size_t requestLength, std::size_t dataLength)
{
    const uint8_t medium = client.Settings.Medium;
    std::size_t size;
    switch (medium) {
    case mdAscii: size = 2 * dataLength + 9; break;
    case mdRtu:
    case mdRtuOverTcp: size = dataLength + 4; break;
    case mdTcp: size = dataLength + 8; break;
    default: size = dataLength + 1; break;
    }
    if (IsSerialMedium(medium) && client.Settings.Echoback)
        size += requestLength;
    return size;
}

THvsModbus_Error ValidateResponse(const THvsModbus& client, const std::string& request,
                                  const std::string& response, std::size_t dataLength,
                                  std::string& responseData, const THvsModbus_Options* options)
{
    responseData.clear();
    const uint8_t medium = client.Settings.Medium;
    if (medium > mdRtuOverTcp)
        return meInvalidMedium;

    // body: the response without its checksum; req: the request in binary form.
    std::string body;
    std::string decodedRequest;
    const std::string* req = &request;

    if (medium == mdAscii) {
        if (!DecodeAscii(response, body))
            return meBadFormat;
        if (body.empty() || uint8_t(body.back()) != Lrc(body, 1, -1))
            return meLrc;
        body.pop_back();
        if (!DecodeAscii(request, decodedRequest))
            return meBadFormat;
        req = &decodedRequest;
    } else if (medium == mdRtu || medium == mdRtuOverTcp) {
        if (response.size() < 2)
            return meCrc;
        const uint16_t crc = Crc16(response, 1, -2);
        int pos = int(response.size()) - 1;
        if (!MatchWord(response, pos, ReverseCrc(client, options) ? crc : SwapBytes(crc)))
            return meCrc;
        body.assign(response, 0, response.size() - 2);
    } else {
        body = response;
    }

    int rp = 1; // position in body
    int qp = 1; // position in the request
    if (medium == mdAscii || medium == mdRtu || medium == mdRtuOverTcp) {
        if (!MatchBytes(*req, body, qp, rp))
            return meDeviceAddress;
    } else if (medium == mdTcp) {
        if (!MatchWords(*req, body, qp, rp))
            return meTransactionId;
        if (!MatchWords(*req, body, qp, rp))
            return meProtocolId;
        uint16_t length = 0;
        // 3 is the length of an exception response.
        if (!ReadWord(body, rp, length) || (length != dataLength + 2 && length != 3))
            return meLength;
        qp += 2;
        if (!MatchBytes(*req, body, qp, rp))
            return meUnitId;
    }

    uint8_t requestCode = 0;
    uint8_t responseCode = 0;
    if (!ReadByte(*req, qp, requestCode) || !ReadByte(body, rp, responseCode))
        return meFunctionCode;
    if (responseCode != requestCode) {
        if (responseCode != (requestCode | 0x80))
            return meFunctionCode;
        uint8_t exceptionCode = 0;
        if (!ReadByte(body, rp, exceptionCode))
            return meUnknownException;
        // Acknowledge (5) has no code of its own: the data check below decides.
        if (exceptionCode != 5)
            return ExceptionResult(exceptionCode);
    }

    const std::size_t start = std::size_t(rp) - 1;
    if (body.size() - start < dataLength) {
        responseData.assign(body, start);
        return meShortData;
    }
    responseData.assign(body, start, dataLength);
    return meNone;
}
