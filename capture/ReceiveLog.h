#pragma once
// Every byte received since the pane was last cleared, kept as bytes (not as
// their text), in chunks that never move, plus the marks that shape the text:
// receive-mode changes, the breaks of a mode change, ends of the stream,
// sends and clear points; and when each read arrived. The pane produces its
// lines from here on demand.
//
// Arrival times cost one record per read (reads in the same millisecond
// share one), never one per byte; a send costs its bytes and one record.
//
// Past a memory budget the oldest chunks move to a file with no name in the
// user's cache folder, written on a thread of the log's own, and are read
// back when asked for: a capture's size is bounded by the disk, not memory.
// Where the folder takes no file, chunks stay in memory and the problem is
// reported once.
//
// Threads: one thread at a time appends (the port's reader; the readers of
// successive openings hand over by a join); marks may be added and bytes
// read from any thread. A piece read holds its chunk while it lives. A clear
// lets go of the bytes before it once no hold keeps them; arrivals are read
// by the window's thread, or by a thread whose hold keeps those it reads.
// Appending takes no lock: a lock is taken only to add a chunk (one per MiB)
// or a mark.

#include "SpillFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace comdebug::capture {

class ReceiveLog {
public:
    static constexpr std::size_t kChunkBytes = std::size_t {1} << 20;
    static constexpr std::size_t kDefaultMemoryBudget = std::size_t {512} << 20;

    enum class Mark : std::uint8_t {
        HexMode, // the bytes from here show as HEX
        TextMode, // the bytes from here show as text
        Break, // a line break of its own (a mode change)
        EndOfStream, // the port closed: a character under way is given up
        Clear, // the pane starts afresh from here
        Sent, // bytes were sent: send(index)
        LineNote, // a note about the line: send(index), shown whatever the options
    };
    struct Event {
        std::uint64_t offset; // bytes received before the mark
        Mark mark;
        std::uint32_t index = 0; // of the send, for Sent
    };
    // Wall-clock time in milliseconds since the epoch.
    using Millis = std::int64_t;
    // The bytes from `offset` on arrived at `time` (up to the next arrival).
    struct Arrival {
        std::uint64_t offset;
        Millis time;
    };
    struct Send {
        Millis time = 0;
        std::vector<std::uint8_t> bytes;
        // The bytes are a note of the program's own in UTF-8 (what a file
        // send is shown as), not what went over the line.
        bool note = false;
        // The note is about the line (the device lost, back, data lost), not
        // about a send.
        bool lineNote = false;
    };
    static constexpr std::size_t kArrivalsPerBlock = 65536;

    ReceiveLog() = default;
    ~ReceiveLog();
    ReceiveLog(const ReceiveLog&) = delete;
    ReceiveLog& operator=(const ReceiveLog&) = delete;

    // The appending thread: `bytes` arrived at `time`. Throws std::bad_alloc
    // when no memory is left for a new chunk: the bytes that fitted before it
    // are kept, the rest not.
    void append(std::span<const std::uint8_t> bytes, Millis time);
    // The appending thread with the time now.
    void append(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static Millis now() noexcept;

    // Any thread: `bytes` were sent at `time`, after what is received so far.
    // Throws std::bad_alloc when no memory is left for it.
    void addSend(std::span<const std::uint8_t> bytes, Millis time);
    // Any thread: a note about a send at `time`, in its place among the sends,
    // shown as text in any mode. Throws std::bad_alloc as addSend does.
    void addSentNote(std::string_view utf8, Millis time);
    // Any thread: a note about the line at `time`, after what is received so
    // far, shown as text in any mode and whether sends are shown or not.
    // Throws std::bad_alloc as addSend does.
    void addLineNote(std::string_view utf8, Millis time);
    // Any thread: a copy of send `index`.
    [[nodiscard]] Send send(std::uint32_t index) const;

    // Any thread: a mark at the end of what is received so far. Throws
    // std::bad_alloc when no memory is left for it.
    void addMark(Mark mark);
    [[nodiscard]] std::uint64_t size() const noexcept { return size_.load(std::memory_order_acquire); }

    class Chunk;
    // Bytes of the log, holding their chunk (in memory, or read back from
    // the disk) while the piece lives, whatever a clear or a move does.
    class Piece {
    public:
        Piece() = default;
        [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
        [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
        [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }

    private:
        friend class ReceiveLog;
        std::shared_ptr<const Chunk> chunk_;
        std::span<const std::uint8_t> bytes_;
    };
    // Any thread. The bytes from `offset` on, as far as they lie in one chunk
    // and before `end` (which is at most size()); empty when they were let go
    // or cannot be read back (then problem() tells why).
    [[nodiscard]] Piece piece(std::uint64_t offset, std::uint64_t end) const;
    // Appends the marks from the `from`-th on to `into`; returns how many
    // marks there are in all.
    std::size_t marksSince(std::size_t from, std::vector<Event>& into) const;
    // Lets go of the whole chunks before `offset`, and of the arrival blocks
    // no byte from `offset` on needs: nothing before it will be read again
    // but what a hold keeps.
    void discard(std::uint64_t offset);

    // Keeps the bytes from an offset on, and their arrival times, from being
    // let go by discard() while it lives: a reader that follows the log from
    // another thread (a file being written) never loses what a clear drops.
    class Hold {
    public:
        Hold() = default;
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Nothing before `offset` is needed any more.
        void moveTo(std::uint64_t offset);
        [[nodiscard]] std::uint64_t offset() const noexcept;

    private:
        friend class ReceiveLog;
        void release() noexcept;
        ReceiveLog* log_ = nullptr;
        std::list<std::uint64_t>::iterator at_;
    };
    [[nodiscard]] Hold hold(std::uint64_t offset);

    // Memory the chunks may take before the oldest move to the disk; set
    // before the first byte for it to hold from the start.
    void setMemoryBudget(std::size_t bytes);
    // The folder of the file the chunks move to (SpillFile::defaultFolder()
    // unless set), before the first move.
    void setSpillFolder(std::string folder);
    // Something went wrong with the disk: the folder, or the file in it, and
    // the errno. Chunks stay in memory from then on.
    struct Problem {
        std::string folder;
        int error = 0;
        // Bytes in the file could not be read back (the others: the file
        // could not be made or written).
        bool reading = false;
    };
    // The problem, once: the next call gives none until another.
    [[nodiscard]] Problem takeProblem();
    // Bytes that live in the file now.
    [[nodiscard]] std::uint64_t bytesOnDisk() const;
    // Waits until the chunks over the budget have moved (tests, benchmarks).
    void waitForMoves() const;
    // Memory held for bytes.
    [[nodiscard]] std::size_t chunkMemory() const;

    // The window's thread, or one whose hold keeps the times it reads: the
    // arrival times known now, read without locks.
    class Arrivals {
    public:
        [[nodiscard]] std::size_t size() const noexcept { return count_; }
        // The first arrival still kept.
        [[nodiscard]] std::size_t first() const noexcept { return first_; }
        [[nodiscard]] const Arrival& operator[](std::size_t i) const noexcept
        {
            return blocks_[i / kArrivalsPerBlock].get()[i % kArrivalsPerBlock];
        }
        // The index of the last arrival at or before `offset` (0 when none:
        // bytes before the first arrival count as arriving with it).
        [[nodiscard]] std::size_t at(std::uint64_t offset) const noexcept;
        // The time the byte at `offset` arrived; 0 when no time is known.
        [[nodiscard]] Millis timeAt(std::uint64_t offset) const noexcept;

    private:
        friend class ReceiveLog;
        // Held: a clear meanwhile lets go of none that a search here reads.
        std::vector<std::shared_ptr<const Arrival>> blocks_;
        std::size_t count_ = 0;
        std::size_t first_ = 0; // arrivals before it were let go
    };
    [[nodiscard]] Arrivals arrivals() const;

private:
    void addSend(Send send, Mark mark = Mark::Sent);
    // Frees what discard asked for as far as the holds allow; with the lock.
    void letGo();
    // Moves the oldest full chunks over the budget to the file, on the
    // mover's thread.
    void move();
    [[nodiscard]] std::uint64_t lowestHold() const;
    // With the lock: the next chunk to move, and whether it is time to.
    [[nodiscard]] std::size_t nextToMove() const;
    [[nodiscard]] bool needsMove() const;

    std::atomic<std::uint64_t> size_ {0};
    std::shared_ptr<Chunk> tail_; // the appending thread's chunk

    mutable std::mutex mutex_;
    // Each chunk: in memory, or in the file (null here) at its index's place.
    struct Slot {
        std::shared_ptr<Chunk> memory;
        bool onDisk = false;
    };
    std::vector<Slot> chunks_; // guarded; let go from the front
    std::size_t chunksLetGo_ = 0; // guarded
    std::uint64_t discardTo_ = 0; // guarded: what discard asked for
    std::list<std::uint64_t> holds_; // guarded
    std::size_t inMemory_ = 0; // guarded: chunks in memory
    std::size_t onDisk_ = 0; // guarded: chunks in the file
    std::size_t budget_ = kDefaultMemoryBudget / kChunkBytes; // guarded, in chunks
    std::string folder_; // guarded
    std::unique_ptr<SpillFile> file_; // made and written by the mover
    bool disabled_ = false; // guarded: no more moves after a problem
    mutable Problem problem_; // guarded
    // Chunks read back lately, newest last: a scroll or a search reads on
    // from where it was.
    mutable std::deque<std::pair<std::size_t, std::shared_ptr<Chunk>>> readBack_; // guarded
    std::size_t nextToMove_ = 0; // guarded: chunks move in order
    std::size_t moving_ = 0; // guarded: a chunk is being written (its index + 1)
    mutable std::condition_variable moved_;
    std::condition_variable wake_;
    bool stop_ = false; // guarded
    std::thread mover_;
    std::vector<Event> events_; // guarded
    std::vector<Send> sends_; // guarded

    std::atomic<std::size_t> arrivalCount_ {0};
    Arrival* arrivalTail_ = nullptr; // the appending thread's block
    std::vector<std::shared_ptr<Arrival>> arrivalBlocks_; // guarded; null once discarded
    std::size_t arrivalsDiscarded_ = 0; // guarded: blocks let go from the front
};

} // namespace comdebug::capture
