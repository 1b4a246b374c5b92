#pragma once
// Helpers that prepare typed text for sending. Text is UTF-16, as the
// window's entry holds it; positions count characters (code units).

#include <string>
#include <string_view>

namespace mdlUtils {

// `text` with its first occurrence of `find` replaced by `repl` (exact,
// case-sensitive); unchanged when `find` does not occur. An empty `find`
// occurs at the very start.
std::u16string ReplaceFirst(std::u16string_view text, std::u16string_view find, std::u16string_view repl);

// `text` without spaces (U+0020) and horizontal tabs (U+0009). Nothing else
// counts as a blank: an ideographic space, CR, LF or a no-break space stays.
// Linear in the length, so a pasted megabyte is no burden.
std::u16string StripBlanks(std::u16string_view text);

// True when `text` is not empty and every character is 0-9, A-F or a-f.
bool IsHexText(std::u16string_view text);

} // namespace mdlUtils
