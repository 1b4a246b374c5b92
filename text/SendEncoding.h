#pragma once
// Turns what the user typed into the bytes for the line; pure, no I/O.
//
// HEX mode: pairs of hex digits, blanks between them optional ("55 AA" and
// "55aa" are the same). Text mode: each character in the chosen encoding
// (UTF-8 unless told), a lone surrogate as U+FFFD; a character the encoding
// cannot represent refuses the entry. Blanks are never sent in either mode.
// The whole entry is checked before any byte is produced: a refused entry
// gives no bytes at all.

#include "Encoding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::text {

enum class EntryError {
    None,
    OddDigitCount, // HEX: an odd number of characters once blanks are gone
    NotHex, // HEX: a pair that is not two hex digits
    Unrepresentable, // text: a character the encoding cannot represent
    BadEscape, // text with escapes: a backslash that starts none of them
};

struct EncodedEntry {
    std::vector<std::uint8_t> bytes; // empty when refused, or when the entry held only blanks
    EntryError error = EntryError::None;
    char32_t unrepresentable = 0; // the first character refused, for EntryError::Unrepresentable
    std::u16string badEscape; // the first malformed escape as typed, for EntryError::BadEscape
};

// How text mode reads an entry beyond the classic rule.
struct EntryOptions {
    Encoding encoding = Encoding::Utf8;
    // Spaces and tabs go out as typed instead of being dropped.
    bool keepSpaces = false;
    // \r, \n, \t, \\, \0 and \xNN stand for their bytes (\xNN a byte as it
    // is, whatever the encoding).
    bool escapes = false;

    friend bool operator==(const EntryOptions&, const EntryOptions&) = default;
};

// The bytes `entryText` stands for in HEX mode (`hexMode`) or text mode, the
// text in `encoding`.
EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode, Encoding encoding = Encoding::Utf8);
// The same with the text mode's options; HEX mode takes none of them.
EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode, const EntryOptions& options);

} // namespace comdebug::text
