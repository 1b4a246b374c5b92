// The character sets under libFuzzer: received bytes read one character at a
// time, as the receive pane reads them, and each character read written back.
// decodeCharacter must stay inside its bytes, take at least one byte and no
// more than it has, wait only on a start that can still go on, agree with the
// slow UTF-8 table, and give characters that encodeText writes back as the
// same bytes. encodeText must write a whole text as it writes its characters
// one by one.
//
// Input: byte 0 picks the encoding (its value modulo 4, in the order of
// kEncodings); the rest is what was received.

#include "Encoding.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using comdebug::text::DecodeStep;
using comdebug::text::Encoding;
using Status = DecodeStep::Status;
using Bytes = std::vector<std::uint8_t>;

bool isCodePoint(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// An Incomplete start must be able to go on: some next byte leaves it a
// character or still a start.
bool canGoOn(Encoding encoding, std::span<const std::uint8_t> start)
{
    Bytes longer(start.begin(), start.end());
    longer.push_back(0);
    for (unsigned next = 0; next < 256; ++next) {
        longer.back() = static_cast<std::uint8_t>(next);
        if (comdebug::text::decodeCharacter(encoding, longer).status != Status::Invalid)
            return true;
    }
    return false;
}

void checkCharacter(
    Encoding encoding, std::span<const std::uint8_t> sequence, char32_t codePoint, Bytes& written)
{
    std::u16string text;
    fuzz::appendUtf16(codePoint, text);
    const comdebug::text::EncodedText encoded = comdebug::text::encodeText(text, encoding);
    fuzz::check(!encoded.unrepresentable, "a character read cannot be written");
    written.insert(written.end(), encoded.bytes.begin(), encoded.bytes.end());
    if (std::equal(encoded.bytes.begin(), encoded.bytes.end(), sequence.begin(), sequence.end()))
        return;
    // GB18030 and Big5 spell a few characters two ways (Big5's doubled
    // box-drawing pieces, GB18030's characters that left the private use
    // area); writing takes one of them, which must read back the same.
    fuzz::check(
        encoding == Encoding::Gb18030 || encoding == Encoding::Big5, "a character is written back otherwise");
    const DecodeStep again = comdebug::text::decodeCharacter(encoding, encoded.bytes);
    fuzz::check(again.status == Status::Character && again.length == encoded.bytes.size()
            && again.codePoint == codePoint,
        "a character's other spelling reads as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Encoding encoding = comdebug::text::kEncodings[data[0] % 4];
    // libFuzzer's buffer ends where the input does: a read past it is
    // AddressSanitizer's to catch.
    std::span<const std::uint8_t> rest(data + 1, size - 1);

    std::u16string read;
    Bytes written;
    while (!rest.empty()) {
        const DecodeStep step = comdebug::text::decodeCharacter(encoding, rest);
        if (step.status == Status::Incomplete) {
            fuzz::check(step.length == rest.size() && rest.size() < 4, "Incomplete does not cover its bytes");
            fuzz::check(canGoOn(encoding, rest), "an Incomplete start cannot go on");
            fuzz::check(encoding != Encoding::Latin1, "ISO-8859-1 waits for more");
            break;
        }
        fuzz::check(step.length >= 1 && step.length <= rest.size(), "a step's length is outside its bytes");
        const std::span<const std::uint8_t> sequence = rest.first(step.length);
        if (encoding == Encoding::Utf8) {
            const auto expected = fuzz::decodeUtf8(rest);
            fuzz::check(expected.has_value() == (step.status == Status::Character), "UTF-8: read otherwise");
            fuzz::check(
                !expected || (expected->codePoint == step.codePoint && expected->length == step.length),
                "UTF-8: another character");
        }
        if (encoding == Encoding::Latin1)
            fuzz::check(
                step.status == Status::Character && step.codePoint == rest[0], "ISO-8859-1: not the byte");
        if (rest[0] < 0x80)
            fuzz::check(step.status == Status::Character && step.codePoint == rest[0], "ASCII: not the byte");
        if (step.status == Status::Invalid) {
            fuzz::check(step.length == 1, "Invalid takes more than its first byte");
        } else {
            fuzz::check(isCodePoint(step.codePoint), "a character is no code point");
            checkCharacter(encoding, sequence, step.codePoint, written);
            fuzz::appendUtf16(step.codePoint, read);
        }
        rest = rest.subspan(step.length);
    }

    const comdebug::text::EncodedText whole = comdebug::text::encodeText(read, encoding);
    fuzz::check(!whole.unrepresentable, "the characters read cannot be written together");
    fuzz::check(whole.bytes == written, "a text is written otherwise than its characters");
    return 0;
}
