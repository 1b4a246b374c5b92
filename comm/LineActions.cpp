/*
 * Keeps the wanted DTR and RTS states and runs the timed pulse and break. One mutex guards both
 * wanted states, and every write to a line through LineControl is made under it. A pulse holds the
 * lock only while turning the line and while putting it back, not during the wait, so a set made
 * meanwhile decides what goes back. sendBreak times the break the same way but keeps no state.
 */
#include "LineActions.h"

#include <condition_variable>

namespace comdebug::comm {
namespace {

void waitUnlessStopped(std::chrono::milliseconds length, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the timeout or a stop request ends the wait; a stop
    // already requested returns at once.
    woken.wait_for(lock, stop, length, [] { return false; });
}

} // namespace

OutputLines::OutputLines(LineControl& control)
    : control_(control)
{
}

bool OutputLines::wanted(OutputLine line) const
{
    const std::lock_guard lock(mutex_);
    return line == OutputLine::Dtr ? dtr_ : rts_;
}

LineOutcome OutputLines::set(OutputLine line, bool asserted)
{
    // Applied under the lock, so that a pulse's put-back cannot slip between
    // the new wish and the line.
    const std::lock_guard lock(mutex_);
    (line == OutputLine::Dtr ? dtr_ : rts_) = asserted;
    return control_.setOutputLine(line, asserted);
}

LineOutcome OutputLines::applyAtOpen()
{
    const std::lock_guard lock(mutex_);
    const LineOutcome dtr = control_.setOutputLine(OutputLine::Dtr, dtr_);
    const LineOutcome rts = control_.setOutputLine(OutputLine::Rts, rts_);
    // Both lines are tried before choosing; a DTR failure wins, e.g. DTR NotAvailable and RTS Ok
    // gives NotAvailable.
    return dtr.ok() ? rts : dtr;
}

LineOutcome OutputLines::pulse(OutputLine line, std::chrono::milliseconds length, const std::stop_token& stop)
{
    {
        const std::lock_guard lock(mutex_);
        const bool asserted = line == OutputLine::Dtr ? dtr_ : rts_;
        if (const LineOutcome turned = control_.setOutputLine(line, !asserted); !turned.ok())
            return turned;
    }
    // The lock is not held here, so set and wanted do not wait out the pulse.
    waitUnlessStopped(length, stop);
    const std::lock_guard lock(mutex_);
    // The wanted state is read again, so a set made during the wait is what the line returns to.
    return control_.setOutputLine(line, line == OutputLine::Dtr ? dtr_ : rts_);
}

LineOutcome sendBreak(LineControl& control, std::chrono::milliseconds length, const std::stop_token& stop)
{
    if (const LineOutcome on = control.setBreak(true); !on.ok())
        return on;
    waitUnlessStopped(length, stop);
    // The clearing runs after a stop as well, so the line does not stay in break.
    return control.setBreak(false);
}

} // namespace comdebug::comm
