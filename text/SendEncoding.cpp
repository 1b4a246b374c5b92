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

} // namespace

EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode, Encoding encoding)
{
    const std::u16string stripped = withoutBlanks(entryText);
    if (hexMode)
        return encodeHex(stripped);
    EncodedText encoded = encodeText(stripped, encoding);
    if (encoded.unrepresentable)
        return {{}, EntryError::Unrepresentable, encoded.character};
    return {std::move(encoded.bytes), EntryError::None, 0};
}

std::u16string_view messageFor(EntryError error)
{
    switch (error) {
    case EntryError::OddDigitCount:
        return kOddDigitsMessage;
    case EntryError::NotHex:
        return kNotHexMessage;
    case EntryError::Unrepresentable:
        return kUnrepresentableMessage;
    case EntryError::None:
        break;
    }
    return {};
}

std::u16string unrepresentableMessage(char32_t character, Encoding encoding)
{
    std::u16string message = u"字符“";
    if (character < 0x10000) {
        message.push_back(static_cast<char16_t>(character));
    } else {
        message.push_back(static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)));
        message.push_back(static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF)));
    }
    message += u"”（U+";
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    const int shown = character > 0xFFFFF ? 6 : character > 0xFFFF ? 5 : 4;
    for (int digit = shown - 1; digit >= 0; --digit)
        message.push_back(digits[(character >> (4 * digit)) & 0xF]);
    message += u"）无法用 ";
    message += labelOf(encoding);
    message += u" 编码发送，数据未发送！";
    return message;
}

} // namespace comdebug::text
