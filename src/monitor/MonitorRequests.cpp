#include "MonitorRequests.h"

namespace {

bool ReadBits(THvsModbus& client, const TPollDefinition& d, THvsModbus_Options* options, std::vector<uint16_t>& values)
{
    std::vector<uint8_t> bits(d.Count, 0);
    const bool ok = d.Object == TMonitorObject::Coils ? ReadCoils(client, d.Device, d.Start, options, bits)
                                                      : ReadDiscreteInputs(client, d.Device, d.Start, options, bits);
    if (ok)
        values.assign(bits.begin(), bits.end());
    return ok;
}

}   // namespace

bool ReadBlock(THvsModbus& client, const TPollDefinition& d, THvsModbus_Options* options, std::vector<uint16_t>& values)
{
    client.LastResult = meNone;
    switch (d.Object) {
    case TMonitorObject::Coils:
    case TMonitorObject::DiscreteInputs: return ReadBits(client, d, options, values);
    case TMonitorObject::InputRegisters:
        values.assign(d.Count, 0);
        return ReadInputRegisters(client, d.Device, d.Start, options, values);
    case TMonitorObject::HoldingRegisters:
        values.assign(d.Count, 0);
        return ReadHoldingRegisters(client, d.Device, d.Start, options, values);
    }
    return false;
}

bool WriteBlock(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t address,
                const std::vector<uint16_t>& values, bool multipleForSingle, THvsModbus_Options* options,
                uint8_t& function)
{
    client.LastResult = meNone;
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
