// The send entry under libFuzzer: HEX and ASCII, through encodeEntry. Holds
// the product to a slow statement of the rules, to "a refused entry gives no
// bytes" and to the one message each refusal shows.
//
// Input: the first byte picks the mode (bit 0: HEX; the other bits are left
// alone, so older seeds still mean the same). The rest becomes the entry, one
// UTF-16 unit at a time: a
// byte below 0x80 is that character; 0x80..0xBF one of the look-alikes below;
// 0xC0..0xFF takes the next two bytes as any unit at all, lone surrogates too.

#include "FuzzSupport.h"
#include "SendEncoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using comdebug::text::EntryError;
using Bytes = std::vector<std::uint8_t>;

// Characters that pass for digits, blanks or nothing at all to a reader.
constexpr std::array<char16_t, 32> kLookAlikes = {
    0x00A0, 0x3000, 0x2007, 0x1680, 0x200B, 0x200E, 0x200F, 0xFEFF, // spaces, marks, BOM
    0x0301, 0x0660, 0x0661, 0x06F1, 0x0966, 0xFF10, 0xFF11, 0xFF21, // combining, digits
    0xFF41, 0x212A, 0x0130, 0x0085, 0x2028, 0x000B, 0x000C, 0x0000, // K sign, İ, breaks
    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0xFFFD, 0xFFFF, // surrogates, ends
};

std::u16string entryFrom(const std::uint8_t* data, std::size_t size)
{
    std::u16string entry;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            entry.push_back(b);
        } else if (b < 0xC0) {
            entry.push_back(kLookAlikes[(b - 0x80u) % kLookAlikes.size()]);
        } else if (i + 2 < size) {
            entry.push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
            i += 2;
        } else {
            break;
        }
    }
    return entry;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

struct Expected {
    Bytes bytes;
    EntryError error = EntryError::None;
};

// HEX: what is left once spaces and tabs are gone must be an even number of
// characters, every pair two of 0-9, A-F, a-f.
Expected referenceHex(std::u16string_view entry)
{
    std::u16string kept;
    for (const char16_t c : entry)
        if (!isBlank(c))
            kept.push_back(c);
    if (kept.size() % 2 != 0)
        return {{}, EntryError::OddDigitCount};
    const auto value = [](char16_t c) -> int {
        constexpr std::u16string_view upper = u"0123456789ABCDEF";
        constexpr std::u16string_view lower = u"0123456789abcdef";
        std::size_t at = upper.find(c);
        if (at == std::u16string_view::npos)
            at = lower.find(c);
        return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
    };
    Expected expected;
    for (std::size_t i = 0; i < kept.size(); i += 2) {
        const int high = value(kept[i]);
        const int low = value(kept[i + 1]);
        if (high < 0 || low < 0)
            return {{}, EntryError::NotHex};
        expected.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return expected;
}

// ASCII: the characters of the entry without its blanks, a surrogate without
// its partner standing for U+FFFD.
std::u32string referenceCharacters(std::u16string_view entry)
{
    std::u16string kept;
    for (const char16_t c : entry)
        if (!isBlank(c))
            kept.push_back(c);
    std::u32string characters;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const char32_t c = kept[i];
        const bool high = c >= 0xD800 && c < 0xDC00;
        const bool surrogate = c >= 0xD800 && c < 0xE000;
        if (high && i + 1 < kept.size() && kept[i + 1] >= 0xDC00 && kept[i + 1] < 0xE000) {
            characters.push_back(0x10000 + (c - 0xD800) * 0x400 + (kept[i + 1] - 0xDC00u));
            ++i;
        } else {
            characters.push_back(surrogate ? U'\uFFFD' : c);
        }
    }
    return characters;
}

// The characters `bytes` spell, read as strict UTF-8; nothing when any
// sequence is ill-formed.
std::optional<std::u32string> readUtf8(std::span<const std::uint8_t> bytes)
{
    std::u32string characters;
    while (!bytes.empty()) {
        const auto decoded = fuzz::decodeUtf8(bytes);
        if (!decoded)
            return std::nullopt;
        characters.push_back(decoded->codePoint);
        bytes = bytes.subspan(decoded->length);
    }
    return characters;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool hex = (data[0] & 1) != 0;
    const std::u16string entry = entryFrom(data + 1, size - 1);

    const comdebug::text::EncodedEntry encoded = comdebug::text::encodeEntry(entry, hex);
    if (hex) {
        const Expected expected = referenceHex(entry);
        fuzz::check(encoded.error == expected.error, "HEX: the refusal differs from the rules");
        fuzz::check(encoded.bytes == expected.bytes, "HEX: the bytes differ from the rules");
    } else {
        fuzz::check(encoded.error == EntryError::None, "ASCII: an entry was refused");
        const auto sent = readUtf8(encoded.bytes);
        fuzz::check(sent.has_value(), "ASCII: the bytes are not well-formed UTF-8");
        fuzz::check(*sent == referenceCharacters(entry), "ASCII: the bytes spell other characters");
    }

    return 0;
}
