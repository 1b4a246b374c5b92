#pragma once
// Every byte received since the pane was last cleared, kept as bytes (not as
// their text), in chunks that never move, plus the marks that shape the text:
// receive-mode changes, the breaks of a mode change, ends of the stream and
// clear points. The pane produces its lines from here on demand.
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
    };
    struct Event {
        std::uint64_t offset; // bytes received before the mark
        Mark mark;
    };

    ReceiveLog() = default;
    ~ReceiveLog();
    ReceiveLog(const ReceiveLog&) = delete;
    ReceiveLog& operator=(const ReceiveLog&) = delete;

    // The appending thread. Throws std::bad_alloc when no memory is left for
    // a new chunk: the bytes that fitted before it are kept, the rest not.
    void append(std::span<const std::uint8_t> bytes);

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

private:
    std::atomic<std::uint64_t> size_ {0};
    std::uint8_t* tail_ = nullptr; // the appending thread's chunk

    mutable std::mutex mutex_;
    std::vector<std::uint8_t*> chunks_; // guarded; null once discarded
    std::vector<Event> events_; // guarded
};

} // namespace comdebug::capture
