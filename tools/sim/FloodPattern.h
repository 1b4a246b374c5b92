#pragma once
// The bytes of a flood, shared by the simulator and by whoever checks what it
// sent. A prime period keeps the pattern from lining up with buffer sizes, so
// a lost or repeated block shows up as a mismatch.

#include <cstdint>

namespace comdebug::sim {

inline constexpr std::uint64_t kFloodPeriod = 251;

inline std::uint8_t floodByte(std::uint64_t i)
{
    return static_cast<std::uint8_t>(i % kFloodPeriod);
}

} // namespace comdebug::sim
