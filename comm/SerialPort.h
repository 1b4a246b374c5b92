#pragma once
// One serial device, opened exclusively, in raw mode, with any baud rate.
//
// Threads: open and close belong to one owner thread. One reader thread at a
// time may call read, and one writer thread at a time may call write and
// writeAvailable, concurrently with each other and with close: close wakes
// whatever is blocked, waits until no call is using the descriptor, and only
// then closes it. useDescriptor may be called from any thread.

#include "LineControl.h"
#include "OpenError.h"
#include "Port.h"
#include "PortSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace comdebug::comm {

class SerialPort final : public Port {
    using Clock = std::chrono::steady_clock;

public:
    SerialPort();
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Closes whatever is open, then opens `portName` (see devicePathFor) with
    // `settings`, flushing anything that waited in either direction. On
    // failure returns false, leaves the port closed and lastOpenError() says
    // why; for a busy device it waits up to 200 ms to name who holds it. On
    // success settingsReport() tells what the device took.
    bool open(std::string_view portName, const PortSettings& settings) override;

    // Discards output not yet sent, puts the device's own settings back and
    // releases it. Returns at once when nothing is open.
    void close() override;

    [[nodiscard]] bool isOpen() const noexcept { return descriptor_.load(std::memory_order_acquire) >= 0; }
    // The open descriptor, -1 while closed. For identification only: all I/O
    // goes through this object.
    [[nodiscard]] int descriptor() const noexcept override
    {
        return descriptor_.load(std::memory_order_acquire);
    }
    // True once the open device hung up or vanished, until close or open.
    [[nodiscard]] bool isGone() const noexcept { return gone_.load(std::memory_order_acquire); }

    [[nodiscard]] const OpenError& lastOpenError() const noexcept override { return openError_; }
    [[nodiscard]] const SettingsReport& settingsReport() const noexcept override { return report_; }
    [[nodiscard]] int lastWriteError() const noexcept override
    {
        return writeError_.load(std::memory_order_relaxed);
    }

    // Reader thread. Returns what the device has received at once; otherwise
    // waits up to `timeout` for some. The call that finds the device gone
    // returns Gone at once; later calls wait out their time-out (or a close)
    // before they return Gone, so that a caller that keeps reading cannot
    // spin. A stop requested on `stop` ends the wait at once with Stopped
    // (also when it was requested before the call); the port stays open.
    ReadResult read(std::span<std::uint8_t> out, std::chrono::milliseconds timeout = kReadTimeout,
        const std::stop_token& stop = {}) override;

    // Writer thread. Writes every byte in order, waiting while the device
    // cannot take more. Returns early only when the port is closed meanwhile,
    // the device fails, or a stop is requested on `stop` (Stopped); `count`
    // says how many bytes went out.
    WriteResult write(std::span<const std::uint8_t> bytes, const std::stop_token& stop = {}) override;
    // Writes, in order, what the device takes without waiting: Ok with a
    // `count` short of the whole when its buffer is full.
    WriteResult writeAvailable(std::span<const std::uint8_t> bytes) override;

    // The modem lines, break and error counts through useDescriptor.
    [[nodiscard]] LineControl& lineControl() noexcept override { return lineControl_; }

    // Runs `call` with the open descriptor, for controls that are not reads
    // or writes (modem lines, break). False, without running it, when no port
    // is open or one is closing. Close waits until the call returns; for a
    // call that can block where close's eventfd does not reach, close calls
    // `interrupt` (under the port's lock, so it must not block) every few
    // milliseconds until it does.
    bool useDescriptor(const std::function<void(int fd)>& call, const std::function<void()>& interrupt = {});

private:
    class Lease;
    friend class Lease;

    void publish(int fd, int wakeFd, const termios& original, std::uint32_t originalRate);
    ReadResult readFromDevice(int fd, int wakeFd, std::span<std::uint8_t> out,
        std::chrono::milliseconds timeout, const std::stop_token& stop);
    ReadResult waitWhileGone(int wakeFd, std::chrono::milliseconds timeout, const std::stop_token& stop);
    // Waits on the port (when fd >= 0), close's eventfd and the reader's stop
    // eventfd; says which one woke it.
    enum class Wake { Port, Closed, Stopped, TimedOut };
    Wake waitForInput(
        int fd, int wakeFd, Clock::time_point deadline, const std::stop_token& stop, short& revents);
    WriteResult writeToDevice(std::span<const std::uint8_t> bytes, bool wait, const std::stop_token& stop);
    void markGone() noexcept { gone_.store(true, std::memory_order_release); }

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable idle_;
    int fd_ = -1;
    int wakeFd_ = -1; // an eventfd that close signals to end blocked calls
    int users_ = 0; // calls currently using fd_
    std::vector<const std::function<void()>*> interrupts_; // of useDescriptor calls under way
    bool closing_ = false;
    termios original_ {};
    std::uint32_t originalRate_ = 0;

    std::atomic<int> descriptor_ {-1};
    std::atomic<bool> gone_ {false};
    std::atomic<int> writeError_ {0};
    // Signalled by a reader's or a writer's stop token; live as long as this
    // object.
    int stopFd_ = -1;
    int writeStopFd_ = -1;

    // Owner thread only.
    OpenError openError_;
    SettingsReport report_;

    PortLineControl lineControl_ {*this};
};

} // namespace comdebug::comm
