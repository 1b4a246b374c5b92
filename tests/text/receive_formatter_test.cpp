#include "ReceiveFormatter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using comdebug::text::ReceiveFormatter;
using Bytes = std::vector<std::uint8_t>;

// Formats from a HEX column of `column`, and leaves the column after it there.
std::u16string format(const Bytes& bytes, bool hex, std::uint8_t& column)
{
    ReceiveFormatter formatter(ReceiveFormatter::State {.column = column});
    std::u16string out;
    formatter.format(bytes, hex, out);
    column = formatter.save().column;
    return out;
}

Bytes sequence(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The HEX layout rule written out the slow way, value by value.
std::u16string referenceHex(const Bytes& bytes, std::uint8_t column)
{
    std::u16string out;
    const char16_t* digits = u"0123456789ABCDEF";
    for (const std::uint8_t b : bytes) {
        if (column >= 16) {
            out += u"\r\n";
            column = 1;
        } else {
            ++column;
        }
        out += digits[b >> 4];
        out += digits[b & 0xF];
        out += u' ';
    }
    return out;
}

TEST(ReceiveFormatterHex, SixteenToALineWithTheBreakBeforeTheSeventeenth)
{
    struct Case {
        std::size_t count;
        std::u16string expected;
    };
    const Case cases[] = {
        {0, u""},
        {3, u"00 01 02 "},
        {16, u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "},
        {17, u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n10 "},
        {32,
            u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
            u"10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "},
    };
    for (const Case& c : cases) {
        std::uint8_t column = 0;
        EXPECT_EQ(format(sequence(c.count), true, column), c.expected) << c.count << " bytes";
        EXPECT_EQ(column, c.count == 0 ? 0 : (c.count - 1) % 16 + 1) << c.count << " bytes";
    }
    std::uint8_t column = 0;
    EXPECT_EQ(format({0xFF, 0xAB, 0x00}, true, column), u"FF AB 00 ");
}

TEST(ReceiveFormatterHex, TheColumnIsTheCallersAndCarriesOver)
{
    // A counter left at 9 (a cleared pane, a new opening) breaks after 7 more.
    std::uint8_t column = 9;
    EXPECT_EQ(format(sequence(9), true, column), referenceHex(sequence(9), 9));
    EXPECT_EQ(column, 2);
    // Any value from 16 on breaks before the next value.
    column = 200;
    EXPECT_EQ(format({0x41}, true, column), u"\r\n41 ");
    EXPECT_EQ(column, 1);
}

TEST(ReceiveFormatterText, ShowsCharactersControlPicturesAndReplacements)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {"printable ASCII", {'A', ' ', 'z', '~'}, u"A z~"},
        {"tab stays a tab", {'a', '\t', 'b'}, u"a\tb"},
        {"control pictures", {0x00, 0x01, 0x1B, 0x1F, 0x7F}, u"\u2400\u2401\u241B\u241F\u2421"},
        {"two-byte character", {0xC3, 0xA9}, u"\u00E9"},
        {"three-byte character", {0xE4, 0xB8, 0xAD}, u"\u4E2D"},
        {"four-byte character", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {"lone continuation byte", {0x80, 'A'}, u"\uFFFDA"},
        {"invalid lead bytes", {0xC0, 0xC1, 0xF5, 0xFF}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated character, one per byte", {0xE4, 0xB8, 'A'}, u"\uFFFD\uFFFDA"},
        {"overlong three-byte form", {0xE0, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate code point", {0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"broken character then a new one", {0xE4, 0xC3, 0xA9}, u"\uFFFD\u00E9"},
        {"CR LF is one break", {'a', '\r', '\n', 'b'}, u"a\r\nb"},
        {"lone LF and lone CR", {'a', '\n', 'b', '\r', 'c'}, u"a\r\nb\r\nc"},
        {"LF CR is two breaks", {'\n', '\r'}, u"\r\n\r\n"},
        {"CR CR LF", {'\r', '\r', '\n'}, u"\r\n\r\n"},
        {"empty lines", {'\r', '\n', '\r', '\n'}, u"\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::uint8_t column = 5;
        EXPECT_EQ(format(c.bytes, false, column), c.expected) << c.what;
        EXPECT_EQ(column, 5) << c.what << ": text leaves the HEX column alone";
    }
}

TEST(ReceiveFormatterText, CharactersAndCrLfJoinAcrossCalls)
{
    ReceiveFormatter formatter;
    std::u16string out;
    formatter.format(Bytes {'x', 0xE4}, false, out);
    EXPECT_EQ(out, u"x"); // nothing shown for half a character yet
    formatter.format(Bytes {0xB8}, false, out);
    formatter.format(Bytes {0xAD, '\r'}, false, out);
    EXPECT_EQ(out, u"x\u4E2D\r\n"); // the CR shows its break at once
    formatter.format(Bytes {'\n', 'y'}, false, out);
    EXPECT_EQ(out, u"x\u4E2D\r\ny");
}

TEST(ReceiveFormatterText, NothingReceivedStaysUnseen)
{
    ReceiveFormatter formatter;
    std::u16string out;
    formatter.format(Bytes {0xE4, 0xB8}, false, out);
    formatter.finish(out);
    EXPECT_EQ(out, u"\uFFFD\uFFFD");

    // Switching to HEX ends a half character the same way, and a CR left
    // waiting for its LF is forgotten.
    out.clear();
    formatter.format(Bytes {'\r', 0xF0, 0x9F}, false, out);
    formatter.format(Bytes {0x0A}, true, out);
    formatter.format(Bytes {0x0A}, false, out);
    EXPECT_EQ(out, u"\r\n\uFFFD\uFFFD0A \r\n");

    // A character given up that way leaves no trace on the next one: after a
    // lone E0 (whose next byte must be A0..BF), C3 85 is still U+00C5.
    out.clear();
    formatter.format(Bytes {0xE0}, false, out);
    formatter.finish(out);
    formatter.format(Bytes {0xC3, 0x85}, false, out);
    EXPECT_EQ(out, u"\uFFFD\u00C5");
}

// Whatever the chunking, the same stream gives the same text: reads can split
// anything anywhere.
TEST(ReceiveFormatter, ChunkingNeverChangesTheText)
{
    std::mt19937 random(20261212);
    // Bytes that exercise the state: CR, LF, UTF-8 leads and continuations.
    const std::uint8_t alphabet[] = {'\r', '\n', 'a', 0x00, 0x7F, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F,
        0x98, 0x80, 0xED, 0xA0, 0xFF, 0x10};
    for (int round = 0; round < 200; ++round) {
        Bytes stream(std::uniform_int_distribution<std::size_t>(0, 300)(random));
        for (auto& b : stream)
            b = alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(random)];
        // Mode switches at a few positions.
        std::vector<bool> hexAt(stream.size());
        bool hex = random() % 2 == 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            if (random() % 40 == 0)
                hex = !hex;
            hexAt[i] = hex;
        }
        const auto run = [&](auto nextChunk) {
            ReceiveFormatter formatter(ReceiveFormatter::State {.column = 3});
            std::u16string out;
            std::size_t i = 0;
            while (i < stream.size()) {
                std::size_t n = std::min(nextChunk(), stream.size() - i);
                for (std::size_t k = 1; k < n; ++k) // one mode per call
                    if (hexAt[i + k] != hexAt[i])
                        n = k;
                formatter.format(std::span(stream).subspan(i, n), hexAt[i], out);
                i += n;
            }
            formatter.finish(out);
            return std::pair(out, formatter.save().column);
        };
        const auto whole = run([] { return std::size_t(1) << 20; });
        const auto bytewise = run([] { return std::size_t(1); });
        const auto random_ = run([&] { return std::uniform_int_distribution<std::size_t>(1, 7)(random); });
        ASSERT_EQ(bytewise, whole) << "round " << round;
        ASSERT_EQ(random_, whole) << "round " << round;
    }
}

TEST(ReceiveFormatterHex, MatchesTheSlowReferenceOnRandomData)
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Bytes bytes(std::uniform_int_distribution<std::size_t>(0, 100)(random));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const auto start = static_cast<std::uint8_t>(random() % 20);
        std::uint8_t column = start;
        ASSERT_EQ(format(bytes, true, column), referenceHex(bytes, start));
    }
}

} // namespace
