// What the simulated device starts with in its four tables, shared with the tests that read them.
#pragma once

#include <cstdint>

namespace wirecheck {

// Register r starts as (r * 7 + 0x1234) & 0xFFFF: distinct neighbours, so a read that is off by
// one register or byte-swapped shows at once.
inline std::uint16_t DeviceStartValue(std::uint32_t r)
{
    return static_cast<std::uint16_t>((r * 7u + 0x1234u) & 0xFFFFu);
}

// Input register r is (r * 11 + 0x4321) & 0xFFFF, apart from the holding registers' pattern.
inline std::uint16_t DeviceInputRegister(std::uint32_t r)
{
    return static_cast<std::uint16_t>((r * 11u + 0x4321u) & 0xFFFFu);
}

// Coil c starts on when c % 3 == 0; discrete input d is on when d % 5 is 1 or 2. Neither
// pattern repeats within a byte, so a bit order or byte count fault shows.
inline bool DeviceCoilStart(std::uint32_t c) { return c % 3u == 0; }
inline bool DeviceDiscreteInput(std::uint32_t d) { return d % 5u == 1 || d % 5u == 2; }

// Report server id (17): the unit as server id, run indicator FFh, then this text.
inline constexpr const char* DeviceServerIdText = "wirecheck-device";

inline constexpr int DeviceRegisterCount = 65536;
inline constexpr int DeviceDefaultUnit = 1;

}   // namespace wirecheck
