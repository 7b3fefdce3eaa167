/*
 * Builds and reads byte strings, computes two checksums, converts and splits text, and gives the
 * program replaceable time, event and debug hooks. Number reading narrows to one path: the public
 * converters prepare the text, ReadInteger takes blanks, sign and "$", and ReadDigits does the
 * overflow-checked sum. The Match functions build on the Read ones and put positions back on
 * failure. The clock, the pump, the debug sink and the thousands separator are state shared by the
 * callers in the process. Delay reads time and sleeps through the clock hooks, so a replaced clock
 * governs its waits too.
 */
#include "HvsShared.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <locale>
#include <thread>

namespace {

// The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative
// and be trimmed as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// Works on ASCII letters alone and ignores the locale, so bytes above 0x7F pass unchanged and
// match only themselves in EqualNoCase.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Digits in the given base with an optional sign already consumed; false on overflow or no digit.
bool ReadDigits(std::string_view digits, int base, bool negative, int64_t& value)
{
    if (digits.empty())
        return false;
    // Accumulate the magnitude as unsigned so that the most negative value fits too.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (char c : digits) {
        int d = HexDigitValue(c);
        if (d < 0 || d >= base)
            return false;
        // Checked before multiplying, so the magnitude cannot wrap. With the positive limit
        // 9223372036854775807 and magnitude 922337203685477580, a next digit 7 still passes, while
        // 8 lowers the quotient to 922337203685477579 and is refused.
        if (magnitude > (limit - uint64_t(d)) / uint64_t(base))
            return false;
        magnitude = magnitude * uint64_t(base) + uint64_t(d);
    }
    // Negating in unsigned arithmetic avoids signed overflow for the magnitude 2^63, which becomes
    // the lowest int64_t.
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

// Leading blanks, an optional sign, then decimal digits or (when allowed) "$" and hex digits.
bool ReadInteger(std::string_view text, bool allowHex, int64_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign stands before the marker: "-$1A" gives -26, while "$-1A" fails because the minus is
    // no digit. The digits are a magnitude and not a bit pattern, so "$FFFFFFFFFFFFFFFF" is
    // refused and not read as -1.
    if (allowHex && i < text.size() && text[i] == '$')
        return ReadDigits(text.substr(i + 1), 16, negative, value);
    return ReadDigits(text.substr(i), 10, negative, value);
}

struct TRange {
    int First;
    int Last;
};

// Gives 1-based inclusive positions inside the text, or {1, 0} for an empty range, over which the
// checksum loops do not run. For size 10, first -1 and last -2 give {2, 8}; first 7 and last 3
// give {3, 3}, which is one byte and not none.
TRange NormaliseRange(std::size_t size, int first, int last)
{
    const int length = size > std::size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : int(size);
    if (last > 0)
        last = std::min(last, length);
    else if (last == 0)
        last = length;
    else {
        last = length + last;
        if (last <= 0)
            last = 0;
    }
    // The lowest int is handled apart because 1 - first would overflow for it; the caps below then
    // bring the large value down to last.
    if (first == 0)
        first = 1;
    else if (first < 0)
        first = first == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : 1 - first;
    first = std::min(first, last);
    first = std::min(first, length);
    if (first < 1)
        first = 1;
    return {first, last};
}

// Process-wide seams; the program is single-threaded.
THvsClock g_clock;
std::function<void()> g_pump;
// The thread that set the pump: the only one whose waits run it.
std::thread::id g_pumpThread;
std::function<void(const std::string&)> g_debugSink;
// False until the separator has been looked up or set; it keeps the locale lookup from running
// again and from replacing a set value.
bool g_separatorSet = false;
char g_separator = ',';

}   // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------------

void AppendByte(std::string& text, uint8_t value) { text.push_back(char(value)); }

// 0x1234 appends the bytes 12 34, or 34 12 with swap.
void AppendWord(std::string& text, uint16_t value, bool swap)
{
    if (swap)
        value = SwapBytes(value);
    text.push_back(char(value >> 8));
    text.push_back(char(value & 0xFF));
}

void AppendHexByte(std::string& text, uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
}

void AppendText(std::string& text, std::string_view more) { text.append(more); }

void AppendWithSeparator(std::string& text, std::string_view item, std::string_view separator)
{
    if (!text.empty())
        text.append(separator);
    text.append(item);
}

bool ReadByte(const std::string& text, int& position, uint8_t& value)
{
    // A position of 0, below 0 or past the end is refused and left unmoved, so further reads there
    // keep giving 0 and false.
    if (position < 1 || std::size_t(position) > text.size()) {
        value = 0;
        return false;
    }
    value = uint8_t(text[std::size_t(position) - 1]);
    ++position;
    return true;
}

bool ReadWord(const std::string& text, int& position, uint16_t& value)
{
    uint8_t high = 0, low = 0;
    value = 0;
    // The || fixes the order: the high byte is read first, and the low byte only when that
    // succeeded.
    if (!ReadByte(text, position, high) || !ReadByte(text, position, low))
        return false;
    value = MakeWord(high, low);
    return true;
}

bool ReadHexPair(const std::string& text, int& position, uint8_t& value)
{
    uint8_t a = 0, b = 0;
    value = 0;
    if (!ReadByte(text, position, a) || !ReadByte(text, position, b))
        return false;
    const char pair[2] = {char(a), char(b)};
    // HexTextToInt trims the pair and puts "$" in front: "1F" gives 31 and " 7" gives 7. The
    // result is true even for a pair such as "zz", whose value is 0; false means a missing byte.
    value = uint8_t(HexTextToInt(std::string_view(pair, 2), 0, false));
    return true;
}

bool MatchByte(const std::string& text, int& position, uint8_t value)
{
    // A mismatch is found only after ReadByte has moved the position, so the old one has to be
    // kept.
    const int saved = position;
    uint8_t got = 0;
    if (ReadByte(text, position, got) && got == value)
        return true;
    position = saved;
    return false;
}

bool MatchWord(const std::string& text, int& position, uint16_t value)
{
    // ReadWord may consume one byte and then fail at the end of the text; the saved position
    // undoes that case as well as a mismatch.
    const int saved = position;
    uint16_t got = 0;
    if (ReadWord(text, position, got) && got == value)
        return true;
    position = saved;
    return false;
}

bool MatchBytes(const std::string& textA, const std::string& textB, int& positionA, int& positionB)
{
    // Only positionA is saved, since MatchByte restores positionB itself.
    const int saved = positionA;
    uint8_t value = 0;
    if (ReadByte(textA, positionA, value) && MatchByte(textB, positionB, value))
        return true;
    positionA = saved;
    return false;
}

bool MatchWords(const std::string& textA, const std::string& textB, int& positionA, int& positionB)
{
    const int saved = positionA;
    uint16_t value = 0;
    if (ReadWord(textA, positionA, value) && MatchWord(textB, positionB, value))
        return true;
    positionA = saved;
    return false;
}

void CutFront(std::string& text, int count, std::string& head)
{
    head.clear();
    // This test must precede the cast below: a negative count would become a huge size_t and take
    // the whole text.
    if (text.empty() || count <= 0)
        return;
    const std::size_t n = std::min(std::size_t(count), text.size());
    head = text.substr(0, n);
    text.erase(0, n);
}

// ---------------------------------------------------------------------------------------------

uint16_t Crc16(const std::string& text, int first, int last)
{
    const TRange r = NormaliseRange(text.size(), first, last);
    uint16_t crc = 0xFFFF;
    for (int i = r.First; i <= r.Last; ++i) {
        // The byte enters at the low end and the register shifts right eight times; a 1 shifted
        // out of bit 0 folds in the polynomial.
        crc ^= uint8_t(text[std::size_t(i) - 1]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

uint8_t Lrc(const std::string& text, int first, int last)
{
    const TRange r = NormaliseRange(text.size(), first, last);
    uint8_t sum = 0;
    for (int i = r.First; i <= r.Last; ++i)
        sum = uint8_t(sum + uint8_t(text[std::size_t(i) - 1]));
    // Bytes and result together sum to 0 modulo 256: 01 and 03 sum to 4 and give FC. For a sum of
    // 0 the cast cuts 0x100 to 0.
    return uint8_t(0x100 - sum);
}

// ---------------------------------------------------------------------------------------------

bool CharInSet(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string TrimText(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

// Filters and does not validate: signs, blanks and points are dropped, so "-12" becomes "12" and
// "1 000" becomes "1000". A marker without usable digits, such as "$z", leaves "$" alone, which
// ReadInteger refuses, so a converter then gives its default.
std::string NormalizeNumberText(std::string_view text)
{
    std::string s(text);
    bool hex = false;
    // Markers are tried in array order and do not exclude each other: "0x1Ah" loses the "h" and
    // then the "0x". This must come before the filter below, which would drop the "h" or "x" and
    // lose the fact that the text is hexadecimal.
    for (const THvsPrefixSuffix& m : HexMarkers)
        if (m.IsPrefix ? StripPrefix(s, m.Text) : StripSuffix(s, m.Text))
            hex = true;
    if (s.empty())
        s = "0";
    std::string kept;
    for (char c : s) {
        if (!CharInSet(c, HexDigitChars))
            continue;
        kept.push_back(c);
        if (c < '0' || c > '9')
            hex = true;
    }
    return hex ? "$" + kept : kept;
}

// "26" gives 38 without normalise, as "$26", but 26 with it. A signed text such as "-5" becomes
// "$-5" without normalise and gives the default.
int64_t HexTextToInt(std::string_view text, int64_t defaultValue, bool normalise)
{
    std::string s = TrimText(text);
    if (s.empty())
        return defaultValue;
    if (normalise)
        s = NormalizeNumberText(s);
    else if (s.front() != '$')
        s.insert(s.begin(), '$');
    int64_t value = 0;
    return ReadInteger(s, true, value) ? value : defaultValue;
}

int64_t TextToInt(std::string_view text, int64_t defaultValue, int mode)
{
    int64_t value = 0;
    // Only this mode accepts "$"; the other gives the default for "$1A". The other mode drops
    // separators wherever they stand, so with ',' the text "1,2,34" reads as 1234.
    if (mode & TextToIntStandard)
        return ReadInteger(text, true, value) ? value : defaultValue;
    return ReadInteger(RemoveThousandSeparators(text), false, value) ? value : defaultValue;
}

int64_t TextToIntClamped(std::string_view text, int64_t defaultValue, int64_t minValue, int mode, int64_t maxValue)
{
    int64_t value = TextToInt(text, defaultValue, mode);
    // std::clamp requires minValue <= maxValue, so the test is its precondition too. The default
    // is clamped like a read value: default 0 with the range 10..20 gives 10.
    if (maxValue >= minValue)
        value = std::clamp(value, minValue, maxValue);
    return value;
}

// The notation of the entry decides that of the result, even when a limit or the default replaces
// the value. "ff" with maximum 100 and marker "h" reads as 255, is clamped to 100 and comes out as
// "64h".
std::string FormatNumberText(std::string_view text, int64_t minValue, int64_t maxValue, int markerIndex,
                             int64_t defaultValue)
{
    const std::string normal = NormalizeNumberText(text);
    const bool hex = !normal.empty() && normal.front() == '$';
    const int64_t value = TextToIntClamped(normal, defaultValue, minValue, TextToIntStandard, maxValue);
    if (!hex)
        return std::to_string(value);
    char digits[24];
    if (value < 0)
        std::snprintf(digits, sizeof digits, "-%llX", static_cast<unsigned long long>(0 - uint64_t(value)));
    else
        std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(value));
    const THvsPrefixSuffix& m =
        HexMarkers[markerIndex >= 0 && markerIndex < int(HexMarkers.size()) ? markerIndex : HexMarkerSuffixH];
    return m.IsPrefix ? std::string(m.Text) + digits : digits + std::string(m.Text);
}

std::string FormatInteger(int64_t value, int width, bool plain)
{
    std::string digits = std::to_string(value);
    if (!plain) {
        // The minus is set aside so that it does not count as a digit; otherwise -123456 would be
        // grouped as "-,123,456".
        const bool negative = value < 0;
        std::string magnitude = negative ? digits.substr(1) : digits;
        std::string grouped;
        const std::size_t n = magnitude.size();
        // A separator goes in where the count of digits still to come is a multiple of three: for
        // 1234567 before i = 1 and i = 4.
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0)
                grouped.push_back(ThousandSeparator());
            grouped.push_back(magnitude[i]);
        }
        digits = negative ? "-" + grouped : grouped;
    }
    // Padding only widens; a number longer than width is returned whole.
    if (width > 0 && digits.size() < std::size_t(width))
        digits.insert(0, std::size_t(width) - digits.size(), ' ');
    return digits;
}

char ThousandSeparator()
{
    if (!g_separatorSet) {
        // Set before the attempt, so a locale that throws is tried once and the current separator
        // stays.
        g_separatorSet = true;
        try {
            const char sep = std::use_facet<std::numpunct<char>>(std::locale("")).thousands_sep();
            if (sep != '\0')
                g_separator = sep;
        } catch (...) {
            // A locale the C++ library cannot load: keep ','.
        }
    }
    return g_separator;
}

void SetThousandSeparator(char separator)
{
    g_separator = separator;
    // Keeps a later first use of ThousandSeparator from overwriting this value with the locale's.
    g_separatorSet = true;
}

std::string RemoveThousandSeparators(std::string_view text)
{
    const char sep = ThousandSeparator();
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != sep)
            out.push_back(c);
    return out;
}

bool StripPrefix(std::string& text, std::string_view marker)
{
    if (marker.empty())
        return true;
    if (text.size() < marker.size() || !EqualNoCase(std::string_view(text).substr(0, marker.size()), marker))
        return false;
    text.erase(0, marker.size());
    return true;
}

bool StripSuffix(std::string& text, std::string_view marker)
{
    if (marker.empty())
        return true;
    // The size test must come first: for a shorter text the subtraction would wrap and substr
    // would throw.
    if (text.size() < marker.size() || !EqualNoCase(std::string_view(text).substr(text.size() - marker.size()), marker))
        return false;
    text.erase(text.size() - marker.size());
    return true;
}

namespace {
// Trims the ends of the text, but not into a separator that stands at that end.
void TrimAroundSeparator(std::string& text, std::string_view separator)
{
    // With a tab as separator, trimming a leading tab would lose an empty piece: "\ta" has to stay
    // whole to split into "" and "a".
    if (!std::string_view(text).starts_with(separator)) {
        std::size_t b = 0;
        while (b < text.size() && IsBlank(text[b]))
            ++b;
        text.erase(0, b);
    }
    if (!std::string_view(text).ends_with(separator)) {
        std::size_t e = text.size();
        while (e > 0 && IsBlank(text[e - 1]))
            --e;
        text.erase(e);
    }
}
}   // namespace

bool SplitFirst(std::string_view separator, std::string& text, std::string& head, bool trim)
{
    head.clear();
    // An empty separator would split off nothing for ever.
    if (separator.empty())
        return false;
    if (trim)
        TrimAroundSeparator(text, separator);
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    head = text.substr(0, at);
    if (trim)
        head = TrimText(head);
    text.erase(0, at + separator.size());
    // The rest is trimmed as well, ready to be the next text or the last piece: with ";" the text
    // " a ; b " gives head "a" and leaves "b".
    if (trim)
        TrimAroundSeparator(text, separator);
    return true;
}

bool SplitText(std::string_view separator, std::string& text, THvsStringArray& pieces, int options)
{
    pieces.clear();
    // An empty text has no pieces, not even an empty rest.
    if (text.empty())
        return false;
    THvsStringArray list;
    const bool skipEmpty = options & SplitSkipEmpty;
    std::string head;
    // Each successful round removes at least the separator, so the loop ends. With "," the text
    // "a,,b" yields "a" and "" and leaves "b".
    while (!text.empty() && SplitFirst(separator, text, head, options & SplitTrim))
        if (!head.empty() || !skipEmpty)
            list.push_back(head);
    if (options & SplitKeepRest) {
        // An empty rest counts as a piece: "a," gives "a" and "", or just "a" with SplitSkipEmpty.
        if (!text.empty() || !skipEmpty)
            list.push_back(text);
        text.clear();
    }
    if (list.empty())
        return false;
    pieces = std::move(list);
    return true;
}

// ---------------------------------------------------------------------------------------------

void SetClock(THvsClock clock) { g_clock = std::move(clock); }
THvsClock CurrentClock() { return g_clock; }

uint64_t NowMs()
{
    if (g_clock.NowMs)
        return g_clock.NowMs();
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms)
{
    if (g_clock.SleepMs)
        g_clock.SleepMs(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetEventPump(std::function<void()> pump)
{
    g_pump = std::move(pump);
    // Whichever thread calls this becomes the one ProcessEvents serves.
    g_pumpThread = std::this_thread::get_id();
}
std::function<void()> CurrentEventPump() { return g_pump; }

void ProcessEvents()
{
    // A worker's waits run no window events: those belong to the thread that set the pump.
    if (g_pump && std::this_thread::get_id() == g_pumpThread)
        g_pump();
}

THvsClock THvsManualClock::Hooks()
{
    // The hooks hold this, so the manual clock must outlive them and stay at its address.
    return {[this] { return Now; },
            [this](uint32_t ms) {
                Now += ms;
                // Counted before OnSleep, so the callback sees the current sleep included.
                ++Sleeps;
                if (OnSleep)
                    OnSleep(Now);
            },
            [this] { return Now * 1000 + Micros; },
            [this](uint32_t us) {
                // Carries full milliseconds into Now: with Now 5 and Micros 700, a sleep of 600
                // gives 6300, hence Now 6 and Micros 300.
                const uint64_t at = Now * 1000 + Micros + us;
                Now = at / 1000;
                Micros = at % 1000;
                ++Sleeps;
                if (OnSleep)
                    OnSleep(Now);
            }};
}

THvsScopedClock::THvsScopedClock(THvsClock clock) : Saved(CurrentClock()) { SetClock(std::move(clock)); }

THvsScopedClock::THvsScopedClock(THvsClock clock, std::function<void()> pump)
    : Saved(CurrentClock()), SavedPump(CurrentEventPump()), PumpSet(true)
{
    SetClock(std::move(clock));
    SetEventPump(std::move(pump));
}

// Nested guards must end in reverse order, or an older clock is put back too late. Restoring a
// pump also records the destroying thread as the pump's thread, so such a guard has to end on the
// thread that runs events.
THvsScopedClock::~THvsScopedClock()
{
    SetClock(std::move(Saved));
    if (PumpSet)
        SetEventPump(std::move(SavedPump));
}

void Delay(uint16_t milliseconds, const bool* abortFlag, const std::atomic<bool>* stopSignal)
{
    // The monotonic clock, so that a change of the system time neither stretches nor cuts a wait.
    const uint64_t start = NowMs();
    unsigned sleeps = 0;
    for (;;) {
        // A sleep may last longer than asked, so the loop measures elapsed time on the clock and
        // does not count sleeps.
        SleepMs(1);
        if (++sleeps % 50 == 0)
            ProcessEvents();
        if (NowMs() - start >= milliseconds)
            break;
        // abortFlag is a plain bool and must be set on the waiting thread, for example from an
        // event run by ProcessEvents; stopSignal is atomic and may come from another thread.
        if ((abortFlag && *abortFlag) || (stopSignal && stopSignal->load()))
            break;
    }
    // Without this call a wait of fewer than 50 sleeps would process no events.
    ProcessEvents();
}

// The microsecond reading and sleep of the clock seam.
uint64_t NowUs()
{
    if (g_clock.NowUs)
        return g_clock.NowUs();
    // A replaced millisecond clock takes precedence over the real one, so both readings share one
    // time base; this one then moves in steps of 1000.
    if (g_clock.NowMs)
        return g_clock.NowMs() * 1000;
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepUs(uint32_t us)
{
    // Through SleepMs, 1500 us becomes 2 ms. Rounding down would turn short sleeps into 0, and a
    // clock that moves only when slept on would stand still. The 64-bit sum keeps us + 999 from
    // wrapping.
    if (g_clock.SleepUs)
        g_clock.SleepUs(us);
    else if (g_clock.SleepMs)
        g_clock.SleepMs(uint32_t((uint64_t(us) + 999) / 1000));
    else
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// ---------------------------------------------------------------------------------------------

void SetDebugSink(std::function<void(const std::string& line)> sink) { g_debugSink = std::move(sink); }

void DebugLine(const std::string& line)
{
    if (!line.empty() && g_debugSink)
        g_debugSink(line);
}

void DebugFormat(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures the length. It uses up the copy, because args must still be unread
    // for the second pass.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return;
    }
    // The extra byte takes the terminator vsnprintf writes; the resize below removes it.
    std::string line(std::size_t(n) + 1, '\0');
    const int written = std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    if (written < 0)
        return;
    line.resize(std::size_t(written));
    DebugLine(line);
}
