#include "ReceiveView.h"
#include "ReferencePane.h"
#include "ViewChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::testing::ReferencePane;
using Mark = ReceiveLog::Mark;
using namespace comdebug::capture::testing;

void expectSameText(const ReceiveView& view, const ReferencePane& pane, const std::string& where)
{
    const std::u16string shown = pane.shown();
    ASSERT_EQ(view.text(), shown) << where;
    const std::vector<std::u16string> lines = splitLines(shown);
    ASSERT_EQ(view.lineCount(), static_cast<std::int64_t>(lines.size())) << where;
    double widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, width(line));
    EXPECT_EQ(view.maxWidth(), widest) << where;
    EXPECT_EQ(view.hexColumn(), pane.hexColumn()) << where;
    // Any line on its own, and runs of lines from anywhere, cut short.
    std::mt19937 rng(static_cast<unsigned>(lines.size()));
    for (int probe = 0; probe < 20; ++probe) {
        const auto line = std::uniform_int_distribution<std::int64_t>(0, view.lineCount() - 1)(rng);
        ASSERT_EQ(view.line(line), lines[static_cast<std::size_t>(line)]) << where << " line " << line;
        std::int64_t next = line;
        view.forLines(
            line, 5,
            [&](std::int64_t number, std::u16string_view text) {
                EXPECT_EQ(number, next++);
                EXPECT_EQ(text, std::u16string_view(lines[static_cast<std::size_t>(number)]).substr(0, 7));
                return true;
            },
            7);
        EXPECT_EQ(next, std::min<std::int64_t>(line + 5, view.lineCount())) << where;
    }
    expectSameLines(view, lines, where);
}

// Random streams with mode changes, breaks, ends of stream and clears, read
// in random pieces, taken in by the view a little at a time or all at once:
// the view's text is the formatter's, to the unit. Each seed is a case of
// its own, so that none runs long under the sanitizers.
class RandomStreams : public ::testing::TestWithParam<unsigned> { };

TEST_P(RandomStreams, ProduceTheFormattersText)
{
    const unsigned seed = GetParam();
    std::mt19937 rng(seed);
    ReceiveLog log;
    const auto column = static_cast<std::uint8_t>(seed % 17);
    ReferencePane pane({}, {.column = column});
    ReceiveView view(log, {.column = column});
    std::uniform_int_distribution<int> what(0, 99);
    for (int op = 0; op < 400; ++op) {
        const int roll = what(rng);
        if (roll < 60) {
            // Mostly reads of a few bytes, now and then far more than
            // one piece of the log, or a long run without a break.
            const int kind = what(rng);
            const Bytes bytes = kind < 3 ? randomBytes(rng, 70000)
                : kind < 4
                ? randomBytes(rng, std::uniform_int_distribution<std::size_t>(70000, 300000)(rng), false)
                : randomBytes(rng, std::uniform_int_distribution<std::size_t>(1, 300)(rng));
            log.append(bytes);
            pane.received(bytes);
        } else if (roll < 90) {
            static constexpr Mark kMarks[] = {
                Mark::HexMode, Mark::TextMode, Mark::TextMode, Mark::Break, Mark::EndOfStream, Mark::Clear};
            const Mark mark = kMarks[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
            log.addMark(mark);
            pane.marked(mark);
        } else if (roll < 97) {
            view.update(std::chrono::nanoseconds(0)); // takes in a little
        } else {
            ASSERT_TRUE(view.update());
            expectSameText(view, pane, "seed " + std::to_string(seed) + " op " + std::to_string(op));
        }
    }
    ASSERT_TRUE(view.update());
    ASSERT_TRUE(view.caughtUp());
    expectSameText(view, pane, "seed " + std::to_string(seed));
}

INSTANTIATE_TEST_SUITE_P(ReceiveView, RandomStreams, ::testing::Range(1U, 31U));

// Across the log's chunks, in both modes, with the text split at every
// chunk end.
TEST(ReceiveView, LinesCrossTheLogsChunks)
{
    std::mt19937 rng(7);
    ReceiveLog log;
    ReferencePane pane;
    ReceiveView view(log);
    const Bytes hex = randomBytes(rng, ReceiveLog::kChunkBytes + 5);
    log.append(hex);
    pane.received(hex);
    log.addMark(Mark::TextMode);
    pane.marked(Mark::TextMode);
    const Bytes text = randomBytes(rng, 2 * ReceiveLog::kChunkBytes);
    for (std::size_t at = 0; at < text.size(); at += 4093) {
        const Bytes read(text.begin() + static_cast<std::ptrdiff_t>(at),
            text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + 4093)));
        log.append(read);
        pane.received(read);
    }
    ASSERT_TRUE(view.update());
    expectSameText(view, pane, "three chunks");
}

// Lines of megabytes across the log's chunks, ended and being filled, broken
// up by ends of stream and HEX values on the same line, with an uneven
// measure: every query from the waypoints is what the whole line gives, also
// once the measure changes, and as the line being filled grows after that.
// Each seed twice: as first measured, and measured again and grown, each
// check of every line a case of its own so that none runs long.
class LongLines : public ::testing::TestWithParam<std::tuple<unsigned, bool>> { };

TEST_P(LongLines, AnswerFromTheirWaypoints)
{
    const auto [seed, measuredAgain] = GetParam();
    std::mt19937 rng(seed);
    ReceiveLog log;
    ReferencePane pane;
    ReceiveView view(log);
    view.setMeasure(unevenWidth, 6.5);
    const auto mark = [&](Mark m) {
        log.addMark(m);
        pane.marked(m);
    };
    const auto receive = [&](const Bytes& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t size
                = std::min(bytes.size() - at, std::uniform_int_distribution<std::size_t>(1, 70000)(rng));
            const Bytes read(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            log.append(read);
            pane.received(read);
            at += size;
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                view.update(std::chrono::nanoseconds(0)); // takes in a little
        }
    };
    mark(Mark::TextMode);
    receive(randomBytes(rng, 300));
    receive(Bytes {'\n'});
    receive(randomBytes(rng, 1100000, false));
    receive(Bytes(150000, 'Z')); // waypoints after characters of no width
    receive(randomBytes(rng, 100000, false));
    mark(Mark::EndOfStream);
    mark(Mark::HexMode);
    receive(randomBytes(rng, 5)); // values on the same line
    mark(Mark::TextMode);
    receive(randomBytes(rng, 1500000, false));
    receive(Bytes {'\r', '\n'});
    receive(randomBytes(rng, 200));
    receive(Bytes {'\r'});
    receive(randomBytes(rng, 1200000, false));
    ASSERT_TRUE(view.update());
    const std::string where = "seed " + std::to_string(seed);
    ASSERT_EQ(view.text(), pane.shown()) << where;
    if (measuredAgain) {
        view.setMeasure([](std::u16string_view c) { return c[0] == u'a' ? 0.0 : 1 + (c[0] % 3) * 0.5; }, 5);
        expectSameLines(view, splitLines(pane.shown()), where + " measured again");
        receive(randomBytes(rng, 300000, false));
        ASSERT_TRUE(view.update());
        expectSameLines(view, splitLines(pane.shown()), where + " grown after");
        return;
    }
    const std::vector<std::u16string> lines = splitLines(pane.shown());
    expectSameLines(view, lines, where);
    // In sight from the x of the run of no width: from before the run.
    const auto withRun = std::find_if(lines.begin(), lines.end(), [](const std::u16string& line) {
        return line.find(std::u16string(1000, u'Z')) != std::u16string::npos;
    });
    ASSERT_NE(withRun, lines.end());
    const std::size_t run = withRun->find(std::u16string(1000, u'Z'));
    const std::vector<double> edges = edgesOf(view, *withRun);
    view.forStretches(withRun - lines.begin(), 1, edges[run], edges[run] + 3,
        [&](std::int64_t, const ReceiveView::Stretch& stretch) {
            expectStretch(
                stretch, expectedInSight(edges, *withRun, edges[run], edges[run] + 3), where + " run");
            return true;
        });
}

INSTANTIATE_TEST_SUITE_P(
    ReceiveView, LongLines, ::testing::Combine(::testing::Values(1U, 2U), ::testing::Bool()));

// HEX lines need no reading to be found: a line far down comes from its
// own sixteen bytes, and the memory held is the bytes.
TEST(ReceiveView, HexLinesComeFromArithmetic)
{
    ReceiveLog log;
    ReceiveView view(log, {.column = 9});
    Bytes bytes(16 * 1000 + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    log.append(bytes);
    ASSERT_TRUE(view.update());
    // 7 values finish the first line, then 1000 full lines minus what the
    // first took, then the rest.
    EXPECT_EQ(view.lineCount(), 1 + 1 + (16 * 1000 + 3 - 7 - 1) / 16);
    EXPECT_EQ(view.line(0), u"00 07 0E 15 1C 23 2A ");
    EXPECT_EQ(view.line(1), u"31 38 3F 46 4D 54 5B 62 69 70 77 7E 85 8C 93 9A ");
    EXPECT_EQ(view.hexColumn(), (16 * 1000 + 3 - 7 - 1) % 16 + 1);
    EXPECT_EQ(log.chunkMemory(), ReceiveLog::kChunkBytes);
}

// A clear lets the view show nothing at once, even with much still to take
// in before it; the text state carries across it; its memory goes.
TEST(ReceiveView, AClearEmptiesAtOnceAndFreesTheBytesBeforeIt)
{
    ReceiveLog log;
    ReceiveView view(log);
    log.addMark(Mark::TextMode);
    const Bytes line(3 * ReceiveLog::kChunkBytes, 'x');
    log.append(line);
    log.append(Bytes {0xE4, 0xB8});
    log.addMark(Mark::Clear);
    log.append(Bytes {0xAD, '\r'});
    view.update(std::chrono::nanoseconds(0));
    EXPECT_EQ(view.lineCount(), 1);
    EXPECT_EQ(view.text(), u"");
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.text(), u"\u4E2D\r\n");
    EXPECT_EQ(view.generation(), 1u);
    EXPECT_LE(log.chunkMemory(), ReceiveLog::kChunkBytes);
}

// A view for a file being written: from where the pane's starts or ends,
// up to a fixed end, never freeing what the pane still shows.
TEST(ReceiveView, AReadersViewStartsAtThePanesPointsStopsAtItsEndAndFreesNothing)
{
    ReceiveLog log;
    ReceiveView pane(log);
    log.addMark(Mark::TextMode);
    log.append(Bytes(2 * ReceiveLog::kChunkBytes, 'a'));
    log.addMark(Mark::Clear);
    log.append(Bytes {'o', 'n', 'e', '\r', '\n', 't', 'w'});
    ASSERT_TRUE(pane.update());
    const std::uint64_t end = log.size();
    std::vector<ReceiveLog::Event> none;
    const std::size_t marks = log.marksSince(SIZE_MAX, none);
    log.append(Bytes {'o', '\r'});
    log.append(Bytes(ReceiveLog::kChunkBytes, 'b'));
    log.addMark(Mark::Clear);
    log.append(Bytes {'x'});

    ReceiveView saved(log, pane.options(), pane.startPoint(), {end, marks, false});
    ASSERT_TRUE(saved.update());
    EXPECT_EQ(saved.text(), u"one\r\ntw");
    ReceiveView all(log, pane.options(), pane.startPoint(), {});
    ASSERT_TRUE(all.update());
    EXPECT_EQ(all.text(), u"x") << "a clear it meets starts its text afresh";

    // Following on from the pane's end across the clear.
    ReceiveView followed(log, pane.options(), pane.endPoint(), {.keepAll = true});
    ASSERT_TRUE(followed.update());
    ASSERT_EQ(followed.lineCount(), 3);
    EXPECT_EQ(followed.line(0), u"o");
    EXPECT_EQ(followed.line(2), u"x");
    EXPECT_EQ(followed.settledLength(2), 1U);
    EXPECT_FALSE(log.piece(end - 1, end).empty());
    EXPECT_EQ(log.chunkMemory(), 2 * ReceiveLog::kChunkBytes)
        << "the pane's own clear freed the chunks before it";
}

// One thread appends as the port's reader does while the window's thread
// takes in and reads lines (for the thread sanitizer).
TEST(ReceiveView, TakesInWhileTheLogGrows)
{
    ReceiveLog log;
    ReceiveView view(log);
    constexpr std::size_t kReads = 3000;
    std::jthread reader([&] {
        Bytes read(1000);
        for (std::size_t i = 0; i < kReads; ++i) {
            std::fill(read.begin(), read.end(), static_cast<std::uint8_t>(i));
            log.append(read);
            if (i % 500 == 0)
                log.addMark(Mark::Break);
        }
    });
    while (log.size() < kReads * 1000 || !view.caughtUp()) {
        view.update(std::chrono::milliseconds(1));
        view.forLines(std::max<std::int64_t>(0, view.lineCount() - 30), 30, [](auto, auto) { return true; });
    }
    reader.join();
    ASSERT_TRUE(view.update());
    const std::u16string last = view.line(view.lineCount() - 1);
    EXPECT_EQ(last.substr(0, 3), u"B7 "); // (kReads - 1) % 256
    EXPECT_EQ(log.size(), kReads * 1000);
}

} // namespace
