#include "ReceiveLog.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace comdebug::capture {
namespace {

// Straight from the kernel: pages count as resident only once written, and a
// discarded chunk goes back at once whatever the allocator's thresholds.
std::uint8_t* newChunk()
{
    void* memory = ::mmap(
        nullptr, ReceiveLog::kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<std::uint8_t*>(memory);
}

void freeChunk(std::uint8_t* chunk)
{
    if (chunk != nullptr)
        ::munmap(chunk, ReceiveLog::kChunkBytes);
}

} // namespace

ReceiveLog::~ReceiveLog()
{
    for (std::uint8_t* chunk : chunks_)
        freeChunk(chunk);
}

void ReceiveLog::append(std::span<const std::uint8_t> bytes)
{
    std::uint64_t size = size_.load(std::memory_order_relaxed);
    while (!bytes.empty()) {
        const std::size_t used = size % kChunkBytes;
        if (used == 0) {
            std::uint8_t* chunk = newChunk();
            try {
                std::lock_guard lock(mutex_);
                chunks_.push_back(chunk);
            } catch (...) {
                freeChunk(chunk);
                throw;
            }
            tail_ = chunk;
        }
        const std::size_t count = std::min(bytes.size(), kChunkBytes - used);
        std::memcpy(tail_ + used, bytes.data(), count);
        bytes = bytes.subspan(count);
        size += count;
        size_.store(size, std::memory_order_release);
    }
}

void ReceiveLog::addMark(Mark mark)
{
    std::lock_guard lock(mutex_);
    events_.push_back({size(), mark});
}

std::span<const std::uint8_t> ReceiveLog::piece(std::uint64_t offset, std::uint64_t end) const
{
    if (offset >= end)
        return {};
    const std::uint64_t index = offset / kChunkBytes;
    const std::uint64_t within = offset % kChunkBytes;
    const std::uint8_t* chunk = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (index < chunks_.size())
            chunk = chunks_[index];
    }
    if (chunk == nullptr)
        return {};
    return {chunk + within,
        static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kChunkBytes - within))};
}

std::size_t ReceiveLog::marksSince(std::size_t from, std::vector<Event>& into) const
{
    std::lock_guard lock(mutex_);
    if (from < events_.size())
        into.insert(into.end(), events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
    return events_.size();
}

void ReceiveLog::discard(std::uint64_t offset)
{
    std::lock_guard lock(mutex_);
    const std::size_t whole = std::min<std::size_t>(offset / kChunkBytes, chunks_.size());
    for (std::size_t i = 0; i < whole; ++i)
        freeChunk(std::exchange(chunks_[i], nullptr));
}

std::size_t ReceiveLog::chunkMemory() const
{
    std::lock_guard lock(mutex_);
    return kChunkBytes * static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](auto* c) {
        return c != nullptr;
    }));
}

} // namespace comdebug::capture
