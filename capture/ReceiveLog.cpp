#include "ReceiveLog.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace comdebug::capture {
namespace {

constexpr std::size_t kArrivalBlockBytes = ReceiveLog::kArrivalsPerBlock * sizeof(ReceiveLog::Arrival);

// Straight from the kernel: pages count as resident only once written, and a
// discarded chunk goes back at once whatever the allocator's thresholds.
void* newBlock(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

std::uint8_t* newChunk()
{
    return static_cast<std::uint8_t*>(newBlock(ReceiveLog::kChunkBytes));
}

void freeChunk(std::uint8_t* chunk)
{
    if (chunk != nullptr)
        ::munmap(chunk, ReceiveLog::kChunkBytes);
}

void freeArrivals(ReceiveLog::Arrival* block)
{
    if (block != nullptr)
        ::munmap(block, kArrivalBlockBytes);
}

} // namespace

ReceiveLog::~ReceiveLog()
{
    for (std::uint8_t* chunk : chunks_)
        freeChunk(chunk);
    for (Arrival* block : arrivalBlocks_)
        freeArrivals(block);
}

ReceiveLog::Millis ReceiveLog::now() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ReceiveLog::append(std::span<const std::uint8_t> bytes)
{
    append(bytes, now());
}

void ReceiveLog::append(std::span<const std::uint8_t> bytes, Millis time)
{
    std::uint64_t size = size_.load(std::memory_order_relaxed);
    if (bytes.empty())
        return;
    // The time first: bytes are never there without it.
    const std::size_t arrivals = arrivalCount_.load(std::memory_order_relaxed);
    if (arrivals == 0 || arrivalTail_[(arrivals - 1) % kArrivalsPerBlock].time != time) {
        if (arrivals % kArrivalsPerBlock == 0) {
            auto* block = static_cast<Arrival*>(newBlock(kArrivalBlockBytes));
            try {
                std::lock_guard lock(mutex_);
                arrivalBlocks_.push_back(block);
            } catch (...) {
                freeArrivals(block);
                throw;
            }
            arrivalTail_ = block;
        }
        arrivalTail_[arrivals % kArrivalsPerBlock] = {size, time};
        arrivalCount_.store(arrivals + 1, std::memory_order_release);
    }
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

void ReceiveLog::addSend(std::span<const std::uint8_t> bytes, Millis time)
{
    addSend(Send {time, {bytes.begin(), bytes.end()}});
}

void ReceiveLog::addSentNote(std::string_view utf8, Millis time)
{
    addSend(Send {time, {utf8.begin(), utf8.end()}, true});
}

void ReceiveLog::addLineNote(std::string_view utf8, Millis time)
{
    addSend(Send {time, {utf8.begin(), utf8.end()}, true, true}, Mark::LineNote);
}

void ReceiveLog::addSend(Send send, Mark mark)
{
    std::lock_guard lock(mutex_);
    sends_.push_back(std::move(send));
    try {
        events_.push_back({size(), mark, static_cast<std::uint32_t>(sends_.size() - 1)});
    } catch (...) {
        sends_.pop_back();
        throw;
    }
}

ReceiveLog::Send ReceiveLog::send(std::uint32_t index) const
{
    std::lock_guard lock(mutex_);
    return index < sends_.size() ? sends_[index] : Send {};
}

ReceiveLog::Arrivals ReceiveLog::arrivals() const
{
    Arrivals arrivals;
    // The count first: every block it reaches is then in the list.
    arrivals.count_ = arrivalCount_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    arrivals.blocks_.assign(arrivalBlocks_.begin(), arrivalBlocks_.end());
    arrivals.first_ = std::min(arrivalsDiscarded_ * kArrivalsPerBlock, arrivals.count_);
    return arrivals;
}

std::size_t ReceiveLog::Arrivals::at(std::uint64_t offset) const noexcept
{
    std::size_t low = first_;
    std::size_t high = count_;
    // The first arrival past `offset` lies in [low, high].
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle].offset <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low > first_ ? low - 1 : first_;
}

ReceiveLog::Millis ReceiveLog::Arrivals::timeAt(std::uint64_t offset) const noexcept
{
    return count_ > first_ ? (*this)[at(offset)].time : 0;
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
    // A block goes once the next one starts at or before `offset`: the time
    // of the byte there is then in a block that stays.
    const std::size_t count = arrivalCount_.load(std::memory_order_acquire);
    while (arrivalsDiscarded_ + 1 < arrivalBlocks_.size()
        && (arrivalsDiscarded_ + 1) * kArrivalsPerBlock < count
        && arrivalBlocks_[arrivalsDiscarded_ + 1][0].offset <= offset) {
        freeArrivals(std::exchange(arrivalBlocks_[arrivalsDiscarded_], nullptr));
        ++arrivalsDiscarded_;
    }
}

std::size_t ReceiveLog::chunkMemory() const
{
    std::lock_guard lock(mutex_);
    return kChunkBytes * static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](auto* c) {
        return c != nullptr;
    }));
}

} // namespace comdebug::capture
