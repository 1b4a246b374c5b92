#pragma once
// What every send becomes on the line: the bytes an entry encodes to, then
// the checksum a device expects over them, then the line ending. One step for
// every way of sending (the entry, repeated sends, the quick-send list), so
// each follows the same rules.
//
// Pure; thread-safe.

#include "Checksum.h"
#include "SendEncoding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace comdebug::text {

enum class LineEnding : std::uint8_t { None, Cr, Lf, CrLf };

inline constexpr LineEnding kLineEndings[]
    = {LineEnding::None, LineEnding::Cr, LineEnding::Lf, LineEnding::CrLf};

// By the names the command line, the settings and the quick-send file use:
// none, cr, lf, crlf (any case).
std::optional<LineEnding> lineEndingFromName(std::string_view name);
std::string_view nameOf(LineEnding ending);
// Its bytes: nothing, 0D, 0A or 0D 0A.
std::span<const std::uint8_t> bytesOf(LineEnding ending);

struct SendOptions {
    EntryOptions entry;
    Checksum checksum = Checksum::None;
    ByteOrder checksumOrder = ByteOrder::LowFirst; // for the 16- and 32-bit checksums
    LineEnding lineEnding = LineEnding::None;

    friend bool operator==(const SendOptions&, const SendOptions&) = default;
};

// encodeEntry, then the checksum over its bytes and the line ending after
// them. An entry that encodes to no bytes (blanks only) stays empty: nothing
// is sent for it, as without the suffixes.
EncodedEntry encodeSend(std::u16string_view entryText, bool hexMode, const SendOptions& options);

// Appends the checksum and the line ending to bytes encoded already.
void appendSuffixes(std::vector<std::uint8_t>& bytes, const SendOptions& options);

} // namespace comdebug::text
