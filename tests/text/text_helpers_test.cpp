#include "TextHelpers.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using comdebug::text::isHexDigits;
using comdebug::text::withoutBlanks;

// The classic way of removing blanks: the first one of a kind, once per pass.
std::u16string removeFirst(std::u16string text, std::u16string_view find)
{
    if (const std::size_t at = text.find(find); at != std::u16string::npos)
        text.erase(at, find.size());
    return text;
}

TEST(WithoutBlanks, RemovesSpacesAndTabsOnly)
{
    EXPECT_EQ(withoutBlanks(u"  55 aa\t00 ff  "), u"55aa00ff");
    EXPECT_EQ(withoutBlanks(u" \t \t"), u"");
    EXPECT_EQ(withoutBlanks(u""), u"");
    EXPECT_EQ(withoutBlanks(u"55\u3000AA"), u"55\u3000AA");
    EXPECT_EQ(withoutBlanks(u"5\r\n5\u00A0A"), u"5\r\n5\u00A0A");
}

// The classic form removes one blank per pass, len + 1 passes per kind; the
// linear form must give the same text for any input.
TEST(WithoutBlanks, MatchesTheClassicPassByPassRemoval)
{
    const auto reference = [](std::u16string text) {
        const std::size_t passes = text.size() + 1;
        for (std::size_t i = 0; i < passes; ++i)
            text = removeFirst(text, u" ");
        const std::size_t tabPasses = text.size() + 1;
        for (std::size_t i = 0; i < tabPasses; ++i)
            text = removeFirst(text, u"\t");
        return text;
    };
    const char16_t alphabet[] = {u' ', u'\t', u'a', u'F', u'\u3000', u'\r', u'\n', u'\u00A0'};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 40);
    for (int round = 0; round < 500; ++round) {
        std::u16string text(length(random), u' ');
        for (char16_t& c : text)
            c = alphabet[pick(random)];
        ASSERT_EQ(withoutBlanks(text), reference(text));
    }
}

TEST(IsHexDigits, AcceptsOnlyNonEmptyAsciiHexDigits)
{
    for (const std::u16string_view yes : {u"0f", u"A9", u"ff", u"0123456789abcdefABCDEF"})
        EXPECT_TRUE(isHexDigits(yes));
    // Full-width and Arabic-Indic digits look like digits but are not hex.
    for (const std::u16string_view no : {u"G1", u"1 ", u"-1", u"", u"\uFF10\uFF11", u"\u0661", u"0x", u"+1"})
        EXPECT_FALSE(isHexDigits(no));
}

} // namespace
