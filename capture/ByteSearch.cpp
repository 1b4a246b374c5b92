/*
 * Runs the byte-pattern search on one worker thread that serves requests posted under mutex_.
 * start() bumps the atomic generation, and each pass of run() does at most one thing, in order of
 * precedence: the matches in sight, then a pending step, then one slice of at most kSliceBytes of
 * the running count. Every scan goes through the free findIn, which walks the log piece by piece
 * and joins the last m - 1 bytes of one piece to the head of the next, so matches across piece
 * borders are found once. The count is kept per chunk in chunkCounts_, so seek() can pass counted
 * chunks with no match and indexOf() can add whole chunks instead of scanning them. Long scans run
 * without the lock and poll current(generation) through keepOn, and what they found is published
 * only if the generation is unchanged.
 */
#include "ByteSearch.h"

#include <algorithm>
#include <cstring>

namespace comdebug::capture {
namespace {

// The log's chunk size; chunkCounts_ holds one count per such chunk, and a piece never crosses
// one.
constexpr std::uint64_t kChunk = ReceiveLog::kChunkBytes;
// Counted between looks at what else is asked for: a new start or a step
// waits for no more than this.
constexpr std::uint64_t kSliceBytes = std::uint64_t {16} << 20;

std::uint8_t folded(std::uint8_t byte)
{
    // Only ASCII A to Z change; every other byte, including all from 0x80 up, passes as it is.
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte + ('a' - 'A')) : byte;
}

} // namespace

Needle::Needle(std::vector<std::uint8_t> bytes, bool foldCase)
    : bytes_(std::move(bytes))
    , fold_(foldCase)
{
    // Without folding, findIn uses memchr or memmem, and skip_ stays all zero and unused.
    if (!fold_)
        return;
    std::transform(bytes_.begin(), bytes_.end(), bytes_.begin(), folded);
    // Horspool: how far the last byte of a window lets it move on.
    skip_.fill(bytes_.size());
    // Later places overwrite earlier ones, so each byte gets the shift of its rightmost place
    // among the first m - 1, and both cases of a letter get it. Example: "abca" gives a/A 3, b/B
    // 2, c/C 1 and every other byte 4.
    for (std::size_t i = 0; i + 1 < bytes_.size(); ++i)
        for (unsigned c = 0; c < 256; ++c)
            if (folded(static_cast<std::uint8_t>(c)) == bytes_[i])
                skip_[c] = bytes_.size() - 1 - i;
}

std::size_t Needle::findIn(std::span<const std::uint8_t> haystack, std::size_t from) const
{
    const std::size_t m = bytes_.size();
    // A window that no longer fits means no match; this also covers `from` at or past the end.
    if (from >= haystack.size() || haystack.size() - from < m)
        return std::string_view::npos;
    if (!fold_) {
        // memchr for one byte, memmem for longer needles; the pointer found is turned back into an
        // index into the whole haystack.
        const void* hit = m == 1 ? std::memchr(haystack.data() + from, bytes_[0], haystack.size() - from)
                                 : ::memmem(haystack.data() + from, haystack.size() - from, bytes_.data(), m);
        return hit == nullptr
            ? std::string_view::npos
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - haystack.data());
    }
    // The window's last byte decides the jump, so a byte absent from the first m - 1 places moves
    // the window a whole m on; each window is confirmed by at().
    for (std::size_t at = from; at + m <= haystack.size(); at += skip_[haystack[at + m - 1]])
        if (this->at(haystack.data() + at))
            return at;
    return std::string_view::npos;
}

bool Needle::at(const std::uint8_t* bytes) const
{
    if (!fold_)
        return std::memcmp(bytes, bytes_.data(), bytes_.size()) == 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        if (folded(bytes[i]) != bytes_[i])
            return false;
    return true;
}

std::uint64_t Needle::countOne(std::span<const std::uint8_t> haystack) const
{
    const std::uint8_t byte = bytes_[0];
    auto n = static_cast<std::uint64_t>(std::count(haystack.begin(), haystack.end(), byte));
    // bytes_ is already lower case when folding, so a letter is counted in both forms: 'K' folds
    // to 'k', and both 'k' and 'K' count.
    if (fold_ && byte >= 'a' && byte <= 'z')
        n += static_cast<std::uint64_t>(
            std::count(haystack.begin(), haystack.end(), static_cast<std::uint8_t>(byte - ('a' - 'A'))));
    return n;
}

bool findIn(const ReceiveLog& log, const Needle& pattern, std::uint64_t from, std::uint64_t to,
    std::uint64_t size, const std::function<bool(std::uint64_t)>& found, const std::function<bool()>& keepOn)
{
    // Nothing to find counts as finished: true, with `found` never called.
    if (pattern.empty() || from >= to)
        return true;
    const std::size_t m = pattern.size();
    // Reads up to m - 1 bytes past `to` so matches starting just before it can be checked: m = 3
    // and to = 100 read [from, 102), enough for a start at 99.
    const std::uint64_t limit = std::min(size, to + m - 1);
    // Starts not yet decided: the last m - 1 bytes read, which a match may
    // begin in and end in the next piece.
    std::vector<std::uint8_t> pending;
    // The log offset of pending[0].
    std::uint64_t pendingAt = from;
    std::vector<std::uint8_t> seam;
    for (std::uint64_t at = from; at < limit;) {
        if (!keepOn())
            return false;
        const ReceiveLog::Piece piece = log.piece(at, limit);
        // An empty piece means the bytes are gone or unreadable; the scan reports that it did not
        // finish.
        if (piece.empty())
            return false;
        const std::span<const std::uint8_t> bytes = piece.bytes();
        // Each start in pending is tested against pending plus the head of this piece; a start
        // whose window still does not fit stays in pending for the next piece. Such starts never
        // fitted in the bytes read before, so no match is reported twice.
        if (!pending.empty()) {
            seam.assign(pending.begin(), pending.end());
            seam.insert(seam.end(), bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(m - 1, bytes.size())));
            for (std::size_t i = 0; i < pending.size() && i + m <= seam.size(); ++i) {
                const std::uint64_t start = pendingAt + i;
                if (start < to && pattern.at(seam.data() + i) && !found(start))
                    return false;
            }
        }
        // Matches wholly inside the piece; going on from i + 1 keeps overlapping ones, e.g. "aa"
        // in "aaa" at 0 and 1.
        for (std::size_t i = pattern.findIn(bytes, 0); i != std::string_view::npos;
             i = pattern.findIn(bytes, i + 1)) {
            // Starts at or past `to` are not reported; those bytes are read only to finish matches
            // before it.
            if (at + i >= to)
                break;
            if (!found(at + i))
                return false;
        }
        // The starts left are the last m - 1 bytes of all read so far.
        const std::size_t keep = m - 1;
        // A short piece is appended and the front trimmed, so pending stays the last m - 1 bytes
        // read across pieces; for m = 1 it stays empty.
        if (bytes.size() >= keep) {
            pending.assign(bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end());
        } else {
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            pending.erase(
                pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(std::min(keep, pending.size())));
        }
        at += bytes.size();
        pendingAt = at - pending.size();
    }
    return true;
}

// thread_ is the last member, so everything run() uses is built before the thread starts.
ByteSearch::ByteSearch(const ReceiveLog& log, std::function<void()> changed)
    : log_(log)
    , changed_(std::move(changed))
    , thread_([this](const std::stop_token& stop) { run(stop); })
{
}

ByteSearch::~ByteSearch()
{
    // Stopping wakes the wait in run(); the thread is joined before any member is destroyed.
    thread_.request_stop();
    thread_.join();
}

void ByteSearch::start(std::vector<std::uint8_t> pattern, std::uint64_t begin, std::uint64_t sightBegin,
    std::uint64_t sightEnd, bool foldCase)
{
    {
        std::lock_guard lock(mutex_);
        pattern_ = std::move(pattern);
        foldCase_ = foldCase;
        begin_ = begin;
        results_ = {};
        // The request fields are set before the new generation is stored, and results_ carries it
        // so answers for an older start can be told apart.
        results_.generation = generation_.load() + 1;
        results_.sightBegin = sightBegin;
        results_.sightEnd = sightEnd;
        sightWanted_ = true;
        // A step asked for under the old pattern is dropped with it.
        stepWanted_.reset();
        generation_.store(results_.generation);
    }
    wake_.notify_all();
}

void ByteSearch::setSight(std::uint64_t begin, std::uint64_t end)
{
    {
        std::lock_guard lock(mutex_);
        // Asking again for the sight already pending or done does nothing.
        if (results_.sightBegin == begin && results_.sightEnd == end && (sightWanted_ || results_.sightDone))
            return;
        results_.sightBegin = begin;
        results_.sightEnd = end;
        results_.sightDone = false;
        sightWanted_ = true;
    }
    wake_.notify_all();
}

void ByteSearch::grow()
{
    {
        std::lock_guard lock(mutex_);
        grown_ = true;
    }
    wake_.notify_all();
}

void ByteSearch::step(std::uint64_t offset, bool forward)
{
    {
        std::lock_guard lock(mutex_);
        // Only the latest step is kept; an unanswered earlier one is overwritten.
        stepWanted_ = {offset, forward};
    }
    wake_.notify_all();
}

void ByteSearch::stop()
{
    // An empty pattern: run() drops every request and sleeps, and results() are reset under a new
    // generation.
    start({}, 0, 0, 0);
}

ByteSearch::Results ByteSearch::results() const
{
    std::lock_guard lock(mutex_);
    return results_;
}

bool ByteSearch::current(std::uint64_t generation) const
{
    // Read without the mutex, so scans running unlocked can poll it.
    return generation_.load() == generation;
}

void ByteSearch::run(const std::stop_token& stop)
{
    // False while counting work remains, which keeps the wait from sleeping between slices.
    bool caughtUp = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Each pass does one unit of work and comes back here, so a sight or step request waits at
        // most one counting slice.
        wake_.wait(lock, stop, [&] {
            return generation_.load() != searchGeneration_ || sightWanted_ || stepWanted_ || grown_
                || !caughtUp;
        });
        if (stop.stop_requested())
            return;
        const std::uint64_t generation = generation_.load();
        // A new start: the needle and all count state are rebuilt, and a non-empty pattern starts
        // counting at once.
        if (generation != searchGeneration_) {
            searchGeneration_ = generation;
            searching_ = Needle(pattern_, foldCase_);
            searchBegin_ = begin_;
            chunkCounts_.clear();
            countedTo_ = begin_;
            count_ = 0;
            caughtUp = searching_.empty();
        }
        const auto keepOn
            = [this, generation, &stop] { return current(generation) && !stop.stop_requested(); };
        // With no pattern every request is cleared unanswered, and the loop sleeps until the next
        // start.
        if (searching_.empty()) {
            sightWanted_ = grown_ = false;
            stepWanted_.reset();
            continue;
        }
        const std::uint64_t m = searching_.size();
        if (sightWanted_) {
            sightWanted_ = false;
            const std::uint64_t sightBegin = results_.sightBegin;
            const std::uint64_t sightEnd = results_.sightEnd;
            lock.unlock();
            std::vector<std::uint64_t> inSight;
            // Starts up to m - 1 bytes before the sight reach into it: m = 4 and sightBegin = 1000
            // search from 997, never before searchBegin_.
            const std::uint64_t from = std::max(searchBegin_, sightBegin >= m - 1 ? sightBegin - (m - 1) : 0);
            const bool whole = findIn(
                log_, searching_, from, sightEnd, log_.size(),
                [&](std::uint64_t offset) {
                    inSight.push_back(offset);
                    return inSight.size() < kMaxInSight;
                },
                keepOn);
            lock.lock();
            // Published only if no newer start or sight came while unlocked and the scan either
            // finished or filled kMaxInSight; a scan cut short by unreadable bytes leaves
            // sightDone false.
            if (current(generation) && results_.sightBegin == sightBegin && results_.sightEnd == sightEnd
                && !sightWanted_ && (whole || inSight.size() == kMaxInSight)) {
                results_.inSight = std::move(inSight);
                results_.sightDone = true;
                lock.unlock();
                changed_();
                lock.lock();
            }
            continue;
        }
        if (stepWanted_) {
            const auto [offset, forward] = *stepWanted_;
            stepWanted_.reset();
            lock.unlock();
            const std::uint64_t size = log_.size();
            // seek and indexOf read chunkCounts_ and countedTo_, which only this thread writes, so
            // they run unlocked.
            const std::optional<std::uint64_t> match = seek(offset, forward, size);
            const std::optional<std::uint64_t> index = match ? indexOf(*match, size) : std::nullopt;
            lock.lock();
            if (current(generation)) {
                results_.current = match;
                results_.currentIndex = index;
                // steps rises with each answer, even when the match is the same or none.
                ++results_.steps;
                lock.unlock();
                changed_();
                lock.lock();
            }
            continue;
        }
        grown_ = false;
        lock.unlock();
        // Matches are counted where all their bytes are there.
        const std::uint64_t size = log_.size();
        // Counting stops m - 1 bytes short of the end, where a match could still be incomplete:
        // size 1000 and m = 3 count starts below 998.
        const std::uint64_t end = size >= m ? std::max(countedTo_, size - (m - 1)) : countedTo_;
        const std::uint64_t to = std::min(end, countedTo_ + kSliceBytes);
        const std::uint64_t firstChunk = searchBegin_ / kChunk;
        // Covers the chunk of the last offset counted; max(to, countedTo_ + 1) keeps the - 1 from
        // underflowing when `to` is 0. Example: searchBegin_ in chunk 2 and to - 1 in chunk 5 give
        // four entries.
        chunkCounts_.resize(
            static_cast<std::size_t>((std::max(to, countedTo_ + 1) - 1) / kChunk - firstChunk + 1), 0);
        bool whole = true;
        if (m == 1) {
            // One byte: counted by the piece, not match by match.
            for (std::uint64_t at = countedTo_; at < to && whole;) {
                const ReceiveLog::Piece piece = log_.piece(at, to);
                whole = !piece.empty() && keepOn();
                const std::uint64_t n = searching_.countOne(piece.bytes());
                chunkCounts_[static_cast<std::size_t>(at / kChunk - firstChunk)] += n;
                count_ += n;
                at += piece.size();
            }
        } else {
            whole = findIn(
                log_, searching_, countedTo_, to, size,
                [&](std::uint64_t offset) {
                    ++chunkCounts_[static_cast<std::size_t>(offset / kChunk - firstChunk)];
                    ++count_;
                    return true;
                },
                keepOn);
        }
        lock.lock();
        // A newer start came while unlocked; this slice's counts are for the old pattern and the
        // rebuild drops them.
        if (!current(generation))
            continue;
        // Bytes that cannot be read (cleared, or not read back from the
        // disk) end the count where it is.
        countedTo_ = to;
        // A scan that stopped early also counts as caught up, so the thread sleeps until grow() or
        // another request wakes it.
        caughtUp = !whole || to == end;
        results_.count = count_;
        results_.countedTo = countedTo_;
        results_.counted = caughtUp;
        // A step answered before the count reached its match gets its index once the count passes
        // it.
        if (results_.current && !results_.currentIndex && countedTo_ >= *results_.current) {
            const std::uint64_t at = *results_.current;
            lock.unlock();
            const std::optional<std::uint64_t> index = indexOf(at, size);
            lock.lock();
            if (current(generation) && results_.current == at)
                results_.currentIndex = index;
        }
        lock.unlock();
        changed_();
        lock.lock();
    }
}

std::optional<std::uint64_t> ByteSearch::indexOf(std::uint64_t offset, std::uint64_t size)
{
    // Without a count up to offset the chunk sums would be short, so there is no index.
    if (countedTo_ < offset)
        return std::nullopt;
    const std::uint64_t firstChunk = searchBegin_ / kChunk;
    const std::uint64_t chunk = offset / kChunk;
    std::uint64_t index = 0;
    // Whole chunks before the offset's chunk are summed from their counts; only that chunk is
    // scanned up to offset. Example: firstChunk 2 and offset in chunk 5 add chunks 2 to 4, then
    // scan chunk 5.
    for (std::uint64_t c = firstChunk; c < chunk; ++c)
        index += chunkCounts_[static_cast<std::size_t>(c - firstChunk)];
    const bool whole
        = findIn(log_, searching_, std::max(searchBegin_, chunk * kChunk), offset, size, [&](std::uint64_t) {
              ++index;
              return true;
          });
    // The number of matches before offset, a zero-based index; none if the scan met unreadable
    // bytes.
    return whole ? std::optional(index) : std::nullopt;
}

std::optional<std::uint64_t> ByteSearch::lastBefore(
    std::uint64_t from, std::uint64_t offset, std::uint64_t size)
{
    std::optional<std::uint64_t> last;
    // All matches are visited to keep the last; seek() keeps the range to one chunk.
    findIn(log_, searching_, from, offset, size, [&](std::uint64_t match) {
        last = match;
        return true;
    });
    return last;
}

std::optional<std::uint64_t> ByteSearch::seek(std::uint64_t offset, bool forward, std::uint64_t size)
{
    const std::uint64_t m = searching_.size();
    if (size < searchBegin_ + m)
        return std::nullopt;
    // Example: size 1000 and m = 3 give end 998.
    const std::uint64_t end = size - (m - 1); // no match starts at or past it
    // An offset outside the searched range starts at its nearer edge.
    offset = std::clamp(offset, searchBegin_, end);
    const std::uint64_t firstChunk = searchBegin_ / kChunk;
    // The scans below stop once a newer start makes this generation stale.
    const std::uint64_t generation = searchGeneration_;
    // A chunk counted without a match is passed by.
    const auto empty = [&](std::uint64_t chunk) {
        // Only a chunk counted to its end can be passed on a zero count; the partly counted last
        // one is scanned.
        return (chunk + 1) * kChunk <= countedTo_
            && chunkCounts_[static_cast<std::size_t>(chunk - firstChunk)] == 0;
    };
    const auto firstIn = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
        for (std::uint64_t at = from; at < to && current(generation);) {
            // One chunk per scan, so counted empty chunks between are passed without reading.
            const std::uint64_t chunkEnd = std::min(to, (at / kChunk + 1) * kChunk);
            std::optional<std::uint64_t> first;
            if (!empty(at / kChunk))
                findIn(log_, searching_, at, chunkEnd, size, [&](std::uint64_t match) {
                    first = match;
                    return false;
                });
            if (first)
                return first;
            at = chunkEnd;
        }
        return std::nullopt;
    };
    const auto lastIn = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
        for (std::uint64_t at = to; at > from && current(generation);) {
            const std::uint64_t chunkStart = std::max(from, (at - 1) / kChunk * kChunk);
            if (!empty((at - 1) / kChunk))
                if (const auto last = lastBefore(chunkStart, at, size))
                    return last;
            at = chunkStart;
        }
        return std::nullopt;
    };
    // Forward: from offset to the end, then around from the search's start up to offset.
    if (forward) {
        if (const auto match = firstIn(offset, end))
            return match;
        return firstIn(searchBegin_, offset);
    }
    // Backward: the last match before offset, else around to the last one from offset to the end.
    if (const auto match = lastIn(searchBegin_, offset))
        return match;
    return lastIn(offset, end);
}

} // namespace comdebug::capture
