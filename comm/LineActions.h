#pragma once
// What the user does to the line besides sending: DTR and RTS held as wanted,
// a short pulse of either, and a break. Each timed action blocks its caller
// for its length; a stop ends the wait early and the line is put back at
// once.
//
// Threads: any; OutputLines keeps what is wanted under a lock, so a change
// made during a pulse is what the pulse puts back.

#include "LineControl.h"

#include <chrono>
#include <mutex>
#include <stop_token>

namespace comdebug::comm {

inline constexpr std::chrono::milliseconds kPulseLength {100};
inline constexpr std::chrono::milliseconds kBreakLength {250};

class OutputLines {
public:
    // Both lines are wanted asserted until set says otherwise.
    explicit OutputLines(LineControl& control);

    [[nodiscard]] bool wanted(OutputLine line) const;
    // Wants `line` so and applies it at once. Closed when no port is open:
    // applyAtOpen puts it on the line then.
    LineOutcome set(OutputLine line, bool asserted);
    // Puts both wanted states on a port just opened; the first failure is
    // returned, after trying both.
    LineOutcome applyAtOpen();
    // Turns `line` the other way from wanted (drops an asserted one) for
    // `length`, then puts back what is wanted by then. A device that goes
    // meanwhile ends it with Gone from the put-back.
    LineOutcome pulse(
        OutputLine line, std::chrono::milliseconds length = kPulseLength, const std::stop_token& stop = {});

private:
    LineControl& control_;
    mutable std::mutex mutex_;
    bool dtr_ = true;
    bool rts_ = true;
};

// Holds the line in break for `length`, then clears it. A device that goes
// meanwhile ends it with Gone from the clearing.
LineOutcome sendBreak(
    LineControl& control, std::chrono::milliseconds length = kBreakLength, const std::stop_token& stop = {});

} // namespace comdebug::comm
