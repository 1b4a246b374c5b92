#include "RepeatSender.h"

#include <algorithm>
#include <utility>

namespace comdebug::session {

RepeatSender::RepeatSender(PortSession& session, QObject* parent)
    : QObject(parent)
    , session_(session)
{
    // A coarse timer may fire up to 5% late: at 10 ms that is the whole
    // error budget. A repeating precise timer keeps its own schedule to the
    // nanosecond, which whole milliseconds to the next tick could not.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RepeatSender::tick);
    connect(&session_, &PortSession::lost, this, [this] { stop(Stop::PortLost); });
    connect(&session_, &PortSession::sendFailed, this, [this](int error) {
        error_ = error;
        stop(Stop::QueuedSendFailed);
    });
}

bool RepeatSender::start(std::vector<std::uint8_t> bytes, int intervalMs, int count)
{
    stop();
    if (session_.state() != PortSession::State::Open || bytes.empty() || intervalMs < kMinIntervalMs
        || intervalMs > kMaxIntervalMs || count < 0 || count > kMaxCount)
        return false;
    bytes_ = std::move(bytes);
    intervalNs_ = std::int64_t {intervalMs} * 1'000'000;
    count_ = count;
    sent_ = skipped_ = 0;
    error_ = 0;
    running_ = true;
    clock_.start();
    nextDueNs_ = 0;
    timer_.start(intervalMs);
    emit started();
    tick();
    return true;
}

void RepeatSender::stop(Stop why)
{
    if (!running_)
        return;
    running_ = false;
    timer_.stop();
    emit stopped(why);
}

void RepeatSender::tick()
{
    if (!running_)
        return;
    const std::int64_t now = clock_.nsecsElapsed();
    if (session_.state() != PortSession::State::Open) {
        stop(session_.state() == PortSession::State::Lost ? Stop::PortLost : Stop::PortClosed);
        return;
    }
    // Ticks the thread slept through are not made up in a burst.
    const std::int64_t missed = std::max<std::int64_t>(0, now - nextDueNs_) / intervalNs_;
    skipped_ += static_cast<std::uint64_t>(missed);
    nextDueNs_ += (missed + 1) * intervalNs_;

    if (session_.pendingSendBytes() > 0) {
        ++skipped_;
    } else {
        const PortSession::SendOutcome outcome = session_.send(bytes_);
        if (outcome.status != comm::WriteStatus::Ok) {
            error_ = outcome.error;
            stop(outcome.status == comm::WriteStatus::Failed
                    ? Stop::SendFailed
                    : (outcome.status == comm::WriteStatus::Gone ? Stop::PortLost : Stop::PortClosed));
            return;
        }
        ++sent_;
    }
    emit progressed();
    if (count_ > 0 && sent_ >= static_cast<std::uint64_t>(count_)) {
        stop(Stop::Done);
        return;
    }
}

} // namespace comdebug::session
