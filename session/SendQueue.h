#pragma once
// Bytes for the line that the device could not take at once: a slow baud
// rate, flow control or a device that stopped reading must not freeze the
// window, so what is left over is written by a thread of its own, in order,
// while the port's reader goes on reading.
//
// Threads: send, abandon and pending on the owner's thread; the
// failure sink is called on the writer thread.

#include "SerialPort.h"
#include "Traffic.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace comdebug::session {

class SendQueue {
public:
    // Called on the writer thread when a background write ends in Failed or
    // Gone (never for Closed or Stopped); what was still queued is dropped.
    using FailureSink = std::function<void(comm::WriteStatus status, int error)>;

    // Bytes the device took are counted into `traffic` when given.
    explicit SendQueue(comm::SerialPort& port, FailureSink onFailure = {}, Traffic* traffic = nullptr);
    // Abandons what is queued and joins the writer.
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    struct Outcome {
        comm::WriteStatus status = comm::WriteStatus::Ok;
        int error = 0; // errno for Failed
    };
    // When nothing waits to be written, writes at once what the device takes
    // without waiting; queues the rest (all of it when something waits) for
    // the writer. Ok when every byte went out or is queued; otherwise the
    // immediate write failed and nothing was queued.
    Outcome send(std::vector<std::uint8_t> bytes);

    // Drops everything queued, ends a write in progress and joins the writer
    // thread: once it returns no thread of the queue is left. Call it before
    // closing the port.
    void abandon();

    // Bytes queued or being written in the background.
    [[nodiscard]] std::size_t pending() const;

private:
    void run(const std::stop_token& stop);
    bool startWriter();

    comm::SerialPort& port_;
    FailureSink onFailure_;
    Traffic* traffic_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::vector<std::uint8_t>> queue_; // guarded by mutex_
    std::size_t pending_ = 0; // guarded by mutex_: bytes in queue_ and in writing
    bool writing_ = false; // guarded by mutex_: the writer holds a chunk
    std::stop_source writeStop_; // guarded by mutex_: ends the chunk in writing
    std::jthread writer_; // last: stopped and joined before the rest goes
};

} // namespace comdebug::session
