// The line-settings sweep. A master at no parity reads a device at even parity cleanly unless
// the port checks parity, so every setting is tried with the check on and the port's error
// counters read around it; and the first setting that answers is not taken for the answer:
// the other parities and stop bits at its bit rate are tried too, and only a setting that alone
// answers cleanly is confirmed.
#include "HvsModbusScan.h"
#include "HvsModbusScanSession.h"
#include "HvsShared.h"

#include <algorithm>

namespace {

bool ReadErrors(THvsModbus& client, THvsLineErrors& errors)
{
    errors = {};
    return client.SerialPort && client.SerialPort->LineErrors(errors);
}

THvsLineErrors Difference(const THvsLineErrors& after, const THvsLineErrors& before)
{
    return {after.Framing - std::min(after.Framing, before.Framing),
            after.Parity - std::min(after.Parity, before.Parity)};
}

char ParityLetter(uint8_t parity)
{
    switch (parity) {
    case 1: return 'E';
    case 2: return 'M';
    case 3: return 'O';
    case 4: return 'S';
    default: return 'N';
    }
}

bool Answered(THvsLineVerdict v) { return v == lvClean || v == lvGarbled || v == lvLineErrors; }

uint64_t SettingCostMs(const THvsModbus_Settings& base, const THvsLineSetting& s, const THvsScanRequest& units)
{
    THvsModbus_Settings at = base;
    at.BaudRate = s.BaudRate;
    at.Parity = s.Parity;
    at.StopBits = s.StopBits;
    const uint64_t timeout = units.TimeoutMs ? units.TimeoutMs
                                             : ScanDefaultTimeoutMs(at, units.Probe, units.TurnaroundMs);
    const int count = std::abs(int(units.LastUnit) - int(units.FirstUnit)) + 1;
    // The probe on the wire, its time-out, the line's silence and the pause a reopened port takes.
    constexpr uint64_t ReopenMs = 5;
    return uint64_t(count) * (timeout + ScanWireMs(at, 8) + SerialSilenceMs(at) + 1) + ReopenMs;
}

}   // namespace

std::string LineSettingText(const THvsLineSetting& s)
{
    return std::to_string(s.BaudRate) + " 8" + ParityLetter(s.Parity) + (s.StopBits == 2 ? "2" : "1");
}

THvsLineVerdict LineVerdict(const std::vector<THvsScanFinding>& findings, const THvsLineErrors& errors)
{
    bool valid = false, garbled = false;
    for (const THvsScanFinding& f : findings) {
        if (ScanFound(f.Kind) || f.Kind == skGatewayEmpty)
            valid = true;
        else if (f.Kind == skGarbled)
            garbled = true;
    }
    if (valid)
        return errors.Framing || errors.Parity ? lvLineErrors : lvClean;
    if (garbled || errors.Framing || errors.Parity)
        return lvGarbled;
    return lvSilent;
}

std::string LineVerdictText(const THvsLineTrial& t)
{
    std::string counts;
    if (t.Errors.Parity)
        counts += std::to_string(t.Errors.Parity) + " parity error" + (t.Errors.Parity == 1 ? "" : "s");
    if (t.Errors.Framing)
        counts += (counts.empty() ? "" : ", ") + std::to_string(t.Errors.Framing) + " framing error" +
                  (t.Errors.Framing == 1 ? "" : "s");
    switch (t.Verdict) {
    case lvClean: return "clean answers";
    case lvSilent: return "no answer";
    case lvGarbled: return counts.empty() ? "garbled answers" : "garbled answers (" + counts + ")";
    case lvLineErrors: return "answers with " + counts;
    case lvOpenFailed: return "the port refused the setting";
    default: return "not tried";
    }
}

void SummarizeLineSweep(THvsLineSweepResult& result)
{
    std::vector<const THvsLineTrial*> clean;
    std::vector<uint32_t> answeringRates;
    for (const THvsLineTrial& t : result.Trials) {
        if (t.Verdict == lvClean)
            clean.push_back(&t);
        if (Answered(t.Verdict) &&
            std::find(answeringRates.begin(), answeringRates.end(), t.Setting.BaudRate) == answeringRates.end())
            answeringRates.push_back(t.Setting.BaudRate);
    }
    // Why every other setting failed: each one at a bit rate where something answered, and the
    // silent rest counted.
    auto failures = [&] {
        std::string text;
        int silentElsewhere = 0;
        for (const THvsLineTrial& t : result.Trials) {
            if (t.Verdict == lvClean || t.Verdict == lvNotTried)
                continue;
            const bool atAnsweringRate = std::find(answeringRates.begin(), answeringRates.end(), t.Setting.BaudRate) !=
                                         answeringRates.end();
            if (atAnsweringRate || t.Verdict != lvSilent)
                text += "; " + LineSettingText(t.Setting) + ": " + LineVerdictText(t);
            else
                ++silentElsewhere;
        }
        if (silentElsewhere)
            text += "; no answer at " + std::to_string(silentElsewhere) + " other setting" +
                    (silentElsewhere == 1 ? "" : "s");
        return text;
    };
    result.Confirmed = clean.size() == 1;
    if (clean.size() == 1) {
        result.Setting = clean.front()->Setting;
        result.Text = "Confirmed " + LineSettingText(result.Setting) + ": the only setting with clean answers" +
                      failures() + ".";
    } else if (clean.size() > 1) {
        result.Setting = clean.front()->Setting;
        bool sameParity = true;
        for (const THvsLineTrial* t : clean)
            sameParity = sameParity && t->Setting.Parity == clean.front()->Setting.Parity;
        result.Text = std::string(sameParity ? "Stop bits" : "Parity") + " not determined: clean answers at ";
        for (std::size_t i = 0; i < clean.size(); ++i)
            result.Text += (i ? ", " : "") + LineSettingText(clean[i]->Setting);
        result.Text += failures() + ".";
    } else if (!answeringRates.empty()) {
        result.Text = "No setting answered cleanly" + failures() + ".";
    } else if (result.OpenFailed) {
        result.Text = "The port could not be opened at any of the settings.";
    } else {
        result.Text = "No setting answered.";
    }
    if (result.Stopped)
        result.Text += " (stopped)";
}

uint64_t LineSweepEstimateMs(const THvsModbus_Settings& base, const THvsLineSweepRequest& request)
{
    uint64_t total = 0;
    for (uint32_t baud : request.BaudRates)
        for (uint8_t parity : request.Parities)
            for (uint8_t stop : request.StopBits)
                total += SettingCostMs(base, {baud, parity, stop}, request.Units);
    return total;
}

THvsLineSweepResult ScanLineSettings(THvsModbus& client, const THvsModbus_Settings& base,
                                     const THvsLineSweepRequest& request, const std::atomic<bool>& stop,
                                     const THvsLineSweepHooks& hooks)
{
    THvsLineSweepResult result;
    const uint64_t started = NowMs();
    std::vector<THvsLineSetting> settings;
    for (uint32_t baud : request.BaudRates)
        for (uint8_t parity : request.Parities)
            for (uint8_t stopBits : request.StopBits)
                settings.push_back({baud, parity, stopBits});
    std::vector<uint64_t> cost;
    uint64_t left = 0;
    for (const THvsLineSetting& s : settings) {
        cost.push_back(SettingCostMs(base, s, request.Units));
        left += cost.back();
    }
    THvsScanRequest units = request.Units;
    // One device per setting is the common case; a server answering every id is found at the end.
    units.DetectEveryUnit = false;
    const bool identify = units.Identify;
    units.Identify = false;

    uint64_t estimatedDone = 0;
    bool opened = false;
    uint32_t answeredBaud = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const THvsLineSetting& s = settings[i];
        if (stop.load()) {
            result.Stopped = true;
            break;
        }
        // Past the bit rate that answered first, only a full sweep goes on.
        if (answeredBaud && s.BaudRate != answeredBaud && !request.SweepAll)
            break;
        if (hooks.OnProgress) {
            THvsLineSweepProgress p;
            p.SettingsDone = int(i);
            p.SettingsTotal = int(settings.size());
            p.Current = s;
            p.ElapsedMs = NowMs() - started;
            // Settings to go at their estimated cost, scaled by how the estimate has fared so far.
            const double scale = estimatedDone ? double(p.ElapsedMs) / double(estimatedDone) : 1.0;
            p.LeftMs = uint64_t(double(left) * std::clamp(scale, 0.5, 4.0));
            hooks.OnProgress(p);
        }
        THvsLineTrial trial;
        trial.Setting = s;
        CloseLink(client);
        THvsModbus_Settings at = base;
        at.BaudRate = s.BaudRate;
        at.Parity = s.Parity;
        at.StopBits = s.StopBits;
        at.ParityCheck = true;
        if (!OpenLink(client, at)) {
            trial.Verdict = lvOpenFailed;
        } else {
            opened = true;
            THvsLineErrors before, after;
            trial.Counted = ReadErrors(client, before);
            const THvsScanSummary summary = ScanUnits(client, units, stop, {});
            trial.Counted = ReadErrors(client, after) && trial.Counted;
            trial.Errors = trial.Counted ? Difference(after, before) : THvsLineErrors{};
            trial.Findings = summary.Findings;
            trial.Verdict = LineVerdict(trial.Findings, trial.Errors);
            if (summary.Stopped) {
                result.Stopped = true;
                // A setting cut short by the stop says nothing of the line.
                if (trial.Verdict == lvSilent)
                    trial.Verdict = lvNotTried;
            }
            if (summary.LinkLost && !client.Connected)
                trial.Verdict = trial.Verdict == lvSilent ? lvOpenFailed : trial.Verdict;
        }
        left -= std::min(left, cost[i]);
        estimatedDone += cost[i];
        if (Answered(trial.Verdict) && !answeredBaud)
            answeredBaud = s.BaudRate;
        if (hooks.OnTrial)
            hooks.OnTrial(trial);
        if (hooks.OnFinding)
            for (const THvsScanFinding& f : trial.Findings)
                hooks.OnFinding(f);
        result.Trials.push_back(std::move(trial));
        if (result.Stopped)
            break;
    }
    result.OpenFailed = !opened;
    SummarizeLineSweep(result);
    // The confirmed setting's devices are asked what they are.
    if (identify && !result.Stopped && result.Confirmed) {
        for (THvsLineTrial& t : result.Trials) {
            if (t.Verdict != lvClean || !(t.Setting == result.Setting))
                continue;
            CloseLink(client);
            THvsModbus_Settings at = base;
            at.BaudRate = t.Setting.BaudRate;
            at.Parity = t.Setting.Parity;
            at.StopBits = t.Setting.StopBits;
            at.ParityCheck = true;
            if (!OpenLink(client, at))
                continue;
            const uint16_t timeout = units.TimeoutMs ? units.TimeoutMs
                                                     : ScanDefaultTimeoutMs(at, spDeviceId, units.TurnaroundMs);
            TScanSession session(client, timeout, units.TransmitDelayMs);
            for (THvsScanFinding& f : t.Findings)
                if (ScanFound(f.Kind) && !stop.load())
                    f.Identity = IdentifyUnit(client, f.Unit);
        }
    }
    CloseLink(client);
    result.ElapsedMs = NowMs() - started;
    return result;
}
