// The listener's pairer, statistics and the texts of its exchanges (see HvsModbusSniff.h).
#include "HvsModbusDecode.h"
#include "HvsModbusSniff.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <utility>

namespace {

// Serial media pair by stream (one request outstanding on a wire); TCP by stream and
// transaction id.
uint64_t PairKey(const TSniffFrame& frame)
{
    // The shift by 17 leaves bits 0 to 15 for the transaction id and bit 16 as the TCP mark, so a
    // serial key cannot equal a TCP one. Stream 2 with transaction 5 gives 262144 + 65536 + 5 =
    // 327685 on TCP, and plain 262144 on a serial medium.
    const uint64_t key = uint64_t(frame.Stream) << 17;
    return frame.Medium == mdTcp ? key | (1u << 16) | frame.TransactionId : key;
}

// Works from the frames already stored in the exchange, so they must be in place before the call.
// A duration whose time stamps are missing stays SniffNoTime, which the texts and statistics take
// as not measured.
void Time(TSniffExchange& e)
{
    if (e.HasRequest && e.Request.FirstMicros != SniffNoTime)
        e.RequestMicros = e.Request.LastMicros - e.Request.FirstMicros;
    if (e.HasAnswer && e.Answer.FirstMicros != SniffNoTime)
        e.AnswerMicros = e.Answer.LastMicros - e.Answer.FirstMicros;
    if (e.HasRequest && e.HasAnswer && e.Request.LastMicros != SniffNoTime && e.Answer.FirstMicros != SniffNoTime)
        e.TurnaroundMicros = e.Answer.FirstMicros - e.Request.LastMicros;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            // Six characters and the terminating zero: 7 of the 8 bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string CsvField(std::string_view text)
{
    // Quotes are added just for a comma, quote or line break, and a quote inside is doubled: a,"b"
    // becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Goes into the JSON unquoted, so a missing time is a real null and a measured one a number.
std::string JsonMillis(TSniffMicros micros) { return micros == SniffNoTime ? "null" : SniffMillisText(micros); }

std::string FrameTime(const TSniffFrame& frame, bool present, const TSniffClockAnchor& anchor)
{
    return present && frame.FirstMicros != SniffNoTime ? SniffWallText(anchor.Wall(frame.FirstMicros)) : std::string();
}

}   // namespace

std::string SniffFlagsText(uint32_t flags)
{
    // The order here is the order in the output. SniffExchangeJson splits the joined text at its
    // commas, so a name must not contain one.
    static constexpr std::pair<uint32_t, const char*> names[] = {
        {sfChecksumOnly, "framed by checksum only"},
        {sfBadChecksum, "bad checksum"},
        {sfGapInside, "gap inside frame"},
        {sfShortSilence, "short silence before frame"},
        {sfGapsNotMeasurable, "gaps not measurable on this port"},
        {sfApproximate, "approximate"},
        {sfAfterNoise, "after noise"},
        {sfCollision, "collision"},
        {sfLateAnswer, "late answer"},
        {sfMismatch, "mismatch"},
        {sfTls, "TLS"},
        {sfMidStream, "capture began mid-stream"},
    };
    std::string text;
    for (const auto& [flag, name] : names)
        if (flags & flag) {
            if (!text.empty())
                text += ',';
            text += name;
        }
    return text;
}

std::string SniffStatusText(const TSniffExchange& exchange)
{
    switch (exchange.Status) {
    case ssValid: return "valid";
    case ssException: return "exception " + std::to_string(exchange.ExceptionCode);
    case ssChecksum: return "checksum";
    case ssNoAnswer: return "no answer";
    case ssUnpaired: return "unpaired";
    case ssBroadcast: return "broadcast";
    case ssMismatch: return "mismatch";
    case ssNoise: return "noise";
    case ssTls: return "tls";
    }
    return "unknown";
}

TSniffMicros TSniffExchange::StartMicros() const { return HasRequest ? Request.FirstMicros : Answer.FirstMicros; }

// Exchanges enter at the back of Slots and leave through Release at the front. A slot is open
// exactly while OpenByKey holds an entry for it, so whatever closes a slot must also erase its
// entry; an open slot without an entry would block the queue for good.
struct THvsSniffPairer::TState {
    TSniffConfig Config;
    // Exchanges in order of their start; those still waiting for an answer hold back the ones
    // behind them so the order stays.
    struct TSlot {
        TSniffExchange Exchange;
        bool Open = false;
    };
    std::deque<TSlot> Slots;
    // Rises by one for each slot released. Indexes in the queue have no holes, so index minus this
    // is the position; with an empty queue it equals NextIndex.
    uint64_t FirstSlotIndex = 0;              // exchange index of Slots.front()
    std::map<uint64_t, uint64_t> OpenByKey;   // pairing key -> exchange index
    uint64_t NextIndex = 0;
    std::vector<TSniffExchange> Out;

    // Valid for indexes still in the queue. Those in OpenByKey qualify, because Release does not
    // pass an open slot.
    TSlot& Slot(uint64_t index) { return Slots[index - FirstSlotIndex]; }

    // The reference stays good while further slots are pushed, as a deque does not move its
    // elements at push_back, but it ends when Release pops the slot.
    TSniffExchange& Push(bool open)
    {
        Slots.push_back({});
        Slots.back().Open = open;
        Slots.back().Exchange.Index = NextIndex++;
        return Slots.back().Exchange;
    }

    // Leaves OpenByKey alone: the caller erases the entry, which lets Expire do so while it walks
    // the map. The answer, if there is one, must be stored first, since the times are computed
    // here.
    void Close(uint64_t index, TSniffStatus status)
    {
        TSlot& slot = Slot(index);
        slot.Open = false;
        slot.Exchange.Status = status;
        Time(slot.Exchange);
    }

    // A new request under the same key shows that the master gave up on the old one: on a serial
    // stream any next request does this, on TCP one that reuses the transaction id.
    void CloseOpen(uint64_t key)
    {
        const auto open = OpenByKey.find(key);
        if (open == OpenByKey.end())
            return;
        Close(open->second, ssNoAnswer);
        OpenByKey.erase(open);
    }

    // Stops at the first open slot. If TCP request 0 still waits and request 1 is answered, 1
    // stays queued until 0 is answered or expires, then both leave in order.
    void Release()
    {
        while (!Slots.empty() && !Slots.front().Open) {
            Out.push_back(std::move(Slots.front().Exchange));
            Slots.pop_front();
            ++FirstSlotIndex;
        }
    }

    static void Fill(TSniffExchange& e, const TSniffFrame& frame)
    {
        e.Stream = frame.Stream;
        e.Medium = frame.Medium;
        // The function is kept without its exception bit (0x83 becomes 0x03), so an exception
        // compares equal to the call it answers.
        e.Unit = frame.Unit;
        e.Function = uint8_t(frame.Function & 0x7F);
        e.Flags |= frame.Flags;
    }

    void AddRequest(const TSniffFrame& frame)
    {
        const uint64_t key = PairKey(frame);
        // Comes before the checks below, so a broadcast or a damaged request also ends the one
        // that was waiting.
        CloseOpen(key);
        const bool waits = frame.ChecksumOk && frame.Unit != 0;
        TSniffExchange& e = Push(waits);
        Fill(e, frame);
        e.HasRequest = true;
        e.Request = frame;
        if (!waits) {
            // A device answers neither a broadcast nor a request it could not read.
            e.Status = frame.ChecksumOk ? ssBroadcast : ssChecksum;
            Time(e);
            return;
        }
        OpenByKey[key] = e.Index;
    }

    void AddAnswer(const TSniffFrame& frame)
    {
        const uint64_t key = PairKey(frame);
        const auto open = OpenByKey.find(key);
        const bool serial = frame.Medium != mdTcp;
        if (open != OpenByKey.end()) {
            TSniffExchange& e = Slot(open->second).Exchange;
            const bool sameCall = e.Unit == frame.Unit && e.Function == (frame.Function & 0x7F);
            // On a serial wire an answer of another unit or function leaves the request open,
            // since its own answer may still come, and is listed below as a lone frame. On TCP the
            // transaction id already ties the two together, so the difference is reported as a
            // mismatch.
            if (sameCall || !serial) {
                OpenByKey.erase(open);
                e.HasAnswer = true;
                e.Answer = frame;
                e.Flags |= frame.Flags;
                TSniffStatus status = ssValid;
                // The checksum is judged first, because the content of a damaged frame says
                // nothing reliable about a mismatch or an exception code.
                if (!frame.ChecksumOk) {
                    status = ssChecksum;
                } else if (!sameCall) {
                    status = ssMismatch;
                    e.Note = "unit or function differs from the request's";
                } else {
                    // An empty text means that the answer fits. Exceptions pass this test too,
                    // before their code is read.
                    e.Note = AnswerMismatch(e.Request.Pdu(), frame.Pdu());
                    if (!e.Note.empty())
                        status = ssMismatch;
                    else if (frame.Function & 0x80) {
                        status = ssException;
                        const std::string pdu = frame.Pdu();
                        // The code follows the function byte: PDU 83 02 gives exception 2. A PDU
                        // cut short gives 0.
                        e.ExceptionCode = pdu.size() >= 2 ? uint8_t(pdu[1]) : 0;
                    }
                }
                if (status == ssMismatch)
                    e.Flags |= sfMismatch;
                Close(e.Index, status);
                // Must follow Close, which measures the turnaround. With a time-out of 1000000, a
                // turnaround of 1200000 is late and one of exactly 1000000 is not. The status
                // stays as decided; such an answer gets here only if the request has not been
                // expired by then.
                if (e.TurnaroundMicros != SniffNoTime && e.TurnaroundMicros > Config.AnswerTimeoutMicros)
                    e.Flags |= sfLateAnswer;
                return;
            }
        }
        // No request fits. The exchange is born closed, but still waits in the queue behind an
        // older open one.
        TSniffExchange& e = Push(false);
        Fill(e, frame);
        e.HasAnswer = true;
        e.Answer = frame;
        e.Status = frame.ChecksumOk ? ssUnpaired : ssChecksum;
        if (frame.Function & 0x80) {
            const std::string pdu = frame.Pdu();
            e.ExceptionCode = pdu.size() >= 2 ? uint8_t(pdu[1]) : 0;
        }
        Time(e);
    }

    void AddNoise(const TSniffFrame& frame)
    {
        // Two senders at once: the answer that was on its way is lost in it.
        if (frame.Flags & sfCollision) {
            const auto open = OpenByKey.find(PairKey(frame));
            if (open != OpenByKey.end()) {
                // The flag marks the request as lost to the collision; the noise gets an exchange
                // of its own behind it.
                Slot(open->second).Exchange.Flags |= sfCollision;
                Close(open->second, ssNoAnswer);
                OpenByKey.erase(open);
            }
        }
        // Fill is not used: unit and function stay 0, because bytes that form no frame have
        // neither.
        TSniffExchange& e = Push(false);
        e.Stream = frame.Stream;
        e.Medium = frame.Medium;
        e.Flags = frame.Flags;
        e.HasAnswer = true;
        e.Answer = frame;
        e.Status = (frame.Flags & sfTls) ? ssTls : ssNoise;
        e.Note = (frame.Flags & sfTls) ? "Modbus/TCP Security (TLS), not decoded"
                                       : std::to_string(frame.Wire.size()) + " bytes that form no frame";
        Time(e);
    }

    void Expire(TSniffMicros now, bool all)
    {
        for (auto open = OpenByKey.begin(); open != OpenByKey.end();) {
            const TSniffExchange& e = Slot(open->second).Exchange;
            // A request without a time stamp cannot age, so it waits for an answer, a successor or
            // Finish. With all set, now is ignored.
            if (all ||
                (e.Request.LastMicros != SniffNoTime && now - e.Request.LastMicros > Config.AnswerTimeoutMicros)) {
                // Close needs the index held in the entry, so it runs before the erase.
                Close(open->second, ssNoAnswer);
                open = OpenByKey.erase(open);
            } else {
                ++open;
            }
        }
    }
};

THvsSniffPairer::THvsSniffPairer(const TSniffConfig& config) : State(std::make_unique<TState>())
{
    State->Config = config;
}

THvsSniffPairer::~THvsSniffPairer() = default;

void THvsSniffPairer::Add(const TSniffFrame& frame)
{
    switch (frame.Direction) {
    case sdRequest: State->AddRequest(frame); break;
    case sdAnswer: State->AddAnswer(frame); break;
    case sdNoise: State->AddNoise(frame); break;
    case sdUnknown:
        // A request does not carry the exception bit, so a frame with it must be an answer.
        // Without it the frame is taken as a request, which ends one still waiting under the same
        // key.
        if (frame.Function & 0x80)
            State->AddAnswer(frame);
        else
            State->AddRequest(frame);
        break;
    }
    State->Release();
}

void THvsSniffPairer::Idle(TSniffMicros nowMicros)
{
    State->Expire(nowMicros, false);
    State->Release();
}

void THvsSniffPairer::Finish()
{
    State->Expire(0, true);
    State->Release();
}

std::vector<TSniffExchange> THvsSniffPairer::TakeExchanges() { return std::exchange(State->Out, {}); }

THvsSniffer::THvsSniffer(const TSniffConfig& config) : FramerPart(config), PairerPart(config) {}

namespace {
void Pass(THvsSniffFramer& framer, THvsSniffPairer& pairer, std::vector<TSniffFrame>& frames)
{
    for (TSniffFrame& frame : framer.TakeFrames()) {
        // The pairer copies what it needs before the frame is moved away; the other way round it
        // would see an emptied frame.
        pairer.Add(frame);
        frames.push_back(std::move(frame));
    }
}
}   // namespace

void THvsSniffer::Feed(std::string_view bytes, TSniffMicros arrivalMicros)
{
    FramerPart.Feed(bytes, arrivalMicros);
    Pass(FramerPart, PairerPart, Frames);
}

void THvsSniffer::Idle(TSniffMicros nowMicros)
{
    // The framer goes first, so an answer it still held can reach its request before the pairer
    // expires that request.
    FramerPart.Idle(nowMicros);
    Pass(FramerPart, PairerPart, Frames);
    PairerPart.Idle(nowMicros);
}

void THvsSniffer::Finish()
{
    // Same order as in Idle: the last held frames are paired before the remaining requests become
    // "no answer".
    FramerPart.Finish();
    Pass(FramerPart, PairerPart, Frames);
    PairerPart.Finish();
}

std::vector<TSniffFrame> THvsSniffer::TakeFrames() { return std::exchange(Frames, {}); }
std::vector<TSniffExchange> THvsSniffer::TakeExchanges() { return PairerPart.TakeExchanges(); }

TSniffMicros TSniffUnitStats::TurnaroundMeanMicros() const
{
    // Rounds to the nearest microsecond: a sum of 3001 over 2 exchanges is 1500.5 and gives 1501.
    // Without measurements there is no mean, rather than a division by zero.
    return Turnarounds ? TSniffMicros(TurnaroundSumMicros / double(Turnarounds) + 0.5) : SniffNoTime;
}

void TSniffUnitStats::Add(const TSniffExchange& e)
{
    Requests += e.HasRequest;
    // Noise and TLS bytes are stored in Answer, so HasAnswer alone would count them as answers.
    Answers += e.HasAnswer && e.Status != ssNoise && e.Status != ssTls;
    switch (e.Status) {
    case ssException: ++Exceptions; break;
    case ssChecksum: ++ChecksumErrors; break;
    case ssNoAnswer: ++NoAnswer; break;
    case ssUnpaired: ++Unpaired; break;
    case ssBroadcast: ++Broadcasts; break;
    case ssMismatch: ++Mismatches; break;
    default: break;
    }
    // The request a collision cut off carries the flag as well; counting at the noise alone keeps
    // one collision from counting twice.
    if ((e.Flags & sfCollision) && e.Status == ssNoise)
        ++Collisions;
    if (e.TurnaroundMicros != SniffNoTime) {
        ++Turnarounds;
        TurnaroundSumMicros += double(e.TurnaroundMicros);
        if (TurnaroundMinMicros == SniffNoTime || e.TurnaroundMicros < TurnaroundMinMicros)
            TurnaroundMinMicros = e.TurnaroundMicros;
        if (TurnaroundMaxMicros == SniffNoTime || e.TurnaroundMicros > TurnaroundMaxMicros)
            TurnaroundMaxMicros = e.TurnaroundMicros;
    }
}

void THvsSniffStats::Add(const TSniffExchange& exchange)
{
    All.Add(exchange);
    // Noise has unit 0 by default, and without this return it would show up as traffic of unit 0.
    // TLS frames count as noise here.
    if (exchange.Status == ssNoise || exchange.Status == ssTls) {
        ++Noise;
        return;
    }
    PerUnit[exchange.Unit].Add(exchange);
}

void THvsSniffStats::Clear()
{
    PerUnit.clear();
    All = {};
    Noise = 0;
}

std::string SniffWallText(int64_t wallMicros)
{
    int64_t seconds = wallMicros / 1000000;
    int64_t micros = wallMicros % 1000000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 splits into 0 s and
    // -1 us, which becomes -1 s and 999999 us, that is 23:59:59.999999 on the last day of 1969.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    const std::time_t t = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(micros));
    return text;
}

std::string SniffMillisText(TSniffMicros micros)
{
    if (micros == SniffNoTime)
        return {};
    char text[32];
    // The sign is written apart, since -500 / 1000 is 0 and would lose it: -500 gives "-0.500".
    // SniffNoTime has to be gone by now, as INT64_MIN has no positive counterpart.
    const bool negative = micros < 0;
    const uint64_t magnitude = uint64_t(negative ? -micros : micros);
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "", (unsigned long long)(magnitude / 1000),
                  (unsigned long long)(magnitude % 1000));
    return text;
}

std::string SniffHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast a signed char from 0x80 up would give a negative index. 0xA5 gives
        // "A5".
        text += digits[uint8_t(c) >> 4];
        text += digits[uint8_t(c) & 15];
    }
    return text;
}

std::string SniffExchangeJson(const TSniffExchange& e, const TSniffClockAnchor& anchor)
{
    const TSniffMicros start = e.StartMicros();
    std::string flags = "[";
    const std::string names = SniffFlagsText(e.Flags);
    for (std::size_t from = 0; from < names.size();) {
        // After the last name find returns npos, which min turns into the text's length; from then
        // lies past the end and the loop stops. No flags at all give [].
        const std::size_t comma = std::min(names.find(',', from), names.size());
        if (flags.size() > 1)
            flags += ',';
        flags += JsonString(names.substr(from, comma - from));
        from = comma + 1;
    }
    flags += ']';
    std::string json = "{\"time\":" +
                       (start == SniffNoTime ? std::string("null") : JsonString(SniffWallText(anchor.Wall(start))));
    json += ",\"unit\":" + std::to_string(e.Unit);
    json += ",\"function\":" + std::to_string(e.Function);
    json += ",\"request\":" + (e.HasRequest ? JsonString(SniffHex(e.Request.Wire)) : std::string("null"));
    json += ",\"response\":" + (e.HasAnswer ? JsonString(SniffHex(e.Answer.Wire)) : std::string("null"));
    json += ",\"turnaround_ms\":" + JsonMillis(e.TurnaroundMicros);
    json += ",\"status\":" + JsonString(SniffStatusText(e));
    json += ",\"flags\":" + flags;
    // A frame that is absent gives null, one present without a time stamp an empty string.
    json += ",\"request_time\":" +
            (e.HasRequest ? JsonString(FrameTime(e.Request, true, anchor)) : std::string("null"));
    json += ",\"response_time\":" + (e.HasAnswer ? JsonString(FrameTime(e.Answer, true, anchor)) : std::string("null"));
    json += ",\"request_ms\":" + JsonMillis(e.RequestMicros);
    json += ",\"response_ms\":" + JsonMillis(e.AnswerMicros);
    if (e.Medium == mdTcp) {
        // A lone answer or noise has an empty Request, so its transaction id is taken from Answer.
        const TSniffFrame& frame = e.HasRequest ? e.Request : e.Answer;
        json += ",\"transaction\":" + std::to_string(frame.TransactionId);
    }
    if (e.Stream != 0)
        json += ",\"stream\":" + std::to_string(e.Stream);
    if (!e.Note.empty())
        json += ",\"note\":" + JsonString(e.Note);
    return json + "}";
}

std::string SniffCsvHeader()
{
    // The columns must keep the order in which SniffExchangeCsv appends its fields.
    return "time,unit,function,status,request,response,request_time,response_time,request_ms,turnaround_ms,"
           "response_ms,flags,note";
}

std::string SniffExchangeCsv(const TSniffExchange& e, const TSniffClockAnchor& anchor)
{
    const TSniffMicros start = e.StartMicros();
    std::string row = start == SniffNoTime ? std::string() : SniffWallText(anchor.Wall(start));
    row += "," + std::to_string(e.Unit) + "," + std::to_string(e.Function) + "," + CsvField(SniffStatusText(e));
    row += "," + (e.HasRequest ? SniffHex(e.Request.Wire) : std::string());
    row += "," + (e.HasAnswer ? SniffHex(e.Answer.Wire) : std::string());
    row += "," + FrameTime(e.Request, e.HasRequest, anchor) + "," + FrameTime(e.Answer, e.HasAnswer, anchor);
    row += "," + SniffMillisText(e.RequestMicros) + "," + SniffMillisText(e.TurnaroundMicros) + "," +
           SniffMillisText(e.AnswerMicros);
    // Two or more flags are joined by commas, so CsvField quotes them to keep them in one column.
    row += "," + CsvField(SniffFlagsText(e.Flags)) + "," + CsvField(e.Note);
    return row;
}

std::string SniffExchangeTrace(const TSniffExchange& e, const TSniffClockAnchor& anchor)
{
    const TSniffMicros start = e.StartMicros();
    std::string line = start == SniffNoTime ? std::string("-") : SniffWallText(anchor.Wall(start));
    // Noise and TLS have no unit, function or decoded content to show, so their raw bytes are
    // printed.
    if (e.Status == ssNoise || e.Status == ssTls) {
        line += " " + SniffStatusText(e) + ": " + SniffHex(e.Answer.Wire);
    } else {
        line += " unit " + std::to_string(e.Unit) + " " + FunctionName(e.Function);
        // The direction is given by the frame's place in the exchange, not by its Direction, which
        // may still be sdUnknown.
        if (e.HasRequest)
            line += " | request " + DecodeModbusFrame(e.Request.Wire, e.Request.Medium, sdRequest).Summary;
        if (e.HasAnswer)
            line += " | answer " + DecodeModbusFrame(e.Answer.Wire, e.Answer.Medium, sdAnswer).Summary;
        if (e.TurnaroundMicros != SniffNoTime)
            line += " | turnaround " + SniffMillisText(e.TurnaroundMicros) + " ms";
        line += " | " + SniffStatusText(e);
    }
    if (e.Flags)
        line += " [" + SniffFlagsText(e.Flags) + "]";
    if (!e.Note.empty())
        line += " (" + e.Note + ")";
    return line;
}
