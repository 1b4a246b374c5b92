#pragma once
// Turns what the user typed into the bytes for the line; pure, no I/O.
//
// HEX mode: pairs of hex digits, blanks between them optional ("55 AA" and
// "55aa" are the same). Text mode: each character as itself, characters from
// U+0080 on as their UTF-8 bytes, a lone surrogate as U+FFFD's. Blanks are
// never sent in either mode. The whole entry is checked before any byte is
// produced: a refused entry gives no bytes at all.

#include <cstdint>
#include <string_view>
#include <vector>

namespace comdebug::text {

// What the user is told about a refused entry (both with the information icon).
inline constexpr std::u16string_view kOddDigitsMessage = u"数据输入格式错误！";
inline constexpr std::u16string_view kNotHexMessage = u"您输入了非 HEX 格式的数据，不能被发送！";

enum class EntryError {
    None,
    OddDigitCount, // HEX: an odd number of characters once blanks are gone
    NotHex, // HEX: a pair that is not two hex digits
};

struct EncodedEntry {
    std::vector<std::uint8_t> bytes; // empty when refused, or when the entry held only blanks
    EntryError error = EntryError::None;
};

// The bytes `entryText` stands for in HEX mode (`hexMode`) or text mode.
EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode);

// The message for a refusal; empty for EntryError::None.
std::u16string_view messageFor(EntryError error);

} // namespace comdebug::text
