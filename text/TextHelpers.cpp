/*
 * Provides blank stripping, hex-digit checks and ASCII-only case folding for the encoders and the
 * name lookups.
 */
#include "TextHelpers.h"

#include <algorithm>

namespace comdebug::text {
namespace {

bool isHexDigit(char16_t c)
{
    // ASCII only: full-width digits and other letters fail.
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

std::u16string withoutBlanks(std::u16string_view text)
{
    std::u16string result;
    result.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(result),
        [](char16_t c) { return c != u' ' && c != u'\t'; });
    return result;
}

bool isHexDigits(std::u16string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isHexDigit);
}

std::string lowerAscii(std::string_view name)
{
    std::string lower(name);
    // Bytes outside A-Z, including those of UTF-8 sequences, are left as they are.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace comdebug::text
