#pragma once
// Helpers that prepare typed text for sending. Text is UTF-16, as the
// window's entry holds it; positions count code units.

#include <string>
#include <string_view>

namespace comdebug::text {

// `text` without spaces (U+0020) and horizontal tabs (U+0009). Nothing else
// counts as a blank: an ideographic space, CR, LF or a no-break space stays.
// Linear in the length, so a pasted megabyte is no burden.
std::u16string withoutBlanks(std::u16string_view text);

// True when `text` is not empty and every unit is 0-9, A-F or a-f.
bool isHexDigits(std::u16string_view text);

// `name` with A-Z made a-z: names given on the command line or in settings
// match in any case.
std::string lowerAscii(std::string_view name);

} // namespace comdebug::text
