#pragma once
// The character sets text is read and written in: UTF-8, GB18030 (which
// covers GBK and GB2312), Big5 and ISO-8859-1. All four leave 0x00-0x7F as
// ASCII, so line breaks and control bytes mean the same in each. The mapping
// of characters comes from the system's converter (iconv), never from tables
// written here.
//
// Thread-safe: the converter's tables are built once, at first use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace comdebug::text {

enum class Encoding : std::uint8_t { Utf8, Gb18030, Big5, Latin1 };

inline constexpr Encoding kEncodings[]
    = {Encoding::Utf8, Encoding::Gb18030, Encoding::Big5, Encoding::Latin1};

// By the names the command line and the settings use ("utf-8", "gb18030",
// "big5", "latin1"), in any case, and the usual aliases ("utf8", "gbk",
// "gb2312", "iso-8859-1").
std::optional<Encoding> encodingFromName(std::string_view name);
// The name the command line and the settings use.
std::string_view nameOf(Encoding encoding);
// The name shown to the user ("UTF-8", "GB18030", "Big5", "ISO-8859-1").
std::u16string_view labelOf(Encoding encoding);

// One character from the front of `bytes` (at most its first four bytes are
// looked at). A byte sequence of the right form that the converter maps to
// no character is Invalid; where there is no converter for the encoding
// (no gconv modules), every byte from 0x80 on is.
struct DecodeStep {
    enum class Status : std::uint8_t {
        Character, // `length` bytes make `codePoint`
        Incomplete, // all of `bytes` is a valid start of a longer character
                    // (`length` is their count; 0 for no bytes at all)
        Invalid, // the first byte starts no character here: it is bad, and
                 // what follows it is read afresh (`length` is 1)
    };
    Status status = Status::Invalid;
    std::uint8_t length = 0;
    char32_t codePoint = 0;
};
DecodeStep decodeCharacter(Encoding encoding, std::span<const std::uint8_t> bytes);

// `text` (UTF-16; a lone surrogate counts as U+FFFD) in `encoding`, or the
// index in `text` of the first character that the encoding cannot represent.
// UTF-8 represents every character and ISO-8859-1 those up to U+00FF; GB18030
// and Big5 what the converter maps (for GB18030 every code point, but for a
// few in the private use area on converters that have moved them), and
// without a converter nothing beyond ASCII.
struct EncodedText {
    std::vector<std::uint8_t> bytes; // empty when refused
    std::optional<std::size_t> unrepresentable; // index of the character in `text`
    char32_t character = 0; // the character refused
};
EncodedText encodeText(std::u16string_view text, Encoding encoding);

// The character at `at` in UTF-16 `text` and the units it takes. A surrogate
// without its partner stands for no character and counts as U+FFFD, which
// the far side can tell from any character typed.
std::pair<char32_t, std::size_t> characterAt(std::u16string_view text, std::size_t at);
// Writes `c` as UTF-8 at `out` (room for 4 bytes); returns the bytes written.
std::size_t putUtf8(char32_t c, char* out);
// Appends `c` as UTF-8 to `out`.
void appendUtf8(char32_t c, std::string& out);

} // namespace comdebug::text
