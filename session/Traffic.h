#pragma once
// What went over the line since the port opened or the counters were reset:
// bytes received, bytes sent and frames received, a frame being what follows
// a pause of at least the frame gap.
//
// Threads: received() on the port's reader, sent() on any thread, the rest
// on the owner's thread. Lock-free: counting costs a few atomics per read.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace comdebug::session {

class Traffic {
public:
    struct Counts {
        std::uint64_t receivedBytes = 0;
        std::uint64_t sentBytes = 0;
        std::uint64_t receivedFrames = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // Frames are counted by this gap; 0 counts them by kDefaultGapMs.
    void setFrameGap(int milliseconds) noexcept;
    static constexpr int kDefaultGapMs = 20;

    // A read of `bytes` that arrived at `timeMs` (wall clock, milliseconds).
    void received(std::size_t bytes, std::int64_t timeMs) noexcept;
    void sent(std::size_t bytes) noexcept;

    [[nodiscard]] Counts counts() const noexcept;
    // From zero again; a frame under way is not counted again.
    void reset() noexcept;

private:
    // Totals only grow (one writer each); a reset moves the bases.
    std::atomic<std::uint64_t> received_ {0};
    std::atomic<std::uint64_t> sent_ {0};
    std::atomic<std::uint64_t> frames_ {0};
    std::atomic<std::uint64_t> receivedBase_ {0};
    std::atomic<std::uint64_t> sentBase_ {0};
    std::atomic<std::uint64_t> framesBase_ {0};
    std::atomic<int> gapMs_ {0};
    std::int64_t lastReadMs_ = 0; // the reader's own
    bool anyRead_ = false; // the reader's own
};

} // namespace comdebug::session
