// Transact and every operation through a scripted transport whose answers, delays and
// failures come from the fuzzer's bytes, on the manual clock. Checks: no crash, every result a
// code 0..24, and a bounded number of attempts whenever the retry limit is above 0.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <deque>
#include <memory>

namespace {

// State of one run, shared by reference with both transports. Each draws its failures and delays
// from the same Data, so their decisions come out of one byte stream in call order. Written
// schedules an answer in Pending, Arrive moves it to Queue once the clock reaches its time, and
// the transports hand it on from there. When the input runs out, a ranged draw gives its minimum,
// which the transports' failure tests mostly take as a failure.
struct TRun {
    explicit TRun(FuzzedDataProvider& d) : Data(d) {}
    FuzzedDataProvider& Data;
    THvsManualClock Clock;
    THvsModbus* Client = nullptr;
    std::string Queue;   // bytes that have arrived
    // Time due and bytes. Only the front is ever tested, so a segment behind it waits its turn
    // even if its own time has passed, and bytes arrive in the order they were scheduled.
    std::deque<std::pair<uint64_t, std::string>> Pending;
    bool Connected = true;
    uint64_t Attempts = 0;
    std::string LastWrite;

    void Arrive()
    {
        while (!Pending.empty() && Pending.front().first <= Clock.Now) {
            Queue += Pending.front().second;
            Pending.pop_front();
        }
    }

    // A sound answer to the last request for the medium, so the fuzzer also reaches success.
    std::string SoundAnswer(std::size_t dataLength)
    {
        const uint8_t medium = Client->Settings.Medium;
        std::string binary = LastWrite;
        if (medium == mdAscii && !DecodeAscii(LastWrite, binary))
            return {};
        // Bytes in front of the function code: the seven-byte MBAP header for TCP, none for medium
        // 3, one address byte otherwise.
        const std::size_t header = medium == mdTcp ? 7 : (medium == 3 ? 0 : 1);
        if (binary.size() < header + 1)
            return {};
        // Header and function code are copied from the request, so the transaction id and address
        // match what the client expects.
        std::string f = binary.substr(0, header + 1);
        if (medium == mdTcp) {
            // The MBAP length counts the unit id and function code as well as the data: 260 data
            // bytes give 262, stored as 0x01 0x06.
            f[4] = char((dataLength + 2) >> 8);
            f[5] = char((dataLength + 2) & 0xFF);
        }
        f += Data.ConsumeBytesAsString(dataLength);
        // ConsumeBytesAsString returns fewer bytes when the input runs short. Padding with zeros
        // keeps the frame as long as its length field says.
        f.resize(header + 1 + dataLength, '\0');
        if (medium == mdRtu || medium == mdRtuOverTcp)
            AppendWord(f, Crc16(f), true);
        // The LRC covers the binary bytes, so it has to be added before they become ASCII text.
        if (medium == mdAscii) {
            AppendByte(f, Lrc(f));
            f = EncodeAscii(f);
        }
        return f;
    }

    // Called by a transport for a write that succeeded. It counts the attempt and chooses the
    // reply: kind 0 is silence, 1 random bytes, 2 a sound answer, 3 a sound answer with one byte
    // changed.
    void Written(const std::string& bytes)
    {
        ++Attempts;
        LastWrite = bytes;
        // The echo goes straight into Queue, so it stands in front of every segment of this reply.
        if (Client->Settings.Echoback && Data.ConsumeBool())
            Queue += bytes;
        const int kind = Data.ConsumeIntegralInRange(0, 3);
        std::string reply;
        if (kind == 1)
            reply = Data.ConsumeRandomLengthString(600);
        else if (kind >= 2) {
            reply = SoundAnswer(Data.ConsumeIntegralInRange<std::size_t>(0, 260));
            // Setting the lowest bit keeps the XOR mask from being zero, so the chosen byte really
            // changes.
            if (kind == 3 && !reply.empty())
                reply[Data.ConsumeIntegralInRange<std::size_t>(0, reply.size() - 1)] ^= char(
                    Data.ConsumeIntegral<uint8_t>() | 1);
        }
        // In up to three segments, some after the time-out.
        std::size_t at = 0;
        uint64_t when = Clock.Now;
        for (int i = 0; i < 3 && at < reply.size(); ++i) {
            // The third segment takes whatever is left, so no byte is lost: 8 bytes may go out as
            // 3, 0 and 5. The delays add up, which puts the last segment at most 900 ms after the
            // write.
            const std::size_t n = i == 2 ? reply.size() - at
                                         : Data.ConsumeIntegralInRange<std::size_t>(0, reply.size() - at);
            when += Data.ConsumeIntegralInRange<uint32_t>(0, 300);
            Pending.emplace_back(when, reply.substr(at, n));
            at += n;
        }
        Arrive();
    }

    // Waits without real time passing: the clock jumps from event to event until enough bytes are
    // queued or the deadline is reached.
    void WaitUntil(uint64_t deadline, std::size_t wanted)
    {
        if (Data.ConsumeIntegralInRange(0, 15) == 0 && Client) {
            // As window events might: the owner closes the link in the middle of a wait.
            CloseLink(*Client);
        }
        for (;;) {
            Arrive();
            if (Queue.size() >= wanted || Clock.Now >= deadline)
                return;
            // After Arrive the front segment lies in the future, so each jump moves the clock
            // forward and the loop ends. With the time at 100, a deadline of 400 and a segment due
            // at 250, it stops at 250, then at 400 if bytes are still wanted.
            Clock.Now = Pending.empty() ? deadline : std::min(deadline, Pending.front().first);
        }
    }
};

// Serial port without state of its own; everything it reports comes from TRun.
class TFuzzSerial final : public THvsSerialPort {
public:
    explicit TFuzzSerial(TRun& r) : R(r) {}
    bool Open(const THvsSerialConfig&) override { return R.Data.ConsumeIntegralInRange(0, 7) != 0; }
    void Close() override {}
    bool PurgeInput() override
    {
        R.Arrive();
        // Only bytes that have arrived are dropped. Segments still in Pending survive the purge
        // and can turn up as a stale answer to a later request.
        R.Queue.clear();
        return R.Data.ConsumeIntegralInRange(0, 15) != 0;
    }
    bool PurgeOutput() override { return true; }
    bool Write(const std::string& bytes) override
    {
        // A failed write returns before Written, so it neither counts as an attempt nor replaces
        // LastWrite.
        if (R.Data.ConsumeIntegralInRange(0, 15) == 0)
            return false;
        R.Written(bytes);
        return true;
    }
    void WaitForBytes(std::size_t count, uint32_t timeoutMs) override { R.WaitUntil(R.Clock.Now + timeoutMs, count); }
    std::size_t QueuedBytes() override
    {
        R.Arrive();
        return R.Queue.size();
    }
    std::string Read(std::size_t count) override
    {
        // substr stops at the end of the queue, so a request for too many bytes returns fewer, and
        // only those are removed.
        std::string head = R.Queue.substr(0, count);
        R.Queue.erase(0, head.size());
        return head;
    }

private:
    TRun& R;
};

// TCP client with two stages of input: Queue holds what has reached the machine, Buffer what
// CheckForDataOnSource has picked up. The connected state lives in TRun, so every client made
// during the run shares it.
class TFuzzTcp final : public THvsTcpClient {
public:
    explicit TFuzzTcp(TRun& r) : R(r) {}
    bool Connect(const std::string&, uint16_t, uint16_t timeoutMs) override
    {
        if (R.Data.ConsumeIntegralInRange(0, 7) == 0) {
            // A refused connection uses up its whole time-out on the manual clock.
            R.Clock.Now += timeoutMs;
            return false;
        }
        return R.Connected = true;
    }
    bool Disconnect() override
    {
        R.Connected = false;
        return R.Data.ConsumeIntegralInRange(0, 7) != 0;
    }
    bool HasIOHandler() override { return R.Connected; }
    bool Write(const std::string& bytes) override
    {
        if (!R.Connected || R.Data.ConsumeIntegralInRange(0, 15) == 0)
            return false;
        R.Written(bytes);
        return true;
    }
    void CheckForDataOnSource(uint32_t timeoutMs) override
    {
        // One byte is enough to end the wait, so an answer in several segments may need several
        // calls.
        R.WaitUntil(R.Clock.Now + timeoutMs, 1);
        Buffer += R.Queue;
        R.Queue.clear();
        // Bytes already moved to Buffer stay readable after the link drops.
        if (R.Data.ConsumeIntegralInRange(0, 31) == 0)
            R.Connected = false;   // the peer went away
    }
    bool InputBufferIsEmpty() override { return Buffer.empty(); }
    std::size_t InputBufferSize() override { return Buffer.size(); }
    std::string InputBufferAsString() override { return std::exchange(Buffer, {}); }
    void DiscardInput() override
    {
        R.Arrive();
        R.Queue.clear();
        Buffer.clear();
    }
    void Reconnect() override { R.Connected = R.Data.ConsumeBool(); }

private:
    TRun& R;
    std::string Buffer;
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}   // namespace

// Draws the settings first, then runs up to four operations on one client. The order of the draws
// is the input format: moving one changes what stored inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    TRun run(data);
    // Declared before the client, so the manual clock is still in place when the client is
    // destroyed.
    THvsScopedClock clock(run.Clock.Hooks());

    THvsModbus client;
    run.Client = &client;
    // The factories refer to the same run, so queued and pending bytes outlive a transport that is
    // replaced when the link is reopened.
    client.Transports.CreateSerialPort = [&] { return std::make_unique<TFuzzSerial>(run); };
    client.Transports.CreateTcpClient = [&] { return std::make_unique<TFuzzTcp>(run); };

    THvsModbus_Settings s;
    static constexpr uint8_t Media[] = {mdAscii, mdRtu, mdTcp, 3, mdRtuOverTcp, 9};
    s.Medium = data.PickValueInArray(Media);
    s.Echoback = data.ConsumeBool();
    s.Options = data.ConsumeIntegral<uint8_t>() & 7;
    s.Retries = data.ConsumeIntegralInRange<uint8_t>(0, 6);
    s.TransmitDelay = data.ConsumeIntegralInRange<uint16_t>(0, 60);
    s.RetryDelay = data.ConsumeIntegralInRange<uint16_t>(0, 120);
    s.ResponseTimeout = data.ConsumeIntegralInRange<uint16_t>(0, 300);
    s.DebugOutput = data.ConsumeBool();
    SetDebugSink([](const std::string& line) { Check(!line.empty()); });

    bool abort = false;
    THvsModbus_Options o;
    o.Retries = data.ConsumeIntegralInRange<uint8_t>(0, 6);
    o.Options = data.ConsumeIntegral<uint8_t>() & 7;
    o.FunctionCode = data.ConsumeIntegral<uint8_t>();
    o.AbortFlag = &abort;
    // Nothing sets the flag back, so once this time has passed, later operations that get these
    // options start with the abort already raised.
    const uint64_t abortAt = data.ConsumeIntegralInRange<uint64_t>(0, 200000);
    run.Clock.OnSleep = [&](uint64_t now) {
        // A limit of 0 is given with an abort flag; the owner ends it some time.
        if (now >= abortAt)
            abort = true;
    };
    client.OnError = [&](THvsModbus_Error code, const std::string& message, bool, THvsModbus_ErrorAction& action) {
        Check(code >= 1 && code <= 24 && message == ModbusErrorMessage(code));
        action = THvsModbus_ErrorAction(data.ConsumeIntegralInRange(0, 3));
    };
    client.OnDataIn = [](const std::string&) {};
    client.OnDataOut = [](const std::string& frame) { Check(!frame.empty()); };

    OpenLink(client, s);
    for (int op = 0; op < 4 && data.remaining_bytes() > 0; ++op) {
        // The bound below is for one operation, so the count starts afresh.
        run.Attempts = 0;
        THvsModbus_Options* options = data.ConsumeBool() ? &o : nullptr;
        // A caller that runs with a limit of 0 also gives an abort flag.
        if (s.Retries == 0)
            options = &o;
        // A nonzero limit in the options wins over the settings: 0 there with 3 in the settings
        // gives 3.
        const uint8_t limit = options && o.Retries ? o.Retries : s.Retries;
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            // Modbus allows 1 to 125 registers in one read, so this range passes both ends. The
            // sizes of the other register and bit arrays likewise run from 0 to just above their
            // limits.
            std::vector<uint16_t> values(data.ConsumeIntegralInRange<std::size_t>(0, 127));
            ReadHoldingRegisters(client, 1, data.ConsumeIntegral<uint16_t>(), options, values);
            break;
        }
        case 1:
            WriteSingleRegister(client, data.ConsumeIntegral<uint8_t>(), data.ConsumeIntegral<uint16_t>(), options,
                                data.ConsumeIntegral<uint16_t>());
            break;
        case 2: {
            std::vector<uint16_t> values(data.ConsumeIntegralInRange<std::size_t>(0, 125));
            WriteMultipleRegisters(client, 1, data.ConsumeIntegral<uint16_t>(), options, values);
            break;
        }
        default: {
            // The other operations: bits, masks, read/write, server id, echo, device identification.
            const uint16_t start = data.ConsumeIntegral<uint16_t>();
            switch (data.ConsumeIntegralInRange(0, 9)) {
            case 1: {
                std::vector<uint8_t> bits(data.ConsumeIntegralInRange<std::size_t>(0, 2002));
                (data.ConsumeBool() ? ReadCoils : ReadDiscreteInputs)(client, 1, start, options, bits);
                // Checked whether or not the read succeeded, as the array starts out as zeros.
                for (uint8_t b : bits)
                    Check(b <= 1);
                break;
            }
            case 2: {
                std::vector<uint16_t> values(data.ConsumeIntegralInRange<std::size_t>(0, 127));
                ReadInputRegisters(client, 1, start, options, values);
                break;
            }
            case 3: WriteSingleCoil(client, 1, start, options, data.ConsumeBool()); break;
            case 4: {
                std::vector<uint8_t> bits(data.ConsumeIntegralInRange<std::size_t>(0, 1970));
                WriteMultipleCoils(client, 1, start, options, bits);
                break;
            }
            case 5:
                MaskWriteRegister(client, 1, start, options, data.ConsumeIntegral<uint16_t>(),
                                  data.ConsumeIntegral<uint16_t>());
                break;
            case 6: {
                std::vector<uint16_t> r(data.ConsumeIntegralInRange<std::size_t>(0, 127));
                std::vector<uint16_t> w(data.ConsumeIntegralInRange<std::size_t>(0, 123));
                ReadWriteMultipleRegisters(client, 1, start, start, options, r, w);
                break;
            }
            case 7: {
                std::string id;
                if (ReportServerId(client, 1, options, id))
                    Check(id.size() <= 252);
                break;
            }
            case 8: DiagnosticsEcho(client, 1, options, data.ConsumeRandomLengthString(252)); break;
            case 9: {
                THvsModbus_DeviceIdentification id;
                // Modbus defines the read codes 1 to 4, so 0 and 5 try invalid ones.
                const auto code = THvsModbus_DeviceIdCode(data.ConsumeIntegralInRange(0, 5));
                ReadDeviceIdentification(client, 1, code, data.ConsumeIntegral<uint8_t>(), options, id);
                // Each exchange adds at most the objects one answer can hold.
                Check(id.Objects.size() <= 126 * std::size_t(MaxDeviceIdExchanges));
                break;
            }
            // A draw of 0 lands here: a raw exchange whose expected data length is drawn
            // independently of the request.
            default: {
                std::string response;
                const std::string request = data.ConsumeRandomLengthString(260);
                Transact(client, data.ConsumeIntegral<uint8_t>(), data.ConsumeIntegral<uint8_t>(), request,
                         data.ConsumeIntegralInRange<std::size_t>(0, 300), response, options);
            }
            }
        }
        }
        Check(client.LastResult <= meTransactionId);
        // Every retry beyond the limit needs an eaRetry answer, and each costs input bytes.
        if (limit > 0)
            Check(run.Attempts <= ((size + 2) * uint64_t(limit) + 1) * MaxDeviceIdExchanges);
        if (data.ConsumeIntegralInRange(0, 7) == 0)
            OpenLink(client, s);
    }
    CloseLink(client);
    // The sink is set outside the client, so it is cleared here rather than left installed after
    // the run.
    SetDebugSink({});
    return 0;
}
