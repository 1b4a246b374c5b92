#pragma once
// A test playing the device on a pseudo-terminal: the pair, and writing and
// reading on the master with time limits, so a fault fails instead of hanging.

#include "PseudoTerminal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace comdebug::testing {

class PtyDevice : public comm::PseudoTerminal {
public:
    using PseudoTerminal::PseudoTerminal;

    // Writes every byte, waiting while the device side's buffer is full.
    // Returns false when the device side is gone or `timeout` passed.
    bool writeAll(
        std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool writeAll(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::vector<std::uint8_t> readExactly(std::size_t count, std::chrono::milliseconds timeout);
    // Reads what arrives until the line has been quiet for `quiet`.
    std::vector<std::uint8_t> readUntilQuiet(std::chrono::milliseconds quiet);
};

} // namespace comdebug::testing
