// The bus scanner: which units answer on a line, what each one is, and at which line settings.
// Plain records and free operations on an open link, on Transact with one attempt per probe.
// Standard C++ only; a stop flag set from another thread ends a scan within one time-out.
#pragma once

#include "HvsModbus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum THvsScanProbe : uint8_t {
    spReadHolding = 0,   // read one holding register at the probe address (function 3)
    spServerId = 1,      // report server id (17)
    spDeviceId = 2,      // read device identification, basic objects (43/14)
};

enum THvsScanKind : uint8_t {
    skSilent = 0,         // no answer
    skDevice = 1,         // a valid answer, or an exception other than 0Ah / 0Bh
    skGatewayEmpty = 2,   // a gateway says nobody is there (exception 0Ah / 0Bh)
    skGarbled = 3,        // bad checksum or framing: something is there
    skLate = 4,           // a good frame after its probe's time-out: found
    skEveryUnit = 5,      // one server answers every unit id alike
};

// The probe's answer counts as a device being there.
constexpr bool ScanFound(THvsScanKind kind) { return kind == skDevice || kind == skLate || kind == skEveryUnit; }

struct THvsScanIdentity {
    bool HasDeviceId = false;   // 43/14 basic objects
    std::string Vendor, ProductCode, Revision;
    bool HasServerId = false;   // 17: the bytes after the byte count
    std::string ServerId;
};

struct THvsScanFinding {
    uint8_t Unit = 0;
    THvsScanKind Kind = skSilent;
    uint8_t ExceptionCode = 0;   // 0: no exception
    uint32_t ResponseMs = 0;     // from the probe's write to its answer
    THvsModbus_Error Result = meNone;
    THvsScanIdentity Identity;
    // The line's settings the unit answered at (THvsModbus_Settings codes).
    uint32_t BaudRate = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
};

struct THvsScanRequest {
    uint8_t FirstUnit = 1;
    uint8_t LastUnit = 247;
    THvsScanProbe Probe = spReadHolding;
    uint16_t ProbeAddress = 0;
    uint16_t TimeoutMs = 0;         // 0: ScanDefaultTimeoutMs
    uint16_t TurnaroundMs = 20;     // what the default time-out allows the device to think
    uint16_t TransmitDelayMs = 0;   // before every probe
    bool Identify = true;           // ask every found unit what it is
    bool DetectEveryUnit = true;
};

struct THvsScanProgress {
    int Done = 0;    // probes
    int Total = 0;   // probes, as far as known
    uint64_t ElapsedMs = 0;
    uint64_t LeftMs = 0;   // estimate
};

struct THvsScanHooks {
    std::function<void(const THvsScanFinding&)> OnFinding;   // every unit that is not silent
    std::function<void(const THvsScanProgress&)> OnProgress;
};

struct THvsScanSummary {
    int Probed = 0;
    int Found = 0;
    int Garbled = 0;
    bool EveryUnit = false;
    bool Stopped = false;
    bool LinkLost = false;   // the link went away during the scan
    uint64_t ElapsedMs = 0;
    std::vector<THvsScanFinding> Findings;
};

// Serial line arithmetic for the default time-out: the wire time of the probe and its answer,
// 16 ms for USB adapters that batch their input, the turnaround allowance and 2 ms. On TCP
// media the wire time and the batching are left out.
uint32_t ScanWireMs(const THvsModbus_Settings& settings, std::size_t bytes);
uint16_t ScanDefaultTimeoutMs(const THvsModbus_Settings& settings, THvsScanProbe probe, uint16_t turnaroundMs);

// The class of one probe's result (and of the exception code in its answer frame).
THvsScanKind ClassifyScanResult(THvsModbus_Error result, uint8_t exceptionCode);
// "device", "gateway-empty", ...: the kind's name on the command line and in CSV files.
const char* ScanKindName(THvsScanKind kind);
// The text a person reads: "device (exception 02h)", "answered late (43 ms)", ...
std::string ScanKindText(const THvsScanFinding& finding);
std::string ScanIdentityText(const THvsScanIdentity& identity);

// Sweeps the units of the request on the open link. The link's settings are restored after.
THvsScanSummary ScanUnits(THvsModbus& client, const THvsScanRequest& request, const std::atomic<bool>& stop,
                          const THvsScanHooks& hooks);
// Asks one unit for its identity: 43/14 basic, else 17.
THvsScanIdentity IdentifyUnit(THvsModbus& client, uint8_t unit);

// ---------------------------------------------------------------------------------------------
// Line settings: the settings the link is opened at, in turn, with the port checking parity.

struct THvsLineSetting {
    uint32_t BaudRate = 9600;
    uint8_t Parity = 0;     // THvsModbus_Settings codes: 0 none, 1 even, 3 odd
    uint8_t StopBits = 0;   // 0 one, 2 two
    bool operator==(const THvsLineSetting&) const = default;
};
std::string LineSettingText(const THvsLineSetting& setting);   // "9600 8O2"

enum THvsLineVerdict : uint8_t {
    lvNotTried = 0,
    lvClean = 1,        // a valid answer, no parity or framing error
    lvSilent = 2,       // no answer
    lvGarbled = 3,      // answers that failed their checksum or framing
    lvLineErrors = 4,   // valid answers, but the port counted parity or framing errors
    lvOpenFailed = 5,   // the port refused the setting
};

struct THvsLineTrial {
    THvsLineSetting Setting;
    THvsLineVerdict Verdict = lvNotTried;
    THvsLineErrors Errors;   // counted during the trial
    bool Counted = false;    // the driver has the counters
    std::vector<THvsScanFinding> Findings;
};

struct THvsLineSweepRequest {
    std::vector<uint32_t> BaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    std::vector<uint8_t> Parities = {0, 1, 3};
    std::vector<uint8_t> StopBits = {0};
    THvsScanRequest Units;   // per setting: the known unit (first = last) or a range
    bool SweepAll = false;   // every setting, not only the bit rate that answered first
};

struct THvsLineSweepProgress {
    int SettingsDone = 0;
    int SettingsTotal = 0;
    THvsLineSetting Current;
    uint64_t ElapsedMs = 0;
    uint64_t LeftMs = 0;
};

struct THvsLineSweepHooks {
    std::function<void(const THvsScanFinding&)> OnFinding;
    std::function<void(const THvsLineSweepProgress&)> OnProgress;
    std::function<void(const THvsLineTrial&)> OnTrial;
};

struct THvsLineSweepResult {
    bool Confirmed = false;   // exactly one setting answered cleanly
    THvsLineSetting Setting;
    std::vector<THvsLineTrial> Trials;
    bool Stopped = false;
    bool OpenFailed = false;   // no setting could be opened at all
    uint64_t ElapsedMs = 0;
    std::string Text;   // what was confirmed and why the others failed
};

// What one trial's findings and counters say of the setting.
THvsLineVerdict LineVerdict(const std::vector<THvsScanFinding>& findings, const THvsLineErrors& errors);
std::string LineVerdictText(const THvsLineTrial& trial);
// The result's text from its trials.
void SummarizeLineSweep(THvsLineSweepResult& result);
// The probes every setting costs at the defaults, for time left before the first setting ends.
uint64_t LineSweepEstimateMs(const THvsModbus_Settings& base, const THvsLineSweepRequest& request);

// Opens the link at each setting from base (its port, medium and options) with parity checking
// on, sweeps the units, and closes it at the end.
THvsLineSweepResult ScanLineSettings(THvsModbus& client, const THvsModbus_Settings& base,
                                     const THvsLineSweepRequest& request, const std::atomic<bool>& stop,
                                     const THvsLineSweepHooks& hooks);

// ---------------------------------------------------------------------------------------------
// Register scan: which addresses of one table of one unit answer.

enum THvsScanTable : uint8_t { stHolding = 3, stInput = 4, stCoils = 1, stDiscrete = 2 };

struct THvsRegisterRange {
    uint16_t First = 0;
    uint16_t Last = 0;
};

struct THvsRegisterScanRequest {
    uint8_t Unit = 1;
    THvsScanTable Table = stHolding;
    uint16_t First = 0;
    uint16_t Last = 0;
    uint16_t BlockSize = 0;   // 0: the table's largest read (125 registers, 2000 bits)
};

struct THvsRegisterScanResult {
    std::vector<THvsRegisterRange> Ranges;   // answering addresses, merged and in order
    uint16_t LargestBlock = 0;               // the largest block the device accepted
    int Exchanges = 0;
    bool Stopped = false;
    bool LinkLost = false;
    THvsModbus_Error LastError = meNone;   // a failure other than exception 02 / 03
};

THvsRegisterScanResult ScanRegisters(THvsModbus& client, const THvsRegisterScanRequest& request,
                                     const std::atomic<bool>& stop);
// "table,first,last" lines with a header.
std::string RegisterRangesCsv(const THvsRegisterScanRequest& request, const THvsRegisterScanResult& result);
// Findings as CSV: unit, kind, exception, response_ms, baud, parity, stop, vendor, product, revision, server_id.
std::string ScanFindingsCsv(const std::vector<THvsScanFinding>& findings, bool serial);
