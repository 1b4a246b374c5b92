// The view with its options: time stamps, frames by the pause between
// reads, sends among what was received, the character column of HEX lines
// and the text encodings; against the formatter fed everything in order.

#include "ReceiveView.h"
#include "ReferencePane.h"
#include "ViewChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::testing::ReferencePane;
using comdebug::text::Encoding;
using comdebug::text::ReceiveFormatter;
using Mark = ReceiveLog::Mark;
using namespace comdebug::capture::testing;

class ViewOptionsTest : public UtcTest { };

// For a failure's message.
std::string printable(std::u16string_view text)
{
    std::string out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F)
            out.push_back(static_cast<char>(unit));
        else
            out.append("<").append(std::to_string(static_cast<unsigned>(unit))).append(">");
    }
    return out;
}

void expectShows(const ReceiveView& view, const ReferencePane& reference, const std::string& where)
{
    const std::u16string text = reference.shown();
    const std::vector<std::u16string> lines = splitLines(text);
    const std::vector<std::u16string> got = splitLines(view.text());
    for (std::size_t i = 0; i < std::min(lines.size(), got.size()); ++i)
        ASSERT_TRUE(got[i] == lines[i])
            << where << " line " << i << "\n got  " << printable(got[i]) << "\n want " << printable(lines[i]);
    ASSERT_EQ(got.size(), lines.size()) << where;
    double widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, width(line));
    EXPECT_EQ(view.maxWidth(), widest) << where;
    expectSameLines(view, lines, where);
}

// Bytes of every kind of text in the four encodings: ASCII, CR and LF,
// UTF-8, GB18030 of two and four bytes, Big5, broken characters, anything.
Bytes randomText(std::mt19937& rng, std::size_t size)
{
    static const std::vector<Bytes> kTokens = {{'a'}, {' '}, {'\r'}, {'\n'}, {'\r', '\n'}, {'\t'}, {0x01},
        {0xE4, 0xB8, 0xAD}, {0xF0, 0x9F, 0x98, 0x80}, {0xD6, 0xD0}, {0x81, 0x30, 0x81, 0x30},
        {0x95, 0x32, 0x82, 0x36}, {0xA4, 0xA4}, {0xE9}, {0x81}, {0xFF}};
    Bytes bytes;
    std::uniform_int_distribution<std::size_t> pick(0, kTokens.size());
    while (bytes.size() < size) {
        const std::size_t token = pick(rng);
        if (token == kTokens.size())
            bytes.push_back(static_cast<std::uint8_t>(rng()));
        else
            bytes.insert(bytes.end(), kTokens[token].begin(), kTokens[token].end());
    }
    bytes.resize(size);
    return bytes;
}

ViewOptions randomOptions(std::mt19937& rng)
{
    ViewOptions options;
    options.timestamps = rng() % 2 == 0;
    options.frameGapMs = rng() % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % 30);
    options.showSent = rng() % 2 == 0;
    options.hexChars = rng() % 2 == 0;
    options.encoding = comdebug::text::kEncodings[rng() % 4];
    return options;
}

// Random reads with random pauses, sends, mode changes, breaks, ends and
// clears, under random options, taken in bit by bit or at once; then every
// other set of options over the same log: each shows what the plain reading
// shows, line by line and part by part. Each seed is a case of its own, so
// that none runs long under the sanitizers.
class EveryOption : public UtcTest, public ::testing::WithParamInterface<unsigned> { };

TEST_P(EveryOption, ShowsWhatThePlainReadingShows)
{
    const unsigned seed = GetParam();
    std::mt19937 rng(seed);
    const ViewOptions options = randomOptions(rng);
    std::vector<ViewOptions> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(randomOptions(rng));
    ReceiveLog log;
    ReceiveView view(log, options);
    ReferencePane reference(options);
    std::vector<ReferencePane> later(others.begin(), others.end());
    ReceiveLog::Millis time = 1'700'000'000'000 + seed * 7919;
    const bool redrawn = seed % 2 == 0;
    std::uniform_int_distribution<int> what(0, 99);
    for (int op = 0; op < 300; ++op) {
        const int roll = what(rng);
        if (roll < 55) {
            time += std::uniform_int_distribution<int>(0, 40)(rng);
            const Bytes bytes = randomText(rng, std::uniform_int_distribution<std::size_t>(1, 90)(rng));
            log.append(bytes, time);
            reference.received(bytes, time);
            for (ReferencePane& other : later)
                other.received(bytes, time);
        } else if (roll < 65) {
            const Bytes bytes = randomText(rng, std::uniform_int_distribution<std::size_t>(1, 40)(rng));
            const bool note = roll < 58;
            if (note)
                log.addSentNote(std::string(bytes.begin(), bytes.end()), time);
            else
                log.addSend(bytes, time);
            reference.sent(bytes, time, note);
            for (ReferencePane& other : later)
                other.sent(bytes, time, note);
        } else if (roll < 88) {
            // What a clear leaves behind shows anew only from the clear
            // on, so the redrawn seeds have none.
            static constexpr Mark kMarks[] = {
                Mark::HexMode, Mark::TextMode, Mark::TextMode, Mark::Break, Mark::EndOfStream, Mark::Clear};
            const Mark mark = kMarks[std::uniform_int_distribution<std::size_t>(0, redrawn ? 4 : 5)(rng)];
            log.addMark(mark);
            reference.marked(mark);
            for (ReferencePane& other : later)
                other.marked(mark);
        } else if (roll < 97) {
            view.update(std::chrono::nanoseconds(0));
        } else {
            ASSERT_TRUE(view.update());
            expectShows(view, reference, "seed " + std::to_string(seed) + " op " + std::to_string(op));
        }
    }
    ASSERT_TRUE(view.update());
    expectShows(view, reference, "seed " + std::to_string(seed));
    for (std::size_t i = 0; redrawn && i < others.size(); ++i) {
        view.setOptions(others[i]);
        ASSERT_TRUE(view.update());
        expectShows(view, later[i], "seed " + std::to_string(seed) + " redrawn " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(ViewOptionsTest, EveryOption, ::testing::Range(1U, 25U));

std::vector<std::u16string> linesOf(const ReceiveView& view)
{
    std::vector<std::u16string> lines;
    view.forLines(0, view.lineCount(), [&](std::int64_t, std::u16string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// A pause of at least the gap starts a frame; less does not; reads in the
// same millisecond are one arrival. Sixteen to a line runs within a frame.
TEST_F(ViewOptionsTest, FramesStartAfterAPauseOfAtLeastTheGap)
{
    ReceiveLog log;
    ViewOptions options;
    options.frameGapMs = 20;
    options.timestamps = true;
    ReceiveView view(log, options);
    log.append(Bytes {0x01, 0x02}, 1000);
    log.append(Bytes {0x03}, 1019); // under the gap: same frame
    log.append(Bytes(17, 0xAA), 1039); // at the gap: a new frame, wrapping
    log.append(Bytes {0x04}, 1039); // the same millisecond
    log.append(Bytes {0x05}, 1100);
    ASSERT_TRUE(view.update());
    const std::u16string indent(ReceiveFormatter::kStampUnits, u' ');
    EXPECT_EQ(linesOf(view),
        (std::vector<std::u16string> {u"[00:00:01.000] 01 02 03 ",
            u"[00:00:01.039] AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA ", indent + u"AA 04 ",
            u"[00:00:01.100] 05 "}));

    // In text, CR and LF still break lines inside a frame; a frame ending in
    // CR LF adds no empty line.
    log.addMark(Mark::TextMode);
    log.append(Bytes {'O', 'K', '\r', '\n', 'A'}, 2000);
    log.append(Bytes {'T', '\r', '\n'}, 2005);
    log.append(Bytes {'+', '1'}, 3000);
    ASSERT_TRUE(view.update());
    const std::vector<std::u16string> lines = linesOf(view);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], u"[00:00:02.000] OK");
    EXPECT_EQ(lines[5], indent + u"AT");
    EXPECT_EQ(lines[6], u"[00:00:03.000] +1");
}

// Without frames every line has the time its first byte arrived.
TEST_F(ViewOptionsTest, WithoutFramesEachLineHasItsOwnTime)
{
    ReceiveLog log;
    ViewOptions options;
    options.timestamps = true;
    ReceiveView view(log, options);
    log.addMark(Mark::TextMode);
    log.append(Bytes {'a', 'b', '\n', 'c'}, 61'234);
    log.append(Bytes {'d', '\r', '\n', '\n'}, 3'723'004);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(linesOf(view),
        (std::vector<std::u16string> {u"[00:01:01.234] ab", u"[00:01:01.234] cd", u"[01:02:03.004] ", u""}));
}

// Sends show as lines of their own, marked, with their time, between the
// received lines; the text of the pane (what copy takes) has the markers.
TEST_F(ViewOptionsTest, SendsShowAsMarkedLinesOfTheirOwn)
{
    ReceiveLog log;
    ViewOptions options;
    options.showSent = true;
    ReceiveView view(log, options);
    log.append(Bytes {0x10, 0x20}, 5000);
    log.addSend(Bytes {0x01, 0x03, 0x00}, 5001);
    log.append(Bytes {0x30}, 5002);
    log.addMark(Mark::TextMode);
    log.addSend(Bytes {'A', 'T', '\r', 'x'}, 5003);
    log.append(Bytes {'O', 'K'}, 5004);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.text(), u"10 20 \r\n\u2192 01 03 00 \r\n30 \r\n\u2192 AT\r\n\u2192 x\r\nOK");
    std::vector<bool> sent;
    for (std::int64_t line = 0; line < view.lineCount(); ++line)
        sent.push_back(view.isSent(line));
    EXPECT_EQ(sent, (std::vector<bool> {false, true, false, true, true, false}));

    // Switched off, the same log shows no sends at all.
    options.showSent = false;
    view.setOptions(options);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.text(), u"10 20 30 OK");
    EXPECT_FALSE(view.isSent(0));
}

// A note (what a file send shows as) is text among HEX sends, read as UTF-8
// whatever the pane's encoding, marked and stamped as sends are.
TEST_F(ViewOptionsTest, ANoteShowsAsSentTextInAnyModeAndEncoding)
{
    ReceiveLog log;
    ViewOptions options;
    options.showSent = true;
    options.timestamps = true;
    options.hexChars = true;
    options.encoding = Encoding::Gb18030;
    ReceiveView view(log, options);
    log.append(Bytes {0x41}, 1000);
    log.addSentNote("\xE6\x96\x87\xE4\xBB\xB6 a.bin\xEF\xBC\x88"
                    "3\xE5\xAD\x97\xE8\x8A\x82\xEF\xBC\x89",
        2000);
    log.addSend(Bytes {0x01}, 3000);
    ASSERT_TRUE(view.update());
    const std::u16string pad(15 * 3, u' ');
    EXPECT_EQ(linesOf(view),
        (std::vector<std::u16string> {u"[00:00:01.000] 41 " + pad + u" A",
            u"[00:00:02.000] \u2192 \u6587\u4EF6 a.bin\uFF083\u5B57\u8282\uFF09",
            u"[00:00:03.000] \u2192 01 " + pad + u" .", u""}));
    EXPECT_TRUE(view.isSent(1));

    // Without sends shown, no note either.
    options.showSent = false;
    view.setOptions(options);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.text(), u"[00:00:01.000] 41 " + pad + u" A");

    // A note about the line shows whatever the options, with no arrow: it
    // went nowhere. The line under way ends before it.
    log.append(Bytes {0x42}, 4000);
    log.addLineNote("\xE2\x80\x94\xE2\x80\x94 lost", 5000);
    log.append(Bytes {0x43}, 6000);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(linesOf(view),
        (std::vector<std::u16string> {u"[00:00:01.000] 41 42 " + pad.substr(3) + u" AB",
            u"[00:00:05.000] \u2014\u2014 lost", u"[00:00:06.000] 43 " + pad + u" C"}));
    options.timestamps = false;
    options.showSent = true;
    view.setOptions(options);
    ASSERT_TRUE(view.update());
    EXPECT_NE(view.text().find(u"\n\u2014\u2014 lost\r\n"), std::u16string::npos);
}

// The character column follows the values, aligned as if each line held
// sixteen, on full lines and on the line being filled alike.
TEST_F(ViewOptionsTest, HexLinesEndInTheirCharacters)
{
    ReceiveLog log;
    ViewOptions options;
    options.hexChars = true;
    ReceiveView view(log, options);
    Bytes bytes;
    for (char c : std::string("Hello, world!\r\n\x7F~ok"))
        bytes.push_back(static_cast<std::uint8_t>(c));
    log.append(bytes, 1);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(linesOf(view),
        (std::vector<std::u16string> {u"48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 0D 0A 7F  Hello, world!...",
            std::u16string(u"7E 6F 6B ") + std::u16string(39, u' ') + u" ~ok"}));
    EXPECT_EQ(view.lineLength(1), 3u * 16 + 1 + 3);
}

// The text encodings read characters split across reads as one; bytes of
// no character show as U+FFFD.
TEST_F(ViewOptionsTest, EncodingsJoinCharactersSplitAcrossReads)
{
    struct Case {
        Encoding encoding;
        Bytes bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {Encoding::Utf8, {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}, u"\u4E2D\u6587"},
        {Encoding::Gb18030, {0xD6, 0xD0, 0xCE, 0xC4, 0x81, 0x30, 0x81, 0x30, 0xFF, 'A', 0x81},
            u"\u4E2D\u6587\u0080\uFFFDA\uFFFD"},
        {Encoding::Big5, {0xA4, 0xA4, 0xA4, 0xE5, 0xA4}, u"\u4E2D\u6587\uFFFD"},
        {Encoding::Latin1, {0xE9, 0x74, 0xE9}, u"\u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        for (std::size_t split = 1; split < c.bytes.size(); ++split) {
            ReceiveLog log;
            ViewOptions options;
            options.encoding = c.encoding;
            ReceiveView view(log, options);
            log.addMark(Mark::TextMode);
            log.append(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(split)), 1);
            log.append(Bytes(c.bytes.begin() + static_cast<std::ptrdiff_t>(split), c.bytes.end()), 2);
            log.addMark(Mark::EndOfStream);
            ASSERT_TRUE(view.update());
            EXPECT_TRUE(view.text() == c.text) << comdebug::text::nameOf(c.encoding) << " split at " << split;
        }
    }
}

// While a long log is taken in again with new options, a view of its last
// lines stands in: it shows them as the whole view will once it is in.
TEST_F(ViewOptionsTest, TheLastLinesShowTheNewWayAtOnce)
{
    std::mt19937 rng(5);
    ReceiveLog log;
    log.addMark(Mark::TextMode);
    ReceiveLog::Millis time = 1'000'000;
    for (int read = 0; read < 3000; ++read) {
        time += std::uniform_int_distribution<int>(0, 30)(rng);
        log.append(randomText(rng, std::uniform_int_distribution<std::size_t>(1, 400)(rng)), time);
        if (read % 500 == 0)
            log.addSend(Bytes {'A', 'T', '\r'}, time);
    }
    ReceiveView view(log);
    ASSERT_TRUE(view.update());
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 pick(seed);
        ViewOptions options = randomOptions(pick);
        options.encoding = Encoding::Utf8; // a line start means the same in another
        const std::unique_ptr<ReceiveView> tail = view.tailView(options, 20'000);
        ASSERT_NE(tail, nullptr);
        ASSERT_TRUE(tail->update());
        ReceiveView whole(log, options);
        ASSERT_TRUE(whole.update());
        const std::vector<std::u16string> all = linesOf(whole);
        const std::vector<std::u16string> last = linesOf(*tail);
        ASSERT_GT(last.size(), 10u);
        ASSERT_LT(last.size(), all.size());
        EXPECT_TRUE(
            std::equal(last.begin(), last.end(), all.end() - static_cast<std::ptrdiff_t>(last.size())))
            << "seed " << seed;
    }
    // Too little to stand in for, no line start to begin at: none.
    EXPECT_EQ(view.tailView({}, log.size() + 1), nullptr);
}

} // namespace
