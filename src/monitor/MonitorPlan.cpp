/*
 * Turns the spans of values into read blocks, and changes them as the device's answers teach its
 * limits. Spans that overlap are first joined into units, which are then packed in address order
 * into blocks. The planner keeps the spans, the cuts and the largest request, and works out the
 * whole plan anew whenever a cut or the maximum changes.
 */
#include "MonitorPlan.h"

#include <algorithm>

namespace {

// Both ends are inclusive.
struct TUnit {
    int Start;
    int End;
};

// Spans sorted and joined where they share addresses: what one block must read whole.
std::vector<TUnit> Units(std::span<const TReadSpan> spans)
{
    std::vector<TUnit> sorted;
    sorted.reserve(spans.size());
    for (const TReadSpan& s : spans)
        if (s.Count > 0)
            sorted.push_back({s.Start, std::min(65535, s.Start + s.Count - 1)});
    std::sort(sorted.begin(), sorted.end(), [](const TUnit& a, const TUnit& b) { return a.Start < b.Start; });
    std::vector<TUnit> units;
    for (const TUnit& u : sorted) {
        // Only shared addresses join: 10..13 and 12..15 become 10..15, while 10..13 and 14..15
        // stay two units that a cut may part.
        if (!units.empty() && u.Start <= units.back().End)
            units.back().End = std::max(units.back().End, u.End);
        else
            units.push_back(u);
    }
    return units;
}

bool Crosses(const std::set<int>& cuts, int start, int end)
{
    // A cut at the block's own start does not count, since a block may begin there. With a cut at
    // 20, 15..25 crosses it and 20..25 does not.
    const auto it = cuts.upper_bound(start);
    return it != cuts.end() && *it <= end;
}

}   // namespace

std::vector<TReadBlock> PlanReads(std::span<const TReadSpan> spans, int maxPerRequest, int largestHole,
                                  const std::set<int>& cuts)
{
    const int max = std::max(1, maxPerRequest);
    std::vector<TReadBlock> blocks;
    const auto add = [&blocks](int start, int end) { blocks.push_back({uint16_t(start), uint16_t(end - start + 1)}); };
    // The block being filled; -1 means none yet. With a maximum of 10, units 0..3 and 6..9 share
    // the block 0..9, and 12..13 starts the next.
    int start = -1, end = -1;
    for (const TUnit& u : Units(spans)) {
        if (start >= 0) {
            const int hole = u.Start - end - 1;
            if ((largestHole < 0 || hole <= largestHole) && u.End - start + 1 <= max && !Crosses(cuts, start, u.End)) {
                end = u.End;
                continue;
            }
            add(start, end);
        }
        // Taking as many values as fit from the first that is left is the fewest: a block that
        // starts there can hold no more, and any later start only leaves more behind.
        start = u.Start;
        end = u.End;
        // A unit of 0..24 with a maximum of 10 gives 0..9 and 10..19; the rest, 20..24, stays open
        // for the units that follow.
        while (end - start + 1 > max) {
            add(start, start + max - 1);
            start += max;
        }
    }
    if (start >= 0)
        add(start, end);
    return blocks;
}

TReadPlanner::TReadPlanner(std::vector<TReadSpan> spans, bool bits, const TReadLimits& limits)
    : Spans(std::move(spans)), Max(bits ? limits.MaxBits : limits.MaxRegisters), Hole(limits.LargestHole)
{
    // The widest joined unit is the floor for any later lowering, so that learning a limit never
    // tears a value apart.
    for (const TUnit& u : Units(Spans))
        Widest = std::max(Widest, u.End - u.Start + 1);
    Replan();
}

void TReadPlanner::Replan() { Plan = PlanReads(Spans, Max, Hole, Splits); }

bool TReadPlanner::SplitRefused(const TReadBlock& block)
{
    std::vector<TUnit> inside;
    for (const TUnit& u : Units(Spans))
        if (u.Start >= block.Start && u.End <= block.End())
            inside.push_back(u);
    if (inside.size() < 2)
        return false;
    // The widest hole is where an unmapped address most likely is; without one, the middle.
    std::size_t at = inside.size() / 2;
    int widest = 0;
    const double middle = (block.Start + block.End()) / 2.0;
    // Units 0..1, 5..6 and 8..9 have holes of 3 and 1, so the cut falls at 5. Of equal holes the
    // one nearer the block's middle wins; where all units touch, the middle unit chosen above
    // stays.
    for (std::size_t i = 1; i < inside.size(); ++i) {
        const int hole = inside[i].Start - inside[i - 1].End - 1;
        const bool nearer = hole == widest && std::abs(inside[i].Start - middle) < std::abs(inside[at].Start - middle);
        if (hole > widest || (hole > 0 && nearer)) {
            widest = hole;
            at = i;
        }
    }
    Splits.insert(inside[at].Start);
    Replan();
    return true;
}

// A refused block of 100 lowers the maximum to 50, and one of 50 to 25. With a widest value of 4,
// a block of 5 gives 4 and not 2.
bool TReadPlanner::LowerMaximum(const TReadBlock& block)
{
    const int lowered = std::max(Widest, block.Count / 2);
    if (lowered >= block.Count || lowered >= Max)
        return false;
    Max = std::min(Max, lowered);
    Replan();
    return true;
}

// May raise the maximum as well as lower it, but not below the widest value.
void TReadPlanner::SetMaximum(int maximum)
{
    maximum = std::max(Widest, maximum);
    if (maximum == Max)
        return;
    Max = maximum;
    Replan();
}
