#pragma once
// The event loop of comdebug-sim: one thread, one poll() over the master, the
// stop signals and the line timer.

#include "Options.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace comdebug::comm {
class PseudoTerminal;
}

namespace comdebug::sim {

// Blocks SIGINT and SIGTERM so they are only ever taken through the loop's
// signalfd. Call it first thing, before anything that needs cleaning up.
void blockStopSignals();

class Simulator {
public:
    // `pty` must already hold its device side and outlive the simulator.
    Simulator(const Options& opts, comm::PseudoTerminal& pty);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns the exit status: 0 after a stop signal or a finished flood with
    // --exit-after-flood, 1 when the pseudo-terminal fails.
    int run();

private:
    enum class Flood { Waiting, Running, Done };

    // Bytes written to the master are consumed from the front; appending
    // reuses the space once the front has caught up.
    class ByteQueue {
    public:
        [[nodiscard]] bool empty() const noexcept { return head_ == bytes_.size(); }
        [[nodiscard]] std::size_t size() const noexcept { return bytes_.size() - head_; }
        [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data() + head_; }
        void append(std::span<const std::uint8_t> more);
        void consume(std::size_t n) noexcept;
        void clear() noexcept;

    private:
        std::vector<std::uint8_t> bytes_;
        std::size_t head_ = 0;
    };

    bool readMaster();
    bool writePending();
    void onPortFlushed();
    void onTick();
    void startFlood();
    void finishFlood();
    bool drainedAfterFlood();
    [[nodiscard]] short masterEvents() const noexcept;

    const Options& opts_;
    int master_;
    int signalFd_ = -1;
    int timerFd_ = -1;
    // A second descriptor on the device side, to see how much the reader has
    // not taken yet; only opened for --exit-after-flood.
    int probeFd_ = -1;

    ByteQueue pending_;
    std::vector<std::uint8_t> line_;

    Flood flood_ = Flood::Waiting;
    std::vector<std::uint8_t> floodBlock_;
    std::uint64_t floodPeriod_ = 1;
    std::uint64_t floodSent_ = 0;
    std::chrono::steady_clock::time_point floodStart_;
    bool draining_ = false;
    std::optional<std::chrono::steady_clock::time_point> quietSince_;
};

} // namespace comdebug::sim
