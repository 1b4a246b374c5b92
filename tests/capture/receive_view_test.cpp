#include "ReceiveView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::text::ReceiveFormatter;
using Bytes = std::vector<std::uint8_t>;
using Mark = ReceiveLog::Mark;

// The pane as it was built on text: every read formatted at once and
// appended, a mode change adding its break, a clear emptying it.
struct TextPane {
    ReceiveFormatter formatter;
    std::u16string text;
    bool hex = true;

    void received(const Bytes& bytes) { formatter.format(bytes, hex, text); }
    void marked(Mark mark)
    {
        switch (mark) {
        case Mark::HexMode:
        case Mark::TextMode:
            hex = mark == Mark::HexMode;
            break;
        case Mark::Break:
            text += u"\r\n";
            break;
        case Mark::EndOfStream:
            formatter.finish(text);
            break;
        case Mark::Clear:
            text.clear();
            break;
        }
    }
};

std::vector<std::u16string> splitLines(const std::u16string& text)
{
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.emplace_back();
            ++i;
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// A width of 1 per UTF-16 unit, tabs to the next multiple of 8: the view's
// measure when it has none.
double width(const std::u16string& line)
{
    double width = 0;
    for (const char16_t unit : line)
        width = unit == u'\t' ? (static_cast<double>(static_cast<long>(width / 8)) + 1) * 8 : width + 1;
    return width;
}

// Bytes that make every kind of text: plain, tabs and controls, CR, LF and
// CR LF, characters of 2, 3 and 4 bytes, broken and overlong ones, anything.
Bytes randomBytes(std::mt19937& rng, std::size_t size)
{
    static const std::vector<Bytes> kTokens = {{'a'}, {'Z'}, {' '}, {'\r'}, {'\n'}, {'\r', '\n'}, {'\t'},
        {0x00}, {0x7F}, {0xC3, 0xA9}, {0xE4, 0xB8, 0xAD}, {0xF0, 0x9F, 0x98, 0x80}, {0xE2, 0x80, 0xA8},
        {0xE4, 0xB8}, {0xF0, 0x9F}, {0xC0, 0xAF}, {0xED, 0xA0, 0x80}, {0x80}, {0xFF}};
    Bytes bytes;
    std::uniform_int_distribution<std::size_t> pick(0, kTokens.size());
    std::uniform_int_distribution<int> any(0, 255);
    while (bytes.size() < size) {
        const std::size_t token = pick(rng);
        if (token == kTokens.size())
            bytes.push_back(static_cast<std::uint8_t>(any(rng)));
        else
            bytes.insert(bytes.end(), kTokens[token].begin(), kTokens[token].end());
    }
    bytes.resize(size); // cuts a character or a CR LF now and then
    return bytes;
}

void expectSameText(const ReceiveView& view, const TextPane& pane, const std::string& where)
{
    ASSERT_EQ(view.text(), pane.text) << where;
    const std::vector<std::u16string> lines = splitLines(pane.text);
    ASSERT_EQ(view.lineCount(), static_cast<std::int64_t>(lines.size())) << where;
    double widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, width(line));
    EXPECT_EQ(view.maxWidth(), widest) << where;
    EXPECT_EQ(view.hexColumn(), pane.formatter.save().column) << where;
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
}

// Random streams with mode changes, breaks, ends of stream and clears, read
// in random pieces, taken in by the view a little at a time or all at once:
// the view's text is the formatter's, to the unit.
TEST(ReceiveView, ProducesTheFormattersTextForRandomStreams)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        ReceiveLog log;
        TextPane pane;
        const auto column = static_cast<std::uint8_t>(seed % 17);
        pane.formatter.restore({.column = column});
        ReceiveView view(log, {.column = column});
        std::uniform_int_distribution<int> what(0, 99);
        for (int op = 0; op < 400; ++op) {
            const int roll = what(rng);
            if (roll < 60) {
                // Mostly reads of a few bytes, now and then far more than
                // one piece of the log.
                const std::size_t size
                    = what(rng) < 3 ? 70000 : std::uniform_int_distribution<std::size_t>(1, 300)(rng);
                const Bytes bytes = randomBytes(rng, size);
                log.append(bytes);
                pane.received(bytes);
            } else if (roll < 90) {
                static constexpr Mark kMarks[] = {Mark::HexMode, Mark::TextMode, Mark::TextMode, Mark::Break,
                    Mark::EndOfStream, Mark::Clear};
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
}

// Across the log's chunks, in both modes, with the text split at every
// chunk end.
TEST(ReceiveView, LinesCrossTheLogsChunks)
{
    std::mt19937 rng(7);
    ReceiveLog log;
    TextPane pane;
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
