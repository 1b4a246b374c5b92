/*
 * Checks each checksum algorithm against its check value over the digits "123456789", together
 * with its size in bytes and the round trip of its name. It also checks the bytes appendChecksum
 * adds in either byte order.
 */
#include "Checksum.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using comdebug::text::appendChecksum;
using comdebug::text::ByteOrder;
using comdebug::text::Checksum;
using comdebug::text::checksumOf;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The catalogue's check value of each algorithm: its value over "123456789".
TEST(Checksum, EachGivesTheCataloguesCheckValue)
{
    struct Case {
        Checksum checksum;
        std::uint32_t check;
        std::size_t size;
    };
    const Case cases[] = {
        {Checksum::Modbus, 0x4B37, 2},
        {Checksum::Ccitt, 0x29B1, 2},
        {Checksum::Xmodem, 0x31C3, 2},
        {Checksum::Crc8, 0xF4, 1},
        {Checksum::Sum8, 0xDD, 1},
        {Checksum::Xor8, 0x31, 1},
        {Checksum::Crc32, 0xCBF43926, 4},
        {Checksum::None, 0, 0},
    };
    for (const Case& c : cases) {
        // The name nameOf gives must lead back to the same algorithm through checksumFromName.
        // "crc16" names none, so it gives nullopt.
        const auto name = comdebug::text::nameOf(c.checksum);
        EXPECT_EQ(checksumOf(c.checksum, bytesOf("123456789")), c.check) << name;
        EXPECT_EQ(comdebug::text::checksumSize(c.checksum), c.size) << name;
        EXPECT_EQ(comdebug::text::checksumFromName(name), c.checksum);
    }
    EXPECT_EQ(comdebug::text::checksumFromName("CRC32"), Checksum::Crc32);
    EXPECT_EQ(comdebug::text::checksumFromName("crc16"), std::nullopt);
}

// Appended after the bytes, in the order asked for; the usual order puts a
// Modbus request's CRC low byte first, as a Modbus device reads it.
TEST(Checksum, IsAppendedInTheOrderAskedFor)
{
    // A Modbus request of six bytes whose CRC is 0x0BC4. It is appended as C4 then 0B, because the
    // usual Modbus order is low byte first.
    Bytes request {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    appendChecksum(request, Checksum::Modbus, comdebug::text::usualOrder(Checksum::Modbus));
    EXPECT_EQ(request, (Bytes {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));

    Bytes digits = bytesOf("123456789");
    // Low first writes the CRC-32 check value 0xCBF43926 from its lowest byte, 26, up to its
    // highest, CB.
    appendChecksum(digits, Checksum::Crc32, ByteOrder::LowFirst);
    EXPECT_EQ(Bytes(digits.end() - 4, digits.end()), (Bytes {0x26, 0x39, 0xF4, 0xCB}));
    digits = bytesOf("123456789");
    // CCITT's usual order puts the high byte first, so 0x29B1 comes out as 29 then B1.
    appendChecksum(digits, Checksum::Ccitt, comdebug::text::usualOrder(Checksum::Ccitt));
    EXPECT_EQ(Bytes(digits.end() - 2, digits.end()), (Bytes {0x29, 0xB1}));
    digits = bytesOf("123456789");
    // A one-byte checksum comes out the same whichever order is asked for.
    appendChecksum(digits, Checksum::Xor8, ByteOrder::HighFirst);
    EXPECT_EQ(digits.back(), 0x31);

    Bytes none = bytesOf("AT");
    // None appends nothing, so the bytes are left exactly as they were.
    appendChecksum(none, Checksum::None, ByteOrder::LowFirst);
    EXPECT_EQ(none, bytesOf("AT"));
    // Over nothing: each algorithm's initial value, as it ends.
    EXPECT_EQ(checksumOf(Checksum::Modbus, {}), 0xFFFFu);
    EXPECT_EQ(checksumOf(Checksum::Crc32, {}), 0u);
}

} // namespace
