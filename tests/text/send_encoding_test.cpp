/*
 * Tests encodeEntry, which turns a typed entry into the bytes to send. In HEX mode only space and
 * tab are dropped, and the rest must be pairs of hex digits. In text mode space and tab are
 * dropped by default, and every other character goes out in the chosen encoding, UTF-8 when none
 * is given. Any failure (odd digit count, a non-hex character, an unrepresentable character or a
 * malformed escape) yields its error and no bytes. EntryOptions can keep spaces and read backslash
 * escapes in text mode, and HEX mode ignores them.
 */
#include "SendEncoding.h"

#include <gtest/gtest.h>

namespace {

using comdebug::text::encodeEntry;
using comdebug::text::Encoding;
using comdebug::text::EntryError;
using Bytes = std::vector<std::uint8_t>;

// One entry: expected is empty whenever error is not None, since a refused entry yields no bytes.
struct EncodeCase {
    bool hex;
    std::u16string typed;
    Bytes expected;
    EntryError error;
};

TEST(EncodeEntry, FollowsTheInputRules)
{
    const EncodeCase cases[] = {
        {true, u"55 AA 00 FF", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"55aa00ff", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"\t55\tAa 0 0ff ", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"0f", {0x0F}, EntryError::None},
        {true, u"00", {0x00}, EntryError::None},
        {true, u"FF", {0xFF}, EntryError::None},
        {true, u"ff", {0xFF}, EntryError::None},
        {true, u"5", {}, EntryError::OddDigitCount},
        {true, u"55 AA 0", {}, EntryError::OddDigitCount}, // valid pairs first: still nothing
        {true, u"1 23", {}, EntryError::OddDigitCount},
        // Checked whole before sending: the good pair in front goes nowhere.
        {true, u"12 3G 45", {}, EntryError::NotHex},
        {true, u"0x12", {}, EntryError::NotHex},
        {true, u"-1", {}, EntryError::NotHex},
        {true, u"55\u3000\u3000AA", {}, EntryError::NotHex}, // ideographic spaces are not blanks
        {true, u"55\u3000AA", {}, EntryError::OddDigitCount},
        {true, u"\uFF10\uFF11", {}, EntryError::NotHex}, // full-width digits
        {true, u"   \t ", {}, EntryError::None},
        {false, u"123", {0x31, 0x32, 0x33}, EntryError::None},
        {false, u"A B", {0x41, 0x42}, EntryError::None},
        {false, u"AT Z", {0x41, 0x54, 0x5A}, EntryError::None},
        {false, u" \t", {}, EntryError::None},
        {false, u"\u4E2D", {0xE4, 0xB8, 0xAD}, EntryError::None}, // 中
        {false, u"\u00E9\r", {0xC3, 0xA9, 0x0D}, EntryError::None}, // é, CR as itself
        {false, u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}, EntryError::None}, // a surrogate pair
        {false, std::u16string(1, u'\xD83D'), {0xEF, 0xBF, 0xBD}, EntryError::None}, // lone: U+FFFD
        {false, std::u16string(u"a\0b", 3), {0x61, 0x00, 0x62}, EntryError::None},
    };
    // Failure messages give the mode and the length in UTF-16 units instead of the text itself.
    for (const EncodeCase& c : cases) {
        const auto encoded = encodeEntry(c.typed, c.hex);
        EXPECT_EQ(encoded.bytes, c.expected) << (c.hex ? "HEX " : "ASCII ") << c.typed.size() << " chars";
        EXPECT_EQ(encoded.error, c.error) << (c.hex ? "HEX " : "ASCII ") << c.typed.size() << " chars";
    }
}

TEST(EncodeEntry, TakesAPastedMegabyteDump)
{
    std::u16string dump;
    Bytes expected;
    const char16_t* digits = u"0123456789ABCDEF";
    // Each value adds three units, so the loop stops at the first length of at least 1,000,000. i
    // * 37 is cut to a byte: i = 7 gives 259, stored as 3. A tab follows every sixteenth pair, as
    // in a copied dump.
    for (std::size_t i = 0; dump.size() < 1'000'000; ++i) {
        const auto value = static_cast<std::uint8_t>(i * 37);
        dump += digits[value >> 4];
        dump += digits[value & 15];
        dump += (i % 16 == 15) ? u'\t' : u' ';
        expected.push_back(value);
    }
    const auto encoded = encodeEntry(dump, true);
    EXPECT_EQ(encoded.error, EntryError::None);
    EXPECT_EQ(encoded.bytes, expected);
}

// Entries a user can paste or an input method can produce. Each one either
// goes out exactly as the rules say or is refused with its message and sends
// nothing; the large ones must neither hang nor be cut short.
TEST(EncodeEntry, HostileEntriesAreEncodedByTheRulesOrRefusedWhole)
{
    // Short names keep the long case table readable.
    const EntryError oddDigits = EntryError::OddDigitCount;
    const EntryError notHex = EntryError::NotHex;

    // A 10 MB HEX paste whose only fault is its very last pair.
    std::u16string dumpBadAtEnd;
    // Each appended line is 16 pairs, 15 spaces and a tab, 48 units in all, repeated until at
    // least 10 Mi units. "0G" keeps the count even, so the fault surfaces as NotHex only at the
    // last pair.
    while (dumpBadAtEnd.size() < 10 * 1024 * 1024)
        dumpBadAtEnd += u"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\t";
    dumpBadAtEnd += u"0G";
    // A million pairs without blanks, and the same with one digit more.
    std::u16string millionPairs;
    Bytes millionBytes;
    const char16_t* digits = u"0123456789ABCDEF";
    // i % 251 keeps every value below 251. Two million digits make a million bytes, and one extra
    // digit later makes the count odd.
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const auto value = static_cast<std::uint8_t>(i % 251);
        millionPairs += digits[value >> 4];
        millionPairs += digits[value & 15];
        millionBytes.push_back(value);
    }
    // A 10 MB ASCII paste of mixed scripts: blanks go, everything else is sent.
    std::u16string textPaste;
    Bytes textBytes;
    // These are the bytes one repetition of the paste below must give: "AT+", 中 and the emoji in
    // UTF-8, then CR LF. The space and tab between them are dropped.
    const Bytes unit = {0x41, 0x54, 0x2B, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80, 0x0D, 0x0A};
    while (textPaste.size() < 10 * 1024 * 1024) {
        textPaste += u"AT+\u4E2D \U0001F600\t\r\n";
        textBytes.insert(textBytes.end(), unit.begin(), unit.end());
    }
    // Builds a string from raw UTF-16 units, so lone and reversed surrogates, which a u"" literal
    // cannot hold, can be written.
    const auto lone = [](std::initializer_list<char16_t> units) { return std::u16string(units); };

    struct Case {
        const char* what;
        bool hex;
        std::u16string typed;
        Bytes expected; // sent once, exactly; empty: nothing sent
        EntryError refusal; // None: sent
    };
    // A refusal checks only the error and that no bytes came out, while an accepted entry must
    // match expected exactly.
    const Case cases[] = {
        // HEX: only 0-9, A-F, a-f make a digit, and only space and tab are blanks.
        {"full-width digits", true, u"\uFF11\uFF12 \uFF13\uFF14", {}, notHex},
        {"one full-width digit", true, u"\uFF11", {}, oddDigits},
        {"full-width after a good pair", true, u"12 \uFF11\uFF12", {}, notHex},
        {"Arabic-Indic digits", true, u"\u0661\u0662", {}, notHex},
        {"NBSP between pairs", true, u"55\u00A0AA", {}, oddDigits},
        {"NBSP twice", true, u"55\u00A0\u00A0AA", {}, notHex},
        {"zero-width space", true, u"55\u200BAA", {}, oddDigits},
        {"byte order mark in front", true, u"\uFEFF55AA", {}, oddDigits},
        {"right-to-left mark", true, u"\u200F55 AA", {}, oddDigits},
        {"combining mark on a digit", true, u"5\u0301", {}, notHex},
        {"combining mark between pairs", true, u"55\u0301AA", {}, oddDigits},
        {"lone high surrogate", true, u"55" + lone({0xD800}), {}, oddDigits},
        {"reversed surrogates", true, u"55" + lone({0xDC00, 0xD800}), {}, notHex},
        {"emoji", true, u"\U0001F600", {}, notHex},
        {"emoji after a digit", true, u"1\U0001F600", {}, oddDigits},
        {"embedded NUL", true, std::u16string(u"55\0AA", 5), {}, oddDigits},
        {"NULs after a good pair are not an end", true, std::u16string(u"12\0\0", 4), {}, notHex},
        {"upper-case prefix", true, u"0X12", {}, notHex},
        {"plus sign", true, u"+12", {}, oddDigits},
        {"plus sign, even count", true, u"+1", {}, notHex},
        {"minus sign, odd count", true, u"-12", {}, oddDigits},
        {"CR LF between pairs", true, u"55\r\nAA", {}, notHex},
        {"10 MB paste, bad last pair", true, std::move(dumpBadAtEnd), {}, notHex},
        {"a million pairs", true, millionPairs, millionBytes, {}},
        {"a million pairs and a digit", true, millionPairs + u"7", {}, oddDigits},
        // ASCII: every character but space and tab, as its UTF-8 bytes, unchanged.
        {"full-width digits", false, u"\uFF11\uFF12", {0xEF, 0xBC, 0x91, 0xEF, 0xBC, 0x92}, {}},
        {"Arabic-Indic digits", false, u"\u0661\u0662", {0xD9, 0xA1, 0xD9, 0xA2}, {}},
        {"NBSP is sent", false, u"a\u00A0b", {0x61, 0xC2, 0xA0, 0x62}, {}},
        {"zero-width space", false, u"a\u200Bb", {0x61, 0xE2, 0x80, 0x8B, 0x62}, {}},
        {"byte order mark in front", false, u"\uFEFFa", {0xEF, 0xBB, 0xBF, 0x61}, {}},
        {"right-to-left mark", false, u"\u200F1", {0xE2, 0x80, 0x8F, 0x31}, {}},
        {"combining mark, not composed", false, u"e\u0301", {0x65, 0xCC, 0x81}, {}},
        {"lone low surrogate", false, lone({0xDC00}), {0xEF, 0xBF, 0xBD}, {}},
        {"high surrogate before a letter", false, lone({0xD83D, u'A'}), {0xEF, 0xBF, 0xBD, 0x41}, {}},
        {"reversed surrogates", false, lone({0xDE00, 0xD83D}), {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}, {}},
        {"high, then a whole pair", false, lone({0xD83D, 0xD83D, 0xDE00}),
            {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}, {}},
        {"lone NUL", false, std::u16string(1, u'\0'), {0x00}, {}},
        {"NUL at the end", false, std::u16string(u"ab\0", 3), {0x61, 0x62, 0x00}, {}},
        {"hex prefix is text", false, u"0x12", {0x30, 0x78, 0x31, 0x32}, {}},
        {"minus sign", false, u"-1", {0x2D, 0x31}, {}},
        {"plus sign", false, u"+12", {0x2B, 0x31, 0x32}, {}},
        {"emoji joined by ZWJ", false, u"\U0001F469\u200D\U0001F4BB",
            {0xF0, 0x9F, 0x91, 0xA9, 0xE2, 0x80, 0x8D, 0xF0, 0x9F, 0x92, 0xBB}, {}},
        {"flag", false, u"\U0001F1E8\U0001F1F3", {0xF0, 0x9F, 0x87, 0xA8, 0xF0, 0x9F, 0x87, 0xB3}, {}},
        {"emoji with variation selector", false, u"\u2764\uFE0F", {0xE2, 0x9D, 0xA4, 0xEF, 0xB8, 0x8F}, {}},
        {"last code point", false, u"\U0010FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, {}},
        {"10 MB paste", false, std::move(textPaste), std::move(textBytes), {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.hex ? "HEX " : "ASCII ") + c.what;
        const comdebug::text::EncodedEntry entry = encodeEntry(c.typed, c.hex);
        // Every refusal must also leave bytes empty, so no part of the entry is sent.
        if (c.refusal != EntryError::None) {
            EXPECT_EQ(entry.error, c.refusal) << what;
            EXPECT_TRUE(entry.bytes.empty()) << what;
        } else {
            EXPECT_EQ(entry.error, EntryError::None) << what;
            EXPECT_EQ(entry.bytes, c.expected) << what;
        }
    }
}

// Text goes out in the encoding chosen; a character it cannot represent
// refuses the whole entry and is named. HEX is bytes whatever the encoding.
TEST(EncodeEntry, SendsTextInTheChosenEncodingOrRefusesItWhole)
{
    // A million é all fit Latin-1, and only the final euro does not. The entry is still refused
    // whole, which checks that the scan reaches the end.
    std::u16string longLatin1(1'000'000, u'\u00E9');
    longLatin1 += u"\u20AC";
    struct Case {
        Encoding encoding;
        bool hex;
        std::u16string typed;
        Bytes expected;
        char32_t refused; // 0: none
    };
    // In Big5 a lone surrogate is first replaced by U+FFFD, and that is the character refused.
    // With two unrepresentable characters, the first is named. HEX input gives the same bytes
    // whatever the encoding.
    const Case cases[] = {
        {Encoding::Gb18030, false, u"AT+\u4E2D\u6587 \r\n",
            {0x41, 0x54, 0x2B, 0xD6, 0xD0, 0xCE, 0xC4, 0x0D, 0x0A}, 0},
        {Encoding::Gb18030, false, u"\u20AC\t\U0001F600", {0xA2, 0xE3, 0x94, 0x39, 0xFC, 0x36}, 0},
        {Encoding::Big5, false, u"\u4E2D \u6587", {0xA4, 0xA4, 0xA4, 0xE5}, 0},
        {Encoding::Latin1, false, u"\u00E9 1\u00FF", {0xE9, 0x31, 0xFF}, 0},
        {Encoding::Utf8, false, u"\u00E9", {0xC3, 0xA9}, 0},
        {Encoding::Big5, true, u"55 AA", {0x55, 0xAA}, 0},
        {Encoding::Big5, false, u"\u4E2D \u00E9 \u6587", {}, U'\u00E9'},
        {Encoding::Big5, false, u"AT\U0001F600", {}, 0x1F600},
        {Encoding::Big5, false, std::u16string {u'A', 0xD83D}, {}, 0xFFFD}, // a lone surrogate
        {Encoding::Latin1, false, u"AT+\u20AC", {}, U'\u20AC'},
        {Encoding::Latin1, false, u"\u4E2D\u20AC", {}, U'\u4E2D'}, // the first of two
        {Encoding::Latin1, false, std::move(longLatin1), {}, U'\u20AC'},
    };
    // The overload taking an Encoding sets unrepresentable to the refused code point, or 0 when
    // the entry is accepted.
    for (const Case& c : cases) {
        const auto entry = encodeEntry(c.typed, c.hex, c.encoding);
        const std::string what
            = std::to_string(static_cast<int>(c.encoding)) + " " + std::to_string(c.typed.size());
        EXPECT_EQ(entry.bytes, c.expected) << what;
        EXPECT_EQ(entry.unrepresentable, c.refused) << what;
        // Error is Unrepresentable exactly when a character was refused, and None otherwise.
        EXPECT_EQ(entry.error, c.refused != 0 ? EntryError::Unrepresentable : EntryError::None) << what;
    }
}

} // namespace

// With escapes and spaces kept, text mode sends what a shell or a modem
// needs typed as it is; a malformed escape refuses the whole entry, named.
TEST(EncodeEntry, TextKeepsSpacesAndReadsEscapesWhenAsked)
{
    using comdebug::text::EntryOptions;
    // error and badEscape default to success, so the accepted cases list only their bytes.
    struct Case {
        const char16_t* typed;
        EntryOptions options;
        Bytes bytes;
        EntryError error = EntryError::None;
        std::u16string badEscape = {};
    };
    // The fields are the encoding, whether spaces and tabs are kept, and whether escapes are read,
    // as the ls and AT\r cases show.
    const EntryOptions escapes {Encoding::Utf8, false, true};
    const EntryOptions spaces {Encoding::Utf8, true, false};
    const EntryOptions both {Encoding::Utf8, true, true};
    // The escapes read are \r, \n, \t, \\, \0 and \x with exactly two hex digits of either case.
    // badEscape holds the offending text: a short \x, a non-hex digit, an unknown letter, or a
    // backslash at the end. With both options off, "AT\r" goes out as its four characters. In the
    // Latin-1 case the euro comes first, and Unrepresentable is reported with no badEscape.
    const Case cases[] = {
        {u"ls /", spaces, {'l', 's', ' ', '/'}},
        {u"ls /\t-l", EntryOptions {}, {'l', 's', '/', '-', 'l'}},
        {u"AT\\r\\n", escapes, {'A', 'T', 0x0D, 0x0A}},
        {u"a\\tb\\\\c\\0", escapes, {'a', 0x09, 'b', 0x5C, 'c', 0x00}},
        {u"\\x41\\xfF\\x00", escapes, {0x41, 0xFF, 0x00}},
        {u"AT+CMGS=\"x y\"\\r", both,
            {'A', 'T', '+', 'C', 'M', 'G', 'S', '=', '"', 'x', ' ', 'y', '"', 0x0D}},
        {u"AT\\r", EntryOptions {Encoding::Utf8, false, false}, {'A', 'T', '\\', 'r'}},
        {u"\u4E2D\\r", EntryOptions {Encoding::Gb18030, false, true}, {0xD6, 0xD0, 0x0D}},
        {u"AB\\x4", escapes, {}, EntryError::BadEscape, u"\\x4"},
        {u"\\xG1", escapes, {}, EntryError::BadEscape, u"\\xG1"},
        {u"ok\\q\\r", escapes, {}, EntryError::BadEscape, u"\\q"},
        {u"ends\\", escapes, {}, EntryError::BadEscape, u"\\"},
        {u"\u20AC\\q", EntryOptions {Encoding::Latin1, false, true}, {}, EntryError::Unrepresentable},
    };
    for (const Case& c : cases) {
        const std::u16string typed(c.typed);
        const auto entry = encodeEntry(typed, false, c.options);
        EXPECT_EQ(entry.bytes, c.bytes) << std::string(typed.begin(), typed.end());
        EXPECT_EQ(entry.error, c.error) << std::string(typed.begin(), typed.end());
        EXPECT_TRUE(entry.badEscape == c.badEscape) << std::string(typed.begin(), typed.end());
    }
    // HEX mode takes none of the text options.
    EXPECT_EQ(encodeEntry(u"01 02\\r", true, both).error, EntryError::NotHex);
    // With the same options, "01 02" still gives plain bytes, and the backslash and r above are
    // counted as two more non-hex units.
    EXPECT_EQ(encodeEntry(u"01 02", true, both).bytes, (Bytes {0x01, 0x02}));
}
