/*
 * Reports receive errors as differences from a start snapshot of the driver's counts. reset takes
 * the snapshot, or the first successful read takes it when no reset succeeded, and each read then
 * subtracts it field by field.
 */
#include "LineErrors.h"

namespace comdebug::comm {
namespace {

// The driver's counts are 32-bit and wrap; the difference modulo 2^32 is
// right across a wrap.
std::uint64_t since(std::uint32_t start, std::uint32_t now)
{
    // Example: a start of 4294967290 and a count now of 5 give 11.
    return static_cast<std::uint32_t>(now - start);
}

} // namespace

LineErrorCounter::LineErrorCounter(LineControl& control)
    : control_(control)
{
}

LineOutcome LineErrorCounter::reset()
{
    DriverCounts now;
    const LineOutcome outcome = control_.readCounts(now);
    // A failed read of the counts clears started_, so the next successful read becomes the start.
    started_ = outcome.ok();
    if (started_)
        start_ = now;
    lastOverruns_ = 0;
    return outcome;
}

LineErrorReading LineErrorCounter::read()
{
    LineErrorReading reading;
    DriverCounts now;
    reading.outcome = control_.readCounts(now);
    if (!reading.outcome.ok())
        return reading;
    if (!started_) {
        start_ = now;
        started_ = true;
        lastOverruns_ = 0;
    }
    LineErrorCounts& c = reading.counts;
    c.overruns = since(start_.overrun, now.overrun) + since(start_.bufOverrun, now.bufOverrun);
    c.parity = since(start_.parity, now.parity);
    c.framing = since(start_.frame, now.frame);
    c.breaks = since(start_.brk, now.brk);
    // Compared with the previous reading's total; reset zeroes that total, so the first reading
    // after a reset flags any overrun counted since.
    reading.newOverrun = c.overruns > lastOverruns_;
    lastOverruns_ = c.overruns;
    return reading;
}

} // namespace comdebug::comm
