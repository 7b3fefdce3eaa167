/*
 * Sends reads and writes to the Modbus client, choosing the call by object type. A planned read
 * takes the planner's blocks one by one through ReadRange; a refusal that teaches the planner
 * something makes the loop fetch the new plan and carry on from the refused block.
 * client.LastResult links the two: ReadRange clears it before the exchange, and ReadPlanned reads
 * it after a failure to tell what was refused.
 */
#include "MonitorRequests.h"

bool ReadRange(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t start, uint16_t count,
               THvsModbus_Options* options, std::vector<uint16_t>& values)
{
    client.LastResult = meNone;
    switch (object) {
    case TMonitorObject::Coils:
    case TMonitorObject::DiscreteInputs: {
        // The size of the vector tells the read how many to ask for; count is not passed on
        // separately.
        std::vector<uint8_t> bits(count, 0);
        const bool ok = object == TMonitorObject::Coils ? ReadCoils(client, device, start, options, bits)
                                                        : ReadDiscreteInputs(client, device, start, options, bits);
        if (ok)
            values.assign(bits.begin(), bits.end());
        return ok;
    }
    case TMonitorObject::InputRegisters:
        values.assign(count, 0);
        return ReadInputRegisters(client, device, start, options, values);
    case TMonitorObject::HoldingRegisters:
        values.assign(count, 0);
        return ReadHoldingRegisters(client, device, start, options, values);
    }
    return false;
}

bool ReadBlock(THvsModbus& client, const TPollDefinition& d, THvsModbus_Options* options, std::vector<uint16_t>& values)
{
    return ReadRange(client, d.Device, d.Object, d.Start, d.Count, options, values);
}

bool ReadPlanned(THvsModbus& client, const TPollDefinition& d, TReadPlanner& planner, THvsModbus_Options* options,
                 std::vector<uint16_t>& values, uint32_t& requests)
{
    // The block from Start to the last value; Count stops one short when that is address 65535.
    std::size_t size = d.Count;
    // Blocks ending at 65535 with Start 65530 need 65535 - 65530 + 1 = 6 entries, though Count
    // says 5.
    for (const TReadBlock& b : planner.Blocks())
        size = std::max(size, std::size_t(b.End() - d.Start + 1));
    values.assign(size, 0);
    requests = 0;
    // First address still wanted; after a new plan, blocks that end before it are already in
    // values and are not read again.
    int from = 0;
    bool answered = false;
    // Each lesson splits a block or lowers the maximum: a bounded number per poll.
    for (int lessons = 0; lessons < 64;) {
        // A copy, so that b stays valid while the planner changes its blocks below.
        const std::vector<TReadBlock> plan = planner.Blocks();
        bool replanned = false;
        for (const TReadBlock& b : plan) {
            if (b.End() < from)
                continue;
            ++requests;
            std::vector<uint16_t> part;
            if (ReadRange(client, d.Device, d.Object, b.Start, b.Count, options, part)) {
                // Keeps the copy inside values, and refuses an answer whose length is not the
                // block's.
                if (b.Start < d.Start || b.End() - d.Start + 1 > int(values.size()) || part.size() != b.Count)
                    return false;
                std::copy(part.begin(), part.end(), values.begin() + (b.Start - d.Start));
                answered = true;
                from = b.End() + 1;
                continue;
            }
            const THvsModbus_Error code = client.LastResult;
            // Silence counts as "too large" only once another block of this poll was answered;
            // before that the device may simply be absent, and the poll fails.
            const bool learnt = (code == meIllegalAddress && planner.SplitRefused(b)) ||
                                ((code == meIllegalValue || (code == meNoResponse && answered)) &&
                                 planner.LowerMaximum(b));
            if (!learnt)
                return false;
            from = b.Start;
            replanned = true;
            ++lessons;
            break;
        }
        if (!replanned)
            return true;
    }
    // After 64 lessons without a full pass the poll fails, and LastResult still holds the last
    // refusal.
    return false;
}

bool WriteBlock(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t address,
                const std::vector<uint16_t>& values, bool multipleForSingle, THvsModbus_Options* options,
                uint8_t& function)
{
    client.LastResult = meNone;
    // Stays 0 when nothing is sent; otherwise it is set before the call, so a failed write names
    // its function too.
    function = 0;
    if (values.empty() || !IsWritable(object))
        return false;
    const bool single = values.size() == 1 && !multipleForSingle;
    if (object == TMonitorObject::Coils) {
        if (single) {
            function = 5;
            return WriteSingleCoil(client, device, address, options, values[0] != 0);
        }
        function = 15;
        std::vector<uint8_t> bits;
        for (uint16_t v : values)
            bits.push_back(v ? 1 : 0);
        return WriteMultipleCoils(client, device, address, options, bits);
    }
    if (single) {
        function = 6;
        return WriteSingleRegister(client, device, address, options, values[0]);
    }
    function = 16;
    return WriteMultipleRegisters(client, device, address, options, values);
}
