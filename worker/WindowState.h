#pragma once
// What the receive worker may know of the window, and the way what it
// receives goes back. The worker never touches a widget: the window mirrors
// the port state (the port button's caption) here whenever it changes it, and
// the received bytes go into the log, which the window reads on its own
// thread.
//
// Threads: the setters and Take on the window's thread; the getters and the
// Post calls on any thread (the worker, the background writer, the window).

#include "ReceiveLog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace mdlUtils {

class WindowState {
public:
    // `wake` is called (on the worker's thread) whenever something waits to be
    // taken and nothing was waiting before: one call per batch, however many
    // Post calls fill it. It must only schedule a Take on the window's thread.
    explicit WindowState(std::function<void()> wake = {});

    // The port state: true while the port button offers to close the port.
    void SetPortOpen(bool open) noexcept { portOpen_.store(open, std::memory_order_release); }
    [[nodiscard]] bool PortOpen() const noexcept { return portOpen_.load(std::memory_order_acquire); }

    // The receive mode: true while the pane shows HEX. A change holds for
    // the bytes received from now on.
    void SetHexMode(bool hex);

    // Which opening of the port the window is in; a worker tags what it
    // reports with the session it was started for.
    void SetSession(std::uint64_t session) noexcept { session_.store(session, std::memory_order_release); }
    [[nodiscard]] std::uint64_t Session() const noexcept { return session_.load(std::memory_order_acquire); }

    // Everything received, and the marks that shape its text.
    [[nodiscard]] ReceiveLog& Log() noexcept { return log_; }

    // Bytes received: into the log, and the window woken. The receiving
    // thread only (one at a time).
    void PostReceived(std::span<const std::uint8_t> bytes);
    // A line break of its own after everything received so far (a mode
    // change).
    void PostBreak();
    // The stream ended (the port closed or hung up): a character under way
    // is given up.
    void PostEndOfStream();
    // The device of `session` hung up or vanished. Comes after every byte
    // posted before it.
    void PostPortLost(std::uint64_t session);

    // A background send of `session` failed with `error` (an errno).
    void PostSendFailed(std::uint64_t session, int error);

    struct Batch {
        bool received = false; // the log gained bytes or marks
        bool portLost = false;
        std::uint64_t lostSession = 0;
        int sendError = 0; // 0 when no send failed
        std::uint64_t sendErrorSession = 0;
    };
    // Everything posted since the last Take.
    Batch Take();

private:
    void Posted(std::unique_lock<std::mutex>& lock);

    void Wake();

    std::function<void()> wake_;
    ReceiveLog log_;
    std::atomic<bool> portOpen_ {false};
    bool hexMode_ = true; // the window's thread only
    std::atomic<std::uint64_t> session_ {0};

    std::mutex mutex_;
    Batch pending_; // guarded by mutex_
    bool waiting_ = false; // guarded by mutex_: a wake is out and not yet taken
};

} // namespace mdlUtils
