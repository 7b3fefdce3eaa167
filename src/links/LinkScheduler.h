// Who goes next on one link: writes and other posted jobs first in the order they came, then the
// due polls in turn, never two requests closer than the link's minimum gap. A plain class: it
// owns no thread and no timer; it is told the time and answers what to run and when to look
// again, so a test drives it on the manual clock and the link's worker runs the same class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class TLinkScheduler {
public:
    using TId = uint64_t;

    // A poll falls due every periodMs, first at once. Its phase is kept: a poll that starts late
    // is not made up for, the next one is due at the next period boundary after its start.
    void AddPoller(TId id, uint32_t periodMs, uint64_t nowMs);
    void RemovePoller(TId id);
    // An inactive poller (paused, its link claimed) never falls due; made active it is due at once.
    void SetPollerActive(TId id, bool active, uint64_t nowMs);
    // Due at once (a write wants its value read back; the operator asked); the poller's phase
    // stays as it was.
    void PollNow(TId id, uint64_t nowMs);
    bool HasPoller(TId id) const;

    // A one-off job (a write, a scan, a capture) in order of arrival, before any poll.
    void PushJob(TId id);
    void DropJob(TId id);
    std::size_t QueuedJobs() const { return Jobs.size(); }

    // The time between the end of one request and the start of the next; 0 by default.
    void SetMinimumGapMs(uint32_t ms) { GapMs = ms; }
    uint32_t MinimumGapMs() const { return GapMs; }

    struct TNext {
        enum TKind : uint8_t { None, Job, Poll } Kind = None;
        TId Id = 0;
        // Job, Poll: when it was due (a job: when it came). None: when to ask again (0: only
        // when something changes).
        uint64_t AtMs = 0;
    };
    // What to run now, or when to ask again. Asking changes nothing.
    TNext Next(uint64_t nowMs) const;
    // The caller runs what Next gave: a job leaves the queue, a poll's next time is set.
    void Started(const TNext& next, uint64_t nowMs);
    // The request ended (the gap counts from here).
    void Finished(uint64_t nowMs);
    bool Running() const { return InFlight; }

    // How late polls started against their due time, in ms.
    struct TLateness {
        uint64_t Count = 0;
        uint64_t MaxMs = 0;
        uint64_t SumMs = 0;
        uint64_t LastMs = 0;
        double MeanMs() const { return Count ? double(SumMs) / double(Count) : 0.0; }
    };
    const TLateness& Lateness() const { return Late; }
    std::size_t PollerCount() const { return Pollers.size(); }

private:
    struct TPoller {
        TId Id = 0;
        uint32_t PeriodMs = 0;
        uint64_t DueAtMs = 0;   // on the poller's phase
        bool Active = true;
        // Asked for now (PollNow): due from AskedAtMs, off its phase, which stays.
        bool Asked = false;
        uint64_t AskedAtMs = 0;
        uint64_t DueFrom() const { return Asked ? std::min(AskedAtMs, DueAtMs) : DueAtMs; }
    };
    TPoller* Find(TId id);
    const TPoller* Find(TId id) const;
    uint64_t EarliestStart() const;

    std::vector<TPoller> Pollers;   // in the order they came; NextPoller turns through them
    std::size_t NextPoller = 0;
    std::deque<TId> Jobs;
    uint32_t GapMs = 0;
    bool InFlight = false;
    std::optional<uint64_t> LastEndMs;
    TLateness Late;
};
