// Shared text and number helpers of the engine and the console (unit HvsShared).
// Standard C++ only. Byte strings are std::string holding any byte value; positions in
// them are counted from 1.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Byte-string building: each appends to the text.

void AppendByte(std::string& text, uint8_t value);
// High byte first; with swap the low byte comes first.
void AppendWord(std::string& text, uint16_t value, bool swap = false);
// Two upper-case hexadecimal digits.
void AppendHexByte(std::string& text, uint8_t value);
void AppendText(std::string& text, std::string_view more);
// The separator goes in only when the text is not empty.
void AppendWithSeparator(std::string& text, std::string_view item, std::string_view separator);

// ---------------------------------------------------------------------------------------------
// Byte-string reading. The 1-based position advances on success; a failed read gives 0.

bool ReadByte(const std::string& text, int& position, uint8_t& value);
// High byte first. A first byte that was read stays consumed when the second is missing.
bool ReadWord(const std::string& text, int& position, uint16_t& value);
// Two characters read as one hexadecimal number; 0 when they are not one.
bool ReadHexPair(const std::string& text, int& position, uint8_t& value);
// On mismatch or a missing byte the position is put back and the result is false.
bool MatchByte(const std::string& text, int& position, uint8_t value);
bool MatchWord(const std::string& text, int& position, uint16_t value);
// Reads from A and matches it in B; on failure both positions are put back.
bool MatchBytes(const std::string& textA, const std::string& textB, int& positionA, int& positionB);
bool MatchWords(const std::string& textA, const std::string& textB, int& positionA, int& positionB);

constexpr uint16_t MakeWord(uint8_t high, uint8_t low) { return uint16_t((high << 8) | low); }
constexpr uint16_t SwapBytes(uint16_t value) { return uint16_t((value >> 8) | (value << 8)); }

// Moves the first count characters into head. When the text is empty or count is not above 0,
// head is empty and the text stays. A count beyond the length takes the whole text.
void CutFront(std::string& text, int count, std::string& head);

// ---------------------------------------------------------------------------------------------
// Checksums over positions first..last of a text.
// last: >0 that position capped at the length; 0 the length; <0 counts back from the end
//       (length + last), 0 when that is not above 0.
// first: >=1 stays; 0 means 1; <0 means 1 - first (-1 skips the first character); then capped
//        at last and at the length, and raised to 1.
// An empty range gives 0xFFFF (Crc16) and 0 (Lrc).

// CRC-16/MODBUS: init 0xFFFF, reflected polynomial 0xA001, no final XOR.
uint16_t Crc16(const std::string& text, int first = 0, int last = 0);
// Modbus ASCII LRC: two's complement of the 8-bit sum of the bytes.
uint8_t Lrc(const std::string& text, int first = 0, int last = 0);

// ---------------------------------------------------------------------------------------------
// Number texts.

using THvsStringArray = std::vector<std::string>;

struct THvsPrefixSuffix {
    std::string_view Text;
    bool IsPrefix;
};

// The hexadecimal markers the operator may type: "h" behind, "0x" or "$" in front.
constexpr std::array<THvsPrefixSuffix, 3> HexMarkers{{{"h", false}, {"0x", true}, {"$", true}}};
constexpr int HexMarkerSuffixH = 0;
constexpr std::string_view HexDigitChars = "0123456789ABCDEFabcdef";

// 0..15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

bool CharInSet(char c, std::string_view set);

// Blanks and control characters (every byte up to space) at both ends removed.
std::string TrimText(std::string_view text);

// The canonical number text: markers stripped, only hexadecimal digits kept, "$" in front when
// a marker was stripped or a digit A-F is present; "0" when only a marker was typed.
// "1Ah", "0x1A", "1A" -> "$1A"; "26" -> "26"; "18d" -> "$18d"; "xyz" -> "".
std::string NormalizeNumberText(std::string_view text);

// Always hexadecimal: with normalise the text passes NormalizeNumberText (so a plain decimal
// text stays decimal), without it "$" is put in front. Default when it is no number.
int64_t HexTextToInt(std::string_view text, int64_t defaultValue, bool normalise);

// Bit 0 of mode: the standard integer reader (leading blanks, an optional sign, decimal digits
// or hexadecimal digits after "$", nothing behind). Without it: the locale's thousands
// separators removed, then read as decimal. Default when the text is not read whole or the
// number does not fit 64 bits.
constexpr int TextToIntStandard = 1;
int64_t TextToInt(std::string_view text, int64_t defaultValue, int mode);
// TextToInt, then clamped to minValue..maxValue; no clamping when maxValue < minValue.
int64_t TextToIntClamped(std::string_view text, int64_t defaultValue, int64_t minValue, int mode, int64_t maxValue);

// An entry rewritten canonically: hexadecimal as upper-case digits with the marker of
// HexMarkers[markerIndex] (an index outside 0..2 uses "h"), decimal as plain digits; the value
// clamped to minValue..maxValue, the default when it cannot be read.
std::string FormatNumberText(std::string_view text, int64_t minValue, int64_t maxValue, int markerIndex,
                             int64_t defaultValue);

// plain: decimal digits right-aligned in width characters (0: no padding). Otherwise grouped
// with the locale's thousands separator, also right-aligned in width.
std::string FormatInteger(int64_t value, int width, bool plain);

// The locale's thousands separator. Taken from the user's C++ locale at first use (',' when
// that cannot be read); the platform layer may set it from its own locale.
char ThousandSeparator();
void SetThousandSeparator(char separator);
std::string RemoveThousandSeparators(std::string_view text);

// Letter case is ignored; an empty marker matches without change.
bool StripPrefix(std::string& text, std::string_view marker);
bool StripSuffix(std::string& text, std::string_view marker);

// Takes the text up to the first separator into head (trimmed with trim) and removes it and the
// separator from the text. False when there is no separator (or it is empty); head is then empty.
bool SplitFirst(std::string_view separator, std::string& text, std::string& head, bool trim);

// Options of SplitText.
constexpr int SplitKeepRest = 1;    // the rest after the last separator is the last piece
constexpr int SplitSkipEmpty = 2;   // empty pieces are left out
constexpr int SplitTrim = 4;        // blanks and control characters around pieces are removed
// Splits the text into pieces; false (and no pieces) when none results, always for an empty text. The text keeps only
// what was not taken: empty with SplitKeepRest, else the rest after the last separator.
bool SplitText(std::string_view separator, std::string& text, THvsStringArray& pieces, int options);

// ---------------------------------------------------------------------------------------------
// Time, the event pump and the debug channel. These are the process's seams: the console sets
// the pump to its event loop's processEvents; tests may put a manual clock in place.

// Monotonic milliseconds and a sleep; an empty member means the real one. The microsecond
// reading and sleep, where a clock leaves them empty, follow its millisecond ones (a sleep is
// then rounded up to whole milliseconds).
struct THvsClock {
    std::function<uint64_t()> NowMs;
    std::function<void(uint32_t ms)> SleepMs;
    std::function<uint64_t()> NowUs;
    std::function<void(uint32_t us)> SleepUs;
};

void SetClock(THvsClock clock);
THvsClock CurrentClock();
uint64_t NowMs();
void SleepMs(uint32_t ms);
// The same monotonic clock in microseconds, for waits shorter than a few milliseconds.
uint64_t NowUs();
void SleepUs(uint32_t us);

// Processes pending window events; nothing until a pump is set, and nothing on any thread but
// the one that set it (a link's worker waits without events). The clock and the pump are set
// before any worker starts and not changed while one runs.
void SetEventPump(std::function<void()> pump);
std::function<void()> CurrentEventPump();
void ProcessEvents();

// A clock that moves only when slept on, so retry and time-out sequences run in microseconds.
// OnSleep runs after each sleep with the new time (a test sets an abort flag from it).
class THvsManualClock {
public:
    uint64_t Now = 0;      // ms
    uint64_t Micros = 0;   // microseconds past Now, below 1000
    uint64_t Sleeps = 0;
    std::function<void(uint64_t now)> OnSleep;
    THvsClock Hooks();
};

// Installs a clock (and optionally a pump) for its lifetime and restores the previous ones.
class THvsScopedClock {
public:
    explicit THvsScopedClock(THvsClock clock);
    THvsScopedClock(THvsClock clock, std::function<void()> pump);
    ~THvsScopedClock();
    THvsScopedClock(const THvsScopedClock&) = delete;
    THvsScopedClock& operator=(const THvsScopedClock&) = delete;

private:
    THvsClock Saved;
    std::function<void()> SavedPump;
    bool PumpSet = false;
};

// Waits milliseconds on the monotonic clock in 1 ms sleeps, processing events after every 50th
// sleep and once at the end; ends early when abortFlag (or, from another thread, stopSignal) is set.
// Always sleeps at least once.
void Delay(uint16_t milliseconds, const bool* abortFlag = nullptr, const std::atomic<bool>* stopSignal = nullptr);

// The debug output channel. Without a sink (the default) lines go nowhere; the platform layer
// routes them to its logging category.
void SetDebugSink(std::function<void(const std::string& line)> sink);
// Writes the line when it is not empty.
void DebugLine(const std::string& line);
// printf-style; a format that fails writes nothing.
void DebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
