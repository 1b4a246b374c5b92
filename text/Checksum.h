#pragma once
// Checksums a device expects after a frame: computed over the bytes an entry
// encodes to and appended after them. Each algorithm is the one the CRC
// catalogue names (its check value over "123456789" in the comment).
//
// Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace comdebug::text {

enum class Checksum : std::uint8_t {
    None,
    Modbus, // CRC-16/MODBUS, 0x4B37
    Ccitt, // CRC-16/IBM-3740 (CCITT-FALSE), 0x29B1
    Xmodem, // CRC-16/XMODEM, 0x31C3
    Crc8, // CRC-8/SMBUS, 0xF4
    Sum8, // the bytes' sum mod 256, 0xDD
    Xor8, // the bytes' XOR, 0x31
    Crc32, // CRC-32/ISO-HDLC, 0xCBF43926
};

inline constexpr Checksum kChecksums[] = {Checksum::None, Checksum::Modbus, Checksum::Ccitt, Checksum::Xmodem,
    Checksum::Crc8, Checksum::Sum8, Checksum::Xor8, Checksum::Crc32};

// Which byte of a 16- or 32-bit checksum goes first.
enum class ByteOrder : std::uint8_t { LowFirst, HighFirst };

inline constexpr ByteOrder kByteOrders[] = {ByteOrder::LowFirst, ByteOrder::HighFirst};

// By the names the command line and the settings use: low, high (any case).
std::optional<ByteOrder> byteOrderFromName(std::string_view name);
std::string_view nameOf(ByteOrder order);

// By the names the command line and the settings use: none, modbus, ccitt,
// xmodem, crc8, sum8, xor8, crc32 (any case).
std::optional<Checksum> checksumFromName(std::string_view name);
std::string_view nameOf(Checksum checksum);

// The value over `bytes`.
std::uint32_t checksumOf(Checksum checksum, std::span<const std::uint8_t> bytes);
// Its size in bytes: 0, 1, 2 or 4.
std::size_t checksumSize(Checksum checksum);
// The order the algorithm's users put its bytes in: low first for Modbus and
// CRC-32, high first for the CCITT ones.
ByteOrder usualOrder(Checksum checksum);

// Appends the checksum of everything in `bytes` to it, in `order`.
void appendChecksum(std::vector<std::uint8_t>& bytes, Checksum checksum, ByteOrder order);

} // namespace comdebug::text
