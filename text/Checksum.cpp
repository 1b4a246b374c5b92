/*
 * Computes the checksums a frame can end with, over a span of bytes. The CRCs run a byte at a time
 * from 256-entry tables that crcTable builds at compile time: CRC-16/MODBUS and CRC-32 shift
 * right, and the CCITT pair and CRC-8 shift left. Sum8 and Xor8 need no table. appendChecksum
 * works out the value and its size, then pushes that many bytes in the chosen order.
 */
#include "Checksum.h"

#include "TextHelpers.h"

#include <array>
#include <string>

namespace comdebug::text {
namespace {

// A byte at a time from a table made at compile time from the polynomial.
template <typename Word, bool reflected> constexpr std::array<Word, 256> crcTable(Word polynomial)
{
    constexpr int kBits = 8 * sizeof(Word);
    std::array<Word, 256> table {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // A reflected CRC shifts right, so the byte starts in the low bits; otherwise it starts in
        // the top eight bits of the word, e.g. 0x12 becomes 0x1200 for a 16-bit word, so that
        // eight left shifts push it out.
        Word crc = reflected ? static_cast<Word>(byte) : static_cast<Word>(Word(byte) << (kBits - 8));
        for (int bit = 0; bit < 8; ++bit) {
            if constexpr (reflected)
                crc = static_cast<Word>((crc & 1U) != 0 ? (crc >> 1) ^ polynomial : crc >> 1);
            else
                crc = static_cast<Word>(
                    (crc >> (kBits - 1)) != 0 ? Word(crc << 1) ^ polynomial : Word(crc << 1));
        }
        table[byte] = crc;
    }
    return table;
}

// Reflected polynomials for the reflected algorithms.
constexpr auto kModbus = crcTable<std::uint16_t, true>(0xA001);
// Ccitt and Xmodem both use this table and differ only in their starting value, 0xFFFF or 0.
constexpr auto kCcitt = crcTable<std::uint16_t, false>(0x1021);
constexpr auto kCrc8 = crcTable<std::uint8_t, false>(0x07);
constexpr auto kCrc32 = crcTable<std::uint32_t, true>(0xEDB88320U);

// The low byte of the register XOR the data byte picks the entry, and the register moves right by
// eight to make room for it.
std::uint16_t reflected16(std::span<const std::uint8_t> bytes, std::uint16_t crc)
{
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kModbus[(crc ^ b) & 0xFFU]);
    return crc;
}

// The high byte of the register XOR the data byte picks the entry; the cast back to 16 bits drops
// the bits shifted out on the left.
std::uint16_t ccitt(std::span<const std::uint8_t> bytes, std::uint16_t crc)
{
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCcitt[((crc >> 8) ^ b) & 0xFFU]);
    return crc;
}

} // namespace

std::optional<Checksum> checksumFromName(std::string_view name)
{
    return findByName(name, kChecksums);
}

std::optional<ByteOrder> byteOrderFromName(std::string_view name)
{
    return findByName(name, kByteOrders);
}

std::string_view nameOf(ByteOrder order)
{
    return order == ByteOrder::LowFirst ? "low" : "high";
}

std::string_view nameOf(Checksum checksum)
{
    switch (checksum) {
    case Checksum::None:
        return "none";
    case Checksum::Modbus:
        return "modbus";
    case Checksum::Ccitt:
        return "ccitt";
    case Checksum::Xmodem:
        return "xmodem";
    case Checksum::Crc8:
        return "crc8";
    case Checksum::Sum8:
        return "sum8";
    case Checksum::Xor8:
        return "xor8";
    case Checksum::Crc32:
        return "crc32";
    }
    // Reached only for a value outside the enumerators.
    return "none";
}

std::uint32_t checksumOf(Checksum checksum, std::span<const std::uint8_t> bytes)
{
    switch (checksum) {
    case Checksum::None:
        return 0;
    case Checksum::Modbus:
        return reflected16(bytes, 0xFFFF);
    case Checksum::Ccitt:
        return ccitt(bytes, 0xFFFF);
    case Checksum::Xmodem:
        return ccitt(bytes, 0x0000);
    case Checksum::Crc8: {
        std::uint8_t crc = 0;
        for (const std::uint8_t b : bytes)
            crc = kCrc8[crc ^ b];
        return crc;
    }
    case Checksum::Sum8: {
        std::uint8_t sum = 0;
        for (const std::uint8_t b : bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        return sum;
    }
    case Checksum::Xor8: {
        std::uint8_t x = 0;
        for (const std::uint8_t b : bytes)
            x ^= b;
        return x;
    }
    case Checksum::Crc32: {
        // The register starts all ones and is inverted at the end.
        std::uint32_t crc = 0xFFFFFFFFU;
        for (const std::uint8_t b : bytes)
            crc = (crc >> 8) ^ kCrc32[(crc ^ b) & 0xFFU];
        return crc ^ 0xFFFFFFFFU;
    }
    }
    return 0;
}

std::size_t checksumSize(Checksum checksum)
{
    switch (checksum) {
    case Checksum::None:
        return 0;
    case Checksum::Crc8:
    case Checksum::Sum8:
    case Checksum::Xor8:
        return 1;
    case Checksum::Modbus:
    case Checksum::Ccitt:
    case Checksum::Xmodem:
        return 2;
    case Checksum::Crc32:
        return 4;
    }
    return 0;
}

ByteOrder usualOrder(Checksum checksum)
{
    return checksum == Checksum::Ccitt || checksum == Checksum::Xmodem ? ByteOrder::HighFirst
                                                                       : ByteOrder::LowFirst;
}

void appendChecksum(std::vector<std::uint8_t>& bytes, Checksum checksum, ByteOrder order)
{
    // The value is taken before any byte is pushed, so it covers only the frame and not the
    // checksum bytes added below.
    const std::uint32_t value = checksumOf(checksum, bytes);
    const std::size_t size = checksumSize(checksum);
    for (std::size_t i = 0; i < size; ++i) {
        // Modbus over a frame giving 0x4B37 with LowFirst pushes 0x37 then 0x4B; with HighFirst
        // the first shift is 8, so 0x4B goes first. A one-byte checksum comes out the same in
        // either order.
        const std::size_t shift = 8 * (order == ByteOrder::LowFirst ? i : size - 1 - i);
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace comdebug::text
