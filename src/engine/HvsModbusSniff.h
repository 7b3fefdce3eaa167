// Listening to traffic another master drives: a stream framer fed time-stamped byte batches,
// a pairer that makes exchanges of its frames, and statistics per unit. Pure: standard C++ only,
// no I/O, no Qt; the live capture, the capture files and the command line share it.
//
// Frames are found by the protocol (function code, byte counts, checksum), never by silence, so
// bytes that an adapter delivers in batches split right. Both directions share one wire: the
// framer decides whether a frame is a request or an answer by its fit, its checksum and the
// request it heard last.
#pragma once

#include "HvsModbus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Monotonic time in microseconds, as the capture stamps its batches.
using TSniffMicros = int64_t;
constexpr TSniffMicros SniffNoTime = INT64_MIN;

enum TSniffDirection : uint8_t {
    sdUnknown = 0,   // both layouts fit (or neither was decided)
    sdRequest = 1,
    sdAnswer = 2,
    sdNoise = 3,   // bytes that form no frame (garbage, a collision, a cut frame)
};

// Flags of a frame, and of an exchange (the union of its frames' flags and its own).
enum TSniffFlag : uint32_t {
    sfChecksumOnly = 1u << 0,        // unknown layout: the length is where a checksum fitted
    sfBadChecksum = 1u << 1,         // a frame of known length whose checksum is wrong
    sfGapInside = 1u << 2,           // a gap longer than 1.5 characters inside the frame
    sfShortSilence = 1u << 3,        // less than 3.5 characters of silence before the frame
    sfGapsNotMeasurable = 1u << 4,   // the port's time stamps are too coarse to see those gaps
    sfApproximate = 1u << 5,         // bytes came faster than the line allows: times estimated
    sfAfterNoise = 1u << 6,          // noise came right before this frame
    sfCollision = 1u << 7,           // two senders at once: an answer overlapping the next request
    sfLateAnswer = 1u << 8,          // the answer came after the answer time-out
    sfMismatch = 1u << 9,            // an answer that does not fit its request
    sfTls = 1u << 10,                // Modbus/TCP Security (port 802): named, not decoded
    sfMidStream = 1u << 11,          // a TCP stream whose start the capture missed
};

// The flag names in a fixed order, joined by commas ("checksum only,approximate").
std::string SniffFlagsText(uint32_t flags);

struct TSniffConfig {
    uint8_t Medium = mdRtu;          // mdRtu, mdAscii, mdTcp or mdRtuOverTcp
    uint32_t BaudRate = 19200;       // serial media: the line's speed
    uint8_t BitsPerCharacter = 11;   // start + data + parity + stop bits
    // A stream that carries one direction only (each half of a TCP connection): every frame
    // is taken as that direction. sdUnknown: both directions share the stream (a serial wire).
    TSniffDirection Direction = sdUnknown;
    // A request not answered within this many microseconds is "no answer".
    TSniffMicros AnswerTimeoutMicros = 1000000;
    // Checksum bytes low byte first (the console's Reverse CRC).
    bool ReverseCrc = false;
};

// One character's time on the line in microseconds (at least 1).
TSniffMicros SniffCharacterMicros(const TSniffConfig& config);
// The listener's settings for a link's: medium, speed and bits per character (1.5 stop bits
// counted as 2).
TSniffConfig SniffConfigFor(const THvsModbus_Settings& settings);

struct TSniffFrame {
    uint64_t Index = 0;    // position in the capture, from 0
    uint32_t Stream = 0;   // which connection (TCP) or port it came from
    uint8_t Medium = mdRtu;
    std::string Wire;     // as on the wire: ASCII text ":"..CR LF, RTU with its CRC,
                          // TCP with its MBAP header
    std::string Binary;   // address (or MBAP), PDU and checksum as bytes (ASCII decoded)
    TSniffDirection Direction = sdUnknown;
    uint8_t Unit = 0;
    uint8_t Function = 0;         // as sent, with the exception bit
    uint16_t TransactionId = 0;   // TCP
    bool ChecksumOk = true;       // also true for a medium without checksum
    uint32_t Flags = 0;
    TSniffMicros FirstMicros = SniffNoTime;           // start of the first character
    TSniffMicros LastMicros = SniffNoTime;            // end of the last character
    TSniffMicros SilenceBeforeMicros = SniffNoTime;   // since the previous frame's end
    TSniffMicros LongestGapMicros = 0;                // longest gap between its characters

    bool IsException() const { return (Function & 0x80) != 0 && Direction == sdAnswer; }
    // The PDU: function code and data, without address, MBAP or checksum.
    std::string Pdu() const;
};

// Splits a byte stream into frames. Feed it the batches as they arrived; it holds bytes until it
// can decide, and gives every byte back in some frame (noise included), in wire order.
class THvsSniffFramer {
public:
    explicit THvsSniffFramer(const TSniffConfig& config = {});
    ~THvsSniffFramer();
    THvsSniffFramer(const THvsSniffFramer&) = delete;
    THvsSniffFramer& operator=(const THvsSniffFramer&) = delete;

    // A batch of bytes, stamped when it arrived (its last byte's end, monotonic).
    void Feed(std::string_view bytes, TSniffMicros arrivalMicros);
    // The line has been quiet until now: held bytes that can only be a frame cut short or noise
    // are decided once the quiet is long enough.
    void Idle(TSniffMicros nowMicros);
    // End of capture: everything held comes out.
    void Finish();
    // Frames decided since the last call, in wire order.
    std::vector<TSniffFrame> TakeFrames();
    // A request heard on the other half of a split stream (the other direction of a TCP
    // connection): the master has moved on, so what this framer holds is decided as it stands
    // (take its frames before the request's), and its next answer is first taken as the answer
    // to this request.
    void HeardRequest(const TSniffFrame& request);
    // Bytes were lost here (a gap in a TCP stream): what is held is given out as it stands, and
    // what follows is taken as out of step until a frame fits.
    void Discontinuity();

    // Which stream (connection, port) the frames belong to; 0 by default.
    void SetStream(uint32_t stream);
    // The spacing of batches while bytes flow: how finely this port's time stamps can show a
    // gap. SniffNoTime until two batches have been seen.
    TSniffMicros GranularityMicros() const;
    // Whether the gaps of 1.5 and 3.5 characters can be seen on this port.
    bool InsideGapsMeasurable() const;
    bool SilenceMeasurable() const;
    const TSniffConfig& Config() const;
    // Bytes held, not yet in a frame.
    std::size_t Pending() const;

private:
    struct TState;
    std::unique_ptr<TState> State;
};

enum TSniffStatus : uint8_t {
    ssValid = 0,
    ssException = 1,
    ssChecksum = 2,
    ssNoAnswer = 3,
    ssUnpaired = 4,
    ssBroadcast = 5,
    ssMismatch = 6,
    ssNoise = 7,   // bytes that formed no frame (shown, counted as noise)
    ssTls = 8,     // encrypted traffic, named only
};

struct TSniffExchange {
    uint64_t Index = 0;   // from 0, in order of the request (or lone frame)
    uint32_t Stream = 0;
    uint8_t Medium = mdRtu;
    uint8_t Unit = 0;
    uint8_t Function = 0;   // without the exception bit
    bool HasRequest = false;
    bool HasAnswer = false;
    TSniffFrame Request;   // a lone answer or noise sits in Answer
    TSniffFrame Answer;
    TSniffStatus Status = ssValid;
    uint8_t ExceptionCode = 0;
    uint32_t Flags = 0;
    std::string Note;                              // why it is a mismatch, what the noise was
    TSniffMicros RequestMicros = SniffNoTime;      // request duration
    TSniffMicros TurnaroundMicros = SniffNoTime;   // answer start - request end
    TSniffMicros AnswerMicros = SniffNoTime;       // answer duration

    // The exchange's time: its request's first character, else its answer's.
    TSniffMicros StartMicros() const;
};

// "valid", "exception N", "checksum", "no answer", "unpaired", "broadcast", "mismatch", "noise",
// "tls".
std::string SniffStatusText(const TSniffExchange& exchange);

// Makes exchanges of frames: an answer goes with the request before it of the same unit and
// function (or its exception); on TCP with the same stream and transaction id.
class THvsSniffPairer {
public:
    explicit THvsSniffPairer(const TSniffConfig& config = {});
    ~THvsSniffPairer();
    THvsSniffPairer(const THvsSniffPairer&) = delete;
    THvsSniffPairer& operator=(const THvsSniffPairer&) = delete;

    void Add(const TSniffFrame& frame);
    // Requests older than the answer time-out at this time become "no answer".
    void Idle(TSniffMicros nowMicros);
    void Finish();
    // Exchanges decided since the last call, in order of their start.
    std::vector<TSniffExchange> TakeExchanges();

private:
    struct TState;
    std::unique_ptr<TState> State;
};

// Framer and pairer together for one stream: the usual way to use them.
class THvsSniffer {
public:
    explicit THvsSniffer(const TSniffConfig& config = {});
    void Feed(std::string_view bytes, TSniffMicros arrivalMicros);
    void Idle(TSniffMicros nowMicros);
    void Finish();
    // Frames and exchanges decided since the last call.
    std::vector<TSniffFrame> TakeFrames();
    std::vector<TSniffExchange> TakeExchanges();
    THvsSniffFramer& Framer() { return FramerPart; }

private:
    THvsSniffFramer FramerPart;
    THvsSniffPairer PairerPart;
    std::vector<TSniffFrame> Frames;
};

struct TSniffUnitStats {
    uint64_t Requests = 0;
    uint64_t Answers = 0;
    uint64_t Exceptions = 0;
    uint64_t ChecksumErrors = 0;
    uint64_t NoAnswer = 0;
    uint64_t Unpaired = 0;
    uint64_t Broadcasts = 0;
    uint64_t Mismatches = 0;
    uint64_t Collisions = 0;
    uint64_t Turnarounds = 0;   // exchanges with a measured turnaround
    TSniffMicros TurnaroundMinMicros = SniffNoTime;
    TSniffMicros TurnaroundMaxMicros = SniffNoTime;
    double TurnaroundSumMicros = 0;

    TSniffMicros TurnaroundMeanMicros() const;
    void Add(const TSniffExchange& exchange);
};

// Statistics per unit, and for the whole capture (noise counts in the whole only).
class THvsSniffStats {
public:
    void Add(const TSniffExchange& exchange);
    void Clear();
    const std::map<uint8_t, TSniffUnitStats>& Units() const { return PerUnit; }
    const TSniffUnitStats& Total() const { return All; }
    uint64_t NoiseFrames() const { return Noise; }

private:
    std::map<uint8_t, TSniffUnitStats> PerUnit;
    TSniffUnitStats All;
    uint64_t Noise = 0;
};

// Ties the monotonic time stamps to the wall clock for files: wall = WallMicros + (t - MonotonicMicros).
struct TSniffClockAnchor {
    TSniffMicros MonotonicMicros = 0;
    int64_t WallMicros = 0;   // since 1970-01-01 UTC
    int64_t Wall(TSniffMicros monotonic) const { return WallMicros + (monotonic - MonotonicMicros); }
};

// "2027-01-03T01:02:03.123456Z".
std::string SniffWallText(int64_t wallMicros);
// Milliseconds with three decimals; "" for SniffNoTime.
std::string SniffMillisText(TSniffMicros micros);
// Upper-case hex digits, no separators.
std::string SniffHex(std::string_view bytes);

// One JSON object (no line end) with time, unit, function, request, response, turnaround_ms,
// status, flags and the frames' own times.
std::string SniffExchangeJson(const TSniffExchange& exchange, const TSniffClockAnchor& anchor);
// CSV: the header line and one row per exchange (no line ends).
std::string SniffCsvHeader();
std::string SniffExchangeCsv(const TSniffExchange& exchange, const TSniffClockAnchor& anchor);
// One readable line: time, unit, function name, what was asked and answered, turnaround, status.
std::string SniffExchangeTrace(const TSniffExchange& exchange, const TSniffClockAnchor& anchor);
