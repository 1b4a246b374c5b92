/*
 * Tests decodeCharacter, which reads one character from the front of a byte span in UTF-8,
 * GB18030, Big5 or ISO-8859-1. It reports a character, a refused byte or a start that needs more
 * bytes, with the count of bytes taken. It also tests encodeText, which turns UTF-16 text into an
 * encoding's bytes, or refuses the whole text at the first character the encoding lacks. The
 * kKnown table of byte sequences and their code points drives both directions. readAll strings
 * decode steps together as a receiver would, and the last tests sweep the code space so that
 * whatever encodes must read back as itself.
 */
#include "Encoding.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using comdebug::text::decodeCharacter;
using comdebug::text::DecodeStep;
using comdebug::text::encodeText;
using comdebug::text::Encoding;
using comdebug::text::labelOf;
using Status = DecodeStep::Status;
using Bytes = std::vector<std::uint8_t>;

std::string describe(Encoding encoding, const Bytes& bytes)
{
    // The encoding's label, then each byte as two hex digits: the high nibble indexes digits
    // first, then the low one. So Big5 {0xA4, 0x40} prints as the label followed by " A4 40".
    std::string text(labelOf(encoding).begin(), labelOf(encoding).end());
    for (const std::uint8_t b : bytes) {
        constexpr char digits[] = "0123456789ABCDEF";
        text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

struct Known {
    Encoding encoding;
    Bytes bytes;
    // What bytes decode to, and also what encoding this code point must give back, byte for byte.
    char32_t codePoint;
};

// Byte sequences and the characters they are, as other converters read them
// too.
const Known kKnown[] = {
    {Encoding::Utf8, {0xC2, 0x80}, 0x80},
    {Encoding::Utf8, {0xC3, 0xA9}, U'é'},
    {Encoding::Utf8, {0xE4, 0xB8, 0xAD}, U'中'},
    {Encoding::Utf8, {0xEF, 0xBF, 0xBF}, 0xFFFF},
    {Encoding::Utf8, {0xF0, 0x9F, 0x98, 0x80}, 0x1F600},
    {Encoding::Utf8, {0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF},
    {Encoding::Gb18030, {0xD6, 0xD0}, U'中'},
    {Encoding::Gb18030, {0xCE, 0xC4}, U'文'},
    {Encoding::Gb18030, {0xA2, 0xE3}, U'€'},
    {Encoding::Gb18030, {0xA8, 0xA6}, U'é'},
    {Encoding::Gb18030, {0x81, 0x41}, 0x4E04},
    {Encoding::Gb18030, {0x81, 0x30, 0x81, 0x30}, 0x80}, // first of the four-byte form
    {Encoding::Gb18030, {0x81, 0x30, 0x84, 0x36}, U'¥'},
    {Encoding::Gb18030, {0x83, 0x36, 0x84, 0x33}, U'한'},
    {Encoding::Gb18030, {0x84, 0x31, 0xA4, 0x39}, 0xFFFF},
    {Encoding::Gb18030, {0x90, 0x30, 0x81, 0x30}, 0x10000},
    {Encoding::Gb18030, {0x94, 0x39, 0xFC, 0x36}, 0x1F600},
    {Encoding::Gb18030, {0xE3, 0x32, 0x9A, 0x35}, 0x10FFFF},
    {Encoding::Big5, {0xA4, 0x40}, U'一'},
    {Encoding::Big5, {0xA4, 0xA4}, U'中'},
    {Encoding::Big5, {0xA4, 0xE5}, U'文'},
    {Encoding::Big5, {0xA1, 0x40}, 0x3000},
    {Encoding::Big5, {0xF9, 0xD5}, 0x9F98},
    {Encoding::Latin1, {0x80}, 0x80},
    {Encoding::Latin1, {0xE9}, U'é'},
    {Encoding::Latin1, {0xFF}, U'ÿ'},
};

TEST(DecodeCharacter, ReadsKnownSequencesAndWaitsOnEveryPrefix)
{
    for (const Known& known : kKnown) {
        const std::string what = describe(known.encoding, known.bytes);
        // What follows a character is left for the next one.
        Bytes followed = known.bytes;
        // A byte is added after the character, and the step must still end at the character's own
        // length instead of taking the extra byte.
        followed.push_back(0xA4);
        const DecodeStep step = decodeCharacter(known.encoding, followed);
        EXPECT_EQ(step.status, Status::Character) << what;
        EXPECT_EQ(step.length, known.bytes.size()) << what;
        EXPECT_EQ(step.codePoint, known.codePoint) << what;

        // Every strict prefix, the empty one included, must be Incomplete with a length equal to
        // the bytes given. That tells a caller to keep those bytes and wait for more.
        for (std::size_t size = 0; size < known.bytes.size(); ++size) {
            const DecodeStep prefix = decodeCharacter(known.encoding, std::span(known.bytes).first(size));
            EXPECT_EQ(prefix.status, Status::Incomplete) << what << " cut to " << size;
            EXPECT_EQ(prefix.length, size) << what << " cut to " << size;
        }
    }
}

TEST(DecodeCharacter, AsciiIsItselfInEveryEncoding)
{
    for (const Encoding encoding : comdebug::text::kEncodings) {
        for (unsigned b = 0; b < 0x80; ++b) {
            // 0x81 starts multibyte characters in GB18030, so following each ASCII byte with it
            // checks that ASCII never joins with what comes next.
            const Bytes bytes {static_cast<std::uint8_t>(b), 0x81};
            const DecodeStep step = decodeCharacter(encoding, bytes);
            EXPECT_EQ(step.status, Status::Character) << describe(encoding, bytes);
            EXPECT_EQ(step.length, 1) << describe(encoding, bytes);
            EXPECT_EQ(step.codePoint, b) << describe(encoding, bytes);
        }
    }
}

TEST(DecodeCharacter, RefusesBadSequencesAtTheirFirstByte)
{
    const std::pair<Encoding, Bytes> cases[] = {
        {Encoding::Utf8, {0x80}}, // a trail with no lead
        {Encoding::Utf8, {0xBF, 0x80}},
        {Encoding::Utf8, {0xC0, 0x80}}, // overlong NUL
        {Encoding::Utf8, {0xC1, 0xBF}}, // overlong
        {Encoding::Utf8, {0xE0, 0x80, 0x80}}, // overlong
        {Encoding::Utf8, {0xE0, 0x9F, 0xBF}}, // overlong, caught on the second byte
        {Encoding::Utf8, {0xE0, 0x9F}},
        {Encoding::Utf8, {0xED, 0xA0, 0x80}}, // a surrogate
        {Encoding::Utf8, {0xED, 0xBF}},
        {Encoding::Utf8, {0xF0, 0x8F, 0xBF, 0xBF}}, // overlong
        {Encoding::Utf8, {0xF4, 0x90, 0x80, 0x80}}, // past U+10FFFF
        {Encoding::Utf8, {0xF5, 0x80, 0x80, 0x80}},
        {Encoding::Utf8, {0xFF}},
        {Encoding::Utf8, {0xC3, 0x41}},
        {Encoding::Utf8, {0xE4, 0xB8, 0x41}},
        {Encoding::Utf8, {0xF0, 0x9F, 0x98, 0xC0}},
        {Encoding::Gb18030, {0x80}},
        {Encoding::Gb18030, {0xFF}},
        {Encoding::Gb18030, {0x81, 0x20}},
        {Encoding::Gb18030, {0x81, 0x7F}},
        {Encoding::Gb18030, {0x81, 0xFF}},
        {Encoding::Gb18030, {0x81, 0x30, 0x20}},
        {Encoding::Gb18030, {0x81, 0x30, 0x81, 0x41}},
        {Encoding::Gb18030, {0x84, 0x31, 0xA5, 0x30}}, // of the right form, but no character
        {Encoding::Gb18030, {0x85, 0x30, 0x81, 0x30}},
        {Encoding::Gb18030, {0xE3, 0x32, 0x9A, 0x36}}, // would be past U+10FFFF
        {Encoding::Gb18030, {0xFE, 0x39, 0xFE, 0x39}},
        // Starts that no byte can complete are not waited on.
        {Encoding::Gb18030, {0x85, 0x30}},
        {Encoding::Gb18030, {0x84, 0x32}},
        {Encoding::Gb18030, {0x84, 0x31, 0xA5}},
        {Encoding::Gb18030, {0xE3, 0x33}},
        {Encoding::Gb18030, {0xFE, 0x39}},
        {Encoding::Big5, {0x81}},
        {Encoding::Big5, {0xFF}},
        {Encoding::Big5, {0xA4, 0x0A}},
        {Encoding::Big5, {0xA4, 0x30}},
        {Encoding::Big5, {0xA4, 0x7F}},
        {Encoding::Big5, {0xA4, 0xA0}},
        {Encoding::Big5, {0x81, 0x40}}, // of the right form, but no character
        {Encoding::Big5, {0xA3, 0xC0}},
        {Encoding::Big5, {0xFE, 0xFE}},
    };
    // Each case is Invalid with length 1, whether the fault shows at the first byte or a later
    // one. So only the first byte is given up: for {0xC3, 0x41}, the C3 is refused and the 0x41 is
    // then read as 'A'.
    for (const auto& [encoding, bytes] : cases) {
        const DecodeStep step = decodeCharacter(encoding, bytes);
        EXPECT_EQ(step.status, Status::Invalid) << describe(encoding, bytes);
        EXPECT_EQ(step.length, 1) << describe(encoding, bytes);
    }
}

// Reads all of `bytes`, as the receive pane does: a bad byte as 0xFFFFFFFF,
// an unfinished end as 0xFFFFFFFE.
std::u32string readAll(Encoding encoding, const Bytes& bytes)
{
    // Steps through the span by each step's length, relying on Character and Invalid steps taking
    // at least one byte. An Incomplete step stops the reading, and its bytes stand as a single
    // unfinished mark.
    std::u32string read;
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
        const DecodeStep step = decodeCharacter(encoding, rest);
        if (step.status == Status::Incomplete) {
            read.push_back(0xFFFFFFFE);
            break;
        }
        read.push_back(step.status == Status::Character ? step.codePoint : 0xFFFFFFFF);
        rest = rest.subspan(step.length);
    }
    return read;
}

TEST(DecodeCharacter, ABadByteCostsOnlyItself)
{
    constexpr char32_t bad = 0xFFFFFFFF;
    constexpr char32_t unfinished = 0xFFFFFFFE;
    // In the first UTF-8 case, CR cuts E4 B8, so E4 is refused alone. B8 is then a trail with no
    // lead and is refused too, CR and LF read as themselves, and E4 B8 AD is 中. In the first
    // GB18030 case, the start 81 30 81 fails at 41. That leaves 30 to read as '0' and 81 41 as
    // U+4E04, and the final D6 lacks its trail.
    const std::tuple<Encoding, Bytes, std::u32string> cases[] = {
        {Encoding::Utf8, {0xE4, 0xB8, 0x0D, 0x0A, 0xE4, 0xB8, 0xAD}, {bad, bad, U'\r', U'\n', U'中'}},
        {Encoding::Utf8, {0xF0, 0x9F, 0x98, 0xF0, 0x9F, 0x98, 0x80}, {bad, bad, bad, 0x1F600}},
        {Encoding::Gb18030, {0x81, 0x30, 0x81, 0x41, 0xD6, 0xD0, 0xD6},
            {bad, U'0', 0x4E04, U'中', unfinished}},
        {Encoding::Gb18030, {0x80, 0xFF, 0xA2, 0xE3, 0x94, 0x39}, {bad, bad, U'€', unfinished}},
        {Encoding::Big5, {0xA4, 0x0A, 0xA4, 0xA4, 0x81, 0x40}, {bad, U'\n', U'中', bad, U'@'}},
        {Encoding::Latin1, {0xE9, 0x0A, 0xFF}, {U'é', U'\n', U'ÿ'}},
    };
    for (const auto& [encoding, bytes, expected] : cases)
        EXPECT_EQ(readAll(encoding, bytes), expected) << describe(encoding, bytes);
}

// The tables are built at first use, by whichever thread comes first; every
// thread reads through them, and four-byte GB18030 through the converter.
TEST(DecodeCharacter, ThreadsArrivingTogetherReadTheSame)
{
    // The GB18030 and Big5 entries of kKnown, each run together into one stream. expected holds
    // their code points in the order the two reads are joined.
    Bytes gb;
    Bytes big5;
    std::u32string expected;
    for (const Encoding encoding : {Encoding::Gb18030, Encoding::Big5}) {
        for (const Known& known : kKnown) {
            if (known.encoding != encoding)
                continue;
            Bytes& into = encoding == Encoding::Gb18030 ? gb : big5;
            into.insert(into.end(), known.bytes.begin(), known.bytes.end());
            expected.push_back(known.codePoint);
        }
    }
    std::vector<std::u32string> read(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < read.size(); ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 100; ++round)
                    read[i] = readAll(Encoding::Gb18030, gb) + readAll(Encoding::Big5, big5);
            });
    }
    for (const std::u32string& one : read)
        EXPECT_EQ(one, expected);
}

// A code point below 0x10000 becomes one unit, so surrogate code points must not be passed in. Any
// other code point becomes a pair built from the 20 bits above 0x10000: U+1F600 gives 0xF600,
// whose top ten bits, 0x3D, make D83D and whose low ten, 0x200, make DE00.
std::u16string utf16(char32_t c)
{
    if (c < 0x10000)
        return std::u16string(1, static_cast<char16_t>(c));
    return {
        static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

TEST(EncodeText, WritesKnownSequences)
{
    for (const Known& known : kKnown) {
        // Appended, not added: GCC 12 at -O3 takes "literal" + string for an
        // overlapping copy.
        std::u16string text = u"A";
        // Putting the character between 'A' and a newline checks that it encodes to exactly its
        // known bytes. The neighbours must each stay one byte on either side.
        text.append(utf16(known.codePoint));
        text.push_back(u'\n');
        const auto encoded = encodeText(text, known.encoding);
        Bytes expected = known.bytes;
        expected.insert(expected.begin(), 0x41);
        expected.push_back(0x0A);
        EXPECT_EQ(encoded.bytes, expected) << describe(known.encoding, known.bytes);
        EXPECT_FALSE(encoded.unrepresentable) << describe(known.encoding, known.bytes);
    }
    for (const Encoding encoding : comdebug::text::kEncodings) {
        // Empty text gives no bytes and no refusal in every encoding.
        const auto empty = encodeText(u"", encoding);
        EXPECT_TRUE(empty.bytes.empty());
        EXPECT_FALSE(empty.unrepresentable);
    }
}

TEST(EncodeText, ALoneSurrogateIsTheReplacementCharacter)
{
    // Three lone units: a low surrogate with no high one before it, a high one followed by 'b'
    // instead of a low, and a high one at the very end. UTF-8 writes each as EF BF BD, and GB18030
    // writes the same four bytes in each place.
    const std::u16string lone = {u'a', 0xDC00, 0xD83D, u'b', 0xD83D};
    EXPECT_EQ(encodeText(lone, Encoding::Utf8).bytes,
        (Bytes {0x61, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x62, 0xEF, 0xBF, 0xBD}));
    EXPECT_EQ(encodeText(lone, Encoding::Gb18030).bytes,
        (Bytes {0x61, 0x84, 0x31, 0xA4, 0x37, 0x84, 0x31, 0xA4, 0x37, 0x62, 0x84, 0x31, 0xA4, 0x37}));
    // Big5 and Latin-1 cannot write U+FFFD, so the text is refused at position 1, its first lone
    // unit, and no bytes come out at all.
    for (const Encoding encoding : {Encoding::Big5, Encoding::Latin1}) {
        const auto refused = encodeText(lone, encoding);
        EXPECT_TRUE(refused.bytes.empty());
        EXPECT_EQ(refused.unrepresentable, 1u);
        EXPECT_EQ(refused.character, 0xFFFDu);
    }
}

TEST(EncodeText, RefusesTheFirstCharacterOutsideTheEncoding)
{
    // Far enough in that the converter has taken several stretches before.
    std::u16string longBig5(10'000, u'中');
    longBig5 += u"é中";
    std::u16string longLatin1(10'000, u'é');
    longLatin1 += u"\U0001F600";
    struct Case {
        Encoding encoding;
        std::u16string text;
        std::size_t at;
        char32_t character;
    };
    const Case cases[] = {
        {Encoding::Big5, u"中é文", 1, U'é'},
        {Encoding::Big5, u"é", 0, U'é'},
        {Encoding::Big5, u"ab中\U0001F600\u00A5", 3, 0x1F600},
        {Encoding::Big5, u"中文한", 2, U'한'},
        {Encoding::Big5, longBig5, 10'000, U'é'},
        {Encoding::Latin1, u"é€", 1, U'€'},
        {Encoding::Latin1, u"AT+中", 3, U'中'},
        {Encoding::Latin1, u"\u00FF\u0100", 1, 0x100},
        {Encoding::Latin1, u"\U0001F600", 0, 0x1F600},
        {Encoding::Latin1, longLatin1, 10'000, 0x1F600},
    };
    // A refusal gives no bytes, plus the position and code point of the first character outside
    // the encoding, counted from the start of the whole text. After 10,000 of 中 the é is at
    // 10,000. In "ab中😀¥", Big5 stops at the emoji, position 3, before it reaches the yen sign.
    for (const Case& c : cases) {
        const auto encoded = encodeText(c.text, c.encoding);
        EXPECT_TRUE(encoded.bytes.empty()) << c.at;
        EXPECT_EQ(encoded.unrepresentable, c.at);
        EXPECT_EQ(encoded.character, c.character) << c.at;
    }
}

// Every code point of the BMP, a spread of the planes above it and Unicode's
// tag characters (which a converter may drop without a word): each one an
// encoding represents reads back as itself, in as many bytes as it was
// written in, and each other one is refused as itself.
TEST(EncodeText, EveryRepresentedCodePointReadsBack)
{
    std::vector<char32_t> codePoints;
    // All of the BMP, then every 0x35th code point above it, skipping the surrogates. This stride
    // never lands on 0x10FFFF, so that one is added after the tag characters.
    for (char32_t c = 0; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 0x35)
        if (c < 0xD800 || c > 0xDFFF)
            codePoints.push_back(c);
    for (char32_t c = 0xE0000; c <= 0xE007F; ++c)
        codePoints.push_back(c);
    codePoints.push_back(0x10FFFF);

    for (const Encoding encoding : comdebug::text::kEncodings) {
        std::size_t represented = 0;
        for (const char32_t c : codePoints) {
            const auto encoded = encodeText(utf16(c), encoding);
            const std::string what = describe(encoding, encoded.bytes) + " for U+" + std::to_string(c);
            // Latin-1 represents exactly U+0000 to U+00FF.
            if (encoding == Encoding::Latin1) {
                ASSERT_EQ(!encoded.unrepresentable, c <= 0xFF) << what;
            }
            // Each text is one character, so a refusal is always at position 0. unrepresentable
            // still counts as set at position 0, since this branch then checks it equals 0.
            if (encoded.unrepresentable) {
                ASSERT_TRUE(encoded.bytes.empty()) << what;
                ASSERT_EQ(encoded.unrepresentable, 0u) << what;
                ASSERT_EQ(encoded.character, c) << what;
                continue;
            }
            ++represented;
            // The bytes written must decode in a single step to the same code point, using all of
            // them.
            const DecodeStep step = decodeCharacter(encoding, encoded.bytes);
            ASSERT_EQ(step.status, Status::Character) << what;
            ASSERT_EQ(step.length, encoded.bytes.size()) << what;
            ASSERT_EQ(step.codePoint, c) << what;
        }
        // Big5 is held only to what it writes here: it must write more than
        // ASCII and a few characters.
        if (encoding == Encoding::Big5) {
            EXPECT_GT(represented, 10'000u);
        }
    }
}

// UTF-8 and GB18030 represent every code point (GB18030 leaving aside the
// private use area, where converters differ), all in one text.
TEST(EncodeText, Utf8AndGb18030RepresentEveryCodePoint)
{
    std::u16string text;
    std::u32string codePoints;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Private use here means U+E000 to U+F8FF, plus everything from U+F0000 up.
        const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
        if ((c < 0xD800 || c > 0xDFFF) && !privateUse) {
            text += utf16(c);
            codePoints.push_back(c);
        }
    }
    for (const Encoding encoding : {Encoding::Utf8, Encoding::Gb18030}) {
        // The whole code space goes through one call, so a refusal names the first character
        // refused. readAll must then give back every code point in order, with no bad or
        // unfinished marks.
        const auto encoded = encodeText(text, encoding);
        EXPECT_FALSE(encoded.unrepresentable)
            << describe(encoding, {}) << " refused U+" << std::to_string(encoded.character);
        EXPECT_EQ(readAll(encoding, encoded.bytes), codePoints) << describe(encoding, {});
    }
}

} // namespace
