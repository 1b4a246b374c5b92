#pragma once
// A thread that watches the modem lines a device drives (CTS, DSR, DCD, RI)
// and reports each new state through a callback.
//
// It sleeps in the driver until a line changes (TIOCMIWAIT), so an idle line
// costs nothing. Only when the driver cannot wait that way, but can say the
// lines' state, does it ask ten times a second instead. Where there are no
// modem lines at all (a pseudo-terminal) it reports NotAvailable once and
// ends.
//
// Threads: start and stop on the owner's thread; the callback runs on the
// watcher's own thread and must not call stop. A close of the port ends the
// thread too, without a report; stop still joins it.

#include "LineControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace comdebug::comm {

// How often the lines are read where the driver cannot wait for a change.
inline constexpr std::chrono::milliseconds kModemPollInterval {100};

struct ModemReport {
    enum class Kind {
        Lines, // `lines` is the state now; the first report is the state at start
        NotAvailable, // the device has no modem lines to watch; the thread ended
        Gone, // the device went; the thread ended
        Failed, // the driver failed with `error`; the thread ended
    };
    Kind kind = Kind::Lines;
    ModemLines lines;
    int error = 0;
};

class ModemWatcher {
public:
    using Callback = std::function<void(const ModemReport&)>;

    explicit ModemWatcher(LineControl& control);
    // Stops it.
    ~ModemWatcher();
    ModemWatcher(const ModemWatcher&) = delete;
    ModemWatcher& operator=(const ModemWatcher&) = delete;

    // Starts the thread, which reports to `onReport`; a watcher that runs is
    // stopped first. False when the system refuses a thread.
    bool start(Callback onReport);
    // Ends the thread, waking a wait in the driver, and joins it. Once it
    // returns no report comes any more. Returns at once when none runs.
    void stop();

    // Whether the thread is still watching (it ends by itself on NotAvailable,
    // Gone and Failed).
    [[nodiscard]] bool running() const noexcept { return thread_.joinable() && !finished_.load(); }

private:
    void run(const std::stop_token& stop);
    void finish();

    LineControl& control_;
    Callback onReport_;
    std::atomic<bool> inDriverWait_ {false};
    std::atomic<bool> finished_ {false};
    std::mutex finishedMutex_;
    std::condition_variable finishedChanged_;
    std::jthread thread_;
};

} // namespace comdebug::comm
