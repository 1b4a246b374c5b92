#pragma once
// The one optional argument of the benchmarks that repeat a cycle.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace comdebug::bench {

// How many cycles to run: `byDefault` without an argument, else the one
// positive number given; anything else prints the usage and exits with 2.
inline int cyclesFromArguments(int argc, char** argv, int byDefault)
{
    int cycles = byDefault;
    if (argc > 2)
        cycles = 0;
    if (argc == 2) {
        const std::string_view arg = argv[1];
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), cycles);
        if (ec != std::errc {} || end != arg.data() + arg.size())
            cycles = 0;
    }
    if (cycles <= 0) {
        std::fprintf(stderr, "usage: %s [CYCLES]\n", program_invocation_short_name);
        std::exit(2);
    }
    return cycles;
}

} // namespace comdebug::bench
