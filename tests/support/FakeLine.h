#pragma once
// A stand-in for the driver calls behind the line's controls, for the logic
// a pseudo-terminal cannot exercise: it has no modem lines, break or counts.
//
// Threads: any; the test moves the lines from its own thread while the code
// under test calls in from its threads.

#include "LineControl.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace comdebug::testing {

// The driver as the logic sees it: modem lines a test moves, and a device
// that can go at any moment.
class FakeLine final : public comm::LineControl {
public:
    using Clock = std::chrono::steady_clock;
    using LineOutcome = comm::LineOutcome;
    using LineStatus = comm::LineStatus;
    using ModemLines = comm::ModemLines;
    using OutputLine = comm::OutputLine;
    using DriverCounts = comm::DriverCounts;

    struct Call {
        Clock::time_point at;
        enum { Dtr, Rts, Break } what;
        bool on;
    };

    LineOutcome readModemLines(ModemLines& out) override
    {
        const std::lock_guard lock(mutex_);
        if (const auto refused = refusal(modemReadable_))
            return *refused;
        ++modemReads_;
        out = lines_;
        return {};
    }
    LineOutcome setOutputLine(OutputLine line, bool asserted) override
    {
        const std::lock_guard lock(mutex_);
        if (const auto refused = refusal(true))
            return *refused;
        (line == OutputLine::Dtr ? lines_.dtr : lines_.rts) = asserted;
        calls_.push_back({Clock::now(), line == OutputLine::Dtr ? Call::Dtr : Call::Rts, asserted});
        return {};
    }
    LineOutcome waitForModemChange() override
    {
        std::unique_lock lock(mutex_);
        if (!waitable_)
            return {LineStatus::NotAvailable, ENOTTY};
        const int seen = changes_;
        ++waiters_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return changes_ != seen || wakes_ > 0 || gone_; });
        --waiters_;
        if (gone_)
            return {LineStatus::Gone, EIO};
        if (changes_ != seen)
            return {};
        --wakes_;
        return {LineStatus::Interrupted, EINTR};
    }
    void wakeWaiter(pthread_t) noexcept override
    {
        const std::lock_guard lock(mutex_);
        ++wakeCalls_;
        // A signal sent before the waiter is in the driver is lost.
        if (waiters_ == 0 || wakeCalls_ <= wakesLost_)
            return;
        ++wakes_;
        changed_.notify_all();
    }
    LineOutcome setBreak(bool on) override
    {
        const std::lock_guard lock(mutex_);
        if (const auto refused = refusal(true))
            return *refused;
        calls_.push_back({Clock::now(), Call::Break, on});
        return {};
    }
    LineOutcome readCounts(DriverCounts& out) override
    {
        const std::lock_guard lock(mutex_);
        if (const auto refused = refusal(countable_))
            return *refused;
        out = counts_;
        return {};
    }

    // What the test does as the device and its driver.
    void move(bool cts, bool dsr, bool dcd, bool ri)
    {
        const std::lock_guard lock(mutex_);
        lines_.cts = cts;
        lines_.dsr = dsr;
        lines_.dcd = dcd;
        lines_.ri = ri;
        ++changes_;
        changed_.notify_all();
    }
    void vanish()
    {
        const std::lock_guard lock(mutex_);
        gone_ = true;
        changed_.notify_all();
    }
    void setOpen(bool open)
    {
        const std::lock_guard lock(mutex_);
        open_ = open;
    }
    void withoutModemWait() { waitable_ = false; }
    void withoutModemLines() { modemReadable_ = waitable_ = false; }
    void withoutCounts() { countable_ = false; }
    void loseWakes(int count) { wakesLost_ = count; }
    void setCounts(const DriverCounts& counts)
    {
        const std::lock_guard lock(mutex_);
        counts_ = counts;
    }
    bool waitingInDriver(int count = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiters_ >= count; });
    }
    std::vector<Call> calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    ModemLines lines()
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    int wakeCalls()
    {
        const std::lock_guard lock(mutex_);
        return wakeCalls_;
    }
    // Readings of the modem lines that succeeded.
    int modemReads()
    {
        const std::lock_guard lock(mutex_);
        return modemReads_;
    }
    // Stalls every driver call until the lock it returns is released.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

private:
    std::optional<LineOutcome> refusal(bool available) const
    {
        if (!open_)
            return LineOutcome {LineStatus::Closed, 0};
        if (gone_)
            return LineOutcome {LineStatus::Gone, EIO};
        if (!available)
            return LineOutcome {LineStatus::NotAvailable, ENOTTY};
        return std::nullopt;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    ModemLines lines_;
    DriverCounts counts_;
    std::vector<Call> calls_;
    int changes_ = 0;
    int waiters_ = 0;
    int wakes_ = 0;
    int wakeCalls_ = 0;
    int wakesLost_ = 0;
    int modemReads_ = 0;
    bool open_ = true;
    bool gone_ = false;
    bool waitable_ = true;
    bool modemReadable_ = true;
    bool countable_ = true;
};

} // namespace comdebug::testing
