#pragma once
// The bytes of a flood, shared by the simulator and by whoever checks what it
// sent. A prime period keeps the pattern from lining up with buffer sizes, so
// a lost or repeated block shows up as a mismatch.

#include "Encoding.h"

#include <cstdint>
#include <string>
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

// A line of a colourised listing, as `ls --color` writes one: a colour
// change (SGR) before every eight characters, then a reset and CR LF.
inline std::vector<std::uint8_t> floodAnsiLine()
{
    std::string line;
    for (int entry = 0; entry < 10; ++entry) {
        line += entry % 2 == 0 ? "\x1b[01;3" : "\x1b[3";
        line += static_cast<char>('1' + entry % 7);
        line += "mentry_0";
        line += static_cast<char>('0' + entry);
    }
    line += "\x1b[0m\r\n";
    return {line.begin(), line.end()};
}

} // namespace comdebug::sim
