#pragma once
// The device end of a pseudo-terminal pair: what is written to the master
// arrives at the program that opened devicePath() as at a serial port, and
// what that program writes can be read from the master. comdebug-sim plays a
// device on it; the tests and benchmarks play one the same way.
//
// Threads: one owner; the descriptors may be used from any thread it lends
// them to.

#include <string>

namespace comdebug::comm {

class PseudoTerminal {
public:
    // A new pair with a raw, non-blocking, close-on-exec master. Throws
    // std::system_error when the system has no pseudo-terminal left.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The master descriptor; -1 after hangUp().
    [[nodiscard]] int master() const noexcept { return master_; }
    // The device path a serial program opens, e.g. /dev/pts/3.
    [[nodiscard]] const std::string& devicePath() const noexcept { return path_; }

    // Opens the device side ourselves, in raw mode, and keeps it open for as
    // long as this object lives. Without it the master reports a hang-up
    // whenever no program has the device open, and bytes written meanwhile
    // are thrown away instead of waiting like a UART's receive buffer.
    // Throws std::system_error when the device side cannot be opened.
    void holdDevice();

    // Closes the master: the device side sees a hang-up, as when a USB
    // adapter is pulled.
    void hangUp() noexcept;

private:
    int master_ = -1;
    int heldDevice_ = -1;
    std::string path_;
};

} // namespace comdebug::comm
