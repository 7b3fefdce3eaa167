// The listener's stream framer (see HvsModbusSniff.h). The pairer, the statistics and the texts
// are in HvsModbusSniffPair.cpp.
#include "HvsModbusSniff.h"
#include "HvsModbusDecode.h"
#include "HvsShared.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::size_t RtuMaxFrame = 256;
constexpr std::size_t AsciiMaxFrame = 513;
constexpr std::size_t TcpMaxFrame = 260;
// Until the batches' spacing is known, how long a quiet line must be before held bytes are
// taken as cut short.
constexpr TSniffMicros UnknownGranularityQuietMicros = 50000;
constexpr TSniffMicros AsciiQuietMicros = 1000000;

struct TCrcTable {
    std::array<uint16_t, 256> Entries{};
    TCrcTable()
    {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = uint16_t(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
            Entries[i] = crc;
        }
    }
};

uint16_t CrcStep(uint16_t crc, uint8_t byte)
{
    static const TCrcTable table;
    return uint16_t((crc >> 8) ^ table.Entries[(crc ^ byte) & 0xFF]);
}

uint16_t Crc(std::string_view bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes)
        crc = CrcStep(crc, uint8_t(c));
    return crc;
}

// The CRC after the bytes before it: low byte first, or high first with reverse.
bool CrcMatches(uint16_t crc, uint8_t first, uint8_t second, bool reverse)
{
    return reverse ? (first == (crc >> 8) && second == (crc & 0xFF)) : (first == (crc & 0xFF) && second == (crc >> 8));
}

bool CrcFits(std::string_view frame, bool reverse)
{
    const std::size_t n = frame.size();
    return n >= 4 && CrcMatches(Crc(frame.substr(0, n - 2)), uint8_t(frame[n - 2]), uint8_t(frame[n - 1]), reverse);
}

enum TTriState { tsNo, tsYes, tsMaybe };

}   // namespace

TSniffMicros SniffCharacterMicros(const TSniffConfig& config)
{
    const uint64_t baud = config.BaudRate ? config.BaudRate : 1;
    const TSniffMicros micros = TSniffMicros((uint64_t(config.BitsPerCharacter) * 1000000 + baud / 2) / baud);
    return micros > 0 ? micros : 1;
}

TSniffConfig SniffConfigFor(const THvsModbus_Settings& settings)
{
    TSniffConfig config;
    config.Medium = settings.Medium;
    config.BaudRate = settings.BaudRate ? settings.BaudRate : 1;
    const int data = settings.Medium == mdAscii ? 7 : 8;
    config.BitsPerCharacter = uint8_t(1 + data + (settings.Parity == 0 ? 0 : 1) + (settings.StopBits == 0 ? 1 : 2));
    return config;
}

std::string TSniffFrame::Pdu() const
{
    if (Direction == sdNoise)
        return {};
    const std::size_t head = Medium == mdTcp ? 7 : 1;
    const std::size_t tail = Medium == mdTcp ? 0 : Medium == mdAscii ? 1 : 2;
    if (Binary.size() < head + tail)
        return {};
    return Binary.substr(head, Binary.size() - head - tail);
}

struct THvsSniffFramer::TState {
    TSniffConfig Config;
    TSniffMicros Char = 1;
    uint32_t Stream = 0;

    // Held bytes from Head on, with the estimated end of each character and whether its batch
    // came faster than the line allows.
    std::string Bytes;
    std::vector<TSniffMicros> Ends;
    std::vector<uint8_t> Approx;
    enum : uint8_t { kvUnknown, kvNo, kvYes };
    mutable std::vector<uint8_t> Known;   // whether a frame of known layout starts there
    std::size_t Head = 0;

    TSniffMicros LastArrival = SniffNoTime;
    TSniffMicros PacedEnd = SniffNoTime;
    TSniffMicros LastByteEnd = SniffNoTime;
    TSniffMicros DecidedEnd = SniffNoTime;   // end of the last byte given out

    std::array<TSniffMicros, 64> Samples{};
    std::size_t SampleCount = 0;
    std::size_t SampleNext = 0;
    std::size_t SamplesSinceUpdate = 0;
    TSniffMicros Granularity = SniffNoTime;

    TSniffFrame Noise;   // bytes that formed no frame, given out before the next frame
    bool TcpInSync = false;
    bool SeenFrame = false;

    bool HavePending = false;   // the last request heard, for the answer that may follow
    uint8_t PendingUnit = 0;
    uint8_t PendingFunction = 0;
    TSniffMicros PendingEnd = 0;

    bool Final = false;        // no more bytes will join those held
    bool KeepAnswer = false;   // ... except the rest of an answer under way
    std::vector<TSniffFrame> Out;
    uint64_t NextIndex = 0;

    std::size_t Held() const { return Bytes.size() - Head; }
    std::string_view View() const { return std::string_view(Bytes).substr(Head); }
    TSniffMicros Quiet() const
    {
        if (Config.Medium == mdAscii)
            return AsciiQuietMicros;
        if (Granularity == SniffNoTime)
            return UnknownGranularityQuietMicros;
        return 4 * Char + 2 * Granularity + 1000;
    }
    bool Timed() const { return IsSerialMedium(Config.Medium); }
    bool InsideMeasurable() const { return Granularity != SniffNoTime && 2 * Granularity <= 3 * Char; }
    bool SilenceMeasurable() const { return Granularity != SniffNoTime && 2 * Granularity < 7 * Char; }
    bool Allows(TSniffDirection d) const { return Config.Direction == sdUnknown || Config.Direction == d; }

    void AddSample(TSniffMicros sample)
    {
        Samples[SampleNext] = std::max<TSniffMicros>(sample, 0);
        SampleNext = (SampleNext + 1) % Samples.size();
        SampleCount = std::min(SampleCount + 1, Samples.size());
        if (Granularity == SniffNoTime || ++SamplesSinceUpdate >= 16) {
            SamplesSinceUpdate = 0;
            std::array<TSniffMicros, 64> sorted = Samples;
            auto middle = sorted.begin() + SampleCount / 2;
            std::nth_element(sorted.begin(), middle, sorted.begin() + SampleCount);
            Granularity = *middle;
        }
    }

    void Append(std::string_view bytes, TSniffMicros arrival)
    {
        const std::size_t n = bytes.size();
        if (LastArrival != SniffNoTime && Held() > 0)
            AddSample(n == 1 ? arrival - LastArrival - Char : arrival - LastArrival);
        // The earliest the line could have carried every byte so far: running ahead of the
        // arrival means they came faster than one sender can send (batching, or two at once).
        const TSniffMicros carried = TSniffMicros(n) * Char;
        PacedEnd = PacedEnd == SniffNoTime ? arrival : std::max(PacedEnd, arrival - carried) + carried;
        const bool approx = PacedEnd > arrival + 2 * Char + 500;
        TSniffMicros previous = LastByteEnd;
        for (std::size_t i = 0; i < n; ++i) {
            TSniffMicros end = arrival - TSniffMicros(n - 1 - i) * Char;
            if (previous != SniffNoTime && end < previous)
                end = previous;
            Bytes.push_back(bytes[i]);
            Ends.push_back(end);
            Approx.push_back(approx);
            Known.push_back(kvUnknown);
            previous = end;
        }
        LastByteEnd = previous;
        LastArrival = arrival;
    }

    void Compact()
    {
        if (Head == 0 || (Head < 4096 && Head * 2 < Bytes.size()))
            return;
        Bytes.erase(0, Head);
        Ends.erase(Ends.begin(), Ends.begin() + std::ptrdiff_t(Head));
        Approx.erase(Approx.begin(), Approx.begin() + std::ptrdiff_t(Head));
        Known.erase(Known.begin(), Known.begin() + std::ptrdiff_t(Head));
        Head = 0;
    }

    // Times and time flags of held bytes [Head + from, Head + from + count).
    void Stamp(TSniffFrame& frame, std::size_t from, std::size_t count) const
    {
        const std::size_t first = Head + from, last = first + count - 1;
        frame.FirstMicros = Ends[first] - Char;
        frame.LastMicros = Ends[last];
        if (DecidedEnd != SniffNoTime)
            frame.SilenceBeforeMicros = frame.FirstMicros - DecidedEnd;
        TSniffMicros longest = 0;
        bool approx = false;
        for (std::size_t i = first; i <= last; ++i) {
            approx = approx || Approx[i];
            if (i > first)
                longest = std::max(longest, Ends[i] - Char - Ends[i - 1]);
        }
        frame.LongestGapMicros = longest;
        // A port that delivers in batches cannot time a character better than its batches.
        if (Timed() && (approx || (Granularity != SniffNoTime && Granularity > 2 * Char)))
            frame.Flags |= sfApproximate;
    }

    void TimeFlags(TSniffFrame& frame) const
    {
        if (Config.Medium != mdRtu)
            return;
        if (!InsideMeasurable() || !SilenceMeasurable())
            frame.Flags |= sfGapsNotMeasurable;
        if (InsideMeasurable() && 2 * frame.LongestGapMicros > 3 * Char + 2 * Granularity)
            frame.Flags |= sfGapInside;
        if (SilenceMeasurable() && frame.SilenceBeforeMicros != SniffNoTime &&
            2 * (frame.SilenceBeforeMicros + Granularity) < 7 * Char)
            frame.Flags |= sfShortSilence;
    }

    void DropBytes(std::size_t count)
    {
        count = std::min(count, Held());
        if (count == 0)
            return;
        if (Noise.Wire.empty()) {
            Noise = TSniffFrame{};
            Noise.Medium = Config.Medium;
            Noise.Direction = sdNoise;
            Noise.ChecksumOk = false;
            Stamp(Noise, 0, count);
        } else {
            TSniffFrame part;
            Stamp(part, 0, count);
            Noise.LastMicros = part.LastMicros;
            Noise.LongestGapMicros = std::max(Noise.LongestGapMicros, part.LongestGapMicros);
            Noise.Flags |= part.Flags;
        }
        Noise.Wire.append(Bytes, Head, count);
        DecidedEnd = Ends[Head + count - 1];
        Head += count;
        const std::size_t limit = Config.Medium == mdAscii ? AsciiMaxFrame : RtuMaxFrame;
        if (Noise.Wire.size() >= limit)
            FlushNoise();
    }

    void FlushNoise()
    {
        if (Noise.Wire.empty())
            return;
        Noise.Binary = Noise.Wire;
        Noise.Index = NextIndex++;
        Noise.Stream = Stream;
        if (Config.Medium == mdTcp && !SeenFrame)
            Noise.Flags |= sfMidStream;
        // Bytes faster than one sender can send, on a port whose time stamps are fine: two at once.
        if ((Noise.Flags & sfApproximate) && Granularity != SniffNoTime && Granularity <= 2 * Char &&
            Config.Medium != mdTcp)
            Noise.Flags |= sfCollision;
        Out.push_back(std::move(Noise));
        Noise = TSniffFrame{};
    }

    void EmitFrame(std::size_t count, TSniffDirection direction, bool checksumOk, uint32_t flags)
    {
        const bool afterNoise = !Noise.Wire.empty();
        FlushNoise();
        TSniffFrame frame;
        frame.Index = NextIndex++;
        frame.Stream = Stream;
        frame.Medium = Config.Medium;
        frame.Wire.assign(Bytes, Head, count);
        frame.Direction = direction;
        frame.ChecksumOk = checksumOk;
        frame.Flags = flags | (afterNoise ? sfAfterNoise : 0u) | (checksumOk ? 0u : sfBadChecksum);
        Stamp(frame, 0, count);
        TimeFlags(frame);
        if (Config.Medium == mdAscii) {
            DecodeAscii(frame.Wire, frame.Binary);
        } else {
            frame.Binary = frame.Wire;
        }
        const std::size_t unitAt = Config.Medium == mdTcp ? 6 : 0;
        if (frame.Binary.size() > unitAt + 1) {
            frame.Unit = uint8_t(frame.Binary[unitAt]);
            frame.Function = uint8_t(frame.Binary[unitAt + 1]);
        }
        if (Config.Medium == mdTcp)
            frame.TransactionId = uint16_t((uint8_t(frame.Binary[0]) << 8) | uint8_t(frame.Binary[1]));
        if (direction == sdRequest && checksumOk && frame.Unit != 0) {
            HavePending = true;
            PendingUnit = frame.Unit;
            PendingFunction = frame.Function;
            PendingEnd = frame.LastMicros;
        } else if (direction == sdAnswer) {
            HavePending = false;
        }
        DecidedEnd = frame.LastMicros;
        Head += count;
        SeenFrame = true;
        Out.push_back(std::move(frame));
    }

    // Whether the held bytes from position at on could be the answer to the request heard last.
    bool AnswersPending(std::size_t at, uint8_t unit, uint8_t function) const
    {
        if (!HavePending || unit != PendingUnit || (function & 0x7F) != PendingFunction || !Allows(sdAnswer))
            return false;
        const TSniffMicros start = Ends[Head + at] - Char;
        return start - PendingEnd <= Config.AnswerTimeoutMicros;
    }

    enum TCandidateState { csNone, csPending, csBad, csValid, csUnknown };
    struct TCandidate {
        TSniffDirection Direction = sdUnknown;
        TCandidateState State = csNone;
        std::size_t Size = 0;     // the whole frame's bytes
        bool ToPending = false;   // the answer to the request heard last
    };

    TCandidate RtuCandidate(std::string_view held, TSniffDirection direction, bool toPending = false) const
    {
        TCandidate out;
        out.Direction = direction;
        out.ToPending = toPending;
        // A device may pause inside its answer: a quiet line does not cut the answer short.
        const bool final = Final && !(KeepAnswer && toPending);
        const std::string_view pdu = held.substr(1);
        const TPduSize size = direction == sdRequest ? RequestPduSize(pdu) : AnswerPduSize(pdu);
        switch (size.Fit) {
        case pfLength: {
            out.Size = size.Size + 3;
            if (out.Size > RtuMaxFrame)
                out.State = csNone;
            else if (out.Size > held.size())
                out.State = final ? csNone : csPending;
            else
                out.State = CrcFits(held.substr(0, out.Size), Config.ReverseCrc) ? csValid : csBad;
            break;
        }
        case pfNeedMore: out.State = final ? csNone : csPending; break;
        case pfUnknown: out.State = csUnknown; break;
        case pfInvalid: out.State = csNone; break;
        }
        return out;
    }

    // The candidates for a frame at the held position at, most likely first.
    std::vector<TCandidate> RtuCandidates(std::size_t at, bool withContext) const
    {
        std::vector<TCandidate> out;
        const std::string_view held = View().substr(at);
        const uint8_t unit = uint8_t(held[0]), function = uint8_t(held[1]);
        if (unit > 247 || function == 0 || function == 0x80)
            return out;
        const bool request = !(function & 0x80) && Allows(sdRequest);
        // A broadcast is never answered.
        const bool answer = unit != 0 && Allows(sdAnswer);
        if (withContext && AnswersPending(at, unit, function)) {
            out.push_back(RtuCandidate(held, sdAnswer, true));
            if (request)
                out.push_back(RtuCandidate(held, sdRequest));
        } else {
            if (request)
                out.push_back(RtuCandidate(held, sdRequest));
            if (answer)
                out.push_back(RtuCandidate(held, sdAnswer));
        }
        return out;
    }

    // Whether a frame of known layout with a right checksum starts at the held position at.
    TTriState ValidAt(std::size_t at) const
    {
        if (Held() < at + 2)
            return Final ? tsNo : tsMaybe;
        // Held bytes never change, so a position's answer, once sure, is kept: garbage is then
        // looked at once per byte, not once per byte for every byte before it.
        uint8_t& known = Known[Head + at];
        if (known != kvUnknown)
            return known == kvYes ? tsYes : tsNo;
        bool maybe = false;
        for (const TCandidate& c : RtuCandidates(at, false)) {
            if (c.State == csValid) {
                known = kvYes;
                return tsYes;
            }
            maybe = maybe || c.State == csPending;
        }
        if (maybe)
            return tsMaybe;
        if (!Final)
            known = kvNo;
        return tsNo;
    }

    TTriState ValidAfter(std::size_t at) const
    {
        if (Held() == at)
            return Final ? tsYes : tsMaybe;   // the end of the capture or of a quiet line
        return ValidAt(at);
    }

    enum TStep { stWait, stDone };

    TStep DecideRtu()
    {
        const std::size_t held = Held();
        if (held < 2) {
            if (!Final)
                return stWait;
            DropBytes(held);
            return stDone;
        }
        const std::vector<TCandidate> candidates = RtuCandidates(0, true);
        bool unknown = false;
        for (const TCandidate& c : candidates) {
            if (c.State == csPending)
                return stWait;
            if (c.State == csValid) {
                EmitFrame(c.Size, c.Direction, true, 0);
                return stDone;
            }
            unknown = unknown || c.State == csUnknown;
        }
        if (unknown)
            return ChecksumSearch();
        // After noise only a frame whose checksum is right puts the framer back in step; and a
        // bad checksum is believed of a request, or of the answer to the request heard last,
        // never of bytes that merely look like some answer (a device's trailing garbage).
        for (const TCandidate& c : candidates) {
            if (c.State != csBad || !Noise.Wire.empty() || (c.Direction == sdAnswer && !c.ToPending))
                continue;
            TTriState next = ValidAfter(c.Size);
            // On one direction of a connection, once the master has moved on, the answer to its
            // request is what came first, whatever trails it.
            if (Final && c.ToPending && Config.Direction == sdAnswer)
                next = tsYes;
            // The answer to the request heard last, trailed by bytes that form no frame (a
            // device's garbage) before the next sure frame or a quiet line.
            if (next == tsNo && c.ToPending) {
                for (std::size_t at = c.Size + 1; at < Held() && next == tsNo; ++at) {
                    const TTriState valid = ValidAt(at);
                    if (valid == tsYes)
                        next = tsYes;
                    else if (valid == tsMaybe)
                        next = tsMaybe;
                }
                if (next == tsNo && Final)
                    next = tsYes;
            }
            if (next == tsMaybe)
                return stWait;
            if (next == tsNo && SilenceMeasurable() && Held() > c.Size &&
                2 * (Ends[Head + c.Size] - Char - Ends[Head + c.Size - 1]) >= 7 * Char + 2 * Granularity)
                next = tsYes;
            // Never over a sure frame: a frame cut short and sent again whole is noise, then the
            // frame.
            for (std::size_t at = 1; at < c.Size && next == tsYes; ++at)
                if (ValidAt(at) == tsYes)
                    next = tsNo;
            if (next == tsYes) {
                EmitFrame(c.Size, c.Direction, false, 0);
                return stDone;
            }
        }
        DropBytes(1);
        return stDone;
    }

    // A function code of no known layout: the frame ends where a checksum fits, unless a frame of
    // known layout starts before that.
    TStep ChecksumSearch()
    {
        const std::string_view held = View();
        const std::size_t limit = std::min(held.size(), RtuMaxFrame);
        uint16_t crc = CrcStep(0xFFFF, uint8_t(held[0]));
        std::size_t found = 0;
        for (std::size_t size = 4; size <= limit; ++size) {
            crc = CrcStep(crc, uint8_t(held[size - 3]));
            if (CrcMatches(crc, uint8_t(held[size - 2]), uint8_t(held[size - 1]), Config.ReverseCrc)) {
                found = size;
                break;
            }
        }
        const std::size_t scanTo = found ? found : held.size();
        for (std::size_t at = 1; at < scanTo; ++at) {
            const TTriState valid = ValidAt(at);
            if (valid == tsYes) {
                DropBytes(1);
                return stDone;
            }
            if (valid == tsMaybe && found)
                return stWait;
        }
        if (!found) {
            if (!Final && held.size() < RtuMaxFrame)
                return stWait;
            DropBytes(1);
            return stDone;
        }
        const uint8_t unit = uint8_t(held[0]), function = uint8_t(held[1]);
        // A checksum fits noise once in 65536 lengths: the frame must also end where something
        // sure begins (a frame of known layout, the same call again as its answer or next
        // request, a silence, the end of the capture).
        const TTriState next = ValidAfter(found);
        if (next == tsMaybe)
            return stWait;
        if (next == tsNo) {
            const bool sameCall = held.size() > found && uint8_t(held[found]) == unit &&
                                  (held.size() == found + 1 || uint8_t(held[found + 1]) == function);
            if (sameCall && held.size() == found + 1 && !Final)
                return stWait;
            const bool silence = SilenceMeasurable() &&
                                 2 * (Ends[Head + found] - Char - Ends[Head + found - 1]) >= 7 * Char + 2 * Granularity;
            if (!sameCall && !silence) {
                DropBytes(1);
                return stDone;
            }
        }
        TSniffDirection direction = AnswersPending(0, unit, function) ? sdAnswer
                                    : (function & 0x80)               ? sdAnswer
                                                                      : sdRequest;
        if (!Allows(direction))
            direction = Config.Direction;
        EmitFrame(found, direction, true, sfChecksumOnly);
        return stDone;
    }

    TStep DecideAscii()
    {
        const std::string_view held = View();
        if (held[0] != ':') {
            const std::size_t colon = held.find(':');
            DropBytes(colon == std::string_view::npos ? held.size() : colon);
            return stDone;
        }
        std::size_t i = 1;
        for (; i < held.size(); ++i) {
            const char c = held[i];
            if (HexDigitValue(c) >= 0)
                continue;
            if (c == '\r') {
                if (i + 1 >= held.size()) {
                    if (!Final)
                        return stWait;
                    DropBytes(held.size());
                    return stDone;
                }
                if (held[i + 1] != '\n' || (i - 1) % 2 != 0 || i < 7) {
                    DropBytes(i + 1);
                    return stDone;
                }
                return EmitAscii(i + 2);
            }
            // A new start or a stray character: what came before is a frame cut short.
            DropBytes(c == ':' ? i : i + 1);
            return stDone;
        }
        if (held.size() >= AsciiMaxFrame || Final) {
            DropBytes(held.size());
            return stDone;
        }
        return stWait;
    }

    TStep EmitAscii(std::size_t size)
    {
        const std::string_view text = View().substr(0, size);
        std::string binary;
        for (std::size_t i = 1; i + 1 < size - 2; i += 2)
            binary.push_back(char(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1])));
        uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < binary.size(); ++i)
            sum = uint8_t(sum + uint8_t(binary[i]));
        const bool ok = uint8_t(-sum) == uint8_t(binary.back());
        const uint8_t unit = uint8_t(binary[0]), function = uint8_t(binary[1]);
        const std::string_view pdu = std::string_view(binary).substr(1, binary.size() - 2);
        const TPduSize asRequest = RequestPduSize(pdu), asAnswer = AnswerPduSize(pdu);
        const bool requestFits = asRequest.Fit == pfLength && asRequest.Size == pdu.size();
        const bool answerFits = asAnswer.Fit == pfLength && asAnswer.Size == pdu.size();
        TSniffDirection direction;
        if (AnswersPending(0, unit, function) && (answerFits || !requestFits))
            direction = sdAnswer;
        else if (requestFits && !(function & 0x80))
            direction = sdRequest;
        else if (answerFits || (function & 0x80))
            direction = sdAnswer;
        else
            direction = sdRequest;
        if (!Allows(direction))
            direction = Config.Direction;
        EmitFrame(size, direction, ok, 0);
        return stDone;
    }

    TStep DecideMbap()
    {
        const std::string_view held = View();
        if (held.size() < 8) {
            if (!Final)
                return stWait;
            DropBytes(held.size());
            return stDone;
        }
        const unsigned protocol = (uint8_t(held[2]) << 8) | uint8_t(held[3]);
        const unsigned length = (uint8_t(held[4]) << 8) | uint8_t(held[5]);
        if (protocol != 0 || length < 2 || length + 6 > TcpMaxFrame) {
            DropBytes(1);
            return stDone;
        }
        const std::size_t size = length + 6;
        if (size > held.size()) {
            if (!Final)
                return stWait;
            DropBytes(1);
            return stDone;
        }
        const std::string_view pdu = held.substr(7, length - 1);
        TSniffDirection direction = Config.Direction;
        const TPduSize asRequest = RequestPduSize(pdu), asAnswer = AnswerPduSize(pdu);
        const bool requestFits = asRequest.Fit == pfLength && asRequest.Size == pdu.size();
        const bool answerFits = asAnswer.Fit == pfLength && asAnswer.Size == pdu.size();
        const bool unknown = asRequest.Fit == pfUnknown || asAnswer.Fit == pfUnknown;
        if (direction == sdUnknown)
            direction = requestFits && !(uint8_t(pdu[0]) & 0x80) ? sdRequest : sdAnswer;
        // Out of step (a capture that began mid-stream, a lost segment): only a header whose
        // PDU fits its layout is taken as the place to start again.
        if (!TcpInSync && !unknown && !(direction == sdRequest ? requestFits : answerFits)) {
            DropBytes(1);
            return stDone;
        }
        TcpInSync = true;
        EmitFrame(size, direction, true, 0);
        return stDone;
    }

    void Decide()
    {
        while (Held() > 0) {
            const TStep step = Config.Medium == mdAscii ? DecideAscii()
                               : Config.Medium == mdTcp ? DecideMbap()
                                                        : DecideRtu();
            if (step == stWait)
                break;
        }
        if (Final && Held() == 0)
            FlushNoise();
        Compact();
    }

    void DecideFinal()
    {
        Final = true;
        Decide();
        FlushNoise();
        Final = false;
    }

    // The line has been quiet for long: decide what held bytes cannot complete.
    void DecideQuiet()
    {
        KeepAnswer = true;
        DecideFinal();
        KeepAnswer = false;
    }
};

THvsSniffFramer::THvsSniffFramer(const TSniffConfig& config) : State(std::make_unique<TState>())
{
    State->Config = config;
    // Bytes on a TCP stream take no line time: each has its segment's time.
    State->Char = State->Timed() ? SniffCharacterMicros(config) : 0;
}

THvsSniffFramer::~THvsSniffFramer() = default;

void THvsSniffFramer::Feed(std::string_view bytes, TSniffMicros arrivalMicros)
{
    if (bytes.empty())
        return;
    TState& s = *State;
    // Held bytes followed by a quiet longer than any batching: they were cut short.
    const TSniffMicros start = arrivalMicros - TSniffMicros(bytes.size()) * s.Char;
    if (s.Timed() && (s.Held() > 0 || !s.Noise.Wire.empty()) && s.LastByteEnd != SniffNoTime &&
        start - s.LastByteEnd >= s.Quiet())
        s.DecideQuiet();
    s.Append(bytes, arrivalMicros);
    s.Decide();
}

void THvsSniffFramer::Idle(TSniffMicros nowMicros)
{
    TState& s = *State;
    if ((s.Held() > 0 || !s.Noise.Wire.empty()) && s.LastByteEnd != SniffNoTime &&
        nowMicros - s.LastByteEnd >= s.Quiet())
        s.DecideQuiet();
}

void THvsSniffFramer::Finish() { State->DecideFinal(); }

void THvsSniffFramer::HeardRequest(const TSniffFrame& request)
{
    TState& s = *State;
    if (s.Held() > 0 || !s.Noise.Wire.empty())
        s.DecideFinal();
    if (request.Direction != sdRequest || !request.ChecksumOk || request.Unit == 0)
        return;
    s.HavePending = true;
    s.PendingUnit = request.Unit;
    s.PendingFunction = request.Function;
    s.PendingEnd = request.LastMicros;
}

void THvsSniffFramer::Discontinuity()
{
    State->DecideFinal();
    State->TcpInSync = false;
    State->HavePending = false;
}

std::vector<TSniffFrame> THvsSniffFramer::TakeFrames() { return std::exchange(State->Out, {}); }

void THvsSniffFramer::SetStream(uint32_t stream) { State->Stream = stream; }
TSniffMicros THvsSniffFramer::GranularityMicros() const { return State->Granularity; }
bool THvsSniffFramer::InsideGapsMeasurable() const { return State->InsideMeasurable(); }
bool THvsSniffFramer::SilenceMeasurable() const { return State->SilenceMeasurable(); }
const TSniffConfig& THvsSniffFramer::Config() const { return State->Config; }
std::size_t THvsSniffFramer::Pending() const { return State->Held() + State->Noise.Wire.size(); }
