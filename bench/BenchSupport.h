#pragma once
// What the benchmarks that drive the real window share: running its event
// loop as the program does, measuring how long that loop could not answer,
// and the process's resident memory.

#include "MainWindow.h"
#include "ReceivePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace comdebug::bench {

// Ends the benchmark with its name and `message`; what it printed so far
// goes out first.
[[noreturn]] inline void fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(1);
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
// could not answer, and when (seconds after start) the longest wait ended.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kPeriodMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double late = static_cast<double>(sinceTick_.nsecsElapsed()) / 1e6 - kPeriodMs;
            if (late > longestMs_) {
                longestMs_ = late;
                longestAt_ = elapsedSeconds(sinceStart_);
            }
            sinceTick_.start();
        });
    }
    void start()
    {
        sinceStart_.start();
        sinceTick_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    [[nodiscard]] double longestMs() const { return longestMs_; }
    [[nodiscard]] double longestAt() const { return longestAt_; }

private:
    static constexpr int kPeriodMs = 5;
    QTimer timer_;
    QElapsedTimer sinceStart_;
    QElapsedTimer sinceTick_;
    double longestMs_ = 0;
    double longestAt_ = 0;
};

inline ui::ReceivePane* paneOf(ui::MainWindow& window)
{
    return window.findChild<ui::ReceivePane*>(QStringLiteral("receivePane"));
}

} // namespace comdebug::bench
