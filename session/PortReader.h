#pragma once
// The reader of one opening of the port: a thread that puts everything the
// device sends into the receive log, a whole read at a time, for as long as
// the port is open, and tells the owner through the hand-off. Sends do not
// stop it: the port keeps reads and writes apart.
//
// Threads: start and stop on the owner's thread; the loop on its own.

#include "Handoff.h"
#include "Port.h"
#include "ReceiveLog.h"
#include "Traffic.h"

#include <thread>

namespace comdebug::session {

class PortReader {
public:
    PortReader(comm::Port& port, capture::ReceiveLog& log, Handoff& handoff, Traffic& traffic);
    // Stops it.
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // Starts the thread; false when the system refuses one (nothing runs
    // then). A reader that runs is stopped first.
    bool start();
    // Asks the thread to end, wakes a read it is blocked in and joins it. Once
    // it returns, nothing more goes into the log from this reader, and the
    // stream's end is marked there. Returns at once when none runs.
    void stop();

    // Whether a thread runs, or ran and has not been joined by stop.
    [[nodiscard]] bool running() const noexcept { return thread_.joinable(); }

private:
    void run(const std::stop_token& stop);

    comm::Port& port_;
    capture::ReceiveLog& log_;
    Handoff& handoff_;
    Traffic& traffic_;
    std::jthread thread_;
};

} // namespace comdebug::session
