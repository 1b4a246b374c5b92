/*
 * Turns an entry into bytes as HEX pairs, as text through encodeText, or as text whose backslash
 * escapes become raw bytes between encoded runs. encodeEntry chooses the way after stripping
 * blanks. Every failure returns empty bytes with the error set.
 */
#include "SendEncoding.h"

#include "TextHelpers.h"

#include <utility>

namespace comdebug::text {
namespace {

// Precondition: c is a hex digit, which callers check with isHexDigits first. The tests only
// choose the offset; for example, u'b' passes both tests and gives 'b' - 'a' + 10 = 11.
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
    // Parity is checked over the whole stripped entry, so "55A" fails as OddDigitCount before any
    // pair is read.
    if (digits.size() % 2 != 0)
        return {{}, EntryError::OddDigitCount, 0, {}};
    EncodedEntry entry;
    entry.bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::u16string_view pair = digits.substr(i, 2);
        if (!isHexDigits(pair))
            return {{}, EntryError::NotHex, 0, {}};
        // The high nibble comes first: "A5" gives 0xA << 4 | 0x5 = 0xA5.
        entry.bytes.push_back(static_cast<std::uint8_t>(hexValue(pair[0]) << 4 | hexValue(pair[1])));
    }
    return entry;
}

// Text with escapes: the runs between them in the encoding, each escape as
// its byte; the whole entry is read before any byte is given.
EncodedEntry encodeEscaped(std::u16string_view text, Encoding encoding)
{
    EncodedEntry entry;
    std::u16string run;
    // Flushes the text collected since the last escape. On failure it overwrites entry with the
    // error, so each caller can simply return entry.
    const auto endRun = [&] {
        EncodedText encoded = encodeText(run, encoding);
        run.clear();
        if (encoded.unrepresentable) {
            entry = {{}, EntryError::Unrepresentable, encoded.character, {}};
            return false;
        }
        entry.bytes.insert(entry.bytes.end(), encoded.bytes.begin(), encoded.bytes.end());
        return true;
    };
    const auto refuse = [](std::u16string_view escape) {
        return EncodedEntry {{}, EntryError::BadEscape, 0, std::u16string(escape)};
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            run.push_back(text[i]);
            continue;
        }
        if (!endRun())
            return entry;
        if (i + 1 == text.size())
            return refuse(text.substr(i));
        const char16_t kind = text[i + 1];
        std::uint8_t byte = 0;
        switch (kind) {
        case u'r':
            byte = 0x0D;
            break;
        case u'n':
            byte = 0x0A;
            break;
        case u't':
            byte = 0x09;
            break;
        case u'\\':
            byte = 0x5C;
            break;
        case u'0':
            byte = 0x00;
            break;
        case u'x': {
            const std::u16string_view digits = text.substr(i + 2, 2);
            if (digits.size() < 2 || !isHexDigits(digits))
                return refuse(text.substr(i, 2 + std::min<std::size_t>(digits.size(), 2)));
            byte = static_cast<std::uint8_t>(hexValue(digits[0]) << 4 | hexValue(digits[1]));
            // Together with the ++i below and the loop's ++i, i moves four units past the
            // backslash; in "A\x41B" it goes from 1 to 5, the B.
            i += 2;
            break;
        }
        default:
            return refuse(text.substr(i, 2));
        }
        entry.bytes.push_back(byte);
        ++i;
    }
    // The result is ignored because a failed endRun has already put the error into entry.
    endRun();
    return entry;
}

} // namespace

EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode, Encoding encoding)
{
    // The classic rule: blanks are dropped and no escapes are read.
    return encodeEntry(entryText, hexMode, EntryOptions {encoding, false, false});
}

EncodedEntry encodeEntry(std::u16string_view entryText, bool hexMode, const EntryOptions& options)
{
    const std::u16string stripped
        = hexMode || !options.keepSpaces ? withoutBlanks(entryText) : std::u16string(entryText);
    if (hexMode)
        return encodeHex(stripped);
    if (options.escapes)
        return encodeEscaped(stripped, options.encoding);
    EncodedText encoded = encodeText(stripped, options.encoding);
    if (encoded.unrepresentable)
        return {{}, EntryError::Unrepresentable, encoded.character, {}};
    return {std::move(encoded.bytes), EntryError::None, 0, {}};
}

} // namespace comdebug::text
