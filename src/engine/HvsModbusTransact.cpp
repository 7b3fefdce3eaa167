// One Modbus exchange: send, receive, validate, and the retry decision with the owner's hook.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <algorithm>

namespace {

// Every value of one call that the attempts share.
struct TExchange {
    THvsModbus& Client;
    THvsModbus_Options* Options;
    const bool* AbortFlag;
    bool Debug;
    uint8_t Limit;
    THvsModbus_Options_Set Opts;
    std::string Frame;
    uint8_t FunctionCode;
    // Below the expected data length when the answer gives its own length.
    std::size_t MinDataLength = 0;
    bool OwnLength = false;
    // The operation's own function code, whose answer layout tells that length; FunctionCode may
    // be an override.
    uint8_t Operation = 0;
    // The operation's check of an answer whose frame passed; may be empty.
    const THvsModbus_AnswerCheck* Check = nullptr;

    const std::atomic<bool>* StopSignal = nullptr;

    bool Aborted() const { return (AbortFlag && *AbortFlag) || (StopSignal && StopSignal->load()); }
};

// Marks a transport call that may run window events (and so CloseLink); transports closed
// meanwhile are destroyed only after the outermost such call has returned.
class TTransportWait {
public:
    explicit TTransportWait(THvsModbus& client) : Client(client) { ++Client.TransportWaits; }
    ~TTransportWait()
    {
        if (--Client.TransportWaits == 0) {
            Client.ClosedSerialPorts.clear();
            Client.ClosedTcpClients.clear();
        }
    }
    TTransportWait(const TTransportWait&) = delete;
    TTransportWait& operator=(const TTransportWait&) = delete;

private:
    THvsModbus& Client;
};

enum class TSend { Sent, Skipped, Failed };

// Takes what is queued on the serial input into bytes, up to the receive buffer's size.
void TakeSerialInput(THvsModbus& client, THvsSerialPort* port, std::string& bytes)
{
    const std::size_t room = ModbusReceiveBufferSize - std::min(bytes.size(), ModbusReceiveBufferSize);
    const std::size_t queued = std::min(port->QueuedBytes(), room);
    if (queued == 0)
        return;
    const std::string taken = port->Read(queued);
    if (taken.empty())
        return;
    bytes += taken.substr(0, room);
    client.SerialInputAtUs = NowUs();
}

// A request goes out only on a quiet line: the rest of a stray answer or a burst of noise is let
// in and dropped first, so that the next answer is read from its start, and the device sees the
// silence that ends a frame (3.5 characters). Where stray bytes came, or the last answer failed,
// the line must stay quiet for as long as the gap that ends an answer, so the batches of a USB
// adapter are not mistaken for silence. Bounded by the response time-out. Kept in microseconds:
// a millisecond clock would let a request follow the last byte up to a millisecond too early.
uint64_t SilenceBeforeRequestUs(const THvsModbus& client)
{
    const uint64_t silence = SerialSilenceMicros(client.Settings);
    return client.SerialDisturbed ? std::max<uint64_t>(silence, uint64_t(SerialCharacterGapMs(client.Settings)) * 1000)
                                  : silence;
}

// True when the silence still to keep on a serial line lasts at least as long as the transmit
// delay (and its one sleep): its own sleep then stands for both, one wake-up instead of two, and
// the request leaves no earlier than either asks.
bool SilenceCoversDelay(const THvsModbus& client)
{
    const uint64_t quietAt = client.SerialInputAtUs + SilenceBeforeRequestUs(client);
    return quietAt >= NowUs() + std::max<uint64_t>(client.Settings.TransmitDelay, 1) * 1000;
}

// limitUs: when the request goes out even on a line that never falls quiet. abortFlag: a stop ends
// the wait (and the caller skips the request).
// Both in microseconds, as the silence is kept.
void AwaitSilence(THvsModbus& client, THvsSerialPort* port, uint64_t limitUs, const bool* abortFlag,
                  const std::atomic<bool>* stopSignal)
{
    uint64_t silence = SilenceBeforeRequestUs(client);
    const uint64_t settle = std::max<uint64_t>(SerialSilenceMicros(client.Settings),
                                               uint64_t(SerialCharacterGapMs(client.Settings)) * 1000);
    // One sleep for the rest of the silence and a look at the queue cost less than a wait on the
    // port (each wake-up costs), and a byte that came meanwhile restarts the silence anyway.
    for (;;) {
        if ((abortFlag && *abortFlag) || (stopSignal && stopSignal->load()))
            return;
        std::string stray;
        TakeSerialInput(client, port, stray);
        if (!stray.empty())
            silence = settle;
        const uint64_t now = NowUs();
        const uint64_t until = std::min(client.SerialInputAtUs + silence, limitUs);
        if (now >= until)
            return;
        SleepUs(uint32_t(std::min<uint64_t>(until - now, UINT32_MAX)));
        ProcessEvents();
        if (!client.Connected || client.SerialPort.get() != port)
            return;
    }
}

TSend Send(TExchange& x)
{
    THvsModbus& client = x.Client;
    if (!client.Connected)
        return TSend::Failed;
    const uint8_t medium = client.Settings.Medium;
    const bool silenceFirst = IsSerialMedium(medium) && client.SerialPort && SilenceCoversDelay(client);
    // The silence is bounded by the response time-out after the transmit delay, whichever wait
    // stands for that delay.
    const uint64_t silenceLimitUs =
        NowUs() + (std::max<uint64_t>(client.Settings.TransmitDelay, 1) + client.Settings.ResponseTimeout) * 1000;
    if (!silenceFirst)
        Delay(client.Settings.TransmitDelay, x.AbortFlag, x.StopSignal);
    if (x.Aborted())
        return TSend::Skipped;
    // The delay ran window events; they may have closed the link.
    if (!client.Connected)
        return TSend::Failed;
    bool written = false;
    if (IsSerialMedium(medium)) {
        THvsSerialPort* port = client.SerialPort.get();
        if (!port)
            return TSend::Failed;
        {
            TTransportWait wait(client);
            // A stop while the line falls quiet skips the request, as one during the delay does.
            AwaitSilence(client, port,
                         silenceFirst ? silenceLimitUs : NowUs() + uint64_t(client.Settings.ResponseTimeout) * 1000,
                         x.AbortFlag, x.StopSignal);
            if (!client.Connected || client.SerialPort.get() != port)
                return TSend::Failed;
        }
        if (x.Aborted())
            return TSend::Skipped;
        // A late answer to an earlier request must not be read as the answer to this one.
        port->PurgeInput();
        written = port->Write(x.Frame);
    } else if (IsTcpMedium(medium)) {
        THvsTcpClient* tcp = client.TcpClient.get();
        if (!tcp)
            return TSend::Failed;
        {
            // A write to a peer that stops reading waits, and runs window events meanwhile.
            TTransportWait wait(client);
            if (tcp->HasIOHandler()) {
                tcp->DiscardInput();
                written = tcp->Write(x.Frame);
            }
            if (!client.Connected || client.TcpClient.get() != tcp)
                return TSend::Failed;
        }
        if (!written) {
            // One reconnection per failed write; the next attempt uses the new connection.
            TTransportWait wait(client);
            tcp->Reconnect();
            return TSend::Failed;
        }
    } else {
        return TSend::Failed;
    }
    if (!written)
        return TSend::Failed;
    if (client.OnDataOut)
        client.OnDataOut(x.Frame);
    return TSend::Sent;
}

// True when the bytes received so far over TCP form a whole answer, so the wait can end before
// the time-out: the expected size, a whole MBAP frame, or an RTU exception frame.
bool TcpAnswerComplete(const TExchange& x, const std::string& text, std::size_t expected)
{
    if (text.size() >= expected)
        return true;
    const THvsModbus_Framing framing = ModbusFraming(x.Client.Settings.Medium);
    if (framing.Header == fhMbap) {
        if (text.size() < MbapPrefixSize)
            return false;
        const std::size_t length = MakeWord(uint8_t(text[MbapPrefixSize - 2]), uint8_t(text[MbapPrefixSize - 1]));
        return text.size() >= MbapPrefixSize + length;
    }
    // An exception PDU is the function code with its high bit and one code byte.
    if (text.size() >= FrameSize(framing, 2) && uint8_t(text[framing.HeaderSize]) == (x.FunctionCode | 0x80))
        return true;
    // An answer that gives its own length is whole once the checksum of what came matches.
    if (x.OwnLength && framing.Checksum == fcCrc && text.size() >= FrameSize(framing, 1)) {
        const uint16_t crc = Crc16(text, 1, -2);
        const uint16_t got = MakeWord(uint8_t(text[text.size() - 2]), uint8_t(text[text.size() - 1]));
        return got == (HasOption(x.Opts, moReverseCrc) ? crc : SwapBytes(crc));
    }
    return false;
}

// True when the serial bytes so far, after any echo, form a whole frame on their own (an exception
// answer, or any answer shorter than expected), so no more is waited for.
bool SerialAnswerComplete(const TExchange& x, const std::string& bytes)
{
    const std::size_t skip = x.Client.Settings.Echoback ? x.Frame.size() : 0;
    if (bytes.size() <= skip)
        return false;
    const std::string_view body = std::string_view(bytes).substr(skip);
    const THvsModbus_Framing framing = ModbusFraming(x.Client.Settings.Medium);
    if (framing.Text)
        return body.size() >= 3 && body.front() == ':' && body.ends_with("\r\n");
    // The least a binary frame holds: its header, a function code, one byte and the checksum.
    if (body.size() < std::size_t(framing.HeaderSize) + 2 + framing.ChecksumSize)
        return false;
    const uint16_t crc = Crc16(std::string(body.substr(0, body.size() - 2)));
    const uint8_t lo = uint8_t(crc & 0xFF), hi = uint8_t(crc >> 8);
    const uint8_t a = uint8_t(body[body.size() - 2]), b = uint8_t(body[body.size() - 1]);
    return HasOption(x.Opts, moReverseCrc) ? (a == hi && b == lo) : (a == lo && b == hi);
}

// The data length (bytes after the function code) that an answer of its own length gives in its
// fields, as far as the PDU so far tells: Final once every length field has come, else the least
// length at which the next one is there. Known: an exception, report server id (a byte count)
// and device identification (the objects' own lengths); Known is false for any other answer.
struct TGivenLength {
    bool Known = false;
    bool Final = false;
    std::size_t DataLength = 0;
};

TGivenLength GivenDataLength(const TExchange& x, std::string_view pdu)
{
    if (pdu.empty())
        return {true, false, 1};
    const uint8_t code = uint8_t(pdu[0]);
    if (code == (x.FunctionCode | 0x80))
        return {true, true, 1};
    if (code != x.FunctionCode)
        return {};
    if (x.Operation == 17) {
        if (pdu.size() < 2)
            return {true, false, 1};
        return {true, true, std::size_t(1) + uint8_t(pdu[1])};
    }
    if (x.Operation == 43) {
        // MEI type, read code, conformity, more follows, next object, object count; then each
        // object as its id, its length and that many bytes.
        std::size_t next = 7;
        if (pdu.size() < next)
            return {true, false, next - 1};
        for (unsigned n = uint8_t(pdu[6]); n > 0; --n) {
            if (pdu.size() < next + 2)
                return {true, false, next + 1};
            next += 2 + uint8_t(pdu[next + 1]);
        }
        return {true, true, next - 1};
    }
    return {};
}

// How many bytes (characters on ASCII, the echo included) the serial answer so far is to have by
// the lengths it gives; final once they are all there. 0 when it does not tell.
std::size_t GivenSerialSize(const TExchange& x, const std::string& bytes, bool& final)
{
    final = false;
    const std::size_t skip = x.Client.Settings.Echoback ? x.Frame.size() : 0;
    std::string_view body = std::string_view(bytes).substr(std::min(skip, bytes.size()));
    // The address and PDU in binary form; on ASCII the whole digit pairs after the colon.
    std::string frame;
    const THvsModbus_Framing framing = ModbusFraming(x.Client.Settings.Medium);
    if (framing.Text) {
        if (!body.empty() && body.front() != ':')
            return 0;
        for (std::size_t i = 1; i + 1 < body.size(); i += 2) {
            const int hi = HexDigitValue(body[i]), lo = HexDigitValue(body[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            frame.push_back(char(hi * 16 + lo));
        }
    } else {
        frame = std::string(body);
    }
    const TGivenLength given = GivenDataLength(x, frame.size() > framing.HeaderSize
                                                      ? std::string_view(frame).substr(framing.HeaderSize)
                                                      : std::string_view());
    if (!given.Known)
        return 0;
    final = given.Final;
    return ExpectedResponseSize(x.Client, x.Frame.size(), given.DataLength);
}

// An answer of its own length is whole when it has the size its lengths give and its checksum
// matches there; an answer whose layout is not known, once its checksum matches.
bool SelfSizedAnswerComplete(const TExchange& x, const std::string& bytes)
{
    bool final = false;
    const std::size_t size = GivenSerialSize(x, bytes, final);
    if (size == 0)
        return SerialAnswerComplete(x, bytes);
    return final && bytes.size() == size && SerialAnswerComplete(x, bytes);
}

bool ReceiveSerial(TExchange& x, std::size_t expected, std::string& text)
{
    THvsModbus& client = x.Client;
    THvsSerialPort* port = client.SerialPort.get();
    if (!port)
        return false;
    std::string bytes;
    {
        TTransportWait wait(client);
        // The response time-out bounds the wait for the answer to begin ... An answer of its own
        // length is only known to be whole by what it says, so its wait ends at its first byte.
        const std::size_t echo = client.Settings.Echoback ? x.Frame.size() : 0;
        port->WaitForBytes(x.OwnLength ? std::min(expected, echo + 1) : expected, client.Settings.ResponseTimeout);
        // The events of the wait may have closed the link, or even opened another.
        if (!client.Connected || client.SerialPort.get() != port)
            return false;
        TakeSerialInput(client, port, bytes);
        if (bytes.empty() && !port->IsOpen()) {
            client.LastTransportDetail = port->LastError();
            return false;
        }
        // ... and an answer still arriving is read on while its characters keep coming.
        const uint32_t gap = SerialCharacterGapMs(client.Settings);
        const auto complete = [&x](const std::string& b) {
            return x.OwnLength ? SelfSizedAnswerComplete(x, b) : SerialAnswerComplete(x, b);
        };
        while (!bytes.empty() && bytes.size() < expected && bytes.size() < ModbusReceiveBufferSize &&
               !complete(bytes)) {
            const std::size_t before = bytes.size();
            // An answer of its own length is waited for up to the size it gives so far, so the
            // wait ends with its last byte.
            std::size_t want = expected;
            if (x.OwnLength) {
                bool final = false;
                const std::size_t given = GivenSerialSize(x, bytes, final);
                want = given > bytes.size() ? std::min(given, expected) : bytes.size() + 1;
            }
            port->WaitForBytes(want - bytes.size(), gap);
            if (!client.Connected || client.SerialPort.get() != port)
                return false;
            TakeSerialInput(client, port, bytes);
            if (bytes.size() == before)
                break;
        }
    }
    if (bytes.empty())
        return false;
    std::copy(bytes.begin(), bytes.end(), client.ReceiveBuffer.begin());
    text = bytes;
    return true;
}

// A TLS record header (alert or handshake, version 3.x) where a Modbus answer was due.
bool LooksLikeTlsRecord(const std::string& text)
{
    return text.size() >= 3 && (uint8_t(text[0]) == 0x15 || uint8_t(text[0]) == 0x16) && uint8_t(text[1]) == 0x03 &&
           uint8_t(text[2]) <= 0x04;
}

// Whole MBAP frames at the front of the text that answer another request (a late answer to an
// earlier exchange) are dropped, so the wait goes on for this request's own answer; the last one
// dropped is kept in stale.
void DropForeignFrames(const TExchange& x, std::string& text, std::string& stale)
{
    while (text.size() >= MbapPrefixSize && x.Frame.size() >= 2) {
        const std::size_t size = MbapPrefixSize +
                                 MakeWord(uint8_t(text[MbapPrefixSize - 2]), uint8_t(text[MbapPrefixSize - 1]));
        if (text.size() < size || (text[0] == x.Frame[0] && text[1] == x.Frame[1]))
            return;
        if (x.Debug)
            DebugFormat("--- Late answer dropped (transaction identifier %u)",
                        unsigned(MakeWord(uint8_t(text[0]), uint8_t(text[1]))));
        stale = text.substr(0, size);
        text.erase(0, size);
        if (x.Client.OnForeignFrame)
            x.Client.OnForeignFrame(stale);
    }
}

bool ReceiveTcp(TExchange& x, std::size_t expected, std::string& text)
{
    THvsModbus& client = x.Client;
    THvsTcpClient* tcp = client.TcpClient.get();
    if (!tcp || !tcp->HasIOHandler())
        return false;
    // A response may come in several segments: wait for all of it, within one time-out.
    std::string stale;
    const uint64_t deadline = NowMs() + client.Settings.ResponseTimeout;
    for (;;) {
        const uint64_t now = NowMs();
        {
            TTransportWait wait(client);
            tcp->CheckForDataOnSource(uint32_t(deadline > now ? deadline - now : 0));
            if (!client.Connected || client.TcpClient.get() != tcp)
                return false;
        }
        // The transport's wait returns early only when something came or the peer left, so a
        // wait that brought nothing has seen the time-out pass on its own real clock, whatever
        // the engine's clock says (a manual one may stand still).
        if (tcp->InputBufferIsEmpty())
            break;
        text += tcp->InputBufferAsString();
        if (client.Settings.Medium == mdTcp)
            DropForeignFrames(x, text, stale);
        if (TcpAnswerComplete(x, text, expected) || NowMs() >= deadline || !tcp->HasIOHandler())
            break;
    }
    // A peer that leaves part-way through an answer has not answered: the bytes are no frame to
    // validate, and the operator learns who ended the exchange.
    if (!tcp->HasIOHandler() && !TcpAnswerComplete(x, text, expected)) {
        client.LastTransportDetail = text.empty() ? "The device closed the connection before it answered."
                                                  : "The device closed the connection part-way through its answer (" +
                                                        std::to_string(text.size()) + " of " +
                                                        std::to_string(expected) + " bytes).";
        // A TLS server drops a plain request at once: the operator should learn why.
        if (!client.Settings.Tls && (LooksLikeTlsRecord(text) || client.Settings.TcpPort == ModbusTlsPort))
            client.LastTransportDetail += " The device may speak Modbus TCP Security (TLS) only: choose TLS for it.";
        if (client.OnDataIn && !text.empty())
            client.OnDataIn(text);
        return false;
    }
    // Only answers to other requests came: the last of them is what this exchange got.
    if (text.empty())
        text = stale;
    if (text.empty())
        return false;
    // The rest of a late answer ahead of this one's is dropped, the newest bytes kept. An MBAP
    // frame that is this exchange's own is kept whole, so an answer longer than asked is told.
    // RTU frames carry no identifier: the newest bytes are taken unless they are no answer and
    // the text is one that goes on past its end.
    bool own = false;
    if (client.Settings.Medium == mdTcp) {
        own = text.size() >= 2 && x.Frame.size() >= 2 && text[0] == x.Frame[0] && text[1] == x.Frame[1];
    } else if (text.size() > expected && !x.OwnLength) {
        const std::size_t dataLength = expected - FrameSize(ModbusFraming(client.Settings.Medium), 1);
        std::string data;
        const auto answers = [&](const std::string& t) {
            return ValidateResponse(client, x.Frame, t, dataLength, data, x.Options) == meNone;
        };
        own = !answers(text.substr(text.size() - expected)) &&
              (answers(text.substr(0, expected)) || (text.size() <= ModbusReceiveBufferSize && answers(text)));
    }
    if (text.size() > expected && !own)
        text.erase(0, text.size() - expected);
    else if (text.size() > ModbusReceiveBufferSize)
        text.resize(ModbusReceiveBufferSize);
    return true;
}

bool Receive(TExchange& x, std::size_t expected, std::string& text)
{
    THvsModbus& client = x.Client;
    if (!client.Connected)
        return false;
    const uint8_t medium = client.Settings.Medium;
    if (IsSerialMedium(medium)) {
        if (!ReceiveSerial(x, expected, text))
            return false;
        if (client.Settings.Echoback) {
            // The line returns the request first; it is dropped by count, not compared.
            text.erase(0, std::min(text.size(), x.Frame.size()));
        }
    } else if (!ReceiveTcp(x, expected, text)) {
        return false;
    }
    if (client.OnDataIn)
        client.OnDataIn(text);
    return true;
}

// An answer longer than its request asks for, whose frame is otherwise sound: more data than
// due (by its checksum at its real end, or its MBAP length), or bytes after a whole frame.
// Returns what the operator reads of it, "" when the answer is not of that kind.
std::string LongerAnswer(const TExchange& x, const std::string& text, std::size_t expected, std::size_t dataLength)
{
    const THvsModbus& client = x.Client;
    // The echo of the request is no longer in the text.
    const std::size_t echo = IsSerialMedium(client.Settings.Medium) && client.Settings.Echoback ? x.Frame.size() : 0;
    const std::size_t due = expected - std::min(expected, echo);
    std::size_t received = text.size();
    if (client.Settings.Medium == mdTcp) {
        if (text.size() < MbapPrefixSize)
            return {};
        // The MBAP length counts the unit id, the function code and the data; an exception is 3.
        const std::size_t length = MakeWord(uint8_t(text[MbapPrefixSize - 2]), uint8_t(text[MbapPrefixSize - 1]));
        if (length > dataLength + 2) {
            const std::string whole = text.substr(0, std::min(text.size(), MbapPrefixSize + length));
            std::string pdu;
            if (UnwrapResponse(client, x.Frame, whole, ModbusAnyDataLength, pdu, x.Options) != meNone || pdu.empty() ||
                uint8_t(pdu[0]) != x.FunctionCode)
                return {};
            received = MbapPrefixSize + length;
        } else if (length != dataLength + 2 || text.size() <= due) {
            return {};
        }
    } else {
        if (text.size() <= due)
            return {};
        std::string data;
        // More data than asked under a checksum that matches at its end, or a whole answer that
        // more bytes follow.
        if (ValidateResponse(client, x.Frame, text, dataLength, data, x.Options) != meNone &&
            ValidateResponse(client, x.Frame, text.substr(0, due), dataLength, data, x.Options) != meNone)
            return {};
    }
    return "answer of " + std::to_string(received) + " bytes, " + std::to_string(due) + " asked for";
}

THvsModbus_Error ReceiveAndValidate(TExchange& x, std::size_t dataLength, std::string& responseData)
{
    const std::size_t expected = ExpectedResponseSize(x.Client, x.Frame.size(), dataLength);
    std::string text;
    if (!Receive(x, expected, text))
        return meNoResponse;
    if (x.MinDataLength < dataLength)
        dataLength = std::clamp(ReceivedDataLength(x.Client, text), x.MinDataLength, dataLength);
    else if (std::string longer = LongerAnswer(x, text, expected, dataLength); !longer.empty()) {
        x.Client.LastAnswerDetail = std::move(longer);
        return meBadFormat;
    }
    return ValidateResponse(x.Client, x.Frame, text, dataLength, responseData, x.Options);
}

// True when the owner's answer ends the exchange.
bool AskOwner(TExchange& x, THvsModbus_Error result, uint8_t& counter)
{
    THvsModbus_ErrorAction action = eaAbort;
    if (HasOption(x.Opts, moIgnoreErrors))
        action = eaIgnore;
    else if (x.Client.OnError)
        x.Client.OnError(result, ModbusErrorMessage(result, x.Client.LastAnswerDetail),
                         HasOption(x.Opts, moAllowIgnore), action);
    switch (action) {
    case eaIgnore:
        if (x.Options)
            x.Options->Ignored = true;
        return true;
    case eaRetry: counter = 0; return false;
    default: return true;
    }
}

// True when another attempt follows.
bool GoOn(TExchange& x, THvsModbus_Error result, uint8_t& counter)
{
    if (result == meNone)
        return false;
    const bool askNow = !(x.Options && x.Options->RetryEveryError && x.Limit > 0);
    if (result >= meLrc && result <= meUnitId && askNow && AskOwner(x, result, counter))
        return false;
    bool goOn = true;
    if (x.Limit > 0) {
        ++counter;
        if (x.Debug)
            DebugFormat("*** Retry attempt %d of %d for error: %s", int(counter), int(x.Limit),
                        ModbusErrorMessage(result, x.Client.LastAnswerDetail).c_str());
        if (counter >= x.Limit && AskOwner(x, result, counter))
            goOn = false;
    }
    Delay(x.Client.Settings.RetryDelay, x.AbortFlag, x.StopSignal);
    if (x.Aborted())
        goOn = false;
    return goOn;
}

THvsModbus_Error TransactRange(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                               const std::string& requestData, std::size_t minDataLength, std::size_t dataLength,
                               std::string& responseData, THvsModbus_Options* options,
                               const THvsModbus_AnswerCheck* check, bool* answered)
{
    responseData.clear();
    client.LastTransportDetail.clear();
    client.LastAnswerDetail.clear();
    uint8_t counter = 0;
    const uint8_t code = EffectiveFunctionCode(functionCode, options);
    TExchange x{client,
                options,
                options ? options->AbortFlag : nullptr,
                EffectiveDebug(client, options),
                EffectiveRetries(client, options),
                EffectiveOptions(client, options),
                BuildWrittenFrame(client, deviceAddress, code, requestData, options),
                code};
    x.Check = check && *check ? check : nullptr;
    // Diagnostics other than "return query data" act on the device (restart, clear counters):
    // one attempt, never repeated behind the owner's back.
    if (functionCode == 8 && requestData.size() >= 2 && (requestData[0] != 0 || requestData[1] != 0))
        x.Limit = 1;

    x.MinDataLength = minDataLength;
    x.OwnLength = minDataLength < dataLength;
    x.Operation = functionCode;
    x.StopSignal = options ? options->StopSignal : nullptr;
    const uint8_t medium = client.Settings.Medium;
    THvsModbus_Error result = meNone;
    do {
        // Whether the last attempt brought an answer that passed (a skipped request brings none).
        if (answered)
            *answered = false;
        switch (Send(x)) {
        case TSend::Skipped: result = meNone; break;
        case TSend::Failed: result = meSendFailed; break;
        case TSend::Sent:
            if (IsSerialMedium(medium) || IsTcpMedium(medium)) {
                responseData.clear();
                client.LastAnswerDetail.clear();
                result = ReceiveAndValidate(x, dataLength, responseData);
                // A whole frame that the operation refuses (checked below) leaves the line as quiet as
                // any; bytes after a frame may be followed by more.
                client.SerialDisturbed = IsSerialMedium(medium) && result != meNone;
                if (result == meNone && x.Check) {
                    client.LastAnswerDetail = (*x.Check)(responseData);
                    if (!client.LastAnswerDetail.empty())
                        result = meBadFormat;
                }
                if (answered)
                    *answered = result == meNone;
            } else {
                result = meInvalidMedium;
            }
            break;
        }
    } while (GoOn(x, result, counter));
    if (medium == mdTcp)
        ++client.TransactionId;
    if (result != meNone && x.Debug) {
        const bool ignored = options && options->Ignored;
        DebugLine((ignored ? "+++ Error (Ignored): " : "+++ Error: ") +
                  ModbusErrorMessage(result, client.LastAnswerDetail));
    }
    client.LastResult = result;
    return result;
}

}   // namespace

THvsModbus_Error Transact(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                          const std::string& requestData, std::size_t dataLength, std::string& responseData,
                          THvsModbus_Options* options)
{
    return TransactRange(client, deviceAddress, functionCode, requestData, dataLength, dataLength, responseData,
                         options, nullptr, nullptr);
}

bool TransactChecked(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode, const std::string& requestData,
                     std::size_t minDataLength, std::size_t maxDataLength, std::string& responseData,
                     THvsModbus_Options* options, const THvsModbus_AnswerCheck& check)
{
    bool answered = false;
    return TransactRange(client, deviceAddress, functionCode, requestData, std::min(minDataLength, maxDataLength),
                         maxDataLength, responseData, options, &check, &answered) == meNone &&
           answered;
}

THvsModbus_Error TransactVariable(THvsModbus& client, uint8_t deviceAddress, uint8_t functionCode,
                                  const std::string& requestData, std::size_t minDataLength, std::size_t maxDataLength,
                                  std::string& responseData, THvsModbus_Options* options)
{
    return TransactRange(client, deviceAddress, functionCode, requestData, std::min(minDataLength, maxDataLength),
                         maxDataLength, responseData, options, nullptr, nullptr);
}
