// Finding a byte pattern in the log: across pieces, chunks and the part
// kept on disk, overlapping matches, the count, next and previous, a new
// search dropping the old one, and bytes that arrive meanwhile.

#include "ByteSearch.h"
#include "Eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ByteSearch;
using comdebug::capture::findIn;
using comdebug::capture::ReceiveLog;
using comdebug::testing::eventually;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kChunk = ReceiveLog::kChunkBytes;

std::vector<std::uint64_t> naive(const Bytes& bytes, const Bytes& pattern, std::uint64_t from = 0)
{
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = from; i + pattern.size() <= bytes.size(); ++i)
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i)))
            found.push_back(i);
    return found;
}

std::vector<std::uint64_t> found(
    const ReceiveLog& log, const Bytes& pattern, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint64_t> offsets;
    EXPECT_TRUE(findIn(log, pattern, from, to, log.size(), [&](std::uint64_t offset) {
        offsets.push_back(offset);
        return true;
    }));
    return offsets;
}

// Random bytes with the patterns planted across chunk ends, in reads of odd
// sizes, the oldest chunks on disk.
struct Capture {
    std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("comdebug-search-test-" + std::to_string(::getpid()));
    ReceiveLog log;
    Bytes bytes;

    explicit Capture(std::uint64_t size, std::size_t budgetChunks = 2)
    {
        log.setSpillFolder(folder.string());
        log.setMemoryBudget(budgetChunks * kChunk);
        std::mt19937 rng(5);
        bytes.resize(size);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(rng() % 8); // small alphabet: short patterns recur
        const Bytes planted = {0x55, 0xAA, 0x55, 0xAA};
        for (std::uint64_t end = kChunk; end + 4 < size; end += kChunk)
            for (std::uint64_t i = 0; i < 4; ++i)
                bytes[end - 1 - (end / kChunk % 4) + i] = planted[i]; // 3, 2, 1 or 0 bytes before the end
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 100'000);
            log.append({bytes.data() + at, n}, 1);
            at += n;
        }
        log.waitForMoves();
    }
    ~Capture() { std::filesystem::remove_all(folder); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
};

TEST(FindIn, FindsEveryMatchAcrossPiecesChunksAndTheDisk)
{
    Capture capture(5 * kChunk + 333);
    ASSERT_GT(capture.log.bytesOnDisk(), 0U);
    // A long one that runs over a chunk's end.
    const Bytes across(capture.bytes.begin() + kChunk - 20, capture.bytes.begin() + kChunk + 20);
    const Bytes patterns[] = {{0x55, 0xAA, 0x55, 0xAA}, {0x55}, {3, 4, 5}, {1, 1}, across};
    for (const Bytes& pattern : patterns) {
        SCOPED_TRACE(pattern.size());
        EXPECT_EQ(found(capture.log, pattern, 0, capture.log.size()), naive(capture.bytes, pattern));
    }
    // Starts only in [from, to), the match running past `to`.
    const Bytes pattern = {0x55, 0xAA, 0x55, 0xAA};
    std::vector<std::uint64_t> within;
    for (const std::uint64_t at : naive(capture.bytes, pattern))
        if (at >= kChunk - 3 && at < 2 * kChunk - 1)
            within.push_back(at);
    ASSERT_FALSE(within.empty());
    EXPECT_EQ(found(capture.log, pattern, kChunk - 3, 2 * kChunk - 1), within);
}

TEST(FindIn, MatchesOverlapAndStopWhenAsked)
{
    ReceiveLog log;
    log.append(Bytes(10, 'a'), 1);
    EXPECT_EQ(
        found(log, {'a', 'a', 'a'}, 0, log.size()), (std::vector<std::uint64_t> {0, 1, 2, 3, 4, 5, 6, 7}));
    int calls = 0;
    EXPECT_FALSE(
        findIn(log, Bytes {'a'}, 0, log.size(), log.size(), [&](std::uint64_t) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(findIn(
        log, Bytes {'a'}, 0, log.size(), log.size(), [](std::uint64_t) { return true; },
        [] { return false; }));
}

// Folding the case of ASCII letters, and only theirs: '@' is not '`'.
TEST(FindIn, LettersMatchInEitherCaseWhenAsked)
{
    ReceiveLog log;
    const std::string text = "xAbC@abc`ABCaBc\xC3\x80\xC3\xA0"
                             "abc";
    log.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 1);
    const auto folded = [&](const std::string& pattern) {
        std::vector<std::uint64_t> offsets;
        findIn(log, comdebug::capture::Needle(Bytes(pattern.begin(), pattern.end()), true), 0, log.size(),
            log.size(), [&](std::uint64_t offset) {
                offsets.push_back(offset);
                return true;
            });
        return offsets;
    };
    EXPECT_EQ(folded("abc"), (std::vector<std::uint64_t> {1, 5, 9, 12, 19}));
    EXPECT_EQ(folded("C@A"), (std::vector<std::uint64_t> {3}));
    EXPECT_EQ(folded("c`a"), (std::vector<std::uint64_t> {7}));
    EXPECT_EQ(folded("\xC3\x80"), (std::vector<std::uint64_t> {15}));
    EXPECT_EQ(found(log, Bytes {'a', 'b', 'c'}, 0, log.size()), (std::vector<std::uint64_t> {5, 19}));

    ByteSearch search(log, [] {});
    search.start({'b'}, 0, 0, 0, true);
    EXPECT_TRUE(eventually([&] { return search.results().counted; }));
    EXPECT_EQ(search.results().count, 5U);
}

class Searching : public ::testing::Test {
protected:
    [[nodiscard]] ByteSearch::Results waitFor(const std::function<bool(const ByteSearch::Results&)>& done)
    {
        ByteSearch::Results results;
        EXPECT_TRUE(eventually([&] {
            results = search.results();
            return done(results);
        }));
        return results;
    }

    Capture capture {6 * kChunk + 1000};
    ByteSearch search {capture.log, [] {}};
};

TEST_F(Searching, CountsAllAndFindsThoseInSightFirst)
{
    const Bytes pattern = {1, 2, 3};
    const std::vector<std::uint64_t> all = naive(capture.bytes, pattern);
    const std::uint64_t sightBegin = 3 * kChunk - 100;
    search.start(pattern, 0, sightBegin, sightBegin + 5000);
    const ByteSearch::Results results = waitFor([](const auto& r) { return r.counted && r.sightDone; });
    EXPECT_EQ(results.count, all.size());
    std::vector<std::uint64_t> inSight;
    for (const std::uint64_t at : all)
        if (at + pattern.size() > sightBegin && at < sightBegin + 5000)
            inSight.push_back(at);
    EXPECT_EQ(results.inSight, inSight);

    // From a later start on (after a clear) only what follows counts.
    search.start(pattern, 2 * kChunk + 7, 0, 0);
    EXPECT_EQ(waitFor([](const auto& r) { return r.counted; }).count,
        naive(capture.bytes, pattern, 2 * kChunk + 7).size());
}

// Next and previous go match by match with the index among all, around the
// ends; a pattern that matches everywhere is counted exactly.
TEST_F(Searching, StepsFromMatchToMatchAroundTheEnds)
{
    for (const Bytes& pattern : {Bytes {0x55, 0xAA, 0x55, 0xAA}, Bytes {4}}) {
        SCOPED_TRACE(pattern.size());
        const std::vector<std::uint64_t> all = naive(capture.bytes, pattern);
        ASSERT_GT(all.size(), 3U);
        search.start(pattern, 0, 0, 0);
        EXPECT_EQ(waitFor([](const auto& r) { return r.counted; }).count, all.size());
        std::uint64_t steps = 0;
        const auto stepTo = [&](std::uint64_t offset, bool forward, std::size_t index) {
            search.step(offset, forward);
            const ByteSearch::Results r = waitFor([&](const auto& s) { return s.steps > steps; });
            steps = r.steps;
            EXPECT_EQ(r.current, all[index]) << offset;
            EXPECT_EQ(r.currentIndex, index) << offset;
        };
        stepTo(0, true, 0);
        stepTo(all[0] + 1, true, 1);
        stepTo(all[2], false, 1); // before it
        stepTo(all.back() + 1, true, 0); // around the end
        stepTo(all[0], false, all.size() - 1); // around the start
        stepTo(all[all.size() / 2], true, all.size() / 2);
    }
}

// A new search drops the old one; bytes that arrive are counted on; a stop
// leaves nothing.
TEST_F(Searching, ANewSearchDropsTheOldAndArrivalsAreCountedOn)
{
    search.start({0}, 0, 0, 0);
    search.start({1, 2, 3}, 0, 0, 0);
    ByteSearch::Results results = waitFor([](const auto& r) { return r.counted; });
    EXPECT_EQ(results.count, naive(capture.bytes, {1, 2, 3}).size());

    // A match split between what was there and what arrives.
    const Bytes more = {2, 3, 9, 1, 2, 3};
    capture.bytes.push_back(1);
    capture.log.append(Bytes {1}, 2);
    search.grow();
    capture.bytes.insert(capture.bytes.end(), more.begin(), more.end());
    capture.log.append(more, 3);
    search.grow();
    const std::uint64_t expected = naive(capture.bytes, {1, 2, 3}).size();
    results = waitFor([&](const auto& r) { return r.counted && r.countedTo + 2 == capture.bytes.size(); });
    EXPECT_EQ(results.count, expected);
    EXPECT_EQ(results.generation, 2U);

    search.stop();
    results = waitFor([](const auto& r) { return r.generation == 3; });
    EXPECT_EQ(results.count, 0U);
    EXPECT_TRUE(results.inSight.empty());
}

} // namespace
