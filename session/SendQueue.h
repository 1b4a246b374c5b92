#pragma once
// Bytes for the line that the device could not take at once: a slow baud
// rate, flow control or a device that stopped reading must not freeze the
// window, so what is left over is written by a thread of its own, in order,
// while the port's reader goes on reading. A file is an item of its own,
// read and written a piece at a time, so that it takes its place in the order
// without ever being held in memory whole.
//
// Threads: send, sendFile, cancelFile, abandon, pending and fileProgress on
// the owner's thread; the failure sink is called on the writer thread, the
// file's end sink there or on the owner's thread (see FileEndSink).

#include "FileSend.h"
#include "Port.h"
#include "Traffic.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

namespace comdebug::session {

class SendQueue {
public:
    // Called on the writer thread when a background write ends in Failed or
    // Gone (never for Closed or Stopped); what was still queued is dropped.
    using FailureSink = std::function<void(comm::WriteStatus status, int error)>;
    // Called once for each file queued, when it ends however it ends; `error`
    // is the errno of ReadFailed and WriteFailed. On the writer thread, or on
    // the thread of cancelFile or abandon when the file ended before the
    // writer took it up. Never called with the queue's lock held.
    using FileEndSink = std::function<void(FileSendEnd end, int error)>;

    // Bytes the device took are counted into `traffic` when given.
    explicit SendQueue(
        comm::Port& port, FailureSink onFailure = {}, Traffic* traffic = nullptr, FileEndSink onFileEnd = {});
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

    // Queues `file` behind everything queued; the writer sends its size at
    // the opening, a piece at a time. One file at a time: Failed with EBUSY
    // while one is queued or in writing, with EAGAIN when the system refuses
    // the writer a thread; nothing is queued then. A write that fails during
    // the file drops what was queued behind it, as for bytes; a file that
    // cannot be read to its end, or is cancelled, does not.
    Outcome sendFile(FileSource file);
    // Ends the file: taken out of the queue while it waits there; in writing,
    // the piece under way is given up at once. What follows it goes out.
    // False when no file is queued or in writing.
    bool cancelFile();
    // Bytes of the current or last file the device took, its size, and how
    // long it has been (or was) in writing; active while queued or in writing.
    [[nodiscard]] FileProgress fileProgress() const;

    // Drops everything queued, ends a write in progress and joins the writer
    // thread: once it returns no thread of the queue is left and a file that
    // was queued is closed, ended as Cancelled. Call it before closing the
    // port.
    void abandon();

    // Bytes queued or being written in the background, a file's unsent rest
    // among them.
    [[nodiscard]] std::size_t pending() const;

    // The most of a file read into memory at a time, and the most written
    // at a time, by which its progress moves.
    static constexpr std::size_t kFilePiece = std::size_t {64} << 10;
    static constexpr std::size_t kFileStep = std::size_t {4} << 10;

private:
    using Bytes = std::vector<std::uint8_t>;
    using Item = std::variant<Bytes, FileSource>;
    struct FileResult {
        FileSendEnd end = FileSendEnd::Done;
        int error = 0;
    };

    void run(const std::stop_token& stop);
    bool startWriter();
    // Writer thread, without the lock.
    FileResult writeFile(const FileSource& file, const std::stop_token& abandoned);
    // Empties the queue; true when the file was in it (and is closed now).
    bool dropQueued();
    void fileEnded(FileSendEnd end, int error);

    comm::Port& port_;
    FailureSink onFailure_;
    Traffic* traffic_;

    FileEndSink onFileEnd_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Item> queue_; // guarded by mutex_
    std::size_t pending_ = 0; // guarded by mutex_: bytes in queue_ and in writing
    bool writing_ = false; // guarded by mutex_: the writer holds an item
    bool fileQueued_ = false; // guarded by mutex_: a file is in queue_ or in writing
    bool writingFile_ = false; // guarded by mutex_: the item in writing is the file
    std::stop_source writeStop_; // guarded by mutex_: ends the item in writing
    // The current or last file. Set by sendFile while no file is queued, then
    // by the writer; read by anyone.
    std::atomic<std::uint64_t> fileSent_ {0};
    std::atomic<std::uint64_t> fileTotal_ {0};
    std::atomic<std::int64_t> fileStart_ {0}; // steady clock, ns; 0 until the first piece
    std::atomic<std::int64_t> fileStop_ {0}; // 0 until it ended
    std::unique_ptr<std::uint8_t[]> piece_; // the writer's, for a file's pieces
    std::jthread writer_; // last: stopped and joined before the rest goes
};

} // namespace comdebug::session
