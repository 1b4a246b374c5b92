#include "SendQueue.h"

#include "Threads.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace comdebug::session {

using comm::WriteStatus;

SendQueue::SendQueue(comm::SerialPort& port, FailureSink onFailure, Traffic* traffic)
    : port_(port)
    , onFailure_(std::move(onFailure))
    , traffic_(traffic)
{
}

SendQueue::~SendQueue()
{
    abandon();
}

SendQueue::Outcome SendQueue::send(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        return {};
    std::size_t written = 0;
    bool behindOthers = false;
    {
        const std::lock_guard lock(mutex_);
        behindOthers = writing_ || !queue_.empty();
    }
    // Only this thread adds to the queue, so an idle writer stays idle while
    // the bytes go out from here.
    if (!behindOthers) {
        const comm::WriteResult result = port_.writeAvailable(bytes);
        if (traffic_ != nullptr)
            traffic_->sent(result.count);
        if (result.status != WriteStatus::Ok)
            return {result.status, result.status == WriteStatus::Failed ? port_.lastWriteError() : 0};
        written = result.count;
        if (written == bytes.size())
            return {};
    }
    if (!writer_.joinable() && !startWriter())
        return {WriteStatus::Failed, EAGAIN};
    if (written > 0)
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
    {
        const std::lock_guard lock(mutex_);
        pending_ += bytes.size();
        queue_.push_back(std::move(bytes));
    }
    changed_.notify_all();
    return {};
}

bool SendQueue::startWriter()
{
    return startThread(writer_, "comdebug-writer", [this](const std::stop_token& stop) { run(stop); });
}

void SendQueue::abandon()
{
    {
        std::unique_lock lock(mutex_);
        queue_.clear();
        if (writing_)
            writeStop_.request_stop();
        changed_.wait(lock, [this] { return !writing_; });
        pending_ = 0;
    }
    // The writer served the port's opening that ends here: kept, it would
    // wait for the window's whole life. The next send that needs one starts
    // another.
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join();
    }
}

std::size_t SendQueue::pending() const
{
    const std::lock_guard lock(mutex_);
    return pending_;
}

void SendQueue::run(const std::stop_token& stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); }))
            return;
        std::vector<std::uint8_t> chunk = std::move(queue_.front());
        queue_.pop_front();
        writeStop_ = std::stop_source {};
        const std::stop_token abandoned = writeStop_.get_token();
        writing_ = true;
        lock.unlock();

        const comm::WriteResult result = port_.write(chunk, abandoned);
        const int error = port_.lastWriteError();
        if (traffic_ != nullptr)
            traffic_->sent(result.count);

        lock.lock();
        writing_ = false;
        pending_ -= std::min(pending_, chunk.size());
        const bool failed = result.status == WriteStatus::Failed || result.status == WriteStatus::Gone;
        if (result.status != WriteStatus::Ok) {
            // What follows a lost chunk must not go out as if it came next.
            queue_.clear();
            pending_ = 0;
        }
        changed_.notify_all();
        if (failed && onFailure_) {
            lock.unlock();
            onFailure_(result.status, error);
            lock.lock();
        }
    }
}

} // namespace comdebug::session
