#pragma once
// The device side of a pseudo-terminal pair, for the simulator, the tests and
// the benchmarks: whatever is written to the master arrives at the program
// that opened devicePath(), and what that program writes can be read here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace comdebug::pty {

class PseudoTerminal {
public:
    // A new pair with a raw master. Throws std::system_error when the system
    // has no pseudo-terminal left.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The master descriptor (non-blocking, close-on-exec); -1 after HangUp().
    [[nodiscard]] int master() const noexcept { return master_; }
    // The device path a serial program opens, e.g. /dev/pts/3.
    [[nodiscard]] const std::string& devicePath() const noexcept { return path_; }

    // Opens the device side ourselves, in raw mode, and keeps it open for as
    // long as this object lives. Without it the master reports a hang-up
    // whenever no program has the device open, and bytes written meanwhile
    // are thrown away instead of waiting like a UART's receive buffer.
    void HoldDevice();

    // Writes every byte, waiting while the device side's buffer is full.
    // Returns false when the device side is gone or `timeout` passed.
    bool WriteAll(
        std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WriteAll(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::vector<std::uint8_t> ReadExactly(std::size_t count, std::chrono::milliseconds timeout);
    // Reads what arrives until the line has been quiet for `quiet`.
    std::vector<std::uint8_t> ReadUntilQuiet(std::chrono::milliseconds quiet);

    // Closes the master: the device side sees a hang-up, as when a USB
    // adapter is pulled.
    void HangUp() noexcept;

private:
    int master_ = -1;
    int heldDevice_ = -1;
    std::string path_;
};

} // namespace comdebug::pty
