// The view with ANSI sequences read: the colours of the text that any
// stretch of any line shows, however the line is produced (from its anchor,
// a waypoint, after a change of options), and the cursor queries.

#include "ReceiveView.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::text::indexedColour;
using comdebug::text::Style;
using Bytes = std::vector<std::uint8_t>;

void add(Bytes& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A stream whose letters tell their own colour: 'n' is plain, 'a' + k shows
// in colour k. Colours are set, reset and carried over line ends; hidden
// sequences come between. Lines of up to `longest` letters.
Bytes colouredStream(std::mt19937& rng, std::size_t size, std::size_t longest)
{
    Bytes bytes;
    char letter = 'n';
    std::uniform_int_distribution<int> what(0, 99);
    std::uniform_int_distribution<std::size_t> length(0, longest);
    while (bytes.size() < size) {
        const int roll = what(rng);
        if (roll < 30) {
            const int colour = what(rng) % 8;
            add(bytes, "\x1b[3" + std::to_string(colour) + "m");
            letter = static_cast<char>('a' + colour);
        } else if (roll < 35) {
            add(bytes, what(rng) % 2 == 0 ? "\x1b[0m" : "\x1b[m");
            letter = 'n';
        } else if (roll < 40) {
            add(bytes, "\x1b[2K\x1b]0;title\x07\x1b(B");
        } else if (roll < 48) {
            add(bytes, "\r\n");
        } else {
            bytes.insert(bytes.end(), std::min<std::size_t>(length(rng) % 40 + 1, longest),
                static_cast<std::uint8_t>(letter));
        }
    }
    return bytes;
}

Style styleOf(char16_t letter)
{
    return letter == u'n' ? Style {}
                          : Style {indexedColour(static_cast<std::uint8_t>(letter - u'a')), 0, false};
}

// Each unit of the stretch shows in the colour its letter names.
void expectColours(const ReceiveView::Stretch& stretch, std::int64_t line, const std::string& context)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < stretch.text.size(); ++i) {
        while (run + 1 < stretch.styles.size() && stretch.styles[run + 1].unit <= i)
            ++run;
        const Style shown = stretch.styles.empty() ? Style {} : stretch.styles[run].style;
        if (shown != styleOf(stretch.text[i])) {
            ADD_FAILURE() << context << " line " << line << " unit " << stretch.unit + i << " letter "
                          << static_cast<char>(stretch.text[i]);
            return;
        }
    }
    if (!stretch.styles.empty()) {
        EXPECT_EQ(stretch.styles.front().unit, 0U) << context;
        for (std::size_t r = 1; r < stretch.styles.size(); ++r)
            EXPECT_LT(stretch.styles[r - 1].unit, stretch.styles[r].unit) << context;
    }
}

void expectAllColours(const ReceiveView& view, const std::string& context)
{
    const double all = std::numeric_limits<double>::max();
    // All lines in one pass, then each line by itself from its own start.
    view.forStretches(0, view.lineCount(), 0, all, [&](std::int64_t line, const ReceiveView::Stretch& s) {
        expectColours(s, line, context + " in one pass");
        return true;
    });
    for (std::int64_t line = 0; line < view.lineCount(); line += 7)
        view.forStretches(line, 1, 0, all, [&](std::int64_t l, const ReceiveView::Stretch& s) {
            expectColours(s, l, context + " alone");
            return false;
        });
}

ViewOptions ansiOn()
{
    ViewOptions options;
    options.ansi = true;
    return options;
}

// A text-mode log and its view with ANSI on.
struct AnsiCapture {
    AnsiCapture() { log.addMark(ReceiveLog::Mark::TextMode); }
    ReceiveLog log;
    ViewOptions options = ansiOn();
    ReceiveView view {log, options};
};

// Each seed is a case of its own, so that none runs long under the
// sanitizers.
class LinesProducedAgain : public ::testing::TestWithParam<unsigned> { };

TEST_P(LinesProducedAgain, KeepTheirColours)
{
    const unsigned seed = GetParam();
    std::mt19937 rng(seed);
    AnsiCapture capture;
    auto& [log, options, view] = capture;
    // Reads split anywhere, a sequence among them; enough lines for
    // many anchors.
    const Bytes stream = colouredStream(rng, 300000, 200);
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t size = std::min<std::size_t>(stream.size() - at, rng() % 700 + 1);
        log.append(std::span(stream).subspan(at, size));
        at += size;
        if (rng() % 10 == 0)
            view.update();
    }
    ASSERT_TRUE(view.update());
    ASSERT_GT(view.lineCount(), 1000);
    const std::string context = "seed " + std::to_string(seed);
    EXPECT_EQ(view.text().find(u'\u241B'), std::u16string::npos) << context;
    expectAllColours(view, context);
    // Shown anew with stamps: the same colours.
    options.timestamps = true;
    view.setOptions(options);
    ASSERT_TRUE(view.update());
    view.forStretches(0, view.lineCount(), 0, std::numeric_limits<double>::max(),
        [&](std::int64_t line, const ReceiveView::Stretch& s) {
            ReceiveView::Stretch letters = s;
            // The stamp's units come first; their colour is the line's.
            const std::size_t stamp = 15;
            letters.text = s.text.substr(std::min(stamp, s.text.size()));
            letters.styles.clear();
            for (const auto& run : s.styles) {
                const std::size_t unit = run.unit > stamp ? run.unit - stamp : 0;
                if (!letters.styles.empty() && letters.styles.back().unit == unit)
                    letters.styles.pop_back();
                letters.styles.push_back({unit, run.style});
            }
            expectColours(letters, line, context + " stamped");
            return true;
        });
}

INSTANTIATE_TEST_SUITE_P(ReceiveViewAnsi, LinesProducedAgain, ::testing::Range(1U, 5U));

TEST(ReceiveViewAnsi, ALongLineKeepsItsColoursFromItsWaypoints)
{
    std::mt19937 rng(11);
    AnsiCapture capture;
    auto& [log, options, view] = capture;
    // Runs of one colour longer than the waypoints' spacing, so that some
    // stretches start where no sequence stands between them and their
    // waypoint, and short ones with many.
    Bytes stream;
    for (int block = 0; block < 12; ++block) {
        const int colour = block % 8;
        add(stream, "\x1b[3" + std::to_string(colour) + "m");
        stream.insert(stream.end(), 30000, static_cast<std::uint8_t>('a' + colour));
        Bytes busy = colouredStream(rng, 2000, 60);
        std::erase(busy, '\r');
        std::erase(busy, '\n');
        stream.insert(stream.end(), busy.begin(), busy.end());
    }
    log.append(stream);
    ASSERT_TRUE(view.update());
    ASSERT_EQ(view.lineCount(), 1);
    const auto width = view.maxWidth();
    ASSERT_GT(width, 200000);
    // Narrow windows across the line, each produced from the waypoint
    // before it.
    for (double left = 0; left < width; left += 3001)
        view.forStretches(0, 1, left, left + 50, [&](std::int64_t line, const ReceiveView::Stretch& s) {
            EXPECT_LE(s.x, left);
            expectColours(s, line, "at " + std::to_string(left));
            return false;
        });
}

TEST(ReceiveViewAnsi, CursorQueriesAreCountedOnceWhereTheyStand)
{
    AnsiCapture capture;
    auto& [log, options, view] = capture;
    Bytes bytes;
    add(bytes, "boot\r\n~ # \x1b[6n");
    log.append(bytes);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.cursorQueries(), 1U);
    EXPECT_EQ(view.lastCursorQuery().line, 1);
    EXPECT_EQ(view.lastCursorQuery().column, 4U);
    // Shown anew: the old query is not asked again.
    options.timestamps = true;
    view.setOptions(options);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.cursorQueries(), 1U);
    bytes.clear();
    add(bytes, "ls\x1b[6n\x1b[6");
    log.append(bytes);
    ASSERT_TRUE(view.update());
    bytes.assign({'n'});
    log.append(bytes);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.cursorQueries(), 3U);
    // In HEX, no query is read.
    log.addMark(ReceiveLog::Mark::HexMode);
    bytes.clear();
    add(bytes, "\x1b[6n");
    log.append(bytes);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.cursorQueries(), 3U);
}

// A query's column is that of the device's text on its line, as a terminal
// of the device would count it: the stamp before a line and a frame's indent
// under it are the view's, whatever the options.
TEST(ReceiveViewAnsi, ACursorQueryCountsOnlyTheReceivedTextBeforeIt)
{
    struct Read {
        std::string_view bytes;
        ReceiveLog::Millis time;
        std::int64_t line;
        std::size_t column;
    };
    const Read reads[] = {
        {"boot\r\n~ # \x1b[6n", 1000, 1, 4},
        {"\r\nab\x1b[6n", 1001, 2, 2}, // within the frame: an indented line
        {"\r\n\x1b[6n", 1002, 3, 0}, // before anything on its line
        {"cd\x1b[6n", 2000, 3, 2}, // a new frame, on the line it found empty
    };
    struct Case {
        const char* name;
        ViewOptions options;
    };
    const Case cases[] = {
        {"plain", {.ansi = true}},
        {"stamps", {.timestamps = true, .ansi = true}},
        {"stamps and frames", {.timestamps = true, .frameGapMs = 20, .ansi = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveLog log;
        log.addMark(ReceiveLog::Mark::TextMode);
        ReceiveView view(log, c.options);
        std::uint64_t queries = 0;
        for (const Read& read : reads) {
            SCOPED_TRACE(read.time);
            Bytes bytes;
            add(bytes, read.bytes);
            log.append(bytes, read.time);
            ASSERT_TRUE(view.update());
            EXPECT_EQ(view.cursorQueries(), ++queries);
            EXPECT_EQ(view.lastCursorQuery().line, read.line);
            EXPECT_EQ(view.lastCursorQuery().column, read.column);
        }
    }
}

} // namespace
