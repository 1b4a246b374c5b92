/*
 * Checks that encodeSend turns a HEX or text entry into bytes, appends the checksum over exactly
 * those bytes in the chosen byte order, and only then appends the line ending. A refused entry
 * must come back with its error and no bytes at all. Each framing case is a labelled table row run
 * through one loop. Line ending names are checked to round-trip through nameOf and
 * lineEndingFromName.
 */
#include "SendFraming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace comdebug::text {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct FramingCase {
    const char* what;
    std::u16string entry;
    bool hex;
    SendOptions options;
    Bytes expected;
};

// Fills SendOptions in its field order: entry options, checksum, byte order, line ending. The
// entry options default to value-initialised.
SendOptions with(Checksum checksum, ByteOrder order, LineEnding ending, EntryOptions entry = {})
{
    return {entry, checksum, order, ending};
}

TEST(SendFraming, ChecksumGoesOverTheEntryAndBeforeTheLineEnding)
{
    // The cases below show the second flag keeps spaces in text entries and the third turns on
    // backslash escapes.
    const EntryOptions keepSpaces {Encoding::Utf8, true, false};
    const EntryOptions escapes {Encoding::Utf8, false, true};
    // Worked sums: 0x12 XOR 0x34 = 0x26, and 0x01 XOR 0x02 = 0x03. The CRC-32 of "123456789" is
    // 0xCBF43926, which is sent low byte first as 26 39 F4 CB.
    const FramingCase cases[] = {
        {"plain HEX", u"01 03", true, {}, {0x01, 0x03}},
        {"Modbus read request, low byte first", u"01 03 00 00 00 02", true,
            with(Checksum::Modbus, ByteOrder::LowFirst, LineEnding::None),
            {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}},
        {"Modbus high first", u"010300000002", true,
            with(Checksum::Modbus, ByteOrder::HighFirst, LineEnding::None),
            {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x0B, 0xC4}},
        {"AT command with CR LF", u"AT", false, with(Checksum::None, ByteOrder::LowFirst, LineEnding::CrLf),
            {'A', 'T', 0x0D, 0x0A}},
        {"CR", u"AT", false, with(Checksum::None, ByteOrder::LowFirst, LineEnding::Cr), {'A', 'T', 0x0D}},
        {"LF", u"AT", false, with(Checksum::None, ByteOrder::LowFirst, LineEnding::Lf), {'A', 'T', 0x0A}},
        // The ending is not part of what the checksum covers.
        {"XOR then LF", u"12 34", true, with(Checksum::Xor8, ByteOrder::LowFirst, LineEnding::Lf),
            {0x12, 0x34, 0x26, 0x0A}},
        {"sum over text with spaces kept", u"a b", false,
            with(Checksum::Sum8, ByteOrder::LowFirst, LineEnding::None, keepSpaces),
            {'a', ' ', 'b', static_cast<std::uint8_t>('a' + ' ' + 'b')}},
        {"escapes are bytes the checksum covers", u"\\x01\\x02", false,
            with(Checksum::Xor8, ByteOrder::LowFirst, LineEnding::Cr, escapes), {0x01, 0x02, 0x03, 0x0D}},
        {"CRC-32 low first over \"123456789\"", u"123456789", false,
            with(Checksum::Crc32, ByteOrder::LowFirst, LineEnding::None),
            {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x26, 0x39, 0xF4, 0xCB}},
        // Blanks alone send nothing, suffixes or not.
        {"blanks only", u"   ", false, with(Checksum::Modbus, ByteOrder::LowFirst, LineEnding::CrLf), {}},
    };
    // EXPECT rather than ASSERT, so every failing row is reported under its label.
    for (const FramingCase& c : cases) {
        const EncodedEntry encoded = encodeSend(c.entry, c.hex, c.options);
        EXPECT_EQ(encoded.error, EntryError::None) << c.what;
        EXPECT_EQ(encoded.bytes, c.expected) << c.what;
    }
}

TEST(SendFraming, ARefusedEntryGetsNoSuffixes)
{
    const SendOptions options = with(Checksum::Modbus, ByteOrder::LowFirst, LineEnding::CrLf,
        EntryOptions {Encoding::Latin1, false, true});
    // Once the blanks are dropped, "0 1 2" leaves three digits, so the last byte is incomplete.
    EXPECT_EQ(encodeSend(u"0 1 2", true, options).error, EntryError::OddDigitCount);
    EXPECT_TRUE(encodeSend(u"0 1 2", true, options).bytes.empty());
    EXPECT_EQ(encodeSend(u"\\q", false, options).error, EntryError::BadEscape);
    EXPECT_TRUE(encodeSend(u"\\q", false, options).bytes.empty());
    // The euro sign has no Latin-1 byte.
    EXPECT_EQ(encodeSend(u"€", false, options).error, EntryError::Unrepresentable);
}

TEST(SendFraming, LineEndingNamesRoundTrip)
{
    for (const LineEnding ending : kLineEndings)
        EXPECT_EQ(lineEndingFromName(nameOf(ending)), ending);
    EXPECT_EQ(lineEndingFromName("CRLF"), LineEnding::CrLf);
    // The lookup returns something that tests false when the name is unknown.
    EXPECT_FALSE(lineEndingFromName("cr lf"));
    EXPECT_FALSE(lineEndingFromName(""));
}

} // namespace
} // namespace comdebug::text
