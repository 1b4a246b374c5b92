/*
 * Reads and writes the quick-send list file. parseQuickSendList cuts the UTF-8 input into lines,
 * drops a leading BOM and each line's final CR, and decodes each line strictly to UTF-16. It skips
 * blank and # lines and hands the rest to parseLine, which takes four TAB-ended fields off the
 * front and keeps what remains as the text. Every parsed item then goes through problemWith, the
 * same check the list applies to new items, so a file is refused for anything the list itself
 * would refuse. formatQuickSendList writes the fields back in the order parseLine reads them.
 */
#include "QuickSendList.h"

#include "Encoding.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cstdint>

namespace comdebug::text {
namespace {

// The UTF-8 byte-order mark; it is dropped only at the very start of the input, not at the start
// of later lines.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The ending keyword that leaves lineEnding as nullopt, so the item uses the send group's ending.
constexpr std::string_view kDefaultEnding = "default";

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Strictly: a file that is not UTF-8 is refused, not guessed at.
std::optional<std::u16string> fromUtf8(std::string_view line)
{
    std::u16string decoded;
    decoded.reserve(line.size());
    // Viewed as unsigned bytes so that the comparison with 0x80 holds where char is signed.
    std::span bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    while (!bytes.empty()) {
        if (bytes[0] < 0x80) {
            decoded.push_back(bytes[0]);
            bytes = bytes.subspan(1);
            continue;
        }
        const DecodeStep step = decodeCharacter(Encoding::Utf8, bytes);
        // Incomplete refuses the line too: a character cut off by the line's LF or by the end of
        // the file is not UTF-8 text.
        if (step.status != DecodeStep::Status::Character)
            return std::nullopt;
        if (step.codePoint < 0x10000) {
            decoded.push_back(static_cast<char16_t>(step.codePoint));
        } else {
            // Split into a surrogate pair, e.g. U+1F600: above = 0xF600, 0xF600 >> 10 = 0x3D gives
            // 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
            const char32_t above = step.codePoint - 0x10000;
            decoded.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
            decoded.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
        }
        bytes = bytes.subspan(step.length);
    }
    return decoded;
}

void appendUtf8(std::u16string_view text, std::string& out)
{
    // Encoding.h has UTF-8 represent every character and turn a lone surrogate into U+FFFD, so
    // nothing is refused here and no bytes go missing.
    const std::vector<std::uint8_t> bytes = encodeText(text, Encoding::Utf8).bytes;
    out.append(bytes.begin(), bytes.end());
}

// A keyword field in lower case; nullopt when it is not ASCII, so that no
// other character can pass for one.
std::optional<std::string> keyword(std::u16string_view field)
{
    std::string ascii;
    ascii.reserve(field.size());
    for (const char16_t c : field) {
        // One non-ASCII unit makes the whole field no keyword, which the callers then report as
        // BadMode or BadEnding.
        if (c >= 0x80)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    return lowerAscii(ascii);
}

// Plain decimal digits only: a sign, a blank or a unit is refused.
std::optional<int> delayOf(std::u16string_view field)
{
    if (field.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char16_t c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The check after each digit keeps value at or below kMaxQuickSendDelayMs, so the int64
        // cannot overflow however many digits follow. Leading zeros pass: "0100" gives 100.
        if (value > kMaxQuickSendDelayMs)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

// The item on one line of the file, or the reason it is not one.
struct LineResult {
    QuickSendItem item;
    QuickSendProblem problem = QuickSendProblem::None;
};

LineResult parseLine(std::u16string_view line)
{
    // Only four fields are cut at TABs, and the text is the rest of the line, TABs included. For
    // example "hex\tnone\t0\tPing\t01\t02" gives the text "01\t02". A line with fewer than four
    // TABs is MissingField.
    std::u16string_view fields[4];
    for (std::u16string_view& field : fields) {
        const std::size_t tab = line.find(u'\t');
        if (tab == std::u16string_view::npos)
            return {{}, QuickSendProblem::MissingField};
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    LineResult result;
    QuickSendItem& item = result.item;
    const std::optional<std::string> mode = keyword(fields[0]);
    // A nullopt (non-ASCII) mode compares unequal to both strings, so it lands here as well.
    if (mode != "hex" && mode != "ascii")
        return {{}, QuickSendProblem::BadMode};
    item.hex = mode == "hex";
    const std::optional<std::string> ending = keyword(fields[1]);
    if (!ending)
        return {{}, QuickSendProblem::BadEnding};
    if (*ending != kDefaultEnding) {
        item.lineEnding = lineEndingFromName(*ending);
        if (!item.lineEnding)
            return {{}, QuickSendProblem::BadEnding};
    }
    const std::optional<int> delay = delayOf(fields[2]);
    if (!delay)
        return {{}, QuickSendProblem::BadDelay};
    item.delayMs = *delay;
    item.name = fields[3];
    item.text = line;
    // The line can still fail here: an empty or all-space name, an empty text, or a CR inside the
    // line, which survives the split because only a final CR is removed.
    result.problem = problemWith(item);
    return result;
}

} // namespace

QuickSendProblem problemWith(const QuickSendItem& item)
{
    // all_of is true for an empty name, so an empty name is EmptyName as well.
    if (std::all_of(item.name.begin(), item.name.end(), [](char16_t c) { return c == u' '; }))
        return QuickSendProblem::EmptyName;
    if (std::any_of(
            item.name.begin(), item.name.end(), [](char16_t c) { return c == u'\t' || isLineBreak(c); }))
        return QuickSendProblem::BrokenName;
    if (item.text.empty())
        return QuickSendProblem::EmptyText;
    if (std::any_of(item.text.begin(), item.text.end(), isLineBreak))
        return QuickSendProblem::BrokenText;
    // Parsed delays are already in range; this check is for items built elsewhere.
    if (item.delayMs < 0 || item.delayMs > kMaxQuickSendDelayMs)
        return QuickSendProblem::BadDelay;
    return QuickSendProblem::None;
}

QuickSendFile parseQuickSendList(std::string_view utf8)
{
    if (utf8.starts_with(kBom))
        utf8.remove_prefix(kBom.size());
    QuickSendFile file;
    int number = 0;
    while (!utf8.empty()) {
        ++number;
        // find gives npos when there is no LF left, and min turns that into the end of the input,
        // so a last line without LF is still read.
        const std::size_t end = std::min(utf8.find('\n'), utf8.size());
        std::string_view bytes = utf8.substr(0, end);
        // Without the min, end + 1 would pass the input's size on a last line without LF, and
        // remove_prefix beyond the size is not allowed.
        utf8.remove_prefix(std::min(end + 1, utf8.size()));
        if (bytes.ends_with('\r'))
            bytes.remove_suffix(1);

        const std::optional<std::u16string> line = fromUtf8(bytes);
        if (!line)
            return {{}, QuickSendFileError {number, QuickSendProblem::NotUtf8}};
        // all_of is true for an empty line, so front() is reached only on a non-empty line. A
        // comment needs # as the first unit: " #x" is parsed as an item.
        if (std::all_of(line->begin(), line->end(), isBlank) || line->front() == u'#')
            continue;
        LineResult parsed = parseLine(*line);
        // The first bad line ends the parse: the file comes back with no items and that line's
        // 1-based number.
        if (parsed.problem != QuickSendProblem::None)
            return {{}, QuickSendFileError {number, parsed.problem}};
        file.items.push_back(std::move(parsed.item));
    }
    return file;
}

std::string formatQuickSendList(std::span<const QuickSendItem> items, std::string_view header)
{
    // The header is copied unchanged; its lines and their LFs are the caller's.
    std::string file(header);
    for (const QuickSendItem& item : items) {
        file.append(item.hex ? "hex" : "ascii");
        file.push_back('\t');
        file.append(item.lineEnding ? nameOf(*item.lineEnding) : kDefaultEnding);
        file.push_back('\t');
        file.append(std::to_string(item.delayMs));
        file.push_back('\t');
        appendUtf8(item.name, file);
        file.push_back('\t');
        appendUtf8(item.text, file);
        // Items end with LF only, although the parser also accepts CR LF.
        file.push_back('\n');
    }
    return file;
}

} // namespace comdebug::text
