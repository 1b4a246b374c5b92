#pragma once
// What the benchmarks that drive the real window share: running its event
// loop as the program does, measuring how long that loop could not answer,
// and the process's resident memory.

#include "MainWindow.h"
#include "ReceivePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace comdebug::bench {

// The window's settings of a benchmark run stay out of the user's own, and a
// saved option cannot change what is measured; so does a large capture's
// file. Keep it for the whole run.
class ScratchSettings {
public:
    ScratchSettings()
    {
        if (!folder_.isValid())
            std::fputs("cannot make a folder for the window's settings\n", stderr);
        qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (folder_.path() + QStringLiteral("/cache")).toLocal8Bit());
    }

private:
    QTemporaryDir folder_;
};

// Before the QApplication: a benchmark runs without a display unless one is
// asked for.
inline void preferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The value below which `share` (0 to 1) of `values` lie; 0 for none.
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(
        values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// Ends the benchmark with its name and `message`; what it printed so far
// goes out first.
[[noreturn]] inline void fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(1);
}

// CPU time of the whole process so far, user and system, every thread's.
inline double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double elapsedSeconds(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

inline std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The most the process has had resident (VmHWM), since it started or since
// the last resetPeakResident().
inline std::uint64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The peak starts again from what is resident now; false where the kernel
// does not allow it, and the peak is then the whole run's.
inline bool resetPeakResident()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}

// Runs the event loop as the program's own would, blocking between events,
// until `done` holds; false when `limitMs` passed first. The guard timer only
// wakes the loop to look at the clock.
inline bool runUntil(const std::function<bool()>& done, qint64 limitMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer guard;
    guard.start(10);
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void runFor(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// A timer that measures its own lateness: how long the window's event loop
// could not answer, the longest waits and when (seconds after start) each
// ended. A thread that only sleeps measures its own lateness beside it: when
// it was held up as long at the same moment, the machine held the whole
// process (another program, the hypervisor), not the window's work.
class StallMeter {
public:
    struct Stall {
        double ms;
        double at;
    };

    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kPeriodMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double late = static_cast<double>(sinceTick_.nsecsElapsed()) / 1e6 - kPeriodMs;
            const Stall stall {late, elapsedSeconds(sinceStart_)};
            record(worst_, stall);
            ++histogram_[std::clamp<std::size_t>(
                static_cast<std::size_t>(std::max(late, 0.0) / kBucketMs), 0, histogram_.size() - 1)];
            if (late > kNoticedMs)
                loopLate_.push_back(stall);
            sinceTick_.start();
        });
    }
    ~StallMeter() { stop(); }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    void start()
    {
        sinceStart_.start();
        sinceTick_.start();
        timer_.start();
        sleeper_ = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                QElapsedTimer slept;
                slept.start();
                std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
                const double late = static_cast<double>(slept.nsecsElapsed()) / 1e6 - kPeriodMs;
                const std::lock_guard lock(sleeperMutex_);
                const Stall stall {late, elapsedSeconds(sinceStart_)};
                record(sleeperWorst_, stall);
                if (late > kNoticedMs)
                    sleeperLate_.push_back(stall);
            }
        });
    }
    void stop()
    {
        timer_.stop();
        if (sleeper_.joinable()) {
            sleeper_.request_stop();
            sleeper_.join();
        }
    }
    [[nodiscard]] double longestMs() const { return worst_.empty() ? 0 : worst_.front().ms; }
    [[nodiscard]] double longestAt() const { return worst_.empty() ? 0 : worst_.front().at; }
    // How late the timer was at most in `share` (0 to 1) of its turns, to
    // the next tenth of a millisecond (or the longest).
    [[nodiscard]] double percentileMs(double share) const
    {
        std::uint64_t turns = 0;
        for (const std::uint64_t count : histogram_)
            turns += count;
        const auto wanted = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(turns)));
        std::uint64_t seen = 0;
        for (std::size_t bucket = 0; bucket < histogram_.size(); ++bucket) {
            seen += histogram_[bucket];
            if (seen >= wanted && seen > 0)
                return std::min(static_cast<double>(bucket + 1) * kBucketMs, std::max(longestMs(), 0.0));
        }
        return 0;
    }
    // The longest waits of the event loop, longest first.
    [[nodiscard]] const std::vector<Stall>& worst() const { return worst_; }
    // The longest waits of the sleeping thread, longest first.
    [[nodiscard]] std::vector<Stall> sleeperWorst() const
    {
        const std::lock_guard lock(sleeperMutex_);
        return sleeperWorst_;
    }
    // The longest waits of the event loop, each less the longest the
    // sleeping thread was held up in a sleep that ended during it (or just
    // after): the window's own share. After stop().
    [[nodiscard]] std::vector<Stall> worstOwn() const
    {
        const std::lock_guard lock(sleeperMutex_);
        std::vector<Stall> own;
        for (const Stall& loop : loopLate_) {
            const double from = loop.at - (loop.ms + kPeriodMs) / 1000.0;
            const double to = loop.at + 2.0 * kPeriodMs / 1000.0;
            double held = 0;
            for (const Stall& sleep : sleeperLate_)
                if (sleep.at >= from && sleep.at <= to)
                    held = std::max(held, sleep.ms);
            record(own, {std::max(0.0, loop.ms - held), loop.at});
        }
        return own;
    }

private:
    static constexpr int kPeriodMs = 5;
    static constexpr std::size_t kKept = 5;
    static constexpr double kNoticedMs = 2;
    // Lateness counted in tenths of a millisecond, the last bucket taking
    // everything from 2 s on: the same memory however long the run.
    static constexpr double kBucketMs = 0.1;

    static void record(std::vector<Stall>& worst, const Stall& stall)
    {
        if (worst.size() == kKept && stall.ms <= worst.back().ms)
            return;
        worst.insert(std::upper_bound(worst.begin(), worst.end(), stall,
                         [](const Stall& a, const Stall& b) { return a.ms > b.ms; }),
            stall);
        if (worst.size() > kKept)
            worst.pop_back();
    }

    QTimer timer_;
    QElapsedTimer sinceStart_;
    QElapsedTimer sinceTick_;
    std::vector<Stall> worst_;
    std::vector<std::uint64_t> histogram_ = std::vector<std::uint64_t>(20'000);
    std::vector<Stall> loopLate_;
    mutable std::mutex sleeperMutex_;
    std::vector<Stall> sleeperWorst_; // guarded by sleeperMutex_
    std::vector<Stall> sleeperLate_; // guarded by sleeperMutex_
    std::jthread sleeper_;
};

// "35.8 ms at 346.9 s, 20.1 ms at 12.0 s, ..."
inline std::string describeStalls(const std::vector<StallMeter::Stall>& stalls)
{
    std::string text;
    for (const StallMeter::Stall& stall : stalls) {
        char piece[64];
        std::snprintf(
            piece, sizeof piece, "%s%.1f ms at %.1f s", text.empty() ? "" : ", ", stall.ms, stall.at);
        text += piece;
    }
    return text;
}

inline ui::ReceivePane* paneOf(ui::MainWindow& window)
{
    return window.findChild<ui::ReceivePane*>(QStringLiteral("receivePane"));
}

} // namespace comdebug::bench
