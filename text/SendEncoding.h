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

// What the user is told about a refused entry (both with the information icon).
inline constexpr std::u16string_view kOddDigitsMessage = u"数据输入格式错误！";
inline constexpr std::u16string_view kNotHexMessage = u"您输入了非 HEX 格式的数据，不能被发送！";
// Without the character at hand; unrepresentableMessage names it.
inline constexpr std::u16string_view kUnrepresentableMessage
    = u"数据中有所选编码无法发送的字符，数据未发送！";

// Without the escape at hand; badEscapeMessage names it.
inline constexpr std::u16string_view kBadEscapeMessage = u"数据中有无效的转义字符，数据未发送！";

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

// The message for a refusal; empty for EntryError::None.
std::u16string_view messageFor(EntryError error);

// The message for an entry refused for `character`, naming it, its code and
// the encoding: 字符“€”（U+20AC）无法用 ISO-8859-1 编码发送，数据未发送！
std::u16string unrepresentableMessage(char32_t character, Encoding encoding);

// The message for an entry refused for the malformed escape `escape`:
// 转义字符“\q”无效，数据未发送！
std::u16string badEscapeMessage(std::u16string_view escape);

} // namespace comdebug::text
