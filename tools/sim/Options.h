#pragma once
// Command line of comdebug-sim.

#include "Encoding.h"
#include <chrono>
#include <cstdint>

#include <optional>
#include <span>
#include <string>
#include <variant>

namespace comdebug::sim {

struct Options {
    bool echo = false;
    bool dump = false;
    std::optional<std::string> lines;
    std::chrono::milliseconds interval {1000};
    std::optional<std::uint64_t> flood;
    bool floodNow = false;
    // The flood as lines of text in this encoding instead of every byte value.
    std::optional<text::Encoding> floodText;
    // The flood as colourised listing lines (ANSI SGR sequences).
    bool floodAnsi = false;
    bool exitAfterFlood = false;
    std::optional<std::string> link;
    bool help = false;
    bool version = false;
};

struct UsageError {
    std::string message;
};

// args excludes the program name.
std::variant<Options, UsageError> parseOptions(std::span<const char* const> args);

extern const char* const kHelpText;

} // namespace comdebug::sim
