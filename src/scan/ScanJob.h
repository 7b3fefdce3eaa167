// A scan as one long job on its port's link worker: the unit sweep, or the line-settings sweep,
// with what it finds handed to the window's thread as it comes.
#pragma once

#include "HvsModbusScan.h"

#include <QString>

#include <functional>

class TLinkService;
class QObject;
class TLinkJobHandle;

struct TScanSetup {
    THvsModbus_Settings Link;
    THvsScanRequest Units;
    bool Sweep = false;   // line settings (serial links only)
    THvsLineSweepRequest Line;
};

struct TScanOutcome {
    bool Opened = true;
    QString OpenError;
    bool Stopped = false;
    bool LinkLost = false;
    int Probed = 0;
    int Found = 0;
    bool EveryUnit = false;
    bool Sweep = false;
    THvsLineSweepResult Line;
    uint64_t ElapsedMs = 0;
};

struct TScanProgressText {
    int Done = 0;
    int Total = 0;
    uint64_t ElapsedMs = 0;
    uint64_t LeftMs = 0;
    QString Current;   // the line setting being tried
};

// Called on the window's thread, and only while receiver is there.
struct TScanCallbacks {
    std::function<void(const THvsScanFinding&)> Finding;
    std::function<void(const TScanProgressText&)> Progress;
    std::function<void(const THvsLineTrial&)> Trial;
    std::function<void(const TScanOutcome&)> Finished;
};

// Posts the scan to the link of setup.Link; Stop on the handle ends it within one time-out.
TLinkJobHandle PostScan(TLinkService& links, QObject* receiver, const TScanSetup& setup, TScanCallbacks callbacks);

// "1 min 20 s", "12 s": time left for a person.
QString DurationText(uint64_t ms);
