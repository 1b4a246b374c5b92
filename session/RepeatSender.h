#pragma once
// Sends the same bytes again and again on a fixed schedule: a device polled
// every 100 ms, a keep-alive, a load test. The schedule is kept against a
// monotonic clock, so late ticks do not pile up into drift.
//
// It never queues behind a device that does not take bytes: a tick that
// finds an earlier send still waiting sends nothing and is counted as
// skipped, so memory stays flat however long the device stalls.
//
// Threads: the session's thread only.

#include "PortSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace comdebug::session {

class RepeatSender : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinIntervalMs = 1;
    static constexpr int kMaxIntervalMs = 3'600'000;
    static constexpr int kMaxCount = 1'000'000'000;

    enum class Stop {
        ByRequest, // stop() was called
        Done, // the count was reached
        PortClosed, // the port was closed or not open at a tick
        PortLost, // the device hung up or vanished
        SendFailed, // its own send failed at once: error() has its errno
        QueuedSendFailed, // a send still waiting failed; the session reported it
    };

    explicit RepeatSender(PortSession& session, QObject* parent = nullptr);

    // Sends `bytes` at once and then every `intervalMs`, `count` times in all
    // (0: until stopped); ticks skipped for a waiting send do not count. A run
    // under way is stopped first (ByRequest). False, and nothing starts, when
    // the port is not open, `bytes` is empty or a value is out of range.
    bool start(std::vector<std::uint8_t> bytes, int intervalMs, int count = 0);
    // Stops a run under way; does nothing otherwise.
    void stop(Stop why = Stop::ByRequest);

    [[nodiscard]] bool isRunning() const noexcept { return running_; }
    // Of the run under way or the last one.
    [[nodiscard]] std::uint64_t sentCount() const noexcept { return sent_; }
    [[nodiscard]] std::uint64_t skippedCount() const noexcept { return skipped_; }
    [[nodiscard]] int error() const noexcept { return error_; }

signals:
    void started();
    // A tick sent or skipped.
    void progressed();
    void stopped(comdebug::session::RepeatSender::Stop why);

private:
    void tick();

    PortSession& session_;
    std::vector<std::uint8_t> bytes_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t nextDueNs_ = 0; // on clock_
    std::int64_t intervalNs_ = 0;
    int count_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t skipped_ = 0;
    int error_ = 0;
    bool running_ = false;
};

} // namespace comdebug::session
