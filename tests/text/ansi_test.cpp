/*
 * Runs bytes through a ReceiveFormatter with ANSI handling on and checks two things: escape
 * sequences vanish from the shown text, and the style changes and cursor-position queries they
 * carry come out as events. Each event sits at the point in the output where it took effect.
 * annotate writes those events back into the text as short tags, so each case compares a single
 * string. The same table runs once whole and once a byte per freshly built formatter, which passes
 * only if every partial sequence lives in the state that save hands on. Further tests cover ANSI
 * off, the bounds on long sequences and the palette.
 */
#include "AnsiParser.h"
#include "ReceiveFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using comdebug::text::AnsiParser;
using comdebug::text::indexedColour;
using comdebug::text::kDefaultColour;
using comdebug::text::ReceiveFormatter;
using comdebug::text::rgbColour;
using comdebug::text::rgbOf;
using comdebug::text::Style;
using Event = ReceiveFormatter::AnsiEvent;

std::u16string describe(const Style& style)
{
    // Default prints as "-". Any other colour prints its low 24 bits in decimal, tagged "i" when
    // the top byte is 1 and "#" otherwise. So RGB 1;2;3 gives "#66051" (1·65536 + 2·256 + 3), and
    // 255;0;128 gives "#16711808".
    const auto colour = [](std::uint32_t c) {
        if (c == kDefaultColour)
            return std::u16string(u"-");
        const std::string hex = std::to_string(c & 0xFFFFFF);
        return std::u16string((c >> 24) == 1 ? u"i" : u"#") + std::u16string(hex.begin(), hex.end());
    };
    // Default colours and plain weight leave no mark, so a style back to all defaults describes as
    // "<>", as after SGR 0.
    std::u16string text = u"<";
    // Appended piece by piece: GCC 12 at -O3 takes `literal + string` for an
    // overlapping copy (-Wrestrict).
    if (style.foreground != kDefaultColour) {
        text += u'f';
        text += colour(style.foreground);
    }
    if (style.background != kDefaultColour) {
        text += u'k';
        text += colour(style.background);
    }
    if (style.bold)
        text += u"b";
    return text + u">";
}

// The text with each event written in where it took effect: "<f1>" a style
// (f foreground, k background, i indexed, # RGB, b bold), "<?>" a query.
std::u16string annotate(const std::u16string& text, const std::vector<Event>& events)
{
    // Events must come in the order of their unit, an offset into the formatted text. Each one
    // copies the text up to its unit and then its tag; whatever follows the last event closes the
    // string.
    std::u16string out;
    std::size_t at = 0;
    for (const Event& e : events) {
        out += text.substr(at, e.unit - at);
        at = e.unit;
        out += e.kind == Event::Kind::CursorQuery ? u"<?>" : describe(e.style);
    }
    return out + text.substr(at);
}

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Formats `input` with ANSI on, all at once or (`oneByOne`) a byte a call,
// each call by a new formatter made from the state the last one left.
std::u16string formatAnsi(std::string_view input, bool oneByOne = false, bool ansi = true)
{
    ReceiveFormatter::Options options;
    options.ansi = ansi;
    std::vector<Event> events;
    std::u16string out;
    const std::vector<std::uint8_t> bytes = bytesOf(input);
    // In one piece: a single formatter, starting from an empty state, reads everything.
    if (!oneByOne) {
        ReceiveFormatter f(options, {});
        f.setAnsiEvents(&events);
        f.format(bytes, false, out);
        return annotate(out, events);
    }
    // Each byte gets a new formatter built from the state the previous one saved. All of them
    // append to the same out and events, so event units stay offsets into the whole text.
    ReceiveFormatter::State state;
    for (const std::uint8_t b : bytes) {
        ReceiveFormatter f(options, state);
        f.setAnsiEvents(&events);
        f.format(std::span(&b, 1), false, out);
        state = f.save();
    }
    return annotate(out, events);
}

struct Case {
    const char* name;
    std::string input;
    std::u16string expected;
};

const std::vector<Case>& cases()
{
    // Each input is paired with its annotated output: SGR 31 gives "<fi1>", bright 91 gives
    // "<fi9>", and a cursor query gives "<?>". Each event carries the whole style, so after 91
    // then 103 the tag is "<fi9ki11>". A sequence that changes no supported colour or weight, or
    // whose colour value is out of range, leaves no tag at all.
    static const std::vector<Case> all = {
        {"standard", "a\x1b[31mb", u"a<fi1>b"},
        {"bold and reset", "\x1b[1;32mX\x1b[0mY", u"<fi2b>X<>Y"},
        {"empty is reset", "\x1b[34mA\x1b[mB", u"<fi4>A<>B"},
        {"bright", "\x1b[91mA\x1b[103mB", u"<fi9>A<fi9ki11>B"},
        {"palette", "\x1b[38;5;208mA\x1b[48;5;17mB", u"<fi208>A<fi208ki17>B"},
        {"true colour", "\x1b[38;2;1;2;3mA\x1b[48;2;255;0;128mB", u"<f#66051>A<f#66051k#16711808>B"},
        {"colon form", "\x1b[38:5:9mA", u"<fi9>A"},
        {"39 49 22", "\x1b[1;31;42mA\x1b[39mB\x1b[49mC\x1b[22mD", u"<fi1ki2b>A<ki2b>B<b>C<>D"},
        {"others ignored", "\x1b[4;7;3mA\x1b[4;33mB", u"A<fi3>B"},
        {"palette out of range", "\x1b[38;5;256mA\x1b[48;5mB", u"AB"},
        {"rgb out of range", "\x1b[38;2;300;0;0mA\x1b[38;2;1;2mB", u"AB"},
        {"huge code", "\x1b[99999999;31mA", u"<fi1>A"},
        {"private SGR-like", "\x1b[?31mA\x1b[>1mB", u"AB"},
        {"hidden CSI", "a\x1b[2J\x1b[Hb\x1b[?25lc\x1b[1;24rd\x1b[K", u"abcd"},
        {"OSC by BEL", "\x1b]0;title\x07x", u"x"},
        {"OSC by ST", "\x1b]8;;http://h/\x1b\\link\x1b]8;;\x1b\\", u"link"},
        {"OSC with UTF-8", "\x1b]2;\xe4\xb8\xad\x07x", u"x"},
        {"DCS", "\x1bPq#0\x1b\\x", u"x"},
        {"single escapes",
            "\x1b"
            "7a\x1b"
            "8\x1b(Bb\x1b=c\x1b M",
            u"abc"},
        {"ESC restarts", "\x1b\x1b[31mA\x1b[3\x1b[32mB", u"<fi1>A<fi2>B"},
        {"CR breaks a CSI", "\x1b[31\r\nx", u"\r\nx"},
        {"CAN gives up",
            "\x1b[31\x18"
            "A",
            u"\u2418A"},
        {"hidden between CR and LF", "a\r\x1b[0m\nb", u"a\r\nb"},
        {"breaks a character", "\xe4\xb8\x1b[31m\xe4\xb8\xad", u"\uFFFD\uFFFD<fi1>\u4E2D"},
        {"query", "ab\x1b[6n", u"ab<?>"},
        {"not queries", "\x1b[?6n\x1b[16n\x1b[6;1n\x1b[5n", u""},
        {"style carried over lines", "\x1b[35mA\r\nB", u"<fi5>A\r\nB"},
    };
    return all;
}

TEST(Ansi, SequencesAreReadAndHidden)
{
    for (const Case& c : cases())
        EXPECT_EQ(formatAnsi(c.input), c.expected) << c.name;
}

TEST(Ansi, SplitAtEveryByteGivesTheSame)
{
    // Each byte by a formatter of its own: everything lives in the state.
    for (const Case& c : cases())
        EXPECT_EQ(formatAnsi(c.input, true), c.expected) << c.name;
}

TEST(Ansi, OffShowsTheSequencesAsBefore)
{
    // With ANSI off, ESC shows as U+241B and the rest of each sequence as plain text. No query is
    // reported either.
    EXPECT_EQ(formatAnsi("\x1b[31mA\x1b[6n", false, false), u"\u241B[31mA\u241B[6n");
}

TEST(Ansi, LongSequencesAreGivenUpAtTheirBound)
{
    // The bytes past the bound show again; what was read is dropped.
    const std::size_t hiddenDigits = AnsiParser::kMaxSequence - 2; // after ESC [
    // Of the 1000 digits, kMaxSequence − 2 are read and dropped together with ESC [. The remaining
    // digits, the m and the X then appear as text.
    EXPECT_EQ(formatAnsi("\x1b[" + std::string(1000, '1') + "mX"),
        std::u16string(1000 - hiddenDigits, u'1') + u"mX");
    const std::size_t hiddenTitle = AnsiParser::kMaxString - 4; // after ESC ] 0 ;
    EXPECT_TRUE(formatAnsi("\x1b]0;" + std::string(10000, 'a')) == std::u16string(10000 - hiddenTitle, u'a'));
}

TEST(Ansi, EndlessSequencesTakeNoMemory)
{
    // A megabyte of digits after ESC [: shown, in the formatter's own state.
    ReceiveFormatter::Options options;
    options.ansi = true;
    ReceiveFormatter f(options, {});
    std::vector<Event> events;
    f.setAnsiEvents(&events);
    std::u16string out;
    const std::vector<std::uint8_t> start = bytesOf("\x1b[");
    // The opening ESC [ goes in a call of its own, so the bound is reached partway through the
    // second call.
    f.format(start, false, out);
    const std::vector<std::uint8_t> digits(1 << 20, '7');
    f.format(digits, false, out);
    // No m ever arrives, so no style event comes out. After giving up, the parser is back in
    // ground mode rather than still inside a sequence, which is why the rest of the megabyte is
    // plain text.
    EXPECT_EQ(out.size(), digits.size() - (AnsiParser::kMaxSequence - 2));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(f.save().ansi.mode, comdebug::text::AnsiState::Mode::Ground);
}

TEST(Ansi, PaletteColours)
{
    // rgbOf resolves an indexedColour entry to 0xRRGGBB; the checks cover the first sixteen, 16
    // and 231 as black and white, and 232 as the first grey. rgbColour goes through unchanged.
    EXPECT_EQ(rgbOf(indexedColour(1)), 0xCD0000U);
    EXPECT_EQ(rgbOf(indexedColour(12)), 0x5C5CFFU);
    EXPECT_EQ(rgbOf(indexedColour(16)), 0x000000U);
    EXPECT_EQ(rgbOf(indexedColour(196)), 0xFF0000U);
    EXPECT_EQ(rgbOf(indexedColour(231)), 0xFFFFFFU);
    EXPECT_EQ(rgbOf(indexedColour(232)), 0x080808U);
    EXPECT_EQ(rgbOf(rgbColour(1, 2, 3)), 0x010203U);
}

} // namespace
