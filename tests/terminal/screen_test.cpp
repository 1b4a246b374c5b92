// The terminal's screen fed what devices send: line editing, full-screen
// programs, the answers to a device's queries, the keys in the modes it sets,
// the scrollback, and input that is cut short or never ends.

#include "Encoding.h"
#include "LineText.h"
#include "Screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comdebug::terminal {
namespace {

std::string lineText(const Screen& screen, std::size_t index)
{
    Line line;
    screen.line(index, line);
    return terminal::lineText(line);
}

// The screen's rows, without the scrollback.
std::vector<std::string> rowsOf(const Screen& screen)
{
    std::vector<std::string> rows;
    for (int row = 0; row < screen.rows(); ++row)
        rows.push_back(lineText(screen, screen.scrollbackSize() + static_cast<std::size_t>(row)));
    return rows;
}

TEST(Screen, ActsOnWhatALineEditorAndACountdownSend)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string firstRow;
    };
    const Case cases[] = {
        {"carriage return overwrites", "abc\rXY\r\n", "XYc"},
        {"backspaces then the rest of the word and erase to the end", "=> verxsion\b\b\b\b\bsion\x1b[K",
            "=> version"},
        {"a countdown in place", "Hit any key to stop autoboot:  3 \b\b\b 2 \b\b\b 1 \b\b\b 0 ",
            "Hit any key to stop autoboot:  0"},
        {"bash's bracketed-paste switch does not end the line", "$ ls\r\n\x1b[?2004l\rfile\r\n", "$ ls"},
        {"cursor addressing", "\x1b[2J\x1b[1;5Hfive\x1b[1;1Hone", "one five"},
        {"insert and delete characters", "abcdef\r\x1b[2C\x1b[2P\x1b[1@-", "ab-ef"},
        {"a tab to the next stop", "a\tb", "a       b"},
        {"a repeat of the last character", "ab\x1b[3b", "abbbb"},
        {"a repeat with no character before it", "\x1b[5b\x1b[0b\x1b\a[bok", "ok"},
        {"a repeat in line drawing", "\x1b(0q\x1b[2b\x1b(B", "───"},
        {"parameters past sixteen, and digits past 99999, are left out",
            "\x1b[" + std::string(40, ';') + "31mred\x1b[m \x1b[0000000000001;5Hx\x1b[1;1234567H\by",
            "red x" + std::string(73, ' ') + "y"},
    };
    for (const Case& c : cases) {
        Screen screen(24, 80, 100);
        screen.write(c.bytes);
        EXPECT_EQ(rowsOf(screen)[0], c.firstRow) << c.what;
    }
}

// As a VT100: restoring the cursor gives back the character sets saved with
// it, and switching the column mode clears the screen; either works when the
// sequence comes in pieces.
TEST(Screen, RestoresCharacterSetsWithTheCursorAndClearsOnAColumnModeSwitch)
{
    const std::string restoring = "\x1b(0qq\x1b"
                                  "7\x1b[3;1H\x1b(Bq\x1b"
                                  "8qq\x1b(B";
    const std::string switching = "\r\nold\x1b[?3lnew";
    for (std::size_t piece = 1; piece <= switching.size(); ++piece) {
        Screen screen(5, 20, 0);
        const auto write = [&](const std::string& bytes) {
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                screen.write(std::string_view(bytes).substr(at, piece));
        };
        write(restoring);
        EXPECT_EQ(rowsOf(screen), (std::vector<std::string> {"────", "", "q", "", ""}))
            << "pieces of " << piece;
        write(switching);
        EXPECT_EQ(rowsOf(screen), (std::vector<std::string> {"new", "", "", "", ""}))
            << "pieces of " << piece;
    }
}

// A full-screen program draws on the alternate screen; when it quits, the
// shell's screen is back as it was and nothing it drew is in the scrollback.
TEST(Screen, AFullScreenProgramLeavesTheShellsScreenAsItWas)
{
    Screen screen(5, 20, 100);
    screen.write("$ vi notes\r\n");
    const std::vector<std::string> before = rowsOf(screen);
    screen.write("\x1b[?1049h\x1b[H\x1b[2J");
    EXPECT_TRUE(screen.alternateScreen());
    for (int i = 0; i < 40; ++i)
        screen.write("~ line of the editor\r\n");
    screen.write("\x1b[?1049l");
    EXPECT_FALSE(screen.alternateScreen());
    EXPECT_EQ(rowsOf(screen), before);
    EXPECT_EQ(screen.scrollbackSize(), 0U);
}

// What scrolls off the top is kept, oldest first, up to the capacity, and
// told as it goes.
TEST(Screen, KeepsWhatScrollsOffUpToItsCapacity)
{
    Screen screen(3, 10, 4);
    std::vector<std::string> told;
    screen.setScrolledOff([&](const Line& line) { told.push_back(terminal::lineText(line)); });
    for (int i = 1; i <= 9; ++i)
        screen.write("line " + std::to_string(i) + "\r\n");
    // Nine lines and the empty one the cursor is on: seven left the screen.
    ASSERT_EQ(told.size(), 7U);
    EXPECT_EQ(told.front(), "line 1");
    EXPECT_EQ(told.back(), "line 7");
    ASSERT_EQ(screen.scrollbackSize(), 4U);
    EXPECT_EQ(lineText(screen, 0), "line 4");
    EXPECT_EQ(lineText(screen, 3), "line 7");
    EXPECT_EQ(rowsOf(screen), (std::vector<std::string> {"line 8", "line 9", ""}));
}

// Growing taller brings the newest scrolled-off lines back onto the screen,
// as a terminal window does; shrinking sends the top rows to the scrollback.
TEST(Screen, ResizingMovesLinesBetweenTheScreenAndTheScrollback)
{
    Screen screen(3, 10, 100);
    for (int i = 1; i <= 5; ++i)
        screen.write("line " + std::to_string(i) + (i < 5 ? "\r\n" : ""));
    ASSERT_EQ(screen.scrollbackSize(), 2U);
    screen.resize(5, 10);
    EXPECT_EQ(screen.scrollbackSize(), 0U);
    EXPECT_EQ(rowsOf(screen), (std::vector<std::string> {"line 1", "line 2", "line 3", "line 4", "line 5"}));
    screen.resize(2, 10);
    EXPECT_EQ(rowsOf(screen), (std::vector<std::string> {"line 4", "line 5"}));
    EXPECT_EQ(lineText(screen, 0), "line 1");
    // Scroll margins set for a taller screen go with the resize (libvterm
    // would write outside the rows); one column asked for is two, room for
    // a wide character; then back.
    screen.write("\x1b[3;5r\x1b[?6h");
    screen.resize(1, 1);
    screen.write("\x1b[1;1Hab\r\nc\x1bM\x1b[L");
    EXPECT_EQ(screen.columns(), 2);
    screen.write("中xyz中");
    screen.resize(24, 80);
    EXPECT_EQ(screen.rows(), 24);
}

TEST(Screen, AnswersTheDevicesQueriesThroughItsOutput)
{
    Screen screen(24, 80, 0);
    std::string sent;
    screen.setOutput([&](std::string_view bytes) { sent += bytes; });
    screen.write("\x1b[5;7H\x1b[6n");
    EXPECT_EQ(sent, "\x1b[5;7R");
    sent.clear();
    screen.write("\x1b[c");
    EXPECT_EQ(sent.rfind("\x1b[?", 0), 0U) << sent;
    // A device that echoes our answer back is not answered again.
    sent.clear();
    screen.write("\x1b[5;7R");
    EXPECT_EQ(sent, "");
}

// Keys follow the modes the device set: application cursor keys, bracketed
// paste; a Ctrl+letter is its control character.
TEST(Screen, SendsKeysInTheModesTheDeviceSet)
{
    Screen screen(24, 80, 0);
    std::string sent;
    screen.setOutput([&](std::string_view bytes) { sent += bytes; });
    const auto typed = [&](auto&& type) {
        sent.clear();
        type();
        return sent;
    };
    EXPECT_EQ(typed([&] { screen.typeKey(Key::Up); }), "\x1b[A");
    EXPECT_EQ(typed([&] { screen.typeCharacter(U'c', kCtrl); }), "\x03");
    EXPECT_EQ(typed([&] { screen.typeCharacter(U'中'); }), "中");
    EXPECT_EQ(typed([&] { screen.typeKey(Key::Enter); }), "\r");
    EXPECT_EQ(typed([&] { screen.paste("ls\n"); }), "ls\n");
    screen.write("\x1b[?1h\x1b[?2004h");
    EXPECT_EQ(typed([&] { screen.typeKey(Key::Up); }), "\x1bOA");
    EXPECT_EQ(typed([&] { screen.paste("ls\n"); }), "\x1b[200~ls\n\x1b[201~");
}

TEST(Screen, WideCharactersTakeTwoColumnsAndColoursAreKept)
{
    Screen screen(2, 10, 10);
    screen.write("\x1b[1;31m中\x1b[0ma\x1b[38;2;1;2;3mb\x1b[48;5;21mc");
    Line line;
    screen.line(0, line);
    EXPECT_EQ(terminal::lineText(line), "中abc");
    EXPECT_EQ(line[0].width, 2);
    EXPECT_EQ(line[1].width, 0);
    EXPECT_TRUE(line[0].style.bold);
    EXPECT_FALSE(line[0].style.foreground.isDefault);
    EXPECT_TRUE(line[2].style.foreground.isDefault);
    EXPECT_EQ(line[3].style.foreground, (Colour {1, 2, 3, false}));
    EXPECT_FALSE(line[4].style.background.isDefault);
}

// Megabytes in one write (a capture taken in again): libvterm is given them
// in pieces its stack holds, cut between characters.
TEST(Screen, TakesMegabytesInOneWrite)
{
    Screen screen(2, 20, 0);
    std::string redraws;
    for (int i = 0; i < 200000; ++i)
        redraws += "\x1b[1;1H\x1b[32m\u4E2D\u6587\x1b[m " + std::to_string(i % 10) + "\r";
    screen.write(redraws);
    EXPECT_EQ(rowsOf(screen)[0], "\u4E2D\u6587 9");
}

// The widths of a line's first cells, a digit each: a wide character is 20.
std::string widthsOf(const Line& line, std::size_t count)
{
    std::string out;
    for (std::size_t column = 0; column < count && column < line.size(); ++column)
        out += static_cast<char>('0' + line[column].width);
    return out;
}

// Text in GB18030, Big5 or ISO-8859-1 shows as its characters, wide ones in
// two columns, with the sequences between them acting; trail bytes that look
// like ASCII are part of their character, and a byte that starts none shows
// as U+FFFD, one each, without keeping a control after it from acting.
TEST(Screen, ReadsTextInTheEncodingSet)
{
    using text::Encoding;
    struct Case {
        const char* what;
        Encoding encoding;
        std::string bytes;
        std::string firstRow;
        std::string widths; // of the first cells
    };
    const Case cases[] = {
        {"GB18030 with colours between the characters", Encoding::Gb18030,
            "\x1b[1;31m\xD6\xD0\x1b[0m\xCE\xC4\x1b[32m\xB2\xE2\xCA\xD4\x1b[m!", "中文测试!", "202020201"},
        {"GB18030 trail bytes [ and m right after sequences", Encoding::Gb18030,
            "\x1b[7m\x81\x5B\x1b[m\x81\x6Dx", "乕乵x", "20201"},
        {"GB18030 four bytes, beyond the BMP", Encoding::Gb18030, "a\x95\x32\x82\x36z", "a𠀀z", "1201"},
        {"GB18030 two-byte Latin and the euro sign", Encoding::Gb18030, "caf\xA8\xA6 \xA2\xE3", "café €",
            "111111"},
        {"Big5 with a trail byte that is [", Encoding::Big5, "\xA4\xA4\x1b[4m\xA4\xE5\xA4\x40\xA4\x5B",
            "中文一久", "20202020"},
        {"ISO-8859-1", Encoding::Latin1, "caf\xE9 \xA9\xFF", "café ©ÿ", "1111111"},
        {"bytes that start nothing, one U+FFFD each", Encoding::Gb18030, "\xFF\x80|\x84\x31\xA5\x30.",
            "\uFFFD\uFFFD|\uFFFD1\uFFFD0.", "11111111"},
        {"Big5's 0x80 and a lead without a trail", Encoding::Big5, "\x80\xA4 \xFF", "\uFFFD\uFFFD \uFFFD",
            "1111"},
        {"a carriage return after a lead", Encoding::Gb18030, "ab\xD6\rc", "cb\uFFFD", "111"},
        {"an escape within a four-byte character", Encoding::Gb18030, "\x95\x32\x1b[4Gx", "\uFFFD2 x",
            "1111"},
        {"C1 controls do not act", Encoding::Latin1, "x\x9Bm\x85y", "x\uFFFDm\uFFFDy", "11111"},
        {"C1 code points from GB18030's four bytes", Encoding::Gb18030, "\x81\x30\x81\x30.", "\uFFFD.", "11"},
    };
    for (const Case& c : cases) {
        Screen screen(3, 20, 0);
        screen.setEncoding(c.encoding);
        screen.write(c.bytes);
        Line line;
        screen.line(0, line);
        EXPECT_EQ(terminal::lineText(line), c.firstRow) << c.what;
        EXPECT_EQ(widthsOf(line, c.widths.size()), c.widths) << c.what;
    }
    Screen screen(3, 20, 0);
    screen.setEncoding(Encoding::Gb18030);
    screen.write("\x1b[1;31m\xD6\xD0\x1b[0m\xCE\xC4");
    Line line;
    screen.line(0, line);
    EXPECT_TRUE(line[0].style.bold);
    EXPECT_FALSE(line[0].style.foreground.isDefault);
    EXPECT_TRUE(line[2].style.foreground.isDefault);
    EXPECT_FALSE(line[2].style.bold);
}

// However the line cuts the bytes, even within a character, the screen is
// the same as for the bytes in one piece.
TEST(Screen, ACharacterCutBetweenWritesWaitsForTheRest)
{
    using text::Encoding;
    struct Case {
        Encoding encoding;
        std::string bytes;
        std::string firstRow;
    };
    const Case cases[] = {
        {Encoding::Gb18030,
            "\x1b[32m\xD6\xD0\x95\x32\x82\x36\x81\x5B\x1b[m"
            "1",
            "中𠀀乕1"},
        {Encoding::Big5,
            "\xA4\xA4\x1b[4m\xA4\x40\xA4\x5B"
            "2",
            "中一久2"},
        {Encoding::Latin1,
            "\xE9\x1b[1m\xE8"
            "3",
            "éè3"},
    };
    for (const Case& c : cases) {
        Screen whole(2, 20, 0);
        whole.setEncoding(c.encoding);
        whole.write(c.bytes);
        ASSERT_EQ(rowsOf(whole)[0], c.firstRow);
        Line expected;
        whole.line(0, expected);
        const std::string_view bytes = c.bytes;
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            Screen screen(2, 20, 0);
            screen.setEncoding(c.encoding);
            screen.write(bytes.substr(0, cut));
            screen.write(bytes.substr(cut));
            Line line;
            screen.line(0, line);
            EXPECT_EQ(line, expected) << c.firstRow << " cut at " << cut;
        }
        Screen bytewise(2, 20, 0);
        bytewise.setEncoding(c.encoding);
        for (const char byte : bytes)
            bytewise.write(std::string_view(&byte, 1));
        Line line;
        bytewise.line(0, line);
        EXPECT_EQ(line, expected) << c.firstRow << " a byte at a time";
    }
}

// A character cut off when the encoding changes is dropped, in either
// direction, while a sequence cut off still ends in the next write; a clear
// keeps the encoding.
TEST(Screen, ChangingTheEncodingDropsACharacterCutOff)
{
    using text::Encoding;
    Screen screen(3, 20, 0);
    EXPECT_EQ(screen.encoding(), Encoding::Utf8);
    screen.setEncoding(Encoding::Gb18030);
    screen.write("\xD6\xD0\xD6");
    screen.setEncoding(Encoding::Utf8);
    screen.write("\xE4\xB8\xAD\xE4\xB8");
    screen.setEncoding(Encoding::Big5);
    screen.write("\xA4\xA4\x1b[3");
    screen.setEncoding(Encoding::Latin1);
    screen.write("1m\xE9");
    Line line;
    screen.line(0, line);
    EXPECT_EQ(terminal::lineText(line), "中中中é");
    EXPECT_FALSE(line[6].style.foreground.isDefault);

    screen.setEncoding(Encoding::Gb18030);
    screen.write("\r\n\x95\x32");
    screen.clear();
    EXPECT_EQ(screen.encoding(), Encoding::Gb18030);
    screen.write("\x82\x36\xCE\xC4");
    EXPECT_EQ(rowsOf(screen)[0], "\uFFFD6文");
}

// What goes into the scrollback comes back cell for cell: characters with
// their combining marks, wide ones, every style, blanks with a background.
TEST(Scrollback, GivesBackTheCellsItWasGiven)
{
    Style red;
    red.foreground = {205, 0, 0, false};
    red.bold = true;
    Style bar;
    bar.background = {0, 0, 205, false};
    bar.reverse = true;
    bar.underline = Underline::Double;
    const auto cell = [](char32_t c, const Style& style = {}, std::uint8_t width = 1) {
        Cell out;
        out.chars[0] = c;
        out.width = width;
        out.style = style;
        return out;
    };
    Cell accented = cell(U'e');
    accented.chars[1] = U'\u0301';
    const std::vector<Line> lines = {
        {},
        {cell(U'a'), cell(U'b'), cell(0), cell(0)},
        {cell(U'中', red, 2), cell(0, red, 0), accented, cell(U'😀'), cell(0)},
        {cell(0, bar), cell(0, bar), cell(U'x', bar), cell(0)},
    };
    Scrollback scrollback(10);
    for (const Line& line : lines)
        scrollback.push(line);
    ASSERT_EQ(scrollback.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line back;
        scrollback.line(i, back);
        EXPECT_EQ(back, lines[i]) << "line " << i;
    }
}

// Sequences that never end, or end in the next write, a flood of clears and
// moves: the screen stays usable, and the scrollback within its capacity.
TEST(Screen, SurvivesSequencesCutShortOrWithoutEnd)
{
    Screen screen(24, 80, 1000);
    screen.write("\x1b[3");
    screen.write("1mred");
    Line line;
    screen.line(0, line);
    EXPECT_EQ(terminal::lineText(line), "red");
    EXPECT_FALSE(line[0].style.foreground.isDefault);

    screen.write("\x1b[" + std::string(1 << 20, '9'));
    screen.write("\x1b]0;" + std::string(1 << 20, 't'));
    screen.write(std::string_view("\a"));
    std::string flood;
    for (int i = 0; i < 20000; ++i)
        flood += "\x1b[2J\x1b[" + std::to_string(i % 30) + ";" + std::to_string(i % 90) + "Hx\r\n";
    screen.write(flood);
    screen.write("\x1b[H\x1b[2Jok");
    EXPECT_EQ(rowsOf(screen)[0], "ok");
    EXPECT_LE(screen.scrollbackSize(), 1000U);
    // Bytes that are no UTF-8 show as replacement characters, not as nothing.
    screen.write("\r\n\xff\xfe!");
    EXPECT_NE(rowsOf(screen)[1].find('!'), std::string::npos);
}

} // namespace
} // namespace comdebug::terminal
