#pragma once
// Finds a byte pattern in the byte log, on a thread of its own: first the
// matches among the bytes in sight, then the count of all of them, then on
// into what arrives. Matches may overlap: every offset the pattern starts at
// is one, so where a search starts never changes what it finds.
//
// A count of a match everywhere stays exact while what is kept stays small:
// the matches in sight (a bounded list) and one count per chunk of the log;
// next and previous search on from an offset, passing chunks without one.
//
// Threads: the owner's thread calls everything; `changed` is called on the
// search's thread whenever results() has news, and must not call back.

#include "ReceiveLog.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace comdebug::capture {

// A pattern of bytes; with `foldCase`, an ASCII letter in it matches the
// letter in either case, and nothing else changes.
class Needle {
public:
    Needle(std::vector<std::uint8_t> bytes = {}, bool foldCase = false); // NOLINT: bytes are a needle
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
    // Where it starts in `haystack` from `from` on, or npos.
    [[nodiscard]] std::size_t findIn(std::span<const std::uint8_t> haystack, std::size_t from) const;
    // Whether the size() bytes at `bytes` are it.
    [[nodiscard]] bool at(const std::uint8_t* bytes) const;
    // How many bytes of `haystack` are it, for a needle of one byte.
    [[nodiscard]] std::uint64_t countOne(std::span<const std::uint8_t> haystack) const;

private:
    std::vector<std::uint8_t> bytes_; // folded to lower case when folding
    bool fold_;
    std::array<std::size_t, 256> skip_ {}; // Horspool's, when folding
};

// Calls `found(offset)` for each match of `pattern` starting in [from, to),
// in order, reading the log's pieces up to `size` (a match may end past
// `to`), while `found` returns true. Returns false when it stopped before the
// end: `found` said so, `keepOn()` did, or bytes could not be read.
bool findIn(
    const ReceiveLog& log, const Needle& pattern, std::uint64_t from, std::uint64_t to, std::uint64_t size,
    const std::function<bool(std::uint64_t)>& found,
    const std::function<bool()>& keepOn = [] { return true; });

class ByteSearch {
public:
    // At most this many matches in sight are kept.
    static constexpr std::size_t kMaxInSight = 4096;

    struct Results {
        // Counts the starts: results of an earlier one never show as these.
        std::uint64_t generation = 0;
        // The matches that reach into the bytes in sight, in order.
        std::uint64_t sightBegin = 0;
        std::uint64_t sightEnd = 0;
        std::vector<std::uint64_t> inSight;
        bool sightDone = false;
        // Matches found from the start of the search up to `countedTo`;
        // `counted` once that is everything the log held when last looked.
        std::uint64_t count = 0;
        std::uint64_t countedTo = 0;
        bool counted = false;
        // The match step() went to, and its index among all (once counted
        // that far); none when there is none. `steps` counts the answers.
        std::optional<std::uint64_t> current;
        std::optional<std::uint64_t> currentIndex;
        std::uint64_t steps = 0;
    };

    ByteSearch(const ReceiveLog& log, std::function<void()> changed);
    ~ByteSearch();
    ByteSearch(const ByteSearch&) = delete;
    ByteSearch& operator=(const ByteSearch&) = delete;

    // Searches the bytes from `begin` on for `pattern` (none: nothing), the
    // bytes [sightBegin, sightEnd) first; what was under way is dropped.
    // With `foldCase`, ASCII letters match in either case.
    void start(std::vector<std::uint8_t> pattern, std::uint64_t begin, std::uint64_t sightBegin,
        std::uint64_t sightEnd, bool foldCase = false);
    // The bytes in sight moved: their matches are found anew.
    void setSight(std::uint64_t begin, std::uint64_t end);
    // The log grew: what arrived is searched and counted too.
    void grow();
    // Goes to the first match at or after `offset` (`forward`), or the last
    // one before it, around the end when there is none that way.
    void step(std::uint64_t offset, bool forward);
    // Searches nothing any more.
    void stop();

    [[nodiscard]] Results results() const;

private:
    void run(const std::stop_token& stop);
    // The offset of the match a step asks for, searched on from the chunk
    // counts; none when there is none or the search was dropped.
    std::optional<std::uint64_t> seek(std::uint64_t offset, bool forward, std::uint64_t size);
    // The match before `offset` in [from, offset), the last one.
    std::optional<std::uint64_t> lastBefore(std::uint64_t from, std::uint64_t offset, std::uint64_t size);
    // Matches before `offset`, when counted that far.
    [[nodiscard]] std::optional<std::uint64_t> indexOf(std::uint64_t offset, std::uint64_t size);
    [[nodiscard]] bool current(std::uint64_t generation) const;

    const ReceiveLog& log_;
    std::function<void()> changed_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    // Asked for, guarded.
    std::vector<std::uint8_t> pattern_;
    bool foldCase_ = false;
    std::uint64_t begin_ = 0;
    bool sightWanted_ = false;
    std::optional<std::pair<std::uint64_t, bool>> stepWanted_;
    bool grown_ = false;
    std::atomic<std::uint64_t> generation_ {0};
    Results results_; // guarded

    // The search's thread only: matches starting in each chunk from begin_'s
    // on, counted up to countedTo_.
    std::vector<std::uint64_t> chunkCounts_;
    std::uint64_t countedTo_ = 0;
    std::uint64_t count_ = 0;
    Needle searching_;
    std::uint64_t searchBegin_ = 0;
    std::uint64_t searchGeneration_ = 0;

    std::jthread thread_;
};

} // namespace comdebug::capture
