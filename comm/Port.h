#pragma once
// A port as the session uses it, whatever carries the bytes: opened by name
// with line settings, read with a wake, written, and its line's controls. A
// serial device is one; what a kind of port cannot do, its line control
// answers with LineStatus::NotAvailable.
//
// Threads: open, close and the reports belong to one owner thread. One reader
// thread at a time may call read, and one writer thread at a time write and
// writeAvailable, concurrently with each other and with close, which wakes
// them. The line control's calls may come from any thread.

#include "LineControl.h"
#include "OpenError.h"
#include "PortSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>

namespace comdebug::comm {

// How long a read waits for a byte when nothing arrives.
inline constexpr std::chrono::milliseconds kReadTimeout {1040};

enum class ReadStatus {
    Data, // at least one byte came
    TimedOut, // nothing came within the time-out
    Closed, // no port is open, or it was closed during the call
    Gone, // the device hung up or vanished; it stays so until close
    Stopped, // the caller's stop token asked the read to end
};

struct ReadResult {
    ReadStatus status = ReadStatus::Closed;
    std::size_t count = 0;
};

enum class WriteStatus {
    Ok, // every byte handed to the device, in order
    Closed, // no port open, or it was closed before every byte went out
    Gone, // the device hung up or vanished
    Failed, // another error; see lastWriteError()
    Stopped, // the caller's stop token asked the write to end
};

struct WriteResult {
    WriteStatus status = WriteStatus::Closed;
    std::size_t count = 0; // bytes handed to the device, from the first on
};

class Port {
public:
    virtual ~Port() = default;

    // Closes whatever is open, then opens `portName` with `settings`. On
    // failure returns false, leaves the port closed and lastOpenError() says
    // why. On success settingsReport() tells what was taken.
    virtual bool open(std::string_view portName, const PortSettings& settings) = 0;
    // Releases the port, waking a read or write under way. Returns at once
    // when nothing is open.
    virtual void close() = 0;

    // The open descriptor, -1 while closed. For identification only.
    [[nodiscard]] virtual int descriptor() const noexcept = 0;
    [[nodiscard]] virtual const OpenError& lastOpenError() const noexcept = 0;
    [[nodiscard]] virtual const SettingsReport& settingsReport() const noexcept = 0;
    [[nodiscard]] virtual int lastWriteError() const noexcept = 0;

    // Reader thread. What has arrived, or waits up to `timeout` for some;
    // Stopped at once when a stop is requested on `stop`.
    virtual ReadResult read(std::span<std::uint8_t> out, std::chrono::milliseconds timeout = kReadTimeout,
        const std::stop_token& stop = {})
        = 0;
    // Writer thread. Every byte in order, waiting while the other end takes
    // no more; `count` says how many went out when it returns early.
    virtual WriteResult write(std::span<const std::uint8_t> bytes, const std::stop_token& stop = {}) = 0;
    // What the other end takes without waiting, in order.
    virtual WriteResult writeAvailable(std::span<const std::uint8_t> bytes) = 0;

    // The modem lines, break and error counts of whatever is open; Closed
    // while nothing is. Lives as long as the port.
    [[nodiscard]] virtual LineControl& lineControl() noexcept = 0;
};

// A closed port of the kind every port name leads to today: a serial device.
std::unique_ptr<Port> makePort();

} // namespace comdebug::comm
