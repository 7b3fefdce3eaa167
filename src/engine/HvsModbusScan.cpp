// The unit sweep: one probe per unit, each classified by what came back, found units identified,
// and a server that answers every unit id told apart from a line of devices.
#include "HvsModbusScan.h"
#include "HvsModbusScanSession.h"
#include "HvsShared.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace {

constexpr uint8_t MeiDeviceId = 0x0E;
constexpr std::size_t MaxPduData = 252;
// Ids a real installation rarely gives a device, asked first when looking for a server that
// answers every unit id; the probes that follow are the range's first units.
constexpr uint8_t RareUnits[] = {247, 246, 245};
// Three rare ids and up to seven units of the range.
constexpr int EveryUnitProbes = 10;

std::string HexByte(uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", unsigned(b));
    return text;
}

// Bytes of the probe's request and of its answer, for the wire time.
void ProbeSizes(THvsScanProbe probe, std::size_t& requestPdu, std::size_t& answerPdu)
{
    // Sizes include the function code: the default probe is 1 + 2 + 2 = 5 bytes and its
    // one-register answer 1 + 1 + 2 = 4. Identity answers vary in length, so theirs are estimates.
    switch (probe) {
    case spServerId:
        requestPdu = 1;
        answerPdu = 2 + 32;   // a typical identity text
        break;
    case spDeviceId:
        requestPdu = 4;
        // Function code and 6 fixed bytes, then three objects with 2 bytes of id and length each
        // and 24 characters of text between them.
        answerPdu = 7 + 3 * 2 + 24;
        break;
    default:
        requestPdu = 5;
        answerPdu = 4;
        break;
    }
}

}   // namespace

// The character time is already rounded up and the sum is rounded up again, so the result does not
// fall short: 8 bytes at 1042 microseconds are 8336, which gives 9 ms.
uint32_t ScanWireMs(const THvsModbus_Settings& settings, std::size_t bytes)
{
    const uint64_t us = uint64_t(SerialCharacterMicros(settings)) * bytes;
    return uint32_t((us + 999) / 1000);
}

uint16_t ScanDefaultTimeoutMs(const THvsModbus_Settings& settings, THvsScanProbe probe, uint16_t turnaroundMs)
{
    constexpr uint32_t UsbBatchMs = 16;
    constexpr uint32_t MarginMs = 2;
    // Without a serial line there is no wire time or adapter delay to add; a turnaround of 100 ms
    // gives 102.
    if (!IsSerialMedium(settings.Medium))
        return uint16_t(std::min<uint32_t>(uint32_t(turnaroundMs) + MarginMs, UINT16_MAX));
    std::size_t request = 0, answer = 0;
    ProbeSizes(probe, request, answer);
    const THvsModbus_Framing framing = ModbusFraming(settings.Medium);
    const uint32_t wire = ScanWireMs(settings, FrameSize(framing, request) + FrameSize(framing, answer));
    return uint16_t(std::min<uint32_t>(wire + UsbBatchMs + turnaroundMs + MarginMs, UINT16_MAX));
}

// An exception is an answer, so the unit counts as a device, except for codes 0A and 0B, with
// which a gateway says that it could not reach the unit. A probe that could not be sent counts as
// silent.
THvsScanKind ClassifyScanResult(THvsModbus_Error result, uint8_t exceptionCode)
{
    switch (result) {
    case meNone: return skDevice;
    case meNoResponse: return skSilent;
    case meSendFailed:
    case meInvalidMedium: return skSilent;
    case meGatewayPath:
    case meGatewayTarget: return skGatewayEmpty;
    case meIllegalFunction:
    case meIllegalAddress:
    case meIllegalValue:
    case meDeviceFailure:
    case meDeviceBusy:
    case meNak:
    case meMemoryParity:
    case meUnknownException: return exceptionCode == 0x0A || exceptionCode == 0x0B ? skGatewayEmpty : skDevice;
    case meShortData:
        // An acknowledge (exception 5) is short of data, but a device sent it.
        return exceptionCode != 0 ? skDevice : skGarbled;
    default: return skGarbled;
    }
}

const char* ScanKindName(THvsScanKind kind)
{
    switch (kind) {
    case skDevice: return "device";
    case skGatewayEmpty: return "gateway-empty";
    case skGarbled: return "garbled";
    case skLate: return "late";
    case skEveryUnit: return "every-unit";
    default: return "silent";
    }
}

std::string ScanKindText(const THvsScanFinding& f)
{
    std::string text;
    switch (f.Kind) {
    case skDevice: text = "device"; break;
    case skGatewayEmpty: text = "gateway says nobody is there"; break;
    case skGarbled: text = "garbled answer (" + ModbusErrorMessage(f.Result) + ")"; break;
    case skLate: text = "answered late (" + std::to_string(f.ResponseMs) + " ms)"; break;
    case skEveryUnit: text = "answers every unit id"; break;
    // Returns at once, so silence gets no exception suffix; for the other kinds code 0B adds "
    // (exception 0Bh)".
    default: return "no answer";
    }
    if (f.ExceptionCode != 0)
        text += " (exception " + HexByte(f.ExceptionCode) + "h)";
    return text;
}

// Device identification wins over the server id when both are set. Empty parts leave no double
// blank: vendor "V", no product code and revision "1.2" give "V 1.2".
std::string ScanIdentityText(const THvsScanIdentity& id)
{
    if (id.HasDeviceId) {
        std::string text = id.Vendor;
        for (const std::string* part : {&id.ProductCode, &id.Revision})
            if (!part->empty())
                text += (text.empty() ? "" : " ") + *part;
        return text;
    }
    if (id.HasServerId) {
        // Printable bytes as they are, the rest as hexadecimal pairs.
        std::string text;
        // Bytes 41 02 come out as "server id A<02>".
        for (char c : id.ServerId)
            text += (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) ? std::string(1, c) : "<" + HexByte(uint8_t(c)) + ">";
        return "server id " + text;
    }
    return "no identity";
}

// ---------------------------------------------------------------------------------------------

namespace {

THvsScanIdentity IdentityFromDeviceId(const THvsModbus_DeviceIdentification& d)
{
    THvsScanIdentity id;
    id.HasDeviceId = true;
    // Ids 0, 1 and 2 are vendor, product code and revision; other objects are passed over. If an
    // id comes twice, the later value stays.
    for (const THvsModbus_DeviceObject& o : d.Objects) {
        if (o.Id == 0)
            id.Vendor = o.Value;
        else if (o.Id == 1)
            id.ProductCode = o.Value;
        else if (o.Id == 2)
            id.Revision = o.Value;
    }
    return id;
}

// The identity a probe's own answer already gives, if it was an identity probe.
bool IdentityFromProbe(THvsScanProbe probe, const TScanProbeResult& r, THvsScanIdentity& id)
{
    if (r.Result != meNone)
        return false;
    if (probe == spDeviceId) {
        THvsModbus_DeviceIdentification d;
        bool more = false;
        uint8_t next = 0;
        if (!ParseDeviceIdAnswer(r.Data, diBasic, d, more, next))
            return false;
        id = IdentityFromDeviceId(d);
        return true;
    }
    if (probe == spServerId && !r.Data.empty() && uint8_t(r.Data[0]) == r.Data.size() - 1) {
        id.HasServerId = true;
        id.ServerId = r.Data.substr(1);
        return true;
    }
    return false;
}

// Runs one sweep. Probe asks a unit and classifies the answer, ProbeUnit and Keep identify, store
// and report it, and Finish sums up. Results may also hold rare ids outside the range, which are
// filtered out of findings and callbacks. Client, Request, Stop and Hooks are held by reference
// and must outlive the object.
class TUnitSweep {
public:
    TUnitSweep(THvsModbus& client, const THvsScanRequest& request, const std::atomic<bool>& stop,
               const THvsScanHooks& hooks)
        : Client(client), Request(request), Stop(stop), Hooks(hooks),
          Session(client,
                  request.TimeoutMs ? request.TimeoutMs
                                    : ScanDefaultTimeoutMs(client.Settings, request.Probe, request.TurnaroundMs),
                  request.TransmitDelayMs)
    {
        // The limits may come in either order: 20 to 5 is swept as 5 to 20.
        First = std::min(request.FirstUnit, request.LastUnit);
        Last = std::max(request.FirstUnit, request.LastUnit);
        Total = Last - First + 1;
        // Until the first probes have been timed: what a silent unit costs.
        SilentCostMs = Session.TimeoutMs() + SerialWireAndSilenceMs();
    }

    THvsScanSummary Run()
    {
        Started = NowMs();
        Report();
        if (Request.DetectEveryUnit && DetectEveryUnit())
            return Finish();
        // `unit` is an int so that a range up to 255 ends too; a uint8_t would wrap to 0. Units
        // already stored by DetectEveryUnit are skipped.
        for (int unit = First; unit <= Last && !Halted(); ++unit)
            if (!Results.contains(uint8_t(unit)))
                ProbeUnit(uint8_t(unit));
        // Collected after the sweep, because an entry can still turn from silent to late while
        // later units are probed. The map is ordered, so findings come in unit order.
        for (auto& [unit, finding] : Results)
            if (unit >= First && unit <= Last && finding.Kind != skSilent)
                Summary.Findings.push_back(finding);
        return Finish();
    }

private:
    // Besides answering, it records why the sweep ended, which is how the summary gets Stopped and
    // LinkLost.
    bool Halted()
    {
        if (Stop.load()) {
            Summary.Stopped = true;
            return true;
        }
        if (Client.Connected && !LinkUsable(Client))
            Summary.LinkLost = true;
        if (!Client.Connected)
            Summary.LinkLost = true;
        return Summary.LinkLost;
    }

    // What a silent unit costs besides the timeout: sending the request and the silence on the
    // line. No answer is counted, since none comes.
    uint32_t SerialWireAndSilenceMs() const
    {
        if (!IsSerialMedium(Client.Settings.Medium))
            return 1;
        std::size_t request = 0, answer = 0;
        ProbeSizes(Request.Probe, request, answer);
        return ScanWireMs(Client.Settings, FrameSize(ModbusFraming(Client.Settings.Medium), request)) +
               SerialSilenceMs(Client.Settings) + 1;
    }

    void Report()
    {
        if (!Hooks.OnProgress)
            return;
        THvsScanProgress p;
        p.Done = Summary.Probed;
        // A unit asked twice raises Probed beyond the plan, so the total is lifted to keep Done
        // from passing it.
        p.Total = std::max(Total + Extra, p.Done);
        p.ElapsedMs = NowMs() - Started;
        const int inRange = int(std::count_if(Results.begin(), Results.end(),
                                              [&](const auto& r) { return r.first >= First && r.first <= Last; }));
        // With units 1 to 100, 20 of them stored and 2000 ms spent on 20 probes, one probe costs
        // 100 ms and 80 * 100 = 8000 ms are left. Before the first probe the estimate is
        // SilentCostMs.
        const uint64_t perProbe = Summary.Probed > 0 ? std::max<uint64_t>(p.ElapsedMs / Summary.Probed, 1)
                                                     : SilentCostMs;
        p.LeftMs = uint64_t(std::max(0, Total - inRange)) * perProbe;
        Hooks.OnProgress(p);
    }

    // Asks one unit and sorts out whose answer came. It can change older entries in Results
    // through MarkLate, and it leaves the raw answer in LastProbe; storing the new finding is up
    // to the caller.
    THvsScanFinding Probe(uint8_t unit)
    {
        TScanProbeResult r = Session.Probe(unit, Request.Probe, Request.ProbeAddress);
        ++Summary.Probed;
        // An answer that names the unit probed before is that unit's, late; this unit is then
        // asked once more, since its own answer may have been lost behind it.
        const auto earlier = std::find_if(RecentSilent.begin(), RecentSilent.end(), [&](const auto& e) {
            return e.first->Kind == skSilent && Session.AnswersEarlier(r, e.second);
        });
        if (earlier != RecentSilent.end()) {
            MarkLate(earlier, r.In, r.ReceivedAt);
            // If unit 5 was silent and its answer arrives during the probe of unit 6, unit 5
            // becomes late and unit 6 is asked again here.
            r = Session.Probe(unit, Request.Probe, Request.ProbeAddress);
            ++Summary.Probed;
        }
        // Late answers the exchange met while it waited for its own (Modbus TCP).
        for (const TScanSession::TForeignFrame& foreign : Session.TakeForeignFrames()) {
            const auto owner = std::find_if(RecentSilent.begin(), RecentSilent.end(), [&](const auto& e) {
                return e.first->Kind == skSilent && Session.Answers(foreign.Frame, e.second);
            });
            if (owner != RecentSilent.end())
                MarkLate(owner, foreign.Frame, foreign.At);
        }
        THvsScanFinding f;
        f.Unit = unit;
        f.Result = r.Result;
        f.ExceptionCode = r.ExceptionCode;
        f.Kind = ClassifyScanResult(r.Result, r.ExceptionCode);
        if (r.Late && f.Kind == skDevice)
            f.Kind = skLate;
        // The comparison keeps a receive time before the send time from turning into a huge
        // figure; silent units get 0.
        f.ResponseMs = r.ReceivedAt >= r.SentAt && f.Kind != skSilent ? uint32_t(r.ReceivedAt - r.SentAt) : 0;
        f.BaudRate = IsSerialMedium(Client.Settings.Medium) ? Client.Settings.BaudRate : 0;
        f.Parity = Client.Settings.Parity;
        f.StopBits = Client.Settings.StopBits;
        LastProbe = r;
        return f;
    }

    // Identifying may cost further exchanges, so it is skipped for units not found and once a stop
    // is asked for.
    void Identify(THvsScanFinding& f, const TScanProbeResult& r)
    {
        if (!Request.Identify || !ScanFound(f.Kind) || Stop.load())
            return;
        THvsScanIdentity fromProbe;
        const bool probeGave = IdentityFromProbe(Request.Probe, r, fromProbe);
        // A device identification already in the probe's answer needs no more traffic. A server id
        // from the probe is the fallback, used when IdentifyUnit brings no device identification.
        if (probeGave && fromProbe.HasDeviceId) {
            f.Identity = fromProbe;
            return;
        }
        f.Identity = IdentifyUnit(Client, f.Unit);
        if (!f.Identity.HasDeviceId && probeGave)
            f.Identity = fromProbe;
    }

    void ProbeUnit(uint8_t unit)
    {
        THvsScanFinding f = Probe(unit);
        const TScanProbeResult r = LastProbe;
        Identify(f, r);
        if (f.Kind == skGarbled)
            ++Summary.Garbled;
        // Stored before Remember, which reads the entry and keeps a pointer to it.
        Results[unit] = f;
        Remember(unit, r);
        if (f.Kind != skSilent && unit >= First && unit <= Last && Hooks.OnFinding)
            Hooks.OnFinding(f);
        Report();
    }

    // The rare ids first: where one of them is silent there is no such server, and the sweep
    // has lost nothing, since those probes count for the range too. Each answer is compared
    // with the first: one server gives the same value or identity to every unit id.
    bool DetectEveryUnit()
    {
        // For 240 to 247 the list is 247, 246, 245, then 240 to 244: eight probes without repeats.
        // Rare ids outside the range are additional work, which Extra adds to the progress total.
        std::vector<uint8_t> units(std::begin(RareUnits), std::end(RareUnits));
        for (int u = First; u <= Last && int(units.size()) < EveryUnitProbes; ++u)
            if (std::find(units.begin(), units.end(), uint8_t(u)) == units.end())
                units.push_back(uint8_t(u));
        for (uint8_t u : units)
            if (u < First || u > Last)
                ++Extra;
        std::string firstAnswer;
        bool same = true;
        int answered = 0;
        std::vector<std::pair<uint8_t, TScanProbeResult>> probes;
        for (uint8_t u : units) {
            if (Halted())
                return false;
            THvsScanFinding f = Probe(u);
            const TScanProbeResult r = LastProbe;
            if (f.Kind != skDevice) {
                // Not every unit answers: what was probed is kept for the sweep.
                KeepProbed(probes);
                Keep(u, f, r);
                return false;
            }
            if (answered++ == 0)
                firstAnswer = r.Data;
            else if (r.Data != firstAnswer)
                same = false;
            probes.emplace_back(u, r);
            Report();
        }
        // Different data means separate devices behind the ids, so they are stored as normal
        // findings.
        if (!same || answered < int(units.size())) {
            KeepProbed(probes);
            return false;
        }
        // One finding under the first unit stands for the whole range, and Run ends without the
        // unit by unit sweep.
        THvsScanFinding every;
        every.Unit = First;
        every.Kind = skEveryUnit;
        every.Result = meNone;
        every.ResponseMs = uint32_t(probes.front().second.ReceivedAt - probes.front().second.SentAt);
        every.BaudRate = IsSerialMedium(Client.Settings.Medium) ? Client.Settings.BaudRate : 0;
        every.Parity = Client.Settings.Parity;
        every.StopBits = Client.Settings.StopBits;
        Identify(every, probes.front().second);
        Summary.EveryUnit = true;
        Summary.Findings.push_back(every);
        if (Hooks.OnFinding)
            Hooks.OnFinding(every);
        return true;
    }

    void KeepProbed(const std::vector<std::pair<uint8_t, TScanProbeResult>>& probes)
    {
        // Identification and callbacks for these units happen here, after the detection has ended;
        // before that they might all have been one server.
        for (const auto& [u, r] : probes) {
            THvsScanFinding f;
            f.Unit = u;
            f.Kind = skDevice;
            f.Result = meNone;
            f.ResponseMs = uint32_t(r.ReceivedAt - r.SentAt);
            f.BaudRate = IsSerialMedium(Client.Settings.Medium) ? Client.Settings.BaudRate : 0;
            f.Parity = Client.Settings.Parity;
            f.StopBits = Client.Settings.StopBits;
            Keep(u, f, r);
        }
    }

    // Stores a unit probed during detection. Unlike in ProbeUnit, the unit may lie outside the
    // range; then it stays in Results but is left out of the garbled count and the callback.
    void Keep(uint8_t unit, THvsScanFinding f, const TScanProbeResult& r)
    {
        Identify(f, r);
        if (f.Kind == skGarbled && unit >= First && unit <= Last)
            ++Summary.Garbled;
        Results[unit] = f;
        Remember(unit, r);
        if (f.Kind != skSilent && unit >= First && unit <= Last && Hooks.OnFinding)
            Hooks.OnFinding(f);
        Report();
    }

    using TRecent = std::deque<std::pair<THvsScanFinding*, TScanProbeResult>>;
    // The silent unit of entry answered late with frame, which came at the time given.
    void MarkLate(TRecent::iterator entry, const std::string& frame, uint64_t at)
    {
        // The finding lives in Results, so this reference outlasts the erase below. `entry` does
        // not, which is why its send time is read first.
        THvsScanFinding& late = *entry->first;
        late.Kind = skLate;
        late.Result = meNone;
        // Counted from that unit's own request: sent at 1000 and arrived at 1180 gives 180 ms,
        // though another unit was being asked by then.
        late.ResponseMs = uint32_t(at - entry->second.SentAt);
        late.ExceptionCode = Session.ExceptionIn(frame);
        RecentSilent.erase(entry);
        if (Request.Identify)
            late.Identity = IdentifyUnit(Client, late.Unit);
        // The unit was silent when it was stored, so this is its first callback.
        if (Hooks.OnFinding && late.Unit >= First && late.Unit <= Last)
            Hooks.OnFinding(late);
    }

    // Silent units whose answers may still come, during the next few probes.
    void Remember(uint8_t unit, const TScanProbeResult& r)
    {
        // When a fourth silent unit comes in, the oldest is dropped, and a later answer is no
        // longer credited to it.
        constexpr std::size_t LateWindow = 3;
        if (Results[unit].Kind != skSilent)
            return;
        RecentSilent.emplace_back(&Results[unit], r);
        if (RecentSilent.size() > LateWindow)
            RecentSilent.pop_front();
    }

    THvsScanSummary Finish()
    {
        Summary.Found = int(std::count_if(Summary.Findings.begin(), Summary.Findings.end(),
                                          [](const THvsScanFinding& f) { return ScanFound(f.Kind); }));
        Summary.ElapsedMs = NowMs() - Started;
        Report();
        return Summary;
    }

    THvsModbus& Client;
    const THvsScanRequest& Request;
    const std::atomic<bool>& Stop;
    const THvsScanHooks& Hooks;
    TScanSession Session;
    int First = 1, Last = 247, Total = 247, Extra = 0;
    uint64_t Started = 0;
    uint64_t SilentCostMs = 0;
    // RecentSilent points into this map. Insertions leave std::map elements in place and nothing
    // here erases from it, so the pointers hold; a container that moves its elements would break
    // them.
    std::map<uint8_t, THvsScanFinding> Results;
    TRecent RecentSilent;
    TScanProbeResult LastProbe;
    THvsScanSummary Summary;
};

}   // namespace

// Asks for the device identification first and for the server id if that fails; if neither works,
// the identity is returned with nothing filled in. A partly read device identification is dropped.
THvsScanIdentity IdentifyUnit(THvsModbus& client, uint8_t unit)
{
    THvsModbus_Options options;
    InitOptions(options);
    options.Retries = 1;
    THvsScanIdentity id;
    THvsModbus_DeviceIdentification d;
    if (ReadDeviceIdentification(client, unit, diBasic, 0, &options, d))
        return IdentityFromDeviceId(d);
    std::string serverId;
    if (ReportServerId(client, unit, &options, serverId)) {
        id.HasServerId = true;
        id.ServerId = serverId;
    }
    return id;
}

THvsScanSummary ScanUnits(THvsModbus& client, const THvsScanRequest& request, const std::atomic<bool>& stop,
                          const THvsScanHooks& hooks)
{
    // Without a link nothing is probed, and the summary says so through LinkLost.
    if (!client.Connected) {
        THvsScanSummary s;
        s.LinkLost = true;
        return s;
    }
    TUnitSweep sweep(client, request, stop, hooks);
    return sweep.Run();
}

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// A"B becomes "A""B".
std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

const char* ParityName(uint8_t parity)
{
    switch (parity) {
    case 1: return "even";
    case 2: return "mark";
    case 3: return "odd";
    case 4: return "space";
    default: return "none";
    }
}

}   // namespace

// Header and rows must agree on the three serial columns, which is why both test `serial`. The
// exception column stays empty for code 0.
std::string ScanFindingsCsv(const std::vector<THvsScanFinding>& findings, bool serial)
{
    std::string csv = "unit,kind,exception,response_ms,";
    if (serial)
        csv += "baud,parity,stop,";
    csv += "vendor,product_code,revision,server_id\r\n";
    for (const THvsScanFinding& f : findings) {
        csv += std::to_string(f.Unit) + "," + ScanKindName(f.Kind) + "," +
               (f.ExceptionCode ? HexByte(f.ExceptionCode) + "h" : std::string()) + "," + std::to_string(f.ResponseMs) +
               ",";
        if (serial)
            csv += std::to_string(f.BaudRate) + "," + ParityName(f.Parity) + "," + (f.StopBits == 2 ? "2" : "1") + ",";
        // Raw bytes become hexadecimal pairs, 01 FF as 01FF, so this field needs no quoting.
        std::string serverId;
        for (char c : f.Identity.ServerId)
            serverId += HexByte(uint8_t(c));
        csv += CsvField(f.Identity.Vendor) + "," + CsvField(f.Identity.ProductCode) + "," +
               CsvField(f.Identity.Revision) + "," + serverId + "\r\n";
    }
    return csv;
}
