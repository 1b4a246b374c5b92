/*
 * Counts bytes each way and received frames with relaxed atomics; a new frame opens when a read
 * comes at least the gap after the previous read. reset() copies the totals into bases and
 * counts() subtracts them, so a reset never writes a total that another thread adds to.
 */
#include "Traffic.h"

namespace comdebug::session {

void Traffic::setFrameGap(int milliseconds) noexcept
{
    gapMs_.store(milliseconds, std::memory_order_relaxed);
}

void Traffic::received(std::size_t bytes, std::int64_t timeMs) noexcept
{
    const int setGap = gapMs_.load(std::memory_order_relaxed);
    const std::int64_t gap = setGap > 0 ? setGap : kDefaultGapMs;
    // The gap is measured from the last read, not from the frame's start. With a 20 ms gap, reads
    // at 100, 110 and 135 ms make two frames.
    if (!anyRead_ || timeMs - lastReadMs_ >= gap)
        frames_.fetch_add(1, std::memory_order_relaxed);
    anyRead_ = true;
    lastReadMs_ = timeMs;
    received_.fetch_add(bytes, std::memory_order_relaxed);
}

void Traffic::sent(std::size_t bytes) noexcept
{
    sent_.fetch_add(bytes, std::memory_order_relaxed);
}

Traffic::Counts Traffic::counts() const noexcept
{
    return {received_.load(std::memory_order_relaxed) - receivedBase_.load(std::memory_order_relaxed),
        sent_.load(std::memory_order_relaxed) - sentBase_.load(std::memory_order_relaxed),
        frames_.load(std::memory_order_relaxed) - framesBase_.load(std::memory_order_relaxed)};
}

void Traffic::reset() noexcept
{
    receivedBase_.store(received_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    sentBase_.store(sent_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    framesBase_.store(frames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace comdebug::session
