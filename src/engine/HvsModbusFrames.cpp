// Request framing, expected sizes and response validation for every medium. Pure: bytes in,
// bytes or a result code out.
#include "HvsModbus.h"
#include "HvsShared.h"

namespace {

// Puts header and checksum around a PDU for the client's medium, and takes them off a response
// again while checking it against its request. ModbusFraming describes each medium, and both
// directions follow that description, so a change to the framing must suit the two alike. Building
// goes through WrapPdu, with text encoding as a last step; checking goes through Unwrap, which
// UnwrapResponse and ValidateResponse share. Positions passed to the read and match helpers count
// from 1 and are moved on by them, so the order of those calls matters.
bool ReverseCrc(const THvsModbus& client, const THvsModbus_Options* options)
{
    return HasOption(EffectiveOptions(client, options), moReverseCrc);
}

// Code 5 is handled in ValidateResponse before this is reached. Codes without a case, such as 9,
// become meUnknownException.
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

}   // namespace

// Returns the binary frame for every medium, ASCII included; the functions with "Written" in their
// name add the text form. The transaction ID is taken from the client as it stands and not
// advanced here.
std::string WrapPdu(const THvsModbus& client, uint8_t deviceAddress, const std::string& pdu,
                    const THvsModbus_Options* options)
{
    const THvsModbus_Framing framing = ModbusFraming(client.Settings.Medium);
    std::string frame;
    frame.reserve(framing.HeaderSize + pdu.size() + framing.ChecksumSize);
    switch (framing.Header) {
    case fhNone: break;
    case fhAddress: AppendByte(frame, deviceAddress); break;
    case fhMbap:
        AppendWord(frame, client.TransactionId);
        AppendWord(frame, 0);
        // Counts the unit byte as well as the PDU, so a PDU of 5 bytes gives 6.
        AppendWord(frame, uint16_t(pdu.size() + 1));
        AppendByte(frame, deviceAddress);
        break;
    }
    AppendText(frame, pdu);
    // The checksum has to come last because it is computed over the header and PDU already in the
    // frame.
    switch (framing.Checksum) {
    case fcNone: break;
    case fcLrc: AppendByte(frame, Lrc(frame, 0, 0)); break;
    case fcCrc:
        // On the wire low byte first; moReverseCrc sends the high byte first.
        AppendWord(frame, Crc16(frame, 0, 0), !ReverseCrc(client, options));
        break;
    }
    return frame;
}

// Gives the form that goes on the wire. On a text medium this is also the form in which the
// request must later be handed to the response checks.
std::string WrapWrittenPdu(const THvsModbus& client, uint8_t deviceAddress, const std::string& pdu,
                           const THvsModbus_Options* options)
{
    std::string frame = WrapPdu(client, deviceAddress, pdu, options);
    return ModbusFraming(client.Settings.Medium).Text ? EncodeAscii(frame) : frame;
}

std::string BuildRequest(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                         const std::string& requestData, const THvsModbus_Options* options)
{
    std::string pdu;
    pdu.reserve(requestData.size() + 1);
    AppendByte(pdu, functionCode);
    AppendText(pdu, requestData);
    return WrapPdu(client, deviceAddress, pdu, options);
}

std::string BuildWrittenFrame(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                              const std::string& requestData, const THvsModbus_Options* options)
{
    std::string frame = BuildRequest(client, deviceAddress, functionCode, requestData, options);
    return ModbusFraming(client.Settings.Medium).Text ? EncodeAscii(frame) : frame;
}

// Two digits per byte plus colon and line end make the size * 2 + 3 reserved: the bytes 01 03
// become ":0103" and a line end.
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

// Checks only the colon and the line end; the results of reading the digits are not looked at. The
// output is cleared first, so text and binaryFrame must be different strings.
bool DecodeAscii(const std::string& text, std::string& binaryFrame)
{
    binaryFrame.clear();
    if (text.size() < 3 || text.front() != ':' || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    // Characters 2 .. length-2 (1-based) carry the digits; an odd one left over is ignored.
    const int last = int(text.size()) - 2;
    binaryFrame.reserve(text.size() / 2);
    // The loop has no step of its own and relies on ReadHexPair to move pos. For ":0103" with its
    // line end the size is 7 and last is 5, so pairs are read at 2 and 4.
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
    // The PDU is the function code and the data.
    std::size_t size = FrameSize(ModbusFraming(medium), dataLength + 1);
    // With echo on a serial line the request comes back ahead of the response, so its length is
    // added: an 8-byte request and a 25-byte response make 33.
    if (IsSerialMedium(medium) && client.Settings.Echoback)
        size += requestLength;
    return size;
}

namespace {

// A response whose frame has been checked: its body (without checksum) and the request in
// binary form, both with their PDU at HeaderSize.
struct TUnwrapped {
    std::string Body;
    std::string DecodedRequest;
    // Points to the caller's request or, for a text medium, to DecodedRequest in this same object.
    // A copy would still point into the original, so the object is filled in place, and the
    // caller's string must outlive it.
    const std::string* Request = nullptr;
    std::size_t HeaderSize = 0;
};

// Checks medium, text form, checksum and header in that order and returns the code of the first
// failure. No echo is skipped here, so the response must start with its own header. The function
// code is left to the callers.
THvsModbus_Error Unwrap(const THvsModbus& client, const std::string& request, const std::string& response,
                        std::size_t dataLength, const THvsModbus_Options* options, TUnwrapped& u)
{
    const uint8_t medium = client.Settings.Medium;
    if (medium > mdRtuOverTcp)
        return meInvalidMedium;
    const THvsModbus_Framing framing = ModbusFraming(medium);
    std::string& body = u.Body;
    u.Request = &request;
    u.HeaderSize = framing.HeaderSize;

    if (framing.Text) {
        if (!DecodeAscii(response, body))
            return meBadFormat;
    } else {
        body = response;
    }
    switch (framing.Checksum) {
    case fcNone: break;
    case fcLrc:
        if (body.empty() || uint8_t(body.back()) != Lrc(body, 1, -1))
            return meLrc;
        break;
    case fcCrc: {
        if (body.size() < 2)
            return meCrc;
        const uint16_t crc = Crc16(body, 1, -2);
        // The 1-based position of the first CRC byte: 7 in a body of 8.
        int pos = int(body.size()) - 1;
        // The CRC arrives low byte first, so the computed value is swapped for the comparison
        // unless moReverseCrc is set.
        if (!MatchWord(body, pos, ReverseCrc(client, options) ? crc : SwapBytes(crc)))
            return meCrc;
        break;
    }
    }
    // Cut off only after the check, so that the body ends with the PDU and the length test below
    // counts no checksum bytes.
    body.resize(body.size() - framing.ChecksumSize);
    if (framing.Text) {
        // The request must be in its written text form here; a binary frame from BuildRequest
        // would give meBadFormat.
        if (!DecodeAscii(request, u.DecodedRequest))
            return meBadFormat;
        u.Request = &u.DecodedRequest;
    }

    const std::string& req = *u.Request;
    // Both positions start at the first byte and must move in step, since the header of the
    // response repeats that of the request except for the length.
    int rp = 1;   // position in body
    int qp = 1;   // position in the request
    switch (framing.Header) {
    case fhNone: break;
    case fhAddress:
        if (!MatchBytes(req, body, qp, rp))
            return meDeviceAddress;
        break;
    case fhMbap: {
        if (!MatchWords(req, body, qp, rp))
            return meTransactionId;
        if (!MatchWords(req, body, qp, rp))
            return meProtocolId;
        uint16_t length = 0;
        if (!ReadWord(body, rp, length))
            return meLength;
        // 3 is the length of an exception response.
        const bool lengthOk = dataLength == ModbusAnyDataLength ? length == body.size() - MbapPrefixSize
                                                                : (length == dataLength + 2 || length == 3);
        if (!lengthOk)
            return meLength;
        // Skips the request's own length, which may rightly differ from that of the response, to
        // reach its unit ID.
        qp += 2;
        if (!MatchBytes(req, body, qp, rp))
            return meUnitId;
        break;
    }
    }
    return meNone;
}

}   // namespace

// Hands out the PDU with its function code. An exception response also gives meNone, so the caller
// has to look at the code; on failure pdu is empty.
THvsModbus_Error UnwrapResponse(const THvsModbus& client, const std::string& request, const std::string& response,
                                std::size_t dataLength, std::string& pdu, const THvsModbus_Options* options)
{
    pdu.clear();
    TUnwrapped u;
    const THvsModbus_Error result = Unwrap(client, request, response, dataLength, options, u);
    if (result == meNone)
        pdu.assign(u.Body, u.HeaderSize);
    return result;
}

// Goes further than UnwrapResponse: it compares function codes, turns exceptions into results and
// returns only the data behind the code. On meShortData, responseData holds what did arrive.
THvsModbus_Error ValidateResponse(const THvsModbus& client, const std::string& request, const std::string& response,
                                  std::size_t dataLength, std::string& responseData, const THvsModbus_Options* options)
{
    responseData.clear();
    TUnwrapped u;
    if (const THvsModbus_Error result = Unwrap(client, request, response, dataLength, options, u); result != meNone)
        return result;
    const std::string& body = u.Body;

    int rp = int(u.HeaderSize) + 1;   // position in body
    int qp = int(u.HeaderSize) + 1;   // position in the request
    uint8_t requestCode = 0;
    uint8_t responseCode = 0;
    if (!ReadByte(*u.Request, qp, requestCode) || !ReadByte(body, rp, responseCode))
        return meFunctionCode;
    if (responseCode != requestCode) {
        // An exception repeats the request's code with the high bit set, 0x83 for 3; any other
        // code belongs to a different request.
        if (responseCode != (requestCode | 0x80))
            return meFunctionCode;
        uint8_t exceptionCode = 0;
        if (!ReadByte(body, rp, exceptionCode))
            return meUnknownException;
        // Acknowledge (5) has no code of its own: the data check below decides.
        if (exceptionCode != 5)
            return ExceptionResult(exceptionCode);
    }

    // Changes the 1-based position into an offset. With a one-byte header rp is 3 after the
    // function code, so the data starts at offset 2.
    const std::size_t start = std::size_t(rp) - 1;
    // After an Acknowledge the exception code has been consumed as well and normally nothing is
    // left, so the result is meShortData unless no data was expected.
    if (body.size() - start < dataLength) {
        responseData.assign(body, start);
        return meShortData;
    }
    // Bytes beyond dataLength are dropped without an error.
    responseData.assign(body, start, dataLength);
    return meNone;
}
