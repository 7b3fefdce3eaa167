// The Modbus master engine: one client record, plain operations that take it first.
// Standard C++ only; transports come in through HvsModbusTransport.h.
#pragma once

#include "HvsModbusTransport.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum THvsModbus_Medium : uint8_t {
    mdAscii = 0,
    mdRtu = 1,
    mdTcp = 2,
    // 3 is no medium: a link with it never opens, frames carry only function code and data.
    mdRtuOverTcp = 4,
};

enum THvsModbus_Option : uint8_t {
    moAllowIgnore = 0,
    moIgnoreErrors = 1,
    moReverseCrc = 2,
};

// A set of THvsModbus_Option as its 8 bits.
using THvsModbus_Options_Set = uint8_t;
constexpr THvsModbus_Options_Set OptionBit(THvsModbus_Option o) { return uint8_t(1u << o); }
constexpr bool HasOption(THvsModbus_Options_Set s, THvsModbus_Option o) { return (s & OptionBit(o)) != 0; }

enum THvsModbus_Error : uint8_t {
    meNone = 0,
    meLrc = 1,
    meShortData = 2,
    meBadFormat = 3,
    meRequestFormat = 4,
    meUnknownException = 5,
    meFunctionCode = 6,
    meIllegalAddress = 7,
    meIllegalValue = 8,
    meIllegalFunction = 9,
    meInvalidMedium = 10,
    meCrc = 11,
    meDeviceAddress = 12,
    meSendFailed = 13,
    meDeviceFailure = 14,
    meLength = 15,
    meProtocolId = 16,
    meUnitId = 17,
    meGatewayPath = 18,
    meGatewayTarget = 19,
    meMemoryParity = 20,
    meNak = 21,
    meNoResponse = 22,
    meDeviceBusy = 23,
    meTransactionId = 24,
};
constexpr int ModbusErrorCount = 25;

// The one message table; index = THvsModbus_Error.
extern const std::array<const char*, ModbusErrorCount> ModbusErrorText;
std::string ModbusErrorMessage(int code);   // "" outside 0..24
// The message of a result with what the operation found wrong in the answer, when it says more
// than the code: "Improperly formatted response. (echo differs: address 0001 sent, 0002 received)".
std::string ModbusErrorMessage(int code, const std::string& detail);

enum THvsModbus_ErrorAction : uint8_t { eaAbort = 0, eaIgnore = 1, eaRetry = 2 };

// The protocol's limits on one request: what fits a 253-byte PDU.
inline constexpr std::size_t ModbusMaxReadBits = 2000;         // functions 1 and 2
inline constexpr std::size_t ModbusMaxWriteBits = 1968;        // function 15
inline constexpr std::size_t ModbusMaxReadRegisters = 125;     // functions 3, 4 and 23's read
inline constexpr std::size_t ModbusMaxWriteRegisters = 123;    // function 16
inline constexpr std::size_t ModbusMaxReadWriteWrites = 121;   // function 23's write

// Modbus TCP's registered port, and Modbus/TCP Security's.
inline constexpr uint16_t ModbusTcpPort = 502;
inline constexpr uint16_t ModbusTlsPort = 802;

struct THvsModbus_Settings {
    bool DebugOutput = false;
    uint16_t TransmitDelay = 50;   // ms before every write
    uint16_t RetryDelay = 100;     // ms after a failed attempt
    uint8_t Retries = 5;
    uint8_t Medium = mdRtu;   // THvsModbus_Medium, any 8-bit value
    THvsModbus_Options_Set Options = 0;
    uint32_t BaudRate = 9600;
    bool Echoback = false;
    uint8_t RtsMode = 0;   // 2 = RS-485 direction control
    uint8_t Parity = 0;    // 0 none, 1 even, 2 mark, 3 odd, 4 space
    uint8_t ComPort = 1;
    uint8_t StopBits = 0;   // 0 one, 1 one and a half, 2 two
    std::string Host = "127.0.0.1";
    uint16_t TcpPort = ModbusTcpPort;
    uint16_t ConnectTimeout = 5000;   // ms
    uint16_t ResponseTimeout = 100;   // ms, one receive on either transport
    // Serial: characters with a parity error are dropped by the driver (the line-settings scan).
    bool ParityCheck = false;
    // Modbus/TCP Security: the TCP media inside TLS, checked with these files (THvsTlsConfig).
    bool Tls = false;
    std::string TlsCaFile;
    std::string TlsCertFile;
    std::string TlsKeyFile;
    std::string TlsKeyPassphrase;   // in memory only; the owner stores it sealed
    std::string TlsServerName;      // checked instead of Host when not empty
};

struct THvsModbus_Options {
    bool DebugOutput = false;
    bool* AbortFlag = nullptr;   // caller-owned; absent when null
    bool Ignored = false;        // written by the engine, never cleared by it
    uint8_t FunctionCode = 0;    // 1..127 overrides
    uint8_t Retries = 0;         // non-zero overrides the settings
    THvsModbus_Options_Set Options = 0;
    // Errors 1..17 are retried like the others, up to the retry limit, and put to the owner only
    // after the last attempt (a caller that has no one to ask: the command line).
    bool RetryEveryError = false;
    // AbortFlag's like from another thread (a link job's stop, TLinkJobContext::StopFlag): the
    // delays and the retries end on it; absent when null.
    const std::atomic<bool>* StopSignal = nullptr;
};

void InitSettings(THvsModbus_Settings& settings);
void InitOptions(THvsModbus_Options& options);

// Hooks: callables bound to their owner; empty means not assigned.
using THvsModbus_OnError = std::function<void(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                                              THvsModbus_ErrorAction& action)>;
using THvsModbus_OnData = std::function<void(const std::string& frame)>;

constexpr std::size_t ModbusReceiveBufferSize = 1027;

struct THvsModbus {
    bool Connected = false;
    THvsModbus_Settings Settings;
    std::array<uint8_t, ModbusReceiveBufferSize> ReceiveBuffer{};
    THvsModbus_OnError OnError;
    THvsModbus_OnData OnDataIn;
    THvsModbus_OnData OnDataOut;
    // Modbus TCP: a whole frame that answered an earlier request (a late answer), dropped while
    // the exchange waited for its own; empty means not assigned.
    THvsModbus_OnData OnForeignFrame;
    std::unique_ptr<THvsTcpClient> TcpClient;
    std::unique_ptr<THvsSerialPort> SerialPort;
    uint16_t TransactionId = 0;
    // Not part of the protocol state: how OpenLink makes its transports.
    THvsTransportFactory Transports;
    // Why the last OpenLink failed, from the transport (for the owner's log).
    std::string LastOpenError;
    // Result of the last Transact.
    THvsModbus_Error LastResult = meNone;
    // What the transport said of the last Transact's failed receive when it knows more than the
    // result does (the device closed the connection part-way through an answer, the serial
    // device went away); empty otherwise.
    std::string LastTransportDetail;
    // What did not fit in the last Transact's answer when it failed as meBadFormat after a sound
    // frame (an echo that differs, a byte count, a longer answer than asked); empty otherwise.
    std::string LastAnswerDetail;
    // A transport wait runs window events, and one of them may close the link. While a wait is
    // running, CloseLink parks the transport here; it is destroyed once the wait has returned.
    int TransportWaits = 0;
    std::vector<std::unique_ptr<THvsTcpClient>> ClosedTcpClients;
    std::vector<std::unique_ptr<THvsSerialPort>> ClosedSerialPorts;
    // Serial links: when bytes were last taken from the input (or the port was opened), in
    // microseconds of the engine's clock; the line has been quiet since then while nothing is queued.
    uint64_t SerialInputAtUs = 0;
    // The last serial answer failed: what follows it on the line may be its rest.
    bool SerialDisturbed = false;
};

// Effective values of one call; options may be null.
bool EffectiveDebug(const THvsModbus& client, const THvsModbus_Options* options);
uint8_t EffectiveRetries(const THvsModbus& client, const THvsModbus_Options* options);
THvsModbus_Options_Set EffectiveOptions(const THvsModbus& client, const THvsModbus_Options* options);
uint8_t EffectiveFunctionCode(uint8_t own, const THvsModbus_Options* options);

constexpr bool IsSerialMedium(uint8_t medium) { return medium == mdAscii || medium == mdRtu; }
constexpr bool IsTcpMedium(uint8_t medium) { return medium == mdTcp || medium == mdRtuOverTcp; }

// How a medium frames a PDU (function code and data): what comes before it, the checksum after
// it, and whether the frame goes on the wire as ":" hex digits CR LF. Medium 3 and values that
// are no medium carry the bare PDU.
enum THvsModbus_Header : uint8_t { fhNone, fhAddress, fhMbap };
enum THvsModbus_Checksum : uint8_t { fcNone, fcLrc, fcCrc };

struct THvsModbus_Framing {
    THvsModbus_Header Header;
    uint8_t HeaderSize;   // bytes before the function code
    THvsModbus_Checksum Checksum;
    uint8_t ChecksumSize;   // bytes after the data
    bool Text;
};

// The bytes of an MBAP header up to and including its length field.
constexpr std::size_t MbapPrefixSize = 6;

constexpr THvsModbus_Framing ModbusFraming(uint8_t medium)
{
    constexpr THvsModbus_Framing bare{fhNone, 0, fcNone, 0, false};
    constexpr THvsModbus_Framing table[] = {
        /* mdAscii      */ {fhAddress, 1, fcLrc, 1, true},
        /* mdRtu        */ {fhAddress, 1, fcCrc, 2, false},
        /* mdTcp        */ {fhMbap, 7, fcNone, 0, false},
        /* 3            */ bare,
        /* mdRtuOverTcp */ {fhAddress, 1, fcCrc, 2, false},
    };
    return medium < std::size(table) ? table[medium] : bare;
}

// The size on the wire (characters for a text medium) of a frame around a PDU of pduSize bytes.
constexpr std::size_t FrameSize(const THvsModbus_Framing& framing, std::size_t pduSize)
{
    const std::size_t binary = framing.HeaderSize + pduSize + framing.ChecksumSize;
    return framing.Text ? 2 * binary + 3 : binary;
}

// Serial line timing from the link settings, in whole milliseconds (rounded up): the silence
// that must precede a request (3.5 character times, at least 1.75 ms), and the longest gap
// between two characters of one answer (a few character times, plus what USB adapters add by
// delivering in 16 ms batches).
uint32_t SerialCharacterMicros(const THvsModbus_Settings& settings);
uint32_t SerialSilenceMs(const THvsModbus_Settings& settings);
// The same silence in microseconds (rounded up), as the engine keeps it before a request.
uint32_t SerialSilenceMicros(const THvsModbus_Settings& settings);
uint32_t SerialCharacterGapMs(const THvsModbus_Settings& settings);

// Frames (pure). The function code is sent as given (apply EffectiveFunctionCode first); the
// options only decide the CRC byte order. For mdAscii BuildRequest gives the binary frame with
// its LRC: EncodeAscii turns it into the text as written (BuildWrittenFrame does both).
std::string BuildRequest(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                         const std::string& requestData, const THvsModbus_Options* options);
std::string BuildWrittenFrame(const THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                              const std::string& requestData, const THvsModbus_Options* options);
// The binary frame around a PDU (function code and data) for the client's medium, and that
// frame as written (text for mdAscii). The MBAP header carries client.TransactionId.
std::string WrapPdu(const THvsModbus& client, uint8_t deviceAddress, const std::string& pdu,
                    const THvsModbus_Options* options);
std::string WrapWrittenPdu(const THvsModbus& client, uint8_t deviceAddress, const std::string& pdu,
                           const THvsModbus_Options* options);
std::string EncodeAscii(const std::string& binaryFrame);
// False when the text is not ":" ... CR LF.
bool DecodeAscii(const std::string& text, std::string& binaryFrame);
// In bytes (characters for mdAscii), including the echo of requestLength on serial media with
// Echoback.
std::size_t ExpectedResponseSize(const THvsModbus& client, std::size_t requestLength, std::size_t dataLength);
// The response without its echo against the request as written. On meNone responseData holds
// exactly dataLength bytes; on meShortData the fewer bytes there were; otherwise it is empty.
// Checksum bytes are never read as address, function code or data. Media above 4 give
// meInvalidMedium; medium 3 has neither header nor checksum.
THvsModbus_Error ValidateResponse(const THvsModbus& client, const std::string& request, const std::string& response,
                                  std::size_t dataLength, std::string& responseData, const THvsModbus_Options* options);
// The frame part of that validation: the response's text form, checksum and header against the
// request as written. On meNone pdu holds the response from its function code on, without its
// checksum; otherwise it is empty. The MBAP length must be dataLength + 2 or 3 (an exception);
// with ModbusAnyDataLength it must count exactly the bytes that follow it.
constexpr std::size_t ModbusAnyDataLength = std::size_t(-1);
THvsModbus_Error UnwrapResponse(const THvsModbus& client, const std::string& request, const std::string& response,
                                std::size_t dataLength, std::string& pdu, const THvsModbus_Options* options);

// Link set-up.
bool OpenLink(THvsModbus& client, const THvsModbus_Settings& settings);
// True while the open link can still carry an exchange: false once the serial device has gone
// or the TCP peer has closed the connection.
bool LinkUsable(THvsModbus& client);
bool CloseLink(THvsModbus& client);
void SetWordText(uint16_t& field, const std::string& text);
void SetBaudRateText(THvsModbus_Settings& settings, const std::string& text);
void SetParityText(THvsModbus_Settings& settings, const std::string& text);
void SetStopBitsText(THvsModbus_Settings& settings, const std::string& text);
void SetTcpPortText(THvsModbus_Settings& settings, const std::string& text);
void SetResponseTimeoutText(THvsModbus_Settings& settings, const std::string& text);

// One exchange with retries.
THvsModbus_Error Transact(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                          const std::string& requestData, std::size_t dataLength, std::string& responseData,
                          THvsModbus_Options* options);

// An exchange whose answer gives its own data length (report server id, device identification):
// the data of the answer as received, at least minDataLength and at most maxDataLength bytes.
// Retries, hooks and results as Transact. The receive ends once the answer has the length it
// gives and its checksum matches there (on a serial line also when the characters stop for
// longer than the inter-character gap), not at the response time-out.
THvsModbus_Error TransactVariable(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                                  const std::string& requestData, std::size_t minDataLength, std::size_t maxDataLength,
                                  std::string& responseData, THvsModbus_Options* options);
// What an operation checks in an answer whose frame passed: "" when it fits the request, else what
// differs. A failed check is the attempt's result meBadFormat (retried, counted and put to the
// owner like any other failure), with the text in client.LastAnswerDetail. True when an answer
// came and passed both; false when the exchange failed, or a stop skipped the request (the result
// then stays meNone).
using THvsModbus_AnswerCheck = std::function<std::string(const std::string& responseData)>;
bool TransactChecked(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode, const std::string& requestData,
                     std::size_t minDataLength, std::size_t maxDataLength, std::string& responseData,
                     THvsModbus_Options* options, const THvsModbus_AnswerCheck& check);
// The checks of the standard operations (HvsModbusChecks.cpp). An echo names the first field that
// differs, in the function's own terms ("echo differs: address 0001 sent, 0002 received").
std::string EchoDifference(uint8_t functionCode, const std::string& sent, const std::string& received);
// A read's byte count against the bytes the request asks for.
std::string ByteCountDifference(const std::string& data, std::size_t bytes);

// The data length (bytes after the function code, before the checksum) that a received response
// carries by its size, or for mdTcp by its MBAP length; 0 when it is too short to tell.
std::size_t ReceivedDataLength(const THvsModbus& client, const std::string& response);

// Register operations. The span's length is the register count N; the result of the last
// exchange stays in client.LastResult for callers that want more than the boolean.
bool ReadHoldingRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister,
                          THvsModbus_Options* options, std::span<uint16_t> values);
bool WriteSingleRegister(THvsModbus& client, uint8_t deviceAddress, uint16_t registerNo, THvsModbus_Options* options,
                         uint16_t value);
bool WriteMultipleRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister,
                            THvsModbus_Options* options, std::span<const uint16_t> values);

// The other standard operations, with the same conventions: the span's length is the count N;
// bits are 0 or 1, one a byte; false when an argument is out of range (nothing sent) or the
// exchange fails. An answer that does not fit the request (byte count, echo, address, quantity)
// fails the exchange as meBadFormat, as it does for the register operations.
bool ReadCoils(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
               std::span<uint8_t> bits);   // function 1, 1..2000 bits
bool ReadDiscreteInputs(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
                        std::span<uint8_t> bits);   // function 2, 1..2000 bits
bool ReadInputRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister, THvsModbus_Options* options,
                        std::span<uint16_t> values);   // function 4, 1..125
bool WriteSingleCoil(THvsModbus& client, uint8_t deviceAddress, uint16_t coil, THvsModbus_Options* options,
                     bool on);   // function 5: FF00h or 0000h, echoed
bool WriteMultipleCoils(THvsModbus& client, uint8_t deviceAddress, uint16_t start, THvsModbus_Options* options,
                        std::span<const uint8_t> bits);   // function 15, 1..1968 bits
bool MaskWriteRegister(THvsModbus& client, uint8_t deviceAddress, uint16_t registerNo, THvsModbus_Options* options,
                       uint16_t andMask, uint16_t orMask);   // function 22
// Function 23: writes first, then reads; read 1..125, write 1..121 registers.
bool ReadWriteMultipleRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t readStart, uint16_t writeStart,
                                THvsModbus_Options* options, std::span<uint16_t> readValues,
                                std::span<const uint16_t> writeValues);
// Function 17: the bytes after the byte count (server id, run indicator, anything the device adds).
bool ReportServerId(THvsModbus& client, uint8_t deviceAddress, THvsModbus_Options* options, std::string& data);
// Function 8, sub-function 0000h: the data (0..250 bytes) must come back byte for byte.
constexpr std::size_t MaxDiagnosticsData = 250;
bool DiagnosticsEcho(THvsModbus& client, uint8_t deviceAddress, THvsModbus_Options* options, const std::string& data);

// Function 43, MEI type 14: read device identification.
enum THvsModbus_DeviceIdCode : uint8_t {
    diBasic = 1,      // objects 0..2
    diRegular = 2,    // objects 0..7Fh
    diExtended = 3,   // objects 0..FFh
    diObject = 4,     // one object by its id
};
struct THvsModbus_DeviceObject {
    uint8_t Id = 0;
    std::string Value;
};
struct THvsModbus_DeviceIdentification {
    uint8_t Conformity = 0;
    std::vector<THvsModbus_DeviceObject> Objects;
};
// A device that keeps saying "more follows" is asked again from the object it names, as long as
// that id grows and at most this many exchanges.
constexpr int MaxDeviceIdExchanges = 255;
// Codes 1..3 read from objectId on (0 for all) and follow "more follows"; code 4 reads the one
// object. On false the record holds what had come before the failure.
bool ReadDeviceIdentification(THvsModbus& client, uint8_t deviceAddress, THvsModbus_DeviceIdCode code, uint8_t objectId,
                              THvsModbus_Options* options, THvsModbus_DeviceIdentification& identification);
// One answer's data (from the MEI type on) read into the record and the "more follows" fields;
// false when it does not fit the request. Pure, for the operation and its tests.
bool ParseDeviceIdAnswer(const std::string& data, THvsModbus_DeviceIdCode code,
                         THvsModbus_DeviceIdentification& identification, bool& moreFollows, uint8_t& nextObjectId);
// What does not fit in one answer to a request from objectId on ("" when it fits): the layout as
// ParseDeviceIdAnswer reads it, and for code 4 exactly the one object asked for.
std::string DeviceIdAnswerDifference(const std::string& data, THvsModbus_DeviceIdCode code, uint8_t objectId);
