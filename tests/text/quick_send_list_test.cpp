/*
 * Tests the quick-send list file format. formatQuickSendList writes an optional comment header,
 * then one tab-separated line per item: mode, line ending, delay, name and text.
 * parseQuickSendList reads that back into equal items, or returns an error holding the 1-based
 * line and the kind of problem. The tests cover round trips, hand-edited files, and one case for
 * each kind of refusal. A refused file yields no items at all.
 */
#include "QuickSendList.h"

#include <gtest/gtest.h>

#include <ostream>

namespace comdebug::text {

// Items in failure messages as their file line.
inline void PrintTo(const QuickSendItem& item, std::ostream* out)
{
    *out << formatQuickSendList(std::span(&item, 1)).substr(formatQuickSendList({}).size());
}

} // namespace comdebug::text

namespace {

using comdebug::text::formatQuickSendList;
using comdebug::text::LineEnding;
using comdebug::text::parseQuickSendList;
using comdebug::text::QuickSendItem;
using comdebug::text::QuickSendProblem;

// The text's UTF-8, to compare and print.
std::string utf8(std::u16string_view text)
{
    // The expected lines in the file are UTF-8, so non-ASCII names are encoded here before they
    // are searched for.
    const std::vector<std::uint8_t> bytes
        = comdebug::text::encodeText(text, comdebug::text::Encoding::Utf8).bytes;
    return {bytes.begin(), bytes.end()};
}

TEST(QuickSendList, EveryKindOfItemSurvivesWritingAndReadingBack)
{
    // Between them the items use every LineEnding plus nullopt, both modes, delays from 0 to
    // 3,600,000, tabs and padding inside the text, a name starting with '#', and a character
    // outside the BMP.
    const std::vector<QuickSendItem> items = {
        {u"读版本", u"01 03 00 00 00 01", true, std::nullopt, 100},
        {u"hello", u"AT+GMR", false, LineEnding::None, 0},
        {u"回车", u"AT", false, LineEnding::Cr, 3'600'000},
        {u"换行", u"x", false, LineEnding::Lf, 1},
        {u"CR LF and spaces", u"  padded  ", false, LineEnding::CrLf, 250},
        {u"tabs in the text", u"a\tb\t\tc\t", false, std::nullopt, 20},
        {u"# not a comment", u"#!\\x01 ☃ 𝄞", false, LineEnding::Lf, 5},
    };
    // The header passed as the second argument is written verbatim before the first item.
    const std::string file = formatQuickSendList(items, "# mine\n# two lines\n");
    const auto parsed = parseQuickSendList(file);
    // parsed.error is dereferenced only in the failure message, which is built only when the
    // assertion fails, that is, when an error is present.
    ASSERT_FALSE(parsed.error) << "problem " << static_cast<int>(parsed.error->problem) << " on line "
                               << parsed.error->line;
    EXPECT_EQ(parsed.items, items);

    // The layout a user edits by hand: one line per item, after the comment.
    EXPECT_TRUE(file.starts_with("# mine\n# two lines\nhex\t"));
    // A nullopt ending is written as "default" and hex mode as "hex", with fields in the order
    // mode, ending, delay, name, text.
    EXPECT_NE(file.find(utf8(u"\nhex\tdefault\t100\t读版本\t01 03 00 00 00 01\n")), std::string::npos)
        << file;
    EXPECT_NE(file.find("\nascii\tcrlf\t250\tCR LF and spaces\t  padded  \n"), std::string::npos) << file;
    // An empty list formats to text that parses back to no items and no error.
    EXPECT_TRUE(parseQuickSendList(formatQuickSendList({})).items.empty());
}

TEST(QuickSendList, HandWrittenFilesAreReadLeniently)
{
    // A BOM, CR LF, comments, blank lines, keywords in any case, no final line end.
    const std::string file = "\xEF\xBB\xBF# mine\r\n\r\n"
                             "HEX\tCrLf\t007\tone\t55 AA\r\n"
                             "  \t \r\n"
                             "#ascii\tcr\t1\tskipped\tx\n"
                             "Ascii\tDEFAULT\t0\ttwo\tend";
    const auto parsed = parseQuickSendList(file);
    ASSERT_FALSE(parsed.error) << "problem " << static_cast<int>(parsed.error->problem) << " on line "
                               << parsed.error->line;
    // "007" reads as 7, DEFAULT as nullopt, and HEX and CrLf case-insensitively. The '#' line is
    // skipped even though it looks like an item, and the last line needs no line end.
    const std::vector<QuickSendItem> expected
        = {{u"one", u"55 AA", true, LineEnding::CrLf, 7}, {u"two", u"end", false, std::nullopt, 0}};
    EXPECT_EQ(parsed.items, expected);
}

TEST(QuickSendList, AWrongLineRefusesTheWholeFileAndIsNamed)
{
    const std::string good = "hex\tnone\t10\tgood\t01\n";
    struct Case {
        std::string file;
        int line;
        QuickSendProblem problem;
    };
    using enum QuickSendProblem;
    // Lines count from 1, blank lines included. A tab-free line has too few fields (MissingField).
    // A leading tab leaves the mode empty (BadMode). 3,600,001 is one past the largest delay
    // accepted above. Overflowing, negative, suffixed and empty delays are all BadDelay. A name of
    // spaces is EmptyName. A CR inside a field breaks it. Invalid UTF-8 is refused even inside a
    // comment.
    const Case cases[] = {
        {good + "hex\tnone\t10\tname", 2, MissingField},
        {"\nhex\tnone\t10\tgood\t01\nhex none 10 name text\n", 3, MissingField},
        {good + good + "bin\tnone\t10\tname\t01\n", 3, BadMode},
        {good + "\thex\tnone\t10\tname\t01\n", 2, BadMode},
        {good + "hex\tcrcr\t10\tname\t01\n", 2, BadEnding},
        {good + utf8(u"hex\t回车\t10\tname\t01\n"), 2, BadEnding},
        {good + "hex\tnone\t3600001\tname\t01\n", 2, BadDelay},
        {good + "hex\tnone\t99999999999999999999\tname\t01\n", 2, BadDelay},
        {good + "hex\tnone\t-1\tname\t01\n", 2, BadDelay},
        {good + "hex\tnone\t10ms\tname\t01\n", 2, BadDelay}, {good + "hex\tnone\t\tname\t01\n", 2, BadDelay},
        {good + "hex\tnone\t10\t\t01\n", 2, EmptyName}, {good + "hex\tnone\t10\t   \t01\n", 2, EmptyName},
        {good + "hex\tnone\t10\tname\t\n", 2, EmptyText},
        {good + "hex\tnone\t10\tname\ta\rb\n", 2, BrokenText},
        {good + "hex\tnone\t10\tna\rme\t01\n", 2, BrokenName},
        {good + "hex\tnone\t10\tname\t\xC0\xAF\n", 2, NotUtf8}, {good + "# \xFF comment\n", 2, NotUtf8},
        {good + "hex\tnone\t10\tname\t\xE4\xB8", 2, NotUtf8}, // cut off at the end
        {good + "hex\tnone\t10\tname\t\xED\xA0\x80\n", 2, NotUtf8}, // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parsed = parseQuickSendList(c.file);
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->line, c.line);
        EXPECT_EQ(parsed.error->problem, c.problem);
        // Parsing is all or nothing: the good first line is not kept.
        EXPECT_TRUE(parsed.items.empty()) << "nothing of a refused file is taken";
    }
}

} // namespace
