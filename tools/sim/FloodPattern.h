#pragma once
// The bytes of a flood, shared by the simulator and by whoever checks what it
// sent. A prime period keeps the pattern from lining up with buffer sizes, so
// a lost or repeated block shows up as a mismatch.

#include "Encoding.h"

#include <cstdint>
#include <vector>

namespace comdebug::sim {

inline constexpr std::uint64_t kFloodPeriod = 251;

inline std::uint8_t floodByte(std::uint64_t i)
{
    return static_cast<std::uint8_t>(i % kFloodPeriod);
}

// A line of a device's text output, ASCII and Chinese, in `encoding`.
inline std::vector<std::uint8_t> floodLine(text::Encoding encoding)
{
    return text::encodeText(u"T=23.5\u2103 \u6E7F\u5EA6 45% \u72B6\u6001\uFF1A\u6B63\u5E38 OK "
                            u"0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnop\r\n",
        encoding)
        .bytes;
}

} // namespace comdebug::sim
