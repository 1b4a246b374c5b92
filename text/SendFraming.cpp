/*
 * Maps line endings to and from their names, and frames each send as the encoded entry, then the
 * checksum, then the line ending.
 */
#include "SendFraming.h"

#include "TextHelpers.h"

#include <array>
#include <string>

namespace comdebug::text {

std::optional<LineEnding> lineEndingFromName(std::string_view name)
{
    return findByName(name, kLineEndings);
}

std::string_view nameOf(LineEnding ending)
{
    switch (ending) {
    case LineEnding::None:
        return "none";
    case LineEnding::Cr:
        return "cr";
    case LineEnding::Lf:
        return "lf";
    case LineEnding::CrLf:
        return "crlf";
    }
    // Reached only for a value outside the enum, which then reads as none.
    return "none";
}

std::span<const std::uint8_t> bytesOf(LineEnding ending)
{
    // The array is static, so the returned spans outlive the call. CR is its first byte and LF its
    // last.
    static constexpr std::array<std::uint8_t, 2> kCrLf {0x0D, 0x0A};
    switch (ending) {
    case LineEnding::None:
        return {};
    case LineEnding::Cr:
        return std::span(kCrLf).first(1);
    case LineEnding::Lf:
        return std::span(kCrLf).last(1);
    case LineEnding::CrLf:
        return kCrLf;
    }
    return {};
}

void appendSuffixes(std::vector<std::uint8_t>& bytes, const SendOptions& options)
{
    // The checksum goes before the ending, so it covers only the entry's bytes and never the CR or
    // LF.
    appendChecksum(bytes, options.checksum, options.checksumOrder);
    const std::span<const std::uint8_t> ending = bytesOf(options.lineEnding);
    bytes.insert(bytes.end(), ending.begin(), ending.end());
}

EncodedEntry encodeSend(std::u16string_view entryText, bool hexMode, const SendOptions& options)
{
    EncodedEntry encoded = encodeEntry(entryText, hexMode, options.entry);
    // A refused entry keeps its empty bytes, and an all-blank entry sends nothing, so neither
    // gains suffixes.
    if (encoded.error == EntryError::None && !encoded.bytes.empty())
        appendSuffixes(encoded.bytes, options);
    return encoded;
}

} // namespace comdebug::text
