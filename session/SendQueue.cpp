/*
 * Implements the queue in two halves. send writes directly on the owner's thread while nothing is
 * queued or in writing, and hands any rest to a writer thread that is started only when needed.
 * run pops items under mutex_, writes them with the lock released, then updates pending_, writing_
 * and the file flags and notifies changed_. A file is streamed by writeFile through one reused
 * buffer, and its progress is kept in atomics that any thread reads. abandon empties the queue,
 * stops the item in writing, waits until writing_ clears and joins the writer.
 */
#include "SendQueue.h"

#include "Threads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <unistd.h>
#include <utility>

namespace comdebug::session {

using comm::WriteStatus;

namespace {

// Monotonic nanoseconds for the file's timing; fileStart_ and fileStop_ use 0 for "not yet".
std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a file ends when a write of it did not go through.
FileSendEnd endOf(WriteStatus status)
{
    // Stopped comes from writeStop_ giving up a piece, so the file counts as Cancelled; Closed,
    // Gone and an unexpected Ok all end as PortClosed.
    switch (status) {
    case WriteStatus::Stopped:
        return FileSendEnd::Cancelled;
    case WriteStatus::Failed:
        return FileSendEnd::WriteFailed;
    case WriteStatus::Ok:
    case WriteStatus::Closed:
    case WriteStatus::Gone:
        break;
    }
    return FileSendEnd::PortClosed;
}

} // namespace

SendQueue::SendQueue(comm::Port& port, FailureSink onFailure, Traffic* traffic, FileEndSink onFileEnd)
    : port_(port)
    , onFailure_(std::move(onFailure))
    , traffic_(traffic)
    , onFileEnd_(std::move(onFileEnd))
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
        // writing_ covers an item the writer has already popped, so a direct write never jumps
        // ahead of bytes still going out.
        behindOthers = writing_ || !queue_.empty();
    }
    // Only this thread adds to the queue, so an idle writer stays idle while
    // the bytes go out from here.
    if (!behindOthers) {
        // Example: 10 bytes of which the device takes 4 leaves written = 4, and the other 6 are
        // erased from the front and queued below.
        const comm::WriteResult result = port_.writeAvailable(bytes);
        if (traffic_ != nullptr)
            traffic_->sent(result.count);
        if (result.status != WriteStatus::Ok)
            return {result.status, result.status == WriteStatus::Failed ? port_.lastWriteError() : 0};
        written = result.count;
        if (written == bytes.size())
            return {};
    }
    // After abandon the writer is gone, so the next send that leaves bytes over starts a new one;
    // EAGAIN reports that no thread was given.
    if (!writer_.joinable() && !startWriter())
        return {WriteStatus::Failed, EAGAIN};
    if (written > 0)
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
    {
        const std::lock_guard lock(mutex_);
        // Only the queued rest counts as pending, not what already went out directly.
        pending_ += bytes.size();
        queue_.emplace_back(std::move(bytes));
    }
    // Wakes run, which waits for a non-empty queue.
    changed_.notify_all();
    return {};
}

SendQueue::Outcome SendQueue::sendFile(FileSource file)
{
    {
        const std::lock_guard lock(mutex_);
        if (fileQueued_)
            return {WriteStatus::Failed, EBUSY};
    }
    if (!writer_.joinable() && !startWriter())
        return {WriteStatus::Failed, EAGAIN};
    // The size now is the total; a file that shrinks later makes writeFile end with ENODATA.
    const std::uint64_t size = file.size();
    // No file is queued, so the writer does not touch these now.
    fileSent_.store(0, std::memory_order_relaxed);
    fileTotal_.store(size, std::memory_order_relaxed);
    fileStart_.store(0, std::memory_order_relaxed);
    fileStop_.store(0, std::memory_order_relaxed);
    {
        const std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(file));
        pending_ += static_cast<std::size_t>(size);
        fileQueued_ = true;
    }
    changed_.notify_all();
    return {};
}

bool SendQueue::cancelFile()
{
    {
        const std::lock_guard lock(mutex_);
        if (!fileQueued_)
            return false;
        // Stopping writeStop_ makes the port write return Stopped, which the writer maps to
        // Cancelled and reports itself.
        if (writingFile_) {
            // The writer ends it and reports.
            writeStop_.request_stop();
            return true;
        }
        const auto file = std::find_if(queue_.begin(), queue_.end(),
            [](const Item& item) { return std::holds_alternative<FileSource>(item); });
        if (file != queue_.end()) {
            // Clamped with min so that pending_ cannot wrap below zero.
            pending_ -= std::min(pending_, static_cast<std::size_t>(std::get<FileSource>(*file).size()));
            queue_.erase(file);
        }
        fileQueued_ = false;
        // A stop time freezes the elapsed time that fileProgress reports.
        fileStop_.store(steadyNow(), std::memory_order_relaxed);
    }
    // Called after the lock is released, as FileEndSink requires.
    fileEnded(FileSendEnd::Cancelled, 0);
    return true;
}

FileProgress SendQueue::fileProgress() const
{
    FileProgress progress;
    {
        const std::lock_guard lock(mutex_);
        progress.active = fileQueued_;
    }
    // Relaxed loads outside the lock: sent and total may be one step apart from active.
    progress.sent = fileSent_.load(std::memory_order_relaxed);
    progress.total = fileTotal_.load(std::memory_order_relaxed);
    const std::int64_t start = fileStart_.load(std::memory_order_relaxed);
    const std::int64_t stop = fileStop_.load(std::memory_order_relaxed);
    // Elapsed counts only once writeFile stamped a start; until a stop, up to now, e.g. start 1.0
    // s, now 3.5 s gives 2.5 s.
    if (start != 0)
        progress.elapsed
            = std::chrono::nanoseconds(std::max<std::int64_t>(0, (stop != 0 ? stop : steadyNow()) - start));
    return progress;
}

bool SendQueue::startWriter()
{
    return base::startThread(writer_, "comdebug-writer", [this](const std::stop_token& stop) { run(stop); });
}

bool SendQueue::dropQueued()
{
    // Called with mutex_ held. A file in writing is no longer in queue_ and the writer reports its
    // end, so only a waiting file counts as dropped.
    const bool file = fileQueued_ && !writingFile_;
    queue_.clear();
    if (file) {
        fileQueued_ = false;
        fileStop_.store(steadyNow(), std::memory_order_relaxed);
    }
    return file;
}

void SendQueue::fileEnded(FileSendEnd end, int error)
{
    if (onFileEnd_)
        onFileEnd_(end, error);
}

void SendQueue::abandon()
{
    bool fileDropped = false;
    {
        std::unique_lock lock(mutex_);
        fileDropped = dropQueued();
        if (writing_)
            writeStop_.request_stop();
        // writing_ clears only after the writer's port write returns, which the stop request above
        // hastens.
        changed_.wait(lock, [this] { return !writing_; });
        pending_ = 0;
    }
    if (fileDropped)
        fileEnded(FileSendEnd::Cancelled, 0);
    // The writer served the port's opening that ends here: kept, it would
    // wait for the window's whole life. The next send that needs one starts
    // another.
    if (writer_.joinable()) {
        // The stop request also wakes the writer out of its wait for items.
        writer_.request_stop();
        writer_.join();
    }
}

std::size_t SendQueue::pending() const
{
    const std::lock_guard lock(mutex_);
    return pending_;
}

SendQueue::FileResult SendQueue::writeFile(const FileSource& file, const std::stop_token& abandoned)
{
    // Stamped when the writer takes the file up, so time spent waiting in the queue is not
    // counted.
    fileStart_.store(steadyNow(), std::memory_order_relaxed);
    if (!piece_) {
        // Allocated once and kept for later files; nothrow so that a lack of memory ends the file
        // as ReadFailed instead of throwing on the writer thread.
        piece_.reset(new (std::nothrow) std::uint8_t[kFilePiece]);
        if (!piece_)
            return {FileSendEnd::ReadFailed, ENOMEM};
    }
    std::uint64_t left = file.size();
    while (left > 0) {
        // Checked between reads; a piece under way is given up by port_.write, which gets the same
        // token.
        if (abandoned.stop_requested())
            return {FileSendEnd::Cancelled, 0};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece));
        ssize_t got = 0;
        do
            got = ::read(file.descriptor(), piece_.get(), want);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return {FileSendEnd::ReadFailed, errno};
        // Fewer bytes than its size at the opening: it shrank meanwhile.
        if (got == 0)
            return {FileSendEnd::ReadFailed, ENODATA};
        const auto count = static_cast<std::size_t>(got);
        // In steps, so that progress and what is pending move as the device
        // takes the bytes, also at a slow baud rate.
        for (std::size_t done = 0; done < count;) {
            // Example: a full 64 KiB piece goes out in 16 writes of 4 KiB, each moving fileSent_
            // and pending_.
            const std::size_t step = std::min(kFileStep, count - done);
            const comm::WriteResult result = port_.write({piece_.get() + done, step}, abandoned);
            if (traffic_ != nullptr)
                traffic_->sent(result.count);
            // Counted even when the write did not go through, since result.count is what the
            // device took.
            fileSent_.fetch_add(result.count, std::memory_order_relaxed);
            {
                const std::lock_guard lock(mutex_);
                pending_ -= std::min(pending_, result.count);
            }
            if (result.status != WriteStatus::Ok)
                return {
                    endOf(result.status), result.status == WriteStatus::Failed ? port_.lastWriteError() : 0};
            done += step;
        }
        left -= count;
    }
    return {};
}

void SendQueue::run(const std::stop_token& stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // With a stop requested the wait still returns true while items are queued; only an empty
        // queue ends the thread.
        if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); }))
            return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // A fresh stop source for each item, so a stop meant for one item does not end the next.
        writeStop_ = std::stop_source {};
        const std::stop_token abandoned = writeStop_.get_token();
        writing_ = true;

        if (const FileSource* file = std::get_if<FileSource>(&item)) {
            writingFile_ = true;
            lock.unlock();
            const FileResult result = writeFile(*file, abandoned);
            // Destroying the FileSource here closes the file before its end is reported.
            item = Bytes {}; // closes the file
            lock.lock();
            fileStop_.store(steadyNow(), std::memory_order_relaxed);
            // Its unsent rest no longer waits.
            const std::uint64_t unsent = fileTotal_.load(std::memory_order_relaxed)
                - std::min(
                    fileTotal_.load(std::memory_order_relaxed), fileSent_.load(std::memory_order_relaxed));
            pending_ -= std::min(pending_, static_cast<std::size_t>(unsent));
            writing_ = false;
            writingFile_ = false;
            fileQueued_ = false;
            // What follows a lost piece must not go out as if it came next; a
            // file ended short by the user or by its own reading leaves the
            // line as it was.
            if (result.end == FileSendEnd::WriteFailed || result.end == FileSendEnd::PortClosed) {
                queue_.clear();
                pending_ = 0;
            }
            changed_.notify_all();
            lock.unlock();
            // The sink runs without the lock, so it may call back into the queue.
            fileEnded(result.end, result.error);
            lock.lock();
            continue;
        }

        auto& chunk = std::get<Bytes>(item);
        lock.unlock();
        const comm::WriteResult result = port_.write(chunk, abandoned);
        // Read right after the write, before another write could change it.
        const int error = port_.lastWriteError();
        if (traffic_ != nullptr)
            traffic_->sent(result.count);

        lock.lock();
        writing_ = false;
        pending_ -= std::min(pending_, chunk.size());
        // Closed and Stopped are left out, so onFailure_ hears only of Failed and Gone.
        const bool failed = result.status == WriteStatus::Failed || result.status == WriteStatus::Gone;
        bool fileDropped = false;
        // Any status but Ok, Stopped from abandon included, drops what was queued behind the
        // chunk.
        if (result.status != WriteStatus::Ok) {
            // What follows a lost chunk must not go out as if it came next.
            fileDropped = dropQueued();
            pending_ = 0;
        }
        changed_.notify_all();
        if ((failed && onFailure_) || fileDropped) {
            // Sinks are called without the lock, which is taken again before the next wait.
            lock.unlock();
            if (failed && onFailure_)
                onFailure_(result.status, error);
            if (fileDropped)
                fileEnded(endOf(result.status), result.status == WriteStatus::Failed ? error : 0);
            lock.lock();
        }
    }
}

} // namespace comdebug::session
