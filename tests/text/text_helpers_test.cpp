#include "TextHelpers.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using mdlUtils::IsHexText;
using mdlUtils::ReplaceFirst;
using mdlUtils::StripBlanks;

TEST(ReplaceFirst, ReplacesOnlyTheFirstOccurrenceWherever_ItStands)
{
    struct Case {
        std::u16string text, find, repl, expected;
    };
    const Case cases[] = {
        {u"55 AA", u" ", u"", u"55AA"},
        {u"AA", u" ", u"", u"AA"},
        {u" AB", u" ", u"", u"AB"},
        {u"AB ", u" ", u"", u"AB"},
        {u"a b c", u" ", u"", u"ab c"},
        {u"xxABxx", u"AB", u"1234", u"xx1234xx"},
        {u"ab", u"abc", u"", u"ab"},
        {u"ab", u"AB", u"", u"ab"}, // case-sensitive
        {u"ab", u"", u"-", u"-ab"},
        {u"", u" ", u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceFirst(c.text, c.find, c.repl), c.expected)
            << std::string(c.text.begin(), c.text.end());
}

TEST(StripBlanks, RemovesSpacesAndTabsOnly)
{
    EXPECT_EQ(StripBlanks(u"  55 aa\t00 ff  "), u"55aa00ff");
    EXPECT_EQ(StripBlanks(u" \t \t"), u"");
    EXPECT_EQ(StripBlanks(u""), u"");
    EXPECT_EQ(StripBlanks(u"55\u3000AA"), u"55\u3000AA");
    EXPECT_EQ(StripBlanks(u"5\r\n5\u00A0A"), u"5\r\n5\u00A0A");
}

// The classic form removes one blank per pass, len + 1 passes per kind; the
// linear form must give the same text for any input.
TEST(StripBlanks, MatchesRepeatedReplaceFirst)
{
    const auto reference = [](std::u16string text) {
        const std::size_t passes = text.size() + 1;
        for (std::size_t i = 0; i < passes; ++i)
            text = ReplaceFirst(text, u" ", u"");
        const std::size_t tabPasses = text.size() + 1;
        for (std::size_t i = 0; i < tabPasses; ++i)
            text = ReplaceFirst(text, u"\t", u"");
        return text;
    };
    const char16_t alphabet[] = {u' ', u'\t', u'a', u'F', u'\u3000', u'\r', u'\n', u'\u00A0'};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 40);
    for (int round = 0; round < 500; ++round) {
        std::u16string text(length(random), u' ');
        for (char16_t& c : text)
            c = alphabet[pick(random)];
        ASSERT_EQ(StripBlanks(text), reference(text));
    }
}

TEST(IsHexText, AcceptsOnlyNonEmptyAsciiHexDigits)
{
    for (const std::u16string_view yes : {u"0f", u"A9", u"ff", u"0123456789abcdefABCDEF"})
        EXPECT_TRUE(IsHexText(yes));
    // Full-width and Arabic-Indic digits look like digits but are not hex.
    for (const std::u16string_view no : {u"G1", u"1 ", u"-1", u"", u"\uFF10\uFF11", u"\u0661", u"0x", u"+1"})
        EXPECT_FALSE(IsHexText(no));
}

} // namespace
