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
// Threads: one thread at a time appends (the port's reader; the readers of
// successive openings hand over by a join);
// marks may be added from any thread; reading, and letting go of what a clear
// left behind, belong to the window's thread. Appending takes no lock: a lock
// is taken only to add a chunk (one per MiB) or a mark.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace comdebug::capture {

class ReceiveLog {
public:
    static constexpr std::size_t kChunkBytes = std::size_t {1} << 20;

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
    // The window's thread: a copy of send `index`.
    [[nodiscard]] Send send(std::uint32_t index) const;

    // Any thread: a mark at the end of what is received so far. Throws
    // std::bad_alloc when no memory is left for it.
    void addMark(Mark mark);
    [[nodiscard]] std::uint64_t size() const noexcept { return size_.load(std::memory_order_acquire); }

    // The window's thread. The bytes from `offset` on, as far as they lie in
    // one chunk and before `end` (which is at most size()).
    [[nodiscard]] std::span<const std::uint8_t> piece(std::uint64_t offset, std::uint64_t end) const;
    // Appends the marks from the `from`-th on to `into`; returns how many
    // marks there are in all.
    std::size_t marksSince(std::size_t from, std::vector<Event>& into) const;
    // Lets go of the whole chunks before `offset`: nothing before it will be
    // read again.
    void discard(std::uint64_t offset);
    // Memory held for bytes.
    [[nodiscard]] std::size_t chunkMemory() const;

    // The window's thread: the arrival times known now, read without locks.
    class Arrivals {
    public:
        [[nodiscard]] std::size_t size() const noexcept { return count_; }
        // The first arrival still kept.
        [[nodiscard]] std::size_t first() const noexcept { return first_; }
        [[nodiscard]] const Arrival& operator[](std::size_t i) const noexcept
        {
            return blocks_[i / kArrivalsPerBlock][i % kArrivalsPerBlock];
        }
        // The index of the last arrival at or before `offset` (0 when none:
        // bytes before the first arrival count as arriving with it).
        [[nodiscard]] std::size_t at(std::uint64_t offset) const noexcept;
        // The time the byte at `offset` arrived; 0 when no time is known.
        [[nodiscard]] Millis timeAt(std::uint64_t offset) const noexcept;

    private:
        friend class ReceiveLog;
        std::vector<const Arrival*> blocks_;
        std::size_t count_ = 0;
        std::size_t first_ = 0; // arrivals before it were let go
    };
    [[nodiscard]] Arrivals arrivals() const;

private:
    void addSend(Send send, Mark mark = Mark::Sent);

    std::atomic<std::uint64_t> size_ {0};
    std::uint8_t* tail_ = nullptr; // the appending thread's chunk

    mutable std::mutex mutex_;
    std::vector<std::uint8_t*> chunks_; // guarded; null once discarded
    std::vector<Event> events_; // guarded
    std::vector<Send> sends_; // guarded

    std::atomic<std::size_t> arrivalCount_ {0};
    Arrival* arrivalTail_ = nullptr; // the appending thread's block
    std::vector<Arrival*> arrivalBlocks_; // guarded; null once discarded
    std::size_t arrivalsDiscarded_ = 0; // guarded: blocks let go from the front
};

} // namespace comdebug::capture
