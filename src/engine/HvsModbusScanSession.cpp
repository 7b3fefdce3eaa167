// One probe on a link set for probing, and the look for an answer that comes after its time-out.
#include "HvsModbusScanSession.h"
#include "HvsShared.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t MaxPduData = 252;

std::string ProbeRequest(THvsScanProbe probe, uint16_t address, uint8_t& function, std::size_t& minData,
                         std::size_t& maxData)
{
    std::string request;
    switch (probe) {
    case spServerId:
        function = 17;
        minData = 1;
        maxData = MaxPduData;
        break;
    case spDeviceId:
        function = 43;
        AppendByte(request, 0x0E);
        AppendByte(request, diBasic);
        AppendByte(request, 0);
        minData = 6;
        maxData = MaxPduData;
        break;
    default:
        function = 3;
        AppendWord(request, address);
        AppendWord(request, 1);
        // Taken as an answer of its own length, so that an exception ends the wait at once and
        // the response time says when the device answered.
        minData = 1;
        maxData = 3;
        break;
    }
    return request;
}

}   // namespace

TScanSession::TScanSession(THvsModbus& client, uint16_t timeoutMs, uint16_t transmitDelayMs)
    : Client(client), Timeout(std::max<uint16_t>(timeoutMs, 1)), SavedRetries(client.Settings.Retries),
      SavedRetryDelay(client.Settings.RetryDelay), SavedTransmitDelay(client.Settings.TransmitDelay),
      SavedTimeout(client.Settings.ResponseTimeout), SavedOnError(client.OnError), SavedOnDataIn(client.OnDataIn),
      SavedOnDataOut(client.OnDataOut), SavedOnForeignFrame(client.OnForeignFrame)
{
    InitOptions(ProbeOptions);
    // One attempt: a silent unit costs one time-out, and nobody is asked what to do about it.
    ProbeOptions.Retries = 1;
    client.Settings.Retries = 1;
    client.Settings.RetryDelay = 0;
    client.Settings.TransmitDelay = transmitDelayMs;
    client.Settings.ResponseTimeout = Timeout;
    client.OnError = [](THvsModbus_Error, const std::string&, bool, THvsModbus_ErrorAction& action) {
        action = eaAbort;
    };
    client.OnDataOut = [this](const std::string& frame) {
        Out = frame;
        OutAt = NowMs();
        if (SavedOnDataOut)
            SavedOnDataOut(frame);
    };
    client.OnDataIn = [this](const std::string& frame) {
        In = frame;
        InAt = NowMs();
        if (SavedOnDataIn)
            SavedOnDataIn(frame);
    };
    client.OnForeignFrame = [this](const std::string& frame) { Foreign.push_back({frame, NowMs()}); };
}

TScanSession::~TScanSession()
{
    Client.Settings.Retries = SavedRetries;
    Client.Settings.RetryDelay = SavedRetryDelay;
    Client.Settings.TransmitDelay = SavedTransmitDelay;
    Client.Settings.ResponseTimeout = SavedTimeout;
    Client.OnError = SavedOnError;
    Client.OnDataIn = SavedOnDataIn;
    Client.OnDataOut = SavedOnDataOut;
    Client.OnForeignFrame = SavedOnForeignFrame;
}

std::vector<TScanSession::TForeignFrame> TScanSession::TakeForeignFrames() { return std::exchange(Foreign, {}); }

uint8_t TScanSession::ExceptionIn(const std::string& in) const
{
    const THvsModbus_Framing framing = ModbusFraming(Client.Settings.Medium);
    std::string binary = in;
    if (framing.Text && !DecodeAscii(in, binary))
        return 0;
    const std::size_t at = framing.HeaderSize;
    if (binary.size() < at + 2 || !(uint8_t(binary[at]) & 0x80))
        return 0;
    return uint8_t(binary[at + 1]);
}

THvsModbus_Error TScanSession::ValidateAgainst(const std::string& request, THvsScanProbe probe, const std::string& in,
                                               std::string& data) const
{
    uint8_t function = 0;
    std::size_t minData = 0, maxData = 0;
    ProbeRequest(probe, 0, function, minData, maxData);
    std::size_t length = maxData;
    if (minData < maxData)
        length = std::clamp(ReceivedDataLength(Client, in), minData, maxData);
    return ValidateResponse(Client, request, in, length, data, &ProbeOptions);
}

TScanProbeResult TScanSession::Probe(uint8_t unit, THvsScanProbe probe, uint16_t address)
{
    TScanProbeResult r;
    r.Unit = unit;
    r.Probe = probe;
    uint8_t function = 0;
    std::size_t minData = 0, maxData = 0;
    const std::string request = ProbeRequest(probe, address, function, minData, maxData);
    Forget();
    ProbeOptions.Ignored = false;
    // What waits on a TCP link before the write is a late answer the write would drop unseen.
    if (Client.Settings.Medium == mdTcp && Client.TcpClient && Client.TcpClient->HasIOHandler()) {
        Client.TcpClient->CheckForDataOnSource(0);
        std::string waiting = Client.TcpClient->InputBufferAsString();
        while (waiting.size() >= MbapPrefixSize) {
            const std::size_t size = MbapPrefixSize + MakeWord(uint8_t(waiting[MbapPrefixSize - 2]),
                                                               uint8_t(waiting[MbapPrefixSize - 1]));
            if (waiting.size() < size)
                break;
            Foreign.push_back({waiting.substr(0, size), NowMs()});
            waiting.erase(0, size);
        }
    }
    r.Result = TransactVariable(Client, unit, function, request, minData, maxData, r.Data, &ProbeOptions);
    // A read answer must carry its one register.
    if (r.Result == meNone && function == 3 && r.Data.size() != 3)
        r.Result = meShortData;
    r.Out = Out;
    r.In = In;
    r.SentAt = OutAt;
    r.ReceivedAt = InAt ? InAt : NowMs();
    if (r.Result == meNoResponse && !r.Out.empty())
        ListenLate(r);
    r.ExceptionCode = ExceptionIn(r.In);
    return r;
}

// What a silent unit costs anyway before the next probe (the line's silence) is spent looking
// for the start of its answer; one that begins there is read on while its characters come.
void TScanSession::ListenLate(TScanProbeResult& r)
{
    std::string bytes;
    if (IsSerialMedium(Client.Settings.Medium)) {
        THvsSerialPort* port = Client.SerialPort.get();
        if (!port || !Client.Connected)
            return;
        const std::size_t expected = ExpectedResponseSize(Client, r.Out.size(), 3);
        port->WaitForBytes(1, SerialSilenceMs(Client.Settings));
        const uint32_t gap = SerialCharacterGapMs(Client.Settings);
        while (Client.Connected && Client.SerialPort.get() == port && port->QueuedBytes() > 0) {
            if (bytes.empty())
                r.ReceivedAt = NowMs();
            bytes += port->Read(port->QueuedBytes());
            Client.SerialInputAtUs = NowUs();
            if (bytes.size() >= ModbusReceiveBufferSize)
                break;
            std::string data;
            if (ValidateAgainst(r.Out, r.Probe, bytes, data) == meNone || bytes.size() >= expected + 256)
                break;
            port->WaitForBytes(1, gap);
        }
    } else if (IsTcpMedium(Client.Settings.Medium)) {
        THvsTcpClient* tcp = Client.TcpClient.get();
        if (!tcp || !tcp->HasIOHandler())
            return;
        tcp->CheckForDataOnSource(1);
        for (int more = 0; more < 4 && !tcp->InputBufferIsEmpty(); ++more) {
            if (bytes.empty())
                r.ReceivedAt = NowMs();
            bytes += tcp->InputBufferAsString();
            std::string data;
            if (ValidateAgainst(r.Out, r.Probe, bytes, data) == meNone)
                break;
            tcp->CheckForDataOnSource(5);
        }
    }
    if (bytes.empty())
        return;
    r.In = bytes;
    r.Late = true;
    r.Result = ValidateAgainst(r.Out, r.Probe, bytes, r.Data);
    if (IsSerialMedium(Client.Settings.Medium))
        Client.SerialDisturbed = r.Result != meNone;
    if (Client.OnDataIn)
        Client.OnDataIn(bytes);
}

bool TScanSession::AnswersEarlier(const TScanProbeResult& now, const TScanProbeResult& earlier) const
{
    if (now.In.empty() || earlier.Out.empty() || now.Unit == earlier.Unit)
        return false;
    if (now.Result != meDeviceAddress && now.Result != meUnitId && now.Result != meTransactionId)
        return false;
    return Answers(now.In, earlier);
}

bool TScanSession::Answers(const std::string& frame, const TScanProbeResult& earlier) const
{
    if (frame.empty() || earlier.Out.empty())
        return false;
    std::string data;
    const THvsModbus_Error result = ValidateAgainst(earlier.Out, earlier.Probe, frame, data);
    const THvsScanKind kind = ClassifyScanResult(result, ExceptionIn(frame));
    return kind == skDevice || kind == skGatewayEmpty;
}
