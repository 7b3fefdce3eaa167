/*
 * Chooses what a link runs next: a queued job, else a due poller, and nothing while a run is in
 * flight. The caller supplies the time and does the work: it asks Next, passes the answer to
 * Started when it begins and calls Finished at the end. Jobs keep the order they were pushed in,
 * and pollers take turns through NextPoller.
 */
#include "LinkScheduler.h"

#include <algorithm>

TLinkScheduler::TPoller* TLinkScheduler::Find(TId id)
{
    for (TPoller& p : Pollers)
        if (p.Id == id)
            return &p;
    return nullptr;
}

const TLinkScheduler::TPoller* TLinkScheduler::Find(TId id) const
{
    for (const TPoller& p : Pollers)
        if (p.Id == id)
            return &p;
    return nullptr;
}

bool TLinkScheduler::HasPoller(TId id) const { return Find(id) != nullptr; }

void TLinkScheduler::AddPoller(TId id, uint32_t periodMs, uint64_t nowMs)
{
    if (TPoller* p = Find(id)) {
        p->PeriodMs = periodMs;
        return;
    }
    Pollers.push_back(TPoller{id, std::max<uint32_t>(periodMs, 1), nowMs, true});
}

void TLinkScheduler::RemovePoller(TId id)
{
    const auto it = std::find_if(Pollers.begin(), Pollers.end(), [id](const TPoller& p) { return p.Id == id; });
    if (it == Pollers.end())
        return;
    // With pollers A, B, C, D and NextPoller 2, removing A lowers it to 1, still C; removing C
    // leaves 2, now D.
    const std::size_t at = std::size_t(it - Pollers.begin());
    Pollers.erase(it);
    // The turn stays with the poller that was next.
    if (at < NextPoller)
        --NextPoller;
    if (NextPoller >= Pollers.size())
        NextPoller = 0;
}

void TLinkScheduler::SetPollerActive(TId id, bool active, uint64_t nowMs)
{
    TPoller* p = Find(id);
    // Activating a poller that is already active stops here, so its phase is kept.
    if (!p || p->Active == active)
        return;
    p->Active = active;
    if (active) {
        p->DueAtMs = nowMs;
        p->Asked = false;
    }
}

void TLinkScheduler::PollNow(TId id, uint64_t nowMs)
{
    TPoller* p = Find(id);
    // A repeated request before the poll starts keeps the first AskedAtMs.
    if (!p || p->Asked)
        return;
    p->Asked = true;
    p->AskedAtMs = nowMs;
}

void TLinkScheduler::PushJob(TId id) { Jobs.push_back(id); }

void TLinkScheduler::DropJob(TId id)
{
    // Only the first entry goes, so an id pushed twice stays queued once.
    const auto it = std::find(Jobs.begin(), Jobs.end(), id);
    if (it != Jobs.end())
        Jobs.erase(it);
}

uint64_t TLinkScheduler::EarliestStart() const { return LastEndMs ? *LastEndMs + GapMs : 0; }

TLinkScheduler::TNext TLinkScheduler::Next(uint64_t nowMs) const
{
    TNext next;
    if (InFlight)
        return next;
    const uint64_t earliest = EarliestStart();
    // Whatever would run first, the gap holds it back until the line has had its rest.
    const auto held = [&](TNext candidate) {
        if (nowMs >= earliest)
            return candidate;
        return TNext{TNext::None, 0, earliest};
    };
    if (!Jobs.empty())
        return held(TNext{TNext::Job, Jobs.front(), nowMs});
    // Due pollers in turn, from the one after the last served.
    uint64_t soonest = 0;
    for (std::size_t i = 0; i < Pollers.size(); ++i) {
        const TPoller& p = Pollers[(NextPoller + i) % Pollers.size()];
        if (!p.Active)
            continue;
        const uint64_t due = p.DueFrom();
        if (due <= nowMs)
            return held(TNext{TNext::Poll, p.Id, due});
        // 0 can mean "none yet", because a due time that gets here is above nowMs and so not 0.
        if (soonest == 0 || due < soonest)
            soonest = due;
    }
    if (soonest != 0)
        next.AtMs = std::max(soonest, earliest);
    return next;
}

void TLinkScheduler::Started(const TNext& next, uint64_t nowMs)
{
    if (next.Kind == TNext::None)
        return;
    InFlight = true;
    if (next.Kind == TNext::Job) {
        DropJob(next.Id);
        return;
    }
    // With DueAtMs 1000 and PeriodMs 100, a start at 1250 moves the due time to 1300, while a
    // start at 900 leaves it at 1000.
    for (std::size_t i = 0; i < Pollers.size(); ++i) {
        TPoller& p = Pollers[i];
        if (p.Id != next.Id)
            continue;
        // Taken before Asked and DueAtMs change below, so the lateness refers to the poll now
        // starting.
        const uint64_t due = p.DueFrom();
        const uint64_t late = nowMs > due ? nowMs - due : 0;
        ++Late.Count;
        Late.SumMs += late;
        Late.LastMs = late;
        Late.MaxMs = std::max(Late.MaxMs, late);
        p.Asked = false;
        // The next period boundary after the start: a late poll keeps the phase and is not
        // made up for by a burst. One asked for early leaves the phase as it was.
        if (p.DueAtMs <= nowMs)
            p.DueAtMs += ((nowMs - p.DueAtMs) / p.PeriodMs + 1) * p.PeriodMs;
        NextPoller = (i + 1) % Pollers.size();
        return;
    }
}

void TLinkScheduler::Finished(uint64_t nowMs)
{
    // Until this call Next offers nothing, so a failed run needs it too. The gap counts from this
    // end, not from the start.
    InFlight = false;
    LastEndMs = nowMs;
}
