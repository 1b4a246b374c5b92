/*
 * Runs a jthread that reports the modem input lines through the owner's callback: once with the
 * state at start, then whenever CTS, DSR, DCD or RI differ from the last report. The thread blocks
 * in the driver's change wait, and polls every kModemPollInterval once that wait answers
 * NotAvailable. stop and the thread share inDriverWait_ and finished_. stop requests the stop,
 * keeps waking the driver wait while the thread is in it, and waits on finishedChanged_ until
 * finish sets finished_; only then does it join.
 */
#include "ModemWatcher.h"

#include <optional>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace comdebug::comm {
namespace {

using namespace std::chrono_literals;

bool sameInputs(const ModemLines& a, const ModemLines& b)
{
    // Fields of ModemLines other than these four never count as a change.
    return a.cts == b.cts && a.dsr == b.dsr && a.dcd == b.dcd && a.ri == b.ri;
}

// The report that ends the thread for `outcome`; Closed ends it silently.
std::optional<ModemReport> endingReport(const LineOutcome& outcome)
{
    // Ok, Closed and Interrupted give no report, so the thread ends without one.
    switch (outcome.status) {
    case LineStatus::NotAvailable:
        return ModemReport {ModemReport::Kind::NotAvailable, {}, 0};
    case LineStatus::Gone:
        return ModemReport {ModemReport::Kind::Gone, {}, outcome.error};
    case LineStatus::Failed:
        return ModemReport {ModemReport::Kind::Failed, {}, outcome.error};
    case LineStatus::Ok:
    case LineStatus::Closed:
    case LineStatus::Interrupted:
        break;
    }
    return std::nullopt;
}

} // namespace

ModemWatcher::ModemWatcher(LineControl& control)
    : control_(control)
{
}

ModemWatcher::~ModemWatcher()
{
    stop();
}

bool ModemWatcher::start(Callback onReport)
{
    // Stopping first means two threads never call the callback at once; the flags are reset only
    // after the old thread has joined.
    stop();
    onReport_ = std::move(onReport);
    finished_.store(false);
    inDriverWait_.store(false);
    try {
        thread_ = std::jthread([this](const std::stop_token& stop) {
            run(stop);
            finish();
        });
    } catch (const std::system_error&) {
        // thread_ stays unjoinable, so running() is false.
        return false;
    }
    ::pthread_setname_np(thread_.native_handle(), "comdebug-modem");
    return true;
}

void ModemWatcher::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    // A signal that lands just before the thread enters the driver's wait is
    // lost, so the wake repeats until the thread is out.
    std::unique_lock lock(finishedMutex_);
    while (!finished_.load()) {
        if (inDriverWait_.load())
            control_.wakeWaiter(thread_.native_handle());
        // The 2 ms timed wait bounds how long a lost wake can delay the next one.
        finishedChanged_.wait_for(lock, 2ms);
    }
    lock.unlock();
    thread_.join();
}

void ModemWatcher::finish()
{
    const std::lock_guard lock(finishedMutex_);
    finished_.store(true);
    finishedChanged_.notify_all();
}

void ModemWatcher::run(const std::stop_token& stop)
{
    const auto report = [this](const ModemReport& r) { onReport_(r); };
    ModemLines last;
    if (const LineOutcome first = control_.readModemLines(last); !first.ok()) {
        if (const auto ending = endingReport(first))
            report(*ending);
        return;
    }
    report({ModemReport::Kind::Lines, last, 0});

    bool polling = false;
    std::mutex pollMutex;
    std::condition_variable_any pollWake;
    while (!stop.stop_requested()) {
        if (polling) {
            std::unique_lock lock(pollMutex);
            // The predicate never holds, so the wait's result never ends the thread. It sleeps one
            // interval, or less when a stop is requested, and the stop check then returns.
            if (pollWake.wait_for(lock, stop, kModemPollInterval, [] { return false; })
                || stop.stop_requested())
                return;
        } else {
            // Set before the stop is checked: stop then either sees it and
            // wakes the wait, or the check here sees the stop.
            inDriverWait_.store(true);
            if (stop.stop_requested()) {
                inDriverWait_.store(false);
                return;
            }
            const LineOutcome waited = control_.waitForModemChange();
            inDriverWait_.store(false);
            // An interrupted wait goes back to the loop's stop check, which ends a thread that
            // stop woke.
            if (waited.status == LineStatus::Interrupted)
                continue;
            if (waited.status == LineStatus::NotAvailable) {
                // Polling holds for the rest of this run; the driver wait is not tried again.
                polling = true;
                continue;
            }
            if (!waited.ok()) {
                if (const auto ending = endingReport(waited))
                    report(*ending);
                return;
            }
        }
        ModemLines now;
        if (const LineOutcome read = control_.readModemLines(now); !read.ok()) {
            if (const auto ending = endingReport(read))
                report(*ending);
            return;
        }
        if (!sameInputs(now, last)) {
            last = now;
            report({ModemReport::Kind::Lines, now, 0});
        }
    }
}

} // namespace comdebug::comm
