#pragma once
// Helpers that prepare typed text for sending. Text is UTF-16, as the
// window's entry holds it; positions count code units.

#include <optional>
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

// The value among `all` whose nameOf is `name` in any case.
template <class Named, std::size_t N>
std::optional<Named> findByName(std::string_view name, const Named (&all)[N])
{
    const std::string lower = lowerAscii(name);
    for (const Named value : all)
        if (nameOf(value) == lower)
            return value;
    return std::nullopt;
}

} // namespace comdebug::text
