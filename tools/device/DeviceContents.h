// The holding registers the simulated device starts with, shared with the tests that read them.
#pragma once

#include <cstdint>

namespace wirecheck {

// Register r starts as (r * 7 + 0x1234) & 0xFFFF: distinct neighbours, so a read that is off by
// one register or byte-swapped shows at once.
inline std::uint16_t DeviceStartValue(std::uint32_t r) {
    return static_cast<std::uint16_t>((r * 7u + 0x1234u) & 0xFFFFu);
}

inline constexpr int DeviceRegisterCount = 65536;
inline constexpr int DeviceDefaultUnit = 1;

} // namespace wirecheck
