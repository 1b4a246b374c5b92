#include "SendEncoding.h"

#include "TextHelpers.h"

#include <utility>

namespace comdebug::text {
namespace {

std::uint8_t hexValue(char16_t c)
{
    if (c <= u'9')
        return static_cast<std::uint8_t>(c - u'0');
    if (c <= u'F')
        return static_cast<std::uint8_t>(c - u'A' + 10);
    return static_cast<std::uint8_t>(c - u'a' + 10);
}

EncodedEntry encodeHex(std::u16string_view digits)
{
    if (digits.size() % 2 != 0)
        return {{}, EntryError::OddDigitCount};
    EncodedEntry entry;
    entry.bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::u16string_view pair = digits.substr(i, 2);
        if (!isHexDigits(pair))
            return {{}, EntryError::NotHex};
        entry.bytes.push_back(static_cast<std::uint8_t>(hexValue(pair[0]) << 4 | hexValue(pair[1])));
    }
    return entry;
}

void appendUtf8(char32_t c, std::vector<std::uint8_t>& out)
{
    if (c < 0x80) {
        out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
}

// UTF-8, the system encoding here. A surrogate without its partner stands for
// no character and has no UTF-8 form; it goes out as U+FFFD, which the far
// side can tell from any character typed (Qt's own conversion writes '?').
EncodedEntry encodeText(std::u16string_view text)
{
    EncodedEntry entry;
    entry.bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(
                0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00U), entry.bytes);
            ++i;
        } else if (high || low) {
            appendUtf8(0xFFFD, entry.bytes);
        } else {
            appendUtf8(c, entry.bytes);
        }
    }
    return entry;
}

} // namespace

EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode)
{
    const std::u16string stripped = withoutBlanks(entryText);
    return hexMode ? encodeHex(stripped) : encodeText(stripped);
}

std::u16string_view messageFor(EntryError error)
{
    switch (error) {
    case EntryError::OddDigitCount:
        return kOddDigitsMessage;
    case EntryError::NotHex:
        return kNotHexMessage;
    case EntryError::None:
        break;
    }
    return {};
}

} // namespace comdebug::text
