/*
 * Runs a bus scan or a line-settings sweep as one job of the link service. PostScan shares the
 * callbacks and one outcome between two closures: the first runs RunScan on the worker, the second
 * delivers the filled outcome to Finished. Meanwhile RunScan posts each finding, trial and
 * progress step as a copy, so the receiver's thread never reads data the engine is still changing.
 */
#include "ScanJob.h"

#include "LinkService.h"

#include <memory>

namespace {

// What the worker hands over, by value: the job's callbacks run later, on the other thread.
void RunScan(TLinkJobContext& c, const TScanSetup& setup, const std::shared_ptr<TScanCallbacks>& cb,
             TScanOutcome& outcome)
{
    THvsModbus& client = c.Client;
    // The scan opens the port at its own settings (a sweep at each of them) and leaves it closed:
    // the link's next job opens it at the link's own.
    CloseLink(client);
    outcome.Sweep = setup.Sweep;
    if (setup.Sweep) {
        THvsLineSweepHooks hooks;
        hooks.OnProgress = [&c, cb](const THvsLineSweepProgress& p) {
            TScanProgressText t{p.SettingsDone, p.SettingsTotal, p.ElapsedMs, p.LeftMs,
                                QString::fromStdString(LineSettingText(p.Current))};
            c.Post([cb, t] {
                if (cb->Progress)
                    cb->Progress(t);
            });
        };
        hooks.OnTrial = [&c, cb](const THvsLineTrial& trial) {
            c.Post([cb, trial] {
                if (cb->Trial)
                    cb->Trial(trial);
            });
        };
        outcome.Line = ScanLineSettings(client, setup.Link, setup.Line, c.StopFlag(), hooks);
        outcome.Stopped = outcome.Line.Stopped;
        outcome.Opened = !outcome.Line.OpenFailed;
        // Probed adds up the findings of all trials, Found only the devices of the clean trial at
        // the chosen setting. Three trials of 4 findings each, 2 of them devices at the chosen
        // setting, give Probed 12 and Found 2.
        for (const THvsLineTrial& t : outcome.Line.Trials) {
            outcome.Probed += int(t.Findings.size());
            if (t.Verdict == lvClean && t.Setting == outcome.Line.Setting)
                for (const THvsScanFinding& f : t.Findings)
                    outcome.Found += ScanFound(f.Kind) ? 1 : 0;
        }
        if (!outcome.Opened)
            outcome.OpenError = QStringLiteral("The port could not be opened at any of the settings.");
        outcome.ElapsedMs = outcome.Line.ElapsedMs;
        return;
    }
    // On failure the counts keep their zeros, and the reason travels in the outcome like any other
    // result.
    if (!OpenLink(client, setup.Link)) {
        outcome.Opened = false;
        outcome.OpenError = QString::fromStdString(client.LastOpenError);
        return;
    }
    THvsScanHooks hooks;
    hooks.OnFinding = [&c, cb](const THvsScanFinding& f) {
        c.Post([cb, f] {
            if (cb->Finding)
                cb->Finding(f);
        });
    };
    hooks.OnProgress = [&c, cb](const THvsScanProgress& p) {
        // The empty last field means no setting is being tried: a unit scan stays on one.
        TScanProgressText t{p.Done, p.Total, p.ElapsedMs, p.LeftMs, {}};
        c.Post([cb, t] {
            if (cb->Progress)
                cb->Progress(t);
        });
    };
    const THvsScanSummary s = ScanUnits(client, setup.Units, c.StopFlag(), hooks);
    outcome.Stopped = s.Stopped;
    outcome.LinkLost = s.LinkLost;
    outcome.Probed = s.Probed;
    outcome.Found = s.Found;
    outcome.EveryUnit = s.EveryUnit;
    outcome.ElapsedMs = s.ElapsedMs;
    CloseLink(client);
}

}   // namespace

TLinkJobHandle PostScan(TLinkService& links, QObject* receiver, const TScanSetup& setup, TScanCallbacks callbacks)
{
    auto cb = std::make_shared<TScanCallbacks>(std::move(callbacks));
    auto outcome = std::make_shared<TScanOutcome>();
    TLinkJobOptions options;
    // RunScan closes and opens the port itself, so the service must not open it beforehand.
    options.OpenLink = false;
    options.Label = setup.Sweep ? QStringLiteral("Line settings scan") : QStringLiteral("Bus scan");
    return links.Post(
        setup.Link, receiver, [setup, cb, outcome](TLinkJobContext& c) { RunScan(c, setup, cb, *outcome); },
        [cb, outcome] {
            if (cb->Finished)
                cb->Finished(*outcome);
        },
        options);
}

// Rounds up to whole seconds, so 1 ms still reads "1 s" and only 0 reads "0 s". 80000 ms give 80
// s, "1 min 20 s"; from an hour on the seconds are dropped, so 3661 s read "1 h 1 min".
QString DurationText(uint64_t ms)
{
    const uint64_t s = (ms + 999) / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}
