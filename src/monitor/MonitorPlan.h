// Which requests read a monitor's values: the fewest blocks that hold every value whole, each
// within the device's largest request and bridging no hole wider than the user allows; and how
// the plan learns from the device's answers (an address it refuses splits a block for good, a
// block too large for it lowers its largest request). Plain values; no I/O.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

// A value's registers (or bits): Count from Start.
struct TReadSpan {
    uint16_t Start = 0;
    uint16_t Count = 1;
    bool operator==(const TReadSpan&) const = default;
};

// One read request.
struct TReadBlock {
    uint16_t Start = 0;
    uint16_t Count = 1;
    int End() const { return Start + Count - 1; }
    bool operator==(const TReadBlock&) const = default;
};

// What one device allows.
struct TReadLimits {
    int MaxRegisters = 125;   // a read of registers, as the protocol allows
    int MaxBits = 2000;       // a read of coils or discrete inputs
    // The widest run of unused addresses a block may read through; -1 any that fits the request.
    int LargestHole = -1;
};

// The fewest blocks that read every span whole (spans that share addresses go together), each at
// most maxPerRequest long, bridging no hole wider than largestHole (-1: any), and crossing none of
// the cuts (a block never holds both cut - 1 and cut). A span longer than maxPerRequest is read
// in pieces of that size. Blocks come in address order.
std::vector<TReadBlock> PlanReads(std::span<const TReadSpan> spans, int maxPerRequest, int largestHole,
                                  const std::set<int>& cuts = {});

// One monitor's plan across its polls.
class TReadPlanner {
public:
    TReadPlanner() = default;
    TReadPlanner(std::vector<TReadSpan> spans, bool bits, const TReadLimits& limits);

    const std::vector<TReadBlock>& Blocks() const { return Plan; }
    int Maximum() const { return Max; }
    const std::set<int>& Cuts() const { return Splits; }

    // The device refused an address in the block (exception 02): the block is split where its
    // widest hole is (else in its middle) and stays split. False when it holds one value alone:
    // that value is refused and the plan stays.
    bool SplitRefused(const TReadBlock& block);
    // The device refused the block's size (exception 03) or let it pass unanswered while it
    // answers others: its largest request drops to half the block, never below the widest value.
    // False when it cannot drop.
    bool LowerMaximum(const TReadBlock& block);
    // The device's largest request from elsewhere (another monitor of the same device learnt it).
    void SetMaximum(int maximum);

private:
    void Replan();
    std::vector<TReadSpan> Spans;
    int Max = 125;
    int Hole = -1;
    int Widest = 1;
    std::set<int> Splits;
    std::vector<TReadBlock> Plan;
};
