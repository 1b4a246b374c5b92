/*
 * Stores received bytes append-only in chunks of kChunkBytes mapped straight from the kernel,
 * beside a list of arrivals (offset and time, added only when the time changes) in blocks, and
 * events for marks and sends. The appending side fills tail_ and publishes size_ and arrivalCount_
 * with release stores; readers load them with acquire and get Pieces that hold a shared reference
 * to their chunk. When more chunks are in memory than the budget allows, a mover thread started on
 * first need writes the oldest full chunk to a SpillFile at the same offset and frees its memory,
 * and piece() reads such chunks back into a small cache. discard() and holds together decide how
 * far chunks, disk space and arrival blocks are let go: up to the lower of the discard point and
 * the lowest hold.
 */
#include "ReceiveLog.h"

#include "SpillFile.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace comdebug::capture {
namespace {

// One arrival block's size, used for both mmap and munmap.
constexpr std::size_t kArrivalBlockBytes = ReceiveLog::kArrivalsPerBlock * sizeof(ReceiveLog::Arrival);

// Straight from the kernel: pages count as resident only once written, and a
// discarded chunk goes back at once whatever the allocator's thresholds.
void* newBlock(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping is reported as bad_alloc, as a failed new would be.
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

// Chunks read back from the file and kept for the next read.
constexpr std::size_t kReadBackChunks = 4;

void freeArrivals(ReceiveLog::Arrival* block)
{
    // Discarded blocks stay in arrivalBlocks_ as null, and the destructor still walks them.
    if (block != nullptr)
        ::munmap(block, kArrivalBlockBytes);
}

} // namespace

// One chunk's memory, held through shared_ptr so a Piece keeps the bytes mapped after the log
// spills or lets go of the chunk.
class ReceiveLog::Chunk {
public:
    Chunk()
        : data_(static_cast<std::uint8_t*>(newBlock(kChunkBytes)))
    {
    }
    ~Chunk() { ::munmap(data_, kChunkBytes); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    [[nodiscard]] std::uint8_t* data() const noexcept { return data_; }

private:
    std::uint8_t* data_;
};

ReceiveLog::~ReceiveLog()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the mover cannot miss it between testing its condition and
        // waiting.
        stop_ = true;
    }
    wake_.notify_all();
    if (mover_.joinable())
        mover_.join();
    for (Arrival* block : arrivalBlocks_)
        freeArrivals(block);
}

ReceiveLog::Millis ReceiveLog::now() noexcept
{
    // Wall-clock milliseconds since the epoch, the time append(bytes) stamps.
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
    // append changes tail_, arrivalTail_ and the counters outside the lock, so calls must not
    // overlap. An arrival is added only when the time differs from the last: appends at times 5,
    // 5, 6 at offsets 0, 10, 20 leave (0, 5) and (20, 6).
    if (arrivals == 0 || arrivalTail_[(arrivals - 1) % kArrivalsPerBlock].time != time) {
        // A new block starts at each multiple of kArrivalsPerBlock; if listing it throws, its
        // mapping is freed.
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
        // The entry is written before the count is released, so a reader that loads the count with
        // acquire sees it.
        arrivalTail_[arrivals % kArrivalsPerBlock] = {size, time};
        arrivalCount_.store(arrivals + 1, std::memory_order_release);
    }
    while (!bytes.empty()) {
        const std::size_t used = size % kChunkBytes;
        // The chunk is listed under the lock before any of its bytes count in size_, so piece()
        // finds every chunk size() reaches.
        if (used == 0) {
            auto chunk = std::make_shared<Chunk>();
            {
                std::lock_guard lock(mutex_);
                chunks_.push_back({chunk});
                ++inMemory_;
                // The mover thread is started only once spilling is first needed.
                if (needsMove()) {
                    if (!mover_.joinable())
                        mover_ = std::thread([this] { move(); });
                    wake_.notify_one();
                }
            }
            tail_ = std::move(chunk);
        }
        const std::size_t count = std::min(bytes.size(), kChunkBytes - used);
        std::memcpy(tail_->data() + used, bytes.data(), count);
        bytes = bytes.subspan(count);
        size += count;
        // Published after each copy, so readers never see a size past the bytes written.
        size_.store(size, std::memory_order_release);
    }
}

void ReceiveLog::addMark(Mark mark)
{
    std::lock_guard lock(mutex_);
    // A mark sits at the size at the time of the call, between the bytes before and after it.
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

// Filed as Mark::LineNote instead of addSend's default mark.
void ReceiveLog::addLineNote(std::string_view utf8, Millis time)
{
    addSend(Send {time, {utf8.begin(), utf8.end()}, true, true}, Mark::LineNote);
}

void ReceiveLog::addSend(Send send, Mark mark)
{
    std::lock_guard lock(mutex_);
    sends_.push_back(std::move(send));
    // The event refers to the send by index; if the event cannot be added, the send is taken back
    // so none is left without its event.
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
    // A copy made under the lock; an index out of range gives an empty Send.
    return index < sends_.size() ? sends_[index] : Send {};
}

ReceiveLog::Arrivals ReceiveLog::arrivals() const
{
    Arrivals arrivals;
    // The count first: every block it reaches is then in the list.
    arrivals.count_ = arrivalCount_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    arrivals.blocks_.assign(arrivalBlocks_.begin(), arrivalBlocks_.end());
    // Entries in discarded blocks are skipped: with 2 blocks discarded, first_ is 2 ×
    // kArrivalsPerBlock, capped at count_.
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
    // The last arrival at or before offset; an offset before the first kept one gets that one.
    // Example: arrivals at 0, 100 and 250 give index 1 for offset 120 and 2 for 300.
    return low > first_ ? low - 1 : first_;
}

ReceiveLog::Millis ReceiveLog::Arrivals::timeAt(std::uint64_t offset) const noexcept
{
    // 0 when no arrival is kept.
    return count_ > first_ ? (*this)[at(offset)].time : 0;
}

ReceiveLog::Piece ReceiveLog::piece(std::uint64_t offset, std::uint64_t end) const
{
    if (offset >= end)
        return {};
    const std::size_t index = static_cast<std::size_t>(offset / kChunkBytes);
    const std::size_t within = static_cast<std::size_t>(offset % kChunkBytes);
    // A piece ends at its chunk's end, so callers loop: 10 bytes before a chunk border with `end`
    // far past it gives 10 bytes.
    const std::size_t length
        = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kChunkBytes - within));
    const auto pieceOf = [&](std::shared_ptr<const Chunk> chunk) {
        Piece piece;
        piece.bytes_ = {chunk->data() + within, length};
        piece.chunk_ = std::move(chunk);
        return piece;
    };
    std::unique_lock lock(mutex_);
    // Chunks not yet appended or already let go give an empty piece.
    if (index >= chunks_.size() || index < chunksLetGo_)
        return {};
    if (const auto& memory = chunks_[index].memory; memory != nullptr)
        return pieceOf(memory);
    // A hit moves to the back, so the front is always the least recently used entry and is dropped
    // first.
    for (auto it = readBack_.begin(); it != readBack_.end(); ++it) {
        if (it->first == index) {
            auto chunk = it->second;
            readBack_.erase(it);
            readBack_.emplace_back(index, chunk);
            return pieceOf(std::move(chunk));
        }
    }
    if (!chunks_[index].onDisk || file_ == nullptr)
        return {};
    // Read without the lock: the appending thread and the mover go on. The
    // file stays once made, and the chunk's place in it until let go.
    const SpillFile* file = file_.get();
    lock.unlock();
    auto chunk = std::make_shared<Chunk>();
    // Chunk i sits in the file at i × kChunkBytes, its offset in the log.
    const int error = file->read(std::uint64_t {index} * kChunkBytes, {chunk->data(), kChunkBytes});
    lock.lock();
    // A failed read is kept as the problem with its third field set, and the piece comes back
    // empty.
    if (error != 0) {
        problem_ = {folder_, error, true};
        return {};
    }
    // The chunk may have been let go while unlocked; it is then neither cached nor returned.
    if (index < chunksLetGo_)
        return {};
    readBack_.emplace_back(index, chunk);
    if (readBack_.size() > kReadBackChunks)
        readBack_.pop_front();
    return pieceOf(std::move(chunk));
}

std::size_t ReceiveLog::marksSince(std::size_t from, std::vector<Event>& into) const
{
    std::lock_guard lock(mutex_);
    // Returns the total, which a caller passes back next time to get only the newer events.
    if (from < events_.size())
        into.insert(into.end(), events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
    return events_.size();
}

void ReceiveLog::discard(std::uint64_t offset)
{
    std::lock_guard lock(mutex_);
    // The discard point only moves forward.
    discardTo_ = std::max(discardTo_, offset);
    letGo();
}

std::uint64_t ReceiveLog::lowestHold() const
{
    // UINT64_MAX with no holds, so discardTo_ alone decides.
    std::uint64_t lowest = UINT64_MAX;
    for (std::uint64_t offset : holds_)
        lowest = std::min(lowest, offset);
    return lowest;
}

void ReceiveLog::letGo()
{
    // Called with mutex_ held. Only whole chunks below the lower of the discard point and the
    // lowest hold go: at 2.5 chunks, chunks 0 and 1 are let go and chunk 2 stays.
    const std::uint64_t offset = std::min(discardTo_, lowestHold());
    const std::size_t whole = std::min<std::size_t>(offset / kChunkBytes, chunks_.size());
    for (std::size_t i = chunksLetGo_; i < whole; ++i) {
        Slot& slot = chunks_[i];
        if (slot.memory != nullptr) {
            // Pieces still out keep their own reference to the memory.
            slot.memory.reset();
            --inMemory_;
        }
        if (slot.onDisk) {
            // A slot becomes onDisk only after file_ is set.
            file_->release(std::uint64_t {i} * kChunkBytes, kChunkBytes);
            slot.onDisk = false;
            --onDisk_;
        }
    }
    chunksLetGo_ = std::max(chunksLetGo_, whole);
    std::erase_if(readBack_, [&](const auto& entry) { return entry.first < chunksLetGo_; });
    // A block goes once the next one starts at or before `offset`: the time
    // of the byte there is then in a block that stays.
    const std::size_t count = arrivalCount_.load(std::memory_order_acquire);
    // Block k goes only if block k + 1 exists, holds entries and starts at or before offset; the
    // last block always stays.
    while (arrivalsDiscarded_ + 1 < arrivalBlocks_.size()
        && (arrivalsDiscarded_ + 1) * kArrivalsPerBlock < count
        && arrivalBlocks_[arrivalsDiscarded_ + 1][0].offset <= offset) {
        freeArrivals(std::exchange(arrivalBlocks_[arrivalsDiscarded_], nullptr));
        ++arrivalsDiscarded_;
    }
}

// Adding a hold frees nothing, and a hold below the chunks already let go does not bring them
// back.
ReceiveLog::Hold ReceiveLog::hold(std::uint64_t offset)
{
    std::lock_guard lock(mutex_);
    holds_.push_back(offset);
    Hold hold;
    hold.log_ = this;
    // The hold keeps its own entry so it can change or remove just that one.
    hold.at_ = std::prev(holds_.end());
    return hold;
}

ReceiveLog::Hold::~Hold()
{
    release();
}

// The moved-from hold gets a null log, so its destructor does nothing.
ReceiveLog::Hold::Hold(Hold&& other) noexcept
    : log_(std::exchange(other.log_, nullptr))
    , at_(other.at_)
{
}

ReceiveLog::Hold& ReceiveLog::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // The hold this one had is released first, which may let chunks go.
        release();
        log_ = std::exchange(other.log_, nullptr);
        at_ = other.at_;
    }
    return *this;
}

void ReceiveLog::Hold::release() noexcept
{
    if (log_ == nullptr)
        return;
    std::lock_guard lock(log_->mutex_);
    log_->holds_.erase(at_);
    // The lowest hold may have risen, so more can be let go.
    log_->letGo();
    log_ = nullptr;
}

void ReceiveLog::Hold::moveTo(std::uint64_t offset)
{
    if (log_ == nullptr)
        return;
    std::lock_guard lock(log_->mutex_);
    *at_ = offset;
    // Moving a hold back does not restore anything already let go.
    log_->letGo();
}

std::uint64_t ReceiveLog::Hold::offset() const noexcept
{
    // 0 for a released or moved-from hold.
    if (log_ == nullptr)
        return 0;
    std::lock_guard lock(log_->mutex_);
    return *at_;
}

void ReceiveLog::setMemoryBudget(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    // Whole chunks, rounded down: a budget below one chunk is 0, and every full chunk spills.
    budget_ = bytes / kChunkBytes;
    // A mover not yet started is started by the next new chunk in append.
    if (needsMove() && mover_.joinable())
        wake_.notify_one();
}

void ReceiveLog::setSpillFolder(std::string folder)
{
    std::lock_guard lock(mutex_);
    // Read by the mover when it first makes the spill file; after that the folder is only named in
    // problems.
    folder_ = std::move(folder);
}

ReceiveLog::Problem ReceiveLog::takeProblem()
{
    std::lock_guard lock(mutex_);
    // Returns the last problem and leaves an empty one, so each is reported once.
    return std::exchange(problem_, Problem {});
}

std::uint64_t ReceiveLog::bytesOnDisk() const
{
    std::lock_guard lock(mutex_);
    return std::uint64_t {onDisk_} * kChunkBytes;
}

std::size_t ReceiveLog::nextToMove() const
{
    // Chunks already let go are never written.
    return std::max(nextToMove_, chunksLetGo_);
}

// size() / kChunkBytes counts the full chunks, so the chunk being filled is never a candidate;
// after a failed write nothing needs moving any more.
bool ReceiveLog::needsMove() const
{
    // The chunk being filled stays: only full chunks move.
    return !disabled_ && inMemory_ > budget_ && nextToMove() < size() / kChunkBytes;
}

void ReceiveLog::waitForMoves() const
{
    std::unique_lock lock(mutex_);
    // moving_ is nonzero while a write is under way unlocked; the mover notifies moved_ after each
    // chunk.
    moved_.wait(lock, [this] { return moving_ == 0 && !needsMove(); });
}

void ReceiveLog::move()
{
    ::pthread_setname_np(::pthread_self(), "comdebug-spill");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || needsMove(); });
        if (stop_)
            return;
        const std::size_t index = nextToMove();
        // This shared copy keeps the memory valid through the unlocked write, even if letGo resets
        // the slot meanwhile.
        const std::shared_ptr<const Chunk> chunk = chunks_[index].memory;
        // The index plus one, so 0 means nothing is moving.
        moving_ = index + 1;
        if (folder_.empty())
            folder_ = SpillFile::defaultFolder();
        const std::string folder = folder_;
        const bool opened = file_ != nullptr;
        lock.unlock();
        int error = 0;
        std::unique_ptr<SpillFile> file;
        if (!opened) {
            // The file is made once, outside the lock; failing to make it counts as a write error.
            file = std::make_unique<SpillFile>(folder, error);
            if (error != 0)
                file.reset();
        }
        if (error == 0)
            error = (opened ? *file_ : *file)
                        .write(std::uint64_t {index} * kChunkBytes, {chunk->data(), kChunkBytes});
        lock.lock();
        if (file != nullptr)
            file_ = std::move(file);
        moving_ = 0;
        // Advances even after an error, so a failed chunk is not retried.
        nextToMove_ = index + 1;
        if (error != 0) {
            // Memory holds the rest; the user is told once.
            disabled_ = true;
            problem_ = {folder, error};
        } else if (index < chunksLetGo_) {
            file_->release(std::uint64_t {index} * kChunkBytes, kChunkBytes);
        } else {
            chunks_[index].memory.reset();
            chunks_[index].onDisk = true;
            --inMemory_;
            ++onDisk_;
        }
        moved_.notify_all();
    }
}

std::size_t ReceiveLog::chunkMemory() const
{
    std::lock_guard lock(mutex_);
    // Counts chunks held from appending, the one being filled included; read-back copies are not
    // counted.
    return inMemory_ * kChunkBytes;
}

} // namespace comdebug::capture
