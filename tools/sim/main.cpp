// comdebug-sim: a simulated serial device on a pseudo-terminal, for trying the
// terminal without hardware and for tests and benchmarks.

#include "DeviceLink.h"
#include "Options.h"
#include "PseudoTerminal.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <variant>

#ifndef COMDEBUG_VERSION
#error "COMDEBUG_VERSION must come from the build"
#endif

int main(int argc, char** argv)
{
    using namespace comdebug;
    try {
        // Before anything needs cleaning up, so that a stop request at any
        // point still goes through the loop and removes the link.
        sim::blockStopSignals();
        // Whoever reads our output may go away first; that must not kill us
        // before the link is removed.
        std::signal(SIGPIPE, SIG_IGN);

        const auto parsed = sim::parseOptions(
            std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
        if (const auto* error = std::get_if<sim::UsageError>(&parsed)) {
            std::fprintf(stderr, "comdebug-sim: %s\nTry 'comdebug-sim --help'.\n", error->message.c_str());
            return 2;
        }
        const auto& opts = std::get<sim::Options>(parsed);
        if (opts.help) {
            std::fputs(sim::kHelpText, stdout);
            return 0;
        }
        if (opts.version) {
            std::puts("comdebug-sim " COMDEBUG_VERSION);
            return 0;
        }

        comm::PseudoTerminal pty;
        pty.holdDevice();

        sim::DeviceLink link;
        if (opts.link) {
            std::string error;
            const auto result = link.create(*opts.link, pty.devicePath(), error);
            if (result != sim::DeviceLink::Result::Ok) {
                std::fprintf(stderr, "comdebug-sim: %s\n", error.c_str());
                return result == sim::DeviceLink::Result::NotALink ? 2 : 1;
            }
        }

        // Ready before the path goes out: a reader may open the port the
        // moment it sees the path, and that open must not go unnoticed.
        sim::Simulator simulator(opts, pty);

        // Scripts wait for this line, so it goes out alone and at once.
        std::printf("%s\n", pty.devicePath().c_str());
        std::fflush(stdout);
        return simulator.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdebug-sim: %s\n", e.what());
        return 1;
    }
}
