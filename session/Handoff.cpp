/*
 * Collects what the port's threads post as bits in pending_, with the error and end values in
 * atomics beside them, and hands everything over to take in one Batch.
 */
#include "Handoff.h"

namespace comdebug::session {

void Handoff::post(unsigned what) noexcept
{
    // Only the post that finds nothing waiting wakes: the others ride along
    // with the take it causes.
    if (pending_.fetch_or(what, std::memory_order_acq_rel) != 0)
        return;
    wake_.signal();
}

void Handoff::postSendFailed(int error) noexcept
{
    // Stored before the bit is set, so the take that sees the bit reads this value; two failures
    // before one take leave the later errno.
    sendError_.store(error, std::memory_order_relaxed);
    post(kSendFailed);
}

void Handoff::postFileEnded(FileSendEnd end, int error) noexcept
{
    fileEnd_.store(end, std::memory_order_relaxed);
    fileError_.store(error, std::memory_order_relaxed);
    post(kFileEnded);
}

Handoff::Batch Handoff::take() noexcept
{
    // Clears all bits in one step; a post after it finds zero and wakes again.
    const unsigned pending = pending_.exchange(0, std::memory_order_acq_rel);
    Batch batch;
    batch.received = (pending & kReceived) != 0;
    batch.lost = (pending & kLost) != 0;
    batch.outOfMemory = (pending & kOutOfMemory) != 0;
    if ((pending & kSendFailed) != 0)
        batch.sendError = sendError_.load(std::memory_order_relaxed);
    if ((pending & kFileEnded) != 0) {
        batch.fileEnded = true;
        batch.fileEnd = fileEnd_.load(std::memory_order_relaxed);
        batch.fileError = fileError_.load(std::memory_order_relaxed);
    }
    return batch;
}

} // namespace comdebug::session
