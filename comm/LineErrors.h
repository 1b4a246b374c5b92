#pragma once
// The receive errors a driver counted on the line (overruns, parity and
// framing errors, breaks received), as counts since the port opened or the
// user reset them.
//
// Threads: one at a time.

#include "LineControl.h"

#include <cstdint>

namespace comdebug::comm {

struct LineErrorCounts {
    std::uint64_t overruns = 0; // the UART's and the driver's buffer together: bytes were lost
    std::uint64_t parity = 0;
    std::uint64_t framing = 0;
    std::uint64_t breaks = 0;

    friend bool operator==(const LineErrorCounts&, const LineErrorCounts&) = default;
};

struct LineErrorReading {
    LineOutcome outcome; // NotAvailable where the driver keeps no counts
    LineErrorCounts counts; // since open or reset; zero unless the outcome is Ok
    bool newOverrun = false; // overruns grew since the previous reading
};

class LineErrorCounter {
public:
    explicit LineErrorCounter(LineControl& control);

    // Counts from here on: at open, and when the user resets the counts.
    LineOutcome reset();
    // Without a reset that succeeded, the first reading is the start.
    LineErrorReading read();

private:
    LineControl& control_;
    DriverCounts start_;
    bool started_ = false;
    std::uint64_t lastOverruns_ = 0;
};

} // namespace comdebug::comm
