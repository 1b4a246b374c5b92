#include "Encoding.h"

#include "TextHelpers.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace comdebug::text {
namespace {

using Status = DecodeStep::Status;

// The converter's name for the code points of this machine's char32_t.
constexpr const char* kCodePoints = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// One direction of the system's converter. A handle carries state from call
// to call, so no two threads may share one.
class Converter {
public:
    Converter(const char* to, const char* from) noexcept
        : handle_(iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (usable())
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // False when the system has no converter for the pair (no gconv modules).
    bool usable() const noexcept { return reinterpret_cast<std::intptr_t>(handle_) != -1; }

    // The one character all of `sequence` stands for when read into code
    // points; nothing when the converter refuses it, wants more bytes, or
    // makes more than one character of it.
    std::optional<char32_t> readOne(std::span<const std::uint8_t> sequence) noexcept
    {
        if (!usable())
            return std::nullopt;
        char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(sequence.data()));
        std::size_t inLeft = sequence.size();
        std::array<char32_t, 2> out {}; // room for a second, to tell a pair from one
        char* outAt = reinterpret_cast<char*>(out.data());
        std::size_t outLeft = sizeof out;
        const std::size_t result = iconv(handle_, &in, &inLeft, &outAt, &outLeft);
        iconv(handle_, nullptr, nullptr, nullptr, nullptr); // a refusal leaves no state behind
        if (result == static_cast<std::size_t>(-1) || inLeft != 0 || outLeft != sizeof out - sizeof(char32_t))
            return std::nullopt;
        // ASCII is spelled by its own byte alone; a code point the converter
        // should never give is not taken on trust either.
        const char32_t c = out[0];
        if (c < 0x80 || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return std::nullopt;
        return c;
    }

    // `characters` appended to `out`; the index of the first one the
    // converter refuses, if any, and then `out` ends with those before it.
    std::optional<std::size_t> write(std::u32string_view characters, std::vector<std::uint8_t>& out)
    {
        char* in = reinterpret_cast<char*>(const_cast<char32_t*>(characters.data()));
        std::size_t inLeft = characters.size() * sizeof(char32_t);
        std::size_t written = out.size();
        out.resize(written + characters.size() * 4 + 4);
        std::optional<std::size_t> refused;
        for (;;) {
            char* outAt = reinterpret_cast<char*>(out.data() + written);
            std::size_t outLeft = out.size() - written;
            const std::size_t result = iconv(handle_, &in, &inLeft, &outAt, &outLeft);
            written = out.size() - outLeft;
            if (result != static_cast<std::size_t>(-1))
                break;
            if (errno != E2BIG) {
                refused = characters.size() - inLeft / sizeof(char32_t);
                break;
            }
            out.resize(out.size() * 2);
        }
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        out.resize(written);
        return refused;
    }

private:
    iconv_t handle_;
};

bool isLead(std::uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isDigit(std::uint8_t b)
{
    return b >= 0x30 && b <= 0x39;
}

bool isGb18030Trail(std::uint8_t b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

bool isBig5Trail(std::uint8_t b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// What the converter makes of every single byte from 0x80 on and of every
// lead-and-trail pair, asked once each, so that the receive pane's flood is
// table lookups. 0 where it reads no character.
struct ByteTable {
    bool usable = false;
    std::array<char32_t, 0x80> single {}; // [byte - 0x80]
    std::array<bool, 0x80> leadsPair {}; // [byte - 0x80]: some pair starts with it
    std::vector<char32_t> pairs; // [(lead - 0x80) << 8 | trail]
};

std::size_t pairIndex(std::uint8_t lead, std::uint8_t trail)
{
    return static_cast<std::size_t>(lead - 0x80) << 8 | trail;
}

ByteTable buildTable(const char* charset, bool (*isTrail)(std::uint8_t))
{
    ByteTable table;
    Converter reader(kCodePoints, charset);
    if (!reader.usable())
        return table;
    table.usable = true;
    // A byte from 0x80 up may be a character alone (0x80 is, to some Big5 readers).
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        table.single[b - 0x80] = reader.readOne({&byte, 1}).value_or(0);
    }
    table.pairs.assign(0x8000, 0);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const std::array<std::uint8_t, 2> pair {
                static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
            if (!isTrail(pair[1]))
                continue;
            const char32_t c = reader.readOne(pair).value_or(0);
            table.pairs[pairIndex(pair[0], pair[1])] = c;
            table.leadsPair[lead - 0x80] = table.leadsPair[lead - 0x80] || c != 0;
        }
    }
    return table;
}

const ByteTable& gb18030Table()
{
    static const ByteTable table = buildTable("GB18030", isGb18030Trail);
    return table;
}

const ByteTable& big5Table()
{
    static const ByteTable table = buildTable("BIG5", isBig5Trail);
    return table;
}

// GB18030's four-byte characters are rare enough to ask the converter each
// time; every thread asks its own.
Converter& gb18030Reader()
{
    thread_local Converter reader(kCodePoints, "GB18030");
    return reader;
}

DecodeStep character(std::size_t length, char32_t codePoint)
{
    return {Status::Character, static_cast<std::uint8_t>(length), codePoint};
}

DecodeStep incomplete(std::span<const std::uint8_t> bytes)
{
    return {Status::Incomplete, static_cast<std::uint8_t>(bytes.size()), 0};
}

constexpr DecodeStep kInvalid {Status::Invalid, 1, 0};

EncodedText refused(std::size_t at, char32_t character)
{
    return {{}, at, character};
}

Converter& gb18030Writer()
{
    thread_local Converter writer("GB18030", kCodePoints);
    return writer;
}

Converter& big5Writer()
{
    thread_local Converter writer("BIG5", kCodePoints);
    return writer;
}

// How many of `characters` the front of `bytes` reads back as: the converter
// drops some characters without a word (Unicode's tag characters), and a
// character that cannot go out as itself is as unrepresentable as one it
// refuses.
std::size_t readsBack(Encoding encoding, std::span<const std::uint8_t> bytes, std::u32string_view characters)
{
    std::size_t count = 0;
    while (count < characters.size() && !bytes.empty()) {
        const DecodeStep step = decodeCharacter(encoding, bytes);
        if (step.status != DecodeStep::Status::Character || step.codePoint != characters[count])
            break;
        bytes = bytes.subspan(step.length);
        ++count;
    }
    return count;
}

// Through the converter a stretch of characters at a time, so that a pasted
// megabyte is not copied whole into code points first.
EncodedText encodeWith(Converter& writer, Encoding encoding, std::u16string_view text)
{
    constexpr std::size_t kStretch = 4096;
    EncodedText encoded;
    encoded.bytes.reserve(text.size() * 2);
    std::u32string stretch;
    std::vector<std::size_t> starts; // where each character of the stretch is in `text`
    for (std::size_t at = 0; at < text.size();) {
        stretch.clear();
        starts.clear();
        while (at < text.size() && stretch.size() < kStretch) {
            const auto [character, units] = characterAt(text, at);
            stretch.push_back(character);
            starts.push_back(at);
            at += units;
        }
        if (!writer.usable()) {
            for (std::size_t i = 0; i < stretch.size(); ++i) {
                if (stretch[i] >= 0x80)
                    return refused(starts[i], stretch[i]);
                encoded.bytes.push_back(static_cast<std::uint8_t>(stretch[i]));
            }
            continue;
        }
        const std::size_t from = encoded.bytes.size();
        const std::size_t written = writer.write(stretch, encoded.bytes).value_or(stretch.size());
        const std::size_t good = readsBack(encoding, std::span(encoded.bytes).subspan(from), stretch);
        if (good < written || written < stretch.size()) {
            const std::size_t bad = std::min(good, written);
            return refused(starts[bad], stretch[bad]);
        }
    }
    return encoded;
}

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF; a
// sequence is cut at the first byte that cannot continue it.
DecodeStep decodeUtf8(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    char32_t codePoint = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead < 0xC2) {
        return kInvalid; // a trail byte, or an overlong two-byte lead
    } else if (lead < 0xE0) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        length = 3;
        codePoint = lead & 0x0Fu;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80; // overlong below
        secondHigh = lead == 0xED ? 0x9F : 0xBF; // surrogates above
    } else if (lead < 0xF5) {
        length = 4;
        codePoint = lead & 0x07u;
        secondLow = lead == 0xF0 ? 0x90 : 0x80; // overlong below
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF; // past U+10FFFF above
    } else {
        return kInvalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size())
            return incomplete(bytes);
        const std::uint8_t b = bytes[i];
        if (b < (i == 1 ? secondLow : 0x80) || b > (i == 1 ? secondHigh : 0xBF))
            return kInvalid;
        codePoint = codePoint << 6 | (b & 0x3Fu);
    }
    return character(length, codePoint);
}

// GB18030 numbers its four-byte sequences in order; characters are only in
// two stretches of the numbering, the BMP beyond the two-byte characters and
// the planes above it. Whether `start` (of the four-byte form so far) can
// still end inside one.
bool inFourByteStretches(std::span<const std::uint8_t> start)
{
    constexpr std::array<std::uint8_t, 4> lowest {0x81, 0x30, 0x81, 0x30};
    constexpr std::array<std::uint32_t, 4> count {126, 10, 126, 10};
    constexpr std::uint32_t lastOfBmp = 39419; // 84 31 A4 39, U+FFFF
    constexpr std::uint32_t firstAbove = 189000; // 90 30 81 30, U+10000
    constexpr std::uint32_t lastAbove = firstAbove + 0xFFFFF; // E3 32 9A 35, U+10FFFF
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t known = i < start.size() ? start[i] - lowest[i] : 0;
        low = low * count[i] + known;
        high = high * count[i] + (i < start.size() ? known : count[i] - 1);
    }
    return low <= lastOfBmp || (high >= firstAbove && low <= lastAbove);
}

// A lead, then a trail for two bytes, or for GB18030 a digit, a lead-range
// byte and a digit for four. A start that no byte can complete is Invalid
// at once rather than held for bytes that cannot help.
DecodeStep decodeMultiByte(const ByteTable& table, bool fourByteForm, std::span<const std::uint8_t> bytes)
{
    const std::uint8_t lead = bytes[0];
    if (!table.usable)
        return kInvalid;
    if (const char32_t single = table.single[lead - 0x80u])
        return character(1, single);
    if (!isLead(lead))
        return kInvalid;
    if (bytes.size() < 2) {
        const bool canGoOn = table.leadsPair[lead - 0x80u] || (fourByteForm && inFourByteStretches(bytes));
        return canGoOn ? incomplete(bytes) : kInvalid;
    }
    if (fourByteForm && isDigit(bytes[1])) {
        const std::span<const std::uint8_t> start = bytes.first(std::min<std::size_t>(bytes.size(), 4));
        if ((start.size() > 2 && !isLead(start[2])) || (start.size() > 3 && !isDigit(start[3]))
            || !inFourByteStretches(start))
            return kInvalid;
        if (start.size() < 4)
            return incomplete(bytes);
        const std::optional<char32_t> c = gb18030Reader().readOne(start);
        return c ? character(4, *c) : kInvalid;
    }
    const char32_t c = table.pairs[pairIndex(lead, bytes[1])];
    return c != 0 ? character(2, c) : kInvalid;
}

} // namespace

std::pair<char32_t, std::size_t> characterAt(std::u16string_view text, std::size_t at)
{
    const char16_t c = text[at];
    if (c < 0xD800 || c > 0xDFFF)
        return {c, 1};
    if (c < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF)
        return {0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00u), 2};
    return {0xFFFD, 1};
}

std::size_t putUtf8(char32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void appendUtf8(char32_t c, std::string& out)
{
    char bytes[4];
    out.append(bytes, putUtf8(c, bytes));
}

std::optional<Encoding> encodingFromName(std::string_view name)
{
    const std::string lower = lowerAscii(name);
    if (lower == "utf-8" || lower == "utf8")
        return Encoding::Utf8;
    if (lower == "gb18030" || lower == "gbk" || lower == "gb2312")
        return Encoding::Gb18030;
    if (lower == "big5")
        return Encoding::Big5;
    if (lower == "latin1" || lower == "iso-8859-1")
        return Encoding::Latin1;
    return std::nullopt;
}

std::string_view nameOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return "utf-8";
    case Encoding::Gb18030:
        return "gb18030";
    case Encoding::Big5:
        return "big5";
    case Encoding::Latin1:
        return "latin1";
    }
    return "utf-8";
}

std::u16string_view labelOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return u"UTF-8";
    case Encoding::Gb18030:
        return u"GB18030";
    case Encoding::Big5:
        return u"Big5";
    case Encoding::Latin1:
        return u"ISO-8859-1";
    }
    return u"UTF-8";
}

DecodeStep decodeCharacter(Encoding encoding, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return incomplete(bytes);
    if (bytes[0] < 0x80)
        return character(1, bytes[0]);
    switch (encoding) {
    case Encoding::Utf8:
        return decodeUtf8(bytes);
    case Encoding::Gb18030:
        return decodeMultiByte(gb18030Table(), true, bytes);
    case Encoding::Big5:
        return decodeMultiByte(big5Table(), false, bytes);
    case Encoding::Latin1:
        return character(1, bytes[0]);
    }
    return kInvalid;
}

EncodedText encodeText(std::u16string_view text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Gb18030:
        return encodeWith(gb18030Writer(), Encoding::Gb18030, text);
    case Encoding::Big5:
        return encodeWith(big5Writer(), Encoding::Big5, text);
    case Encoding::Utf8:
    case Encoding::Latin1:
        break;
    }
    EncodedText encoded;
    encoded.bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [character, units] = characterAt(text, at);
        if (encoding == Encoding::Utf8) {
            char utf8[4];
            encoded.bytes.insert(encoded.bytes.end(), utf8, utf8 + putUtf8(character, utf8));
        } else if (character <= 0xFF) {
            encoded.bytes.push_back(static_cast<std::uint8_t>(character));
        } else {
            return refused(at, character);
        }
        at += units;
    }
    return encoded;
}

} // namespace comdebug::text
