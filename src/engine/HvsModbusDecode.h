// What each byte of a Modbus frame means: the lengths of requests and answers by function code
// and byte counts, whether an answer fits its request, and a decoder that names every field.
// Pure: standard C++ only, no I/O, no Qt. The listener's framer and the Decode Frame dialog and
// command share it.
#pragma once

#include "HvsModbusSniff.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How far the bytes of a PDU (function code first) say how long it is.
enum TPduFit : uint8_t {
    pfLength = 0,     // Size holds the PDU's length
    pfNeedMore = 1,   // too few bytes to tell; Size holds the least length that could tell
    pfUnknown = 2,    // a function code of no known layout (user and vendor codes)
    pfInvalid = 3,    // a layout the function code does not allow (a byte count that cannot be)
};

struct TPduSize {
    TPduFit Fit = pfNeedMore;
    std::size_t Size = 1;
};

// The function codes whose layout is known: 1-8, 11, 12, 15-17, 20-24, 43 (and their exceptions
// as answers).
bool KnownFunctionCode(uint8_t functionCode);
// The length of a request PDU from its first bytes.
TPduSize RequestPduSize(std::string_view pdu);
// The length of an answer PDU from its first bytes (an exception is 2).
TPduSize AnswerPduSize(std::string_view pdu);
// Whether a whole answer PDU fits a whole request PDU: same function (or its exception), the
// byte count the quantity asks for, the echoes equal. Empty when it fits, else why not.
std::string AnswerMismatch(std::string_view requestPdu, std::string_view answerPdu);

// "Read Holding Registers", ...; "Function 65" for one without a name.
std::string FunctionName(uint8_t functionCode);
// "Illegal Data Address", ...; "Exception 12" for one without a name.
std::string ExceptionName(uint8_t code);

// One named field of a decoded frame.
struct TDecodeField {
    std::string Name;         // "Unit", "Function", "Starting address", "Register 3", "CRC"
    std::string Value;        // as a person reads it: "0x03 Read Holding Registers", "100 (0x0064)"
    std::size_t Offset = 0;   // first byte in the binary frame
    std::size_t Size = 0;     // bytes
};

struct TDecodedFrame {
    uint8_t Medium = mdRtu;
    TSniffDirection Direction = sdUnknown;   // what the frame is; sdUnknown when both fit
    bool Complete = false;                   // every byte accounted for by the layout
    bool HasChecksum = false;
    bool ChecksumOk = false;
    uint8_t Unit = 0;
    uint8_t Function = 0;   // as sent
    std::string Binary;     // the frame's bytes (an ASCII frame's decoded)
    std::vector<TDecodeField> Fields;
    std::string Summary;   // one line: "Read Holding Registers request: 10 registers from 0"
    std::string Problem;   // "" when the frame decodes whole; else what is wrong
};

// Decodes one whole frame as on the wire (RTU with CRC; ASCII as ":" text CR LF, or its bytes
// with LRC; TCP with MBAP). direction sdUnknown: decided by fit and checksum; when both a
// request and an answer fit (functions 5, 6, 8, ...) it says so and names the request's fields.
TDecodedFrame DecodeModbusFrame(const std::string& wire, uint8_t medium, TSniffDirection direction = sdUnknown);
// The medium a frame most likely is: ':' first means ASCII; a matching MBAP length means TCP;
// else RTU.
uint8_t GuessMedium(const std::string& wire);
// Hex digits typed or pasted, with blanks, commas, "0x" or "h" markers between bytes; an ASCII
// frame typed as text (":0103...") is taken as it is. False with a reason when it is neither.
bool ParseFrameText(std::string_view text, std::string& wire, std::string& error);
// "RTU", "ASCII", "TCP", "RTU over TCP".
std::string MediumName(uint8_t medium);
// The decode as text lines: the summary, the checksum status, then "Name: Value" per field.
std::vector<std::string> DecodedFrameLines(const TDecodedFrame& frame);

// What a table row of an exchange shows beside its unit and function: the first address, how
// many, and the values (read from the answer, written from the request) or the exception. Empty
// where the function has none; at most maxValues values, then "...".
struct TExchangeColumns {
    std::string Address;
    std::string Count;
    std::string Values;
};
TExchangeColumns ExchangeColumns(const TSniffExchange& exchange, std::size_t maxValues = 16);
