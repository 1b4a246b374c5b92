#pragma once
// What the receive worker may know of the window, and the way its text goes
// back. The worker never touches a widget: the window mirrors the port state
// (the port button's caption) and the receive mode here whenever it changes
// them, and takes the text the worker leaves here on its own thread.
//
// Threads: the setters and Take on the window's thread; the getters and the
// Post calls on any thread (the worker, the background writer, the window).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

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

    // The receive mode: true while the pane shows HEX.
    void SetHexMode(bool hex) noexcept { hexMode_.store(hex, std::memory_order_release); }
    [[nodiscard]] bool HexMode() const noexcept { return hexMode_.load(std::memory_order_acquire); }

    // Which opening of the port the window is in; a worker tags what it
    // reports with the session it was started for.
    void SetSession(std::uint64_t session) noexcept { session_.store(session, std::memory_order_release); }
    [[nodiscard]] std::uint64_t Session() const noexcept { return session_.load(std::memory_order_acquire); }

    // Text for the end of the pane, in the order posted.
    void PostText(std::u16string_view text);
    // The device of `session` hung up or vanished. Comes after every text
    // posted before it.
    void PostPortLost(std::uint64_t session);

    // A background send of `session` failed with `error` (an errno).
    void PostSendFailed(std::uint64_t session, int error);

    struct Batch {
        std::u16string text;
        bool portLost = false;
        std::uint64_t lostSession = 0;
        int sendError = 0; // 0 when no send failed
        std::uint64_t sendErrorSession = 0;
    };
    // Everything posted since the last Take.
    Batch Take();

private:
    void Posted(std::unique_lock<std::mutex>& lock);

    std::function<void()> wake_;
    std::atomic<bool> portOpen_ {false};
    std::atomic<bool> hexMode_ {true};
    std::atomic<std::uint64_t> session_ {0};

    std::mutex mutex_;
    Batch pending_; // guarded by mutex_
    bool waiting_ = false; // guarded by mutex_: a wake is out and not yet taken
};

} // namespace mdlUtils
