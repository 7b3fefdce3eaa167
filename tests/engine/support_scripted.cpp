/*
 * Plays the peer of a serial port or TCP connection from a script. A successful write takes the
 * next reply and schedules its segments in Pending, Arrive moves the due ones to Queue, and the
 * transports read from there. WaitUntil moves the manual clock forward instead of sleeping, so a
 * scripted time-out costs no real time. Both transport classes share the script by shared pointer,
 * so its counters and recorded writes can outlive the transport.
 */
#include "support_scripted.h"

#include <algorithm>

void TScript::Arrive()
{
    auto due = [this](const auto& p) { return p.first <= Clock.Now; };
    // The loop below looks at the front alone, so the earliest segment must be there. The stable
    // sort keeps segments with equal times in the order they were scheduled.
    std::stable_sort(Pending.begin(), Pending.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    while (!Pending.empty() && due(Pending.front())) {
        Queue += Pending.front().second;
        Pending.erase(Pending.begin());
    }
}

void TScript::Written(const std::string& bytes)
{
    Writes.push_back(bytes);
    // The echo is queued before the reply is scheduled, so it precedes even a reply with delay 0.
    if (EchoWrites)
        Queue += bytes;
    if (Replies.empty())
        return;
    TScriptedReply reply = std::move(Replies.front());
    Replies.pop_front();
    // Delays count from the write, not from the previous segment: delays 0 and 20 at time 100
    // arrive at 100 and 120.
    for (auto& [ms, data] : reply.Segments)
        Pending.emplace_back(Clock.Now + ms, std::move(data));
    Arrive();
}

// Ends once Queue and buffered together hold the wanted bytes, or at the deadline. With the clock
// at 100, a deadline of 150 and a segment due at 120, the clock jumps to 120; if the bytes are
// still too few, the next pass jumps to 150 and returns.
void TScript::WaitUntil(uint64_t deadline, std::size_t wanted, const std::string& buffered)
{
    if (OnWait)
        OnWait();
    for (;;) {
        Arrive();
        if (Queue.size() + buffered.size() >= wanted || Clock.Now >= deadline)
            return;
        uint64_t next = deadline;
        if (!Pending.empty())
            next = std::min(next, std::min_element(Pending.begin(), Pending.end())->first);
        // Arrive has taken all that was due and the deadline is still ahead, so each pass moves
        // the clock forward and the loop ends.
        Clock.Now = std::max(Clock.Now, next);
    }
}

namespace {

class TScriptedSerial final : public THvsSerialPort {
public:
    explicit TScriptedSerial(std::shared_ptr<TScript> s) : S(std::move(s)) { ++S->Alive; }
    ~TScriptedSerial() override { --S->Alive; }
    bool Open(const THvsSerialConfig& config) override
    {
        ++S->Opens;
        S->SerialConfig = config;
        IsOpen = !S->OpenFails;
        return IsOpen;
    }
    void Close() override
    {
        ++S->Closes;
        IsOpen = false;
    }
    bool PurgeInput() override
    {
        ++S->PurgesIn;
        // Bytes due by now are dropped, while segments still in the future survive the purge and
        // arrive later.
        S->Arrive();
        S->Queue.clear();
        return !S->PurgeFails;
    }
    bool PurgeOutput() override
    {
        ++S->PurgesOut;
        return !S->PurgeFails;
    }
    bool Write(const std::string& bytes) override
    {
        // A failed write is recorded as an empty entry, which keeps the numbering in step, and
        // takes no reply. If write 1 fails, write 2 gets the second reply.
        const int n = int(S->Writes.size());
        if (!IsOpen || S->FailingWrites.count(n)) {
            S->Writes.push_back({});
            return false;
        }
        S->Written(bytes);
        return true;
    }
    void WaitForBytes(std::size_t count, uint32_t timeoutMs) override
    {
        S->WaitUntil(S->Clock.Now + timeoutMs, count, {});
    }
    std::size_t QueuedBytes() override
    {
        S->Arrive();
        return S->Queue.size();
    }
    // Returns fewer bytes, possibly none, when the queue is short. It does not call Arrive, so a
    // wait or QueuedBytes has to come first.
    std::string Read(std::size_t count) override
    {
        std::string head = S->Queue.substr(0, count);
        S->Queue.erase(0, head.size());
        return head;
    }
    std::string LastError() const override { return S->OpenFails ? "scripted open failure" : ""; }

private:
    std::shared_ptr<TScript> S;
    bool IsOpen = false;
};

// Received bytes pass through a second stage, Buffer, which CheckForDataOnSource fills. The
// connected flag lives in the script, so a test can drop the link between calls.
class TScriptedTcp final : public THvsTcpClient {
public:
    explicit TScriptedTcp(std::shared_ptr<TScript> s) : S(std::move(s)) { ++S->Alive; }
    ~TScriptedTcp() override { --S->Alive; }
    bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) override
    {
        ++S->Connects;
        S->Host = host;
        S->Port = port;
        S->ConnectTimeout = timeoutMs;
        // A hanging connect uses up the whole time-out on the manual clock; a plain failure
        // returns at once.
        if (S->ConnectHangs)
            S->Clock.Now += timeoutMs;
        S->Connected = !S->ConnectFails && !S->ConnectHangs;
        return S->Connected;
    }
    bool Disconnect() override
    {
        ++S->Disconnects;
        S->Connected = false;
        return !S->DisconnectFails;
    }
    bool HasIOHandler() override { return S->Connected && !S->NoIOHandler; }
    bool Write(const std::string& bytes) override
    {
        const int n = int(S->Writes.size());
        if (!S->Connected || S->FailingWrites.count(n)) {
            S->Writes.push_back({});
            return false;
        }
        S->Written(bytes);
        return true;
    }
    // Bytes left in Buffer do not count towards the wait, so it waits for new data.
    void CheckForDataOnSource(uint32_t timeoutMs) override
    {
        // Returns as soon as anything is there, like a socket wait.
        S->WaitUntil(S->Clock.Now + timeoutMs, 1, {});
        Buffer += S->Queue;
        S->Queue.clear();
    }
    bool InputBufferIsEmpty() override { return Buffer.empty(); }
    std::size_t InputBufferSize() override { return Buffer.size(); }
    std::string InputBufferAsString() override { return std::exchange(Buffer, {}); }
    void DiscardInput() override
    {
        ++S->Discards;
        S->Arrive();
        S->Queue.clear();
        Buffer.clear();
    }
    void Reconnect() override
    {
        ++S->Reconnects;
        S->Connected = !S->ReconnectFails;
    }

private:
    std::shared_ptr<TScript> S;
    std::string Buffer;
};

}   // namespace

THvsTransportFactory ScriptedTransports(std::shared_ptr<TScript> script)
{
    THvsTransportFactory f;
    f.CreateSerialPort = [script] { return std::make_unique<TScriptedSerial>(script); };
    f.CreateTcpClient = [script] { return std::make_unique<TScriptedTcp>(script); };
    return f;
}

std::string RtuFrame(std::string body, bool reverseCrc)
{
    // RTU sends the CRC low byte first, unlike its data words; reverseCrc swaps the two bytes.
    AppendWord(body, Crc16(body), !reverseCrc);
    return body;
}

namespace {
// The byte count must fit one byte, so count may be 127 at most. Count 2 from 5 gives 04 00 05 00
// 06.
std::string ReadBody(int count, uint16_t first)
{
    std::string body;
    AppendByte(body, uint8_t(2 * count));
    for (int i = 0; i < count; ++i)
        AppendWord(body, uint16_t(first + i));
    return body;
}
}   // namespace

std::string ReadAnswerRtu(uint8_t address, int count, uint16_t first)
{
    std::string f;
    AppendByte(f, address);
    AppendByte(f, 3);
    return RtuFrame(f + ReadBody(count, first));
}

std::string ReadAnswerTcp(uint16_t transactionId, uint8_t unit, int count, uint16_t first)
{
    std::string f;
    AppendWord(f, transactionId);
    AppendWord(f, 0);
    // The MBAP length counts what follows it: unit, function, byte count and data. Two registers
    // give 3 + 4 = 7.
    AppendWord(f, uint16_t(2 * count + 3));
    AppendByte(f, unit);
    AppendByte(f, 3);
    return f + ReadBody(count, first);
}

std::string ReadAnswerAscii(uint8_t address, int count, uint16_t first)
{
    std::string f;
    AppendByte(f, address);
    AppendByte(f, 3);
    f += ReadBody(count, first);
    // The LRC covers the binary bytes, so it is added before the text encoding.
    AppendByte(f, Lrc(f));
    return EncodeAscii(f);
}

std::string ExceptionRtu(uint8_t address, uint8_t function, uint8_t exception)
{
    std::string f;
    AppendByte(f, address);
    // The top bit marks an exception: function 3 becomes 0x83.
    AppendByte(f, uint8_t(function | 0x80));
    AppendByte(f, exception);
    return RtuFrame(f);
}

std::string ExceptionTcp(uint16_t transactionId, uint8_t unit, uint8_t function, uint8_t exception)
{
    std::string f;
    AppendWord(f, transactionId);
    AppendWord(f, 0);
    AppendWord(f, 3);
    AppendByte(f, unit);
    AppendByte(f, uint8_t(function | 0x80));
    AppendByte(f, exception);
    return f;
}
