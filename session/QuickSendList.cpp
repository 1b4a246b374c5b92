/*
 * Reads and writes the quick-send list file. parseQuickSendList drops a leading BOM, splits the
 * input at LF, trims one trailing CR, decodes each line strictly as UTF-8, skips blank and #
 * lines, and passes the rest to parseLine. parseLine takes four TAB-ended fields and keeps the
 * remainder as the text, then runs problemWith, the same check formatQuickSendList leaves to its
 * caller. The first wrong line ends the parse with its 1-based number and reason, which
 * importErrorMessage turns into the sentence shown to the user.
 */
#include "QuickSendList.h"

#include "Encoding.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cstdint>

namespace comdebug::session {
namespace {

// Reasons are returned as views of these literals, so LineResult::problem and problemWith's result
// stay valid for the program's lifetime.
constexpr std::u16string_view kBadUtf8 = u"不是有效的 UTF-8 文本";
constexpr std::u16string_view kMissingField = u"缺少字段";
constexpr std::u16string_view kBadMode = u"方式应为 hex 或 ascii";
constexpr std::u16string_view kBadEnding = u"换行应为 default、none、cr、lf 或 crlf";
constexpr std::u16string_view kBadDelay = u"延时应为 0 到 3600000 之间的整数";
constexpr std::u16string_view kEmptyName = u"名称为空";
constexpr std::u16string_view kEmptyText = u"内容为空";
constexpr std::u16string_view kBrokenName = u"名称不能含制表符或换行";
constexpr std::u16string_view kBrokenText = u"内容不能含换行";

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultEnding = "default";

// Every line starts with #, so a formatted file read back skips its own header.
constexpr std::string_view kHeader
    = "# 快捷发送列表：每行一项，字段之间用 TAB 分隔，依次为\n"
      "# 方式（hex 或 ascii）、换行（default 即按发送区的设置，或 none、cr、lf、crlf）、\n"
      "# 延时（整项发送时此项之后等待的毫秒数，0 到 3600000）、名称、内容。\n"
      "# 内容在最后，其中可以有 TAB。空行和以 # 开头的行不读。\n";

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
    std::span bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    while (!bytes.empty()) {
        // ASCII bytes map one to one and bypass the decoder.
        if (bytes[0] < 0x80) {
            decoded.push_back(bytes[0]);
            bytes = bytes.subspan(1);
            continue;
        }
        const text::DecodeStep step = text::decodeCharacter(text::Encoding::Utf8, bytes);
        // An invalid or cut-short sequence refuses the whole line rather than being replaced.
        if (step.status != text::DecodeStep::Status::Character)
            return std::nullopt;
        if (step.codePoint < 0x10000) {
            decoded.push_back(static_cast<char16_t>(step.codePoint));
        } else {
            // Above U+FFFF a surrogate pair is built: U+1F600 gives above 0xF600, high 0xD800+0x3D
            // = 0xD83D, low 0xDC00+0x200 = 0xDE00.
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
    const std::vector<std::uint8_t> bytes = text::encodeText(text, text::Encoding::Utf8).bytes;
    out.append(bytes.begin(), bytes.end());
}

// A keyword field in lower case; nullopt when it is not ASCII, so that no
// other character can pass for one.
std::optional<std::string> keyword(std::u16string_view field)
{
    std::string ascii;
    ascii.reserve(field.size());
    for (const char16_t c : field) {
        // A non-ASCII field yields nullopt, which compares unequal to every keyword, so parseLine
        // refuses it.
        if (c >= 0x80)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    return text::lowerAscii(ascii);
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
        // Checking after each digit keeps the value bounded: "3600001" fails on its last digit,
        // while leading zeros such as "007" pass as 7.
        if (value > kMaxQuickSendDelayMs)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

// to_string yields only ASCII digits, so widening each byte to char16_t is exact.
std::u16string decimal(int value)
{
    const std::string digits = std::to_string(value);
    return {digits.begin(), digits.end()};
}

// The item on one line of the file, or the reason it is not one.
struct LineResult {
    QuickSendItem item;
    std::u16string_view problem;
};

LineResult parseLine(std::u16string_view line)
{
    std::u16string_view fields[4];
    // Each of the four fields must end in a TAB; with fewer TABs the line lacks a field.
    // Everything after the fourth TAB, further TABs included, is the text.
    for (std::u16string_view& field : fields) {
        const std::size_t tab = line.find(u'\t');
        if (tab == std::u16string_view::npos)
            return {{}, kMissingField};
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    LineResult result;
    QuickSendItem& item = result.item;
    const std::optional<std::string> mode = keyword(fields[0]);
    // Lower-cased first, so "HEX" or "Ascii" are accepted.
    if (mode != "hex" && mode != "ascii")
        return {{}, kBadMode};
    item.hex = mode == "hex";
    const std::optional<std::string> ending = keyword(fields[1]);
    if (!ending)
        return {{}, kBadEnding};
    // "default" leaves lineEnding nullopt; any other name must be known to lineEndingFromName.
    if (*ending != kDefaultEnding) {
        item.lineEnding = text::lineEndingFromName(*ending);
        if (!item.lineEnding)
            return {{}, kBadEnding};
    }
    const std::optional<int> delay = delayOf(fields[2]);
    if (!delay)
        return {{}, kBadDelay};
    item.delayMs = *delay;
    item.name = fields[3];
    item.text = line;
    // Parsed items pass the same checks as any other item, so an empty name or text is refused
    // here too.
    result.problem = problemWith(item);
    return result;
}

} // namespace

std::u16string_view problemWith(const QuickSendItem& item)
{
    // all_of is true on an empty name, so empty and all-space names both count as empty; a TAB is
    // caught by the next check.
    if (std::all_of(item.name.begin(), item.name.end(), [](char16_t c) { return c == u' '; }))
        return kEmptyName;
    if (std::any_of(
            item.name.begin(), item.name.end(), [](char16_t c) { return c == u'\t' || isLineBreak(c); }))
        return kBrokenName;
    if (item.text.empty())
        return kEmptyText;
    if (std::any_of(item.text.begin(), item.text.end(), isLineBreak))
        return kBrokenText;
    // The parser never yields a delay out of range, but items built elsewhere can.
    if (item.delayMs < 0 || item.delayMs > kMaxQuickSendDelayMs)
        return kBadDelay;
    return {};
}

QuickSendFile parseQuickSendList(std::string_view utf8)
{
    if (utf8.starts_with(kBom))
        utf8.remove_prefix(kBom.size());
    QuickSendFile file;
    // Counts skipped lines too, so an error cites the line's place in the file.
    int number = 0;
    while (!utf8.empty()) {
        ++number;
        // With no LF left, find gives npos and the last line is taken whole.
        const std::size_t end = std::min(utf8.find('\n'), utf8.size());
        std::string_view bytes = utf8.substr(0, end);
        utf8.remove_prefix(std::min(end + 1, utf8.size()));
        if (bytes.ends_with('\r'))
            bytes.remove_suffix(1);

        const std::optional<std::u16string> line = fromUtf8(bytes);
        if (!line)
            return {{}, QuickSendFileError {number, std::u16string(kBadUtf8)}};
        // front() is reached only for a non-empty line: all_of is true on an empty one and
        // short-circuits.
        if (std::all_of(line->begin(), line->end(), isBlank) || line->front() == u'#')
            continue;
        LineResult parsed = parseLine(*line);
        if (!parsed.problem.empty())
            return {{}, QuickSendFileError {number, std::u16string(parsed.problem)}};
        file.items.push_back(std::move(parsed.item));
    }
    return file;
}

std::string formatQuickSendList(std::span<const QuickSendItem> items)
{
    std::string file(kHeader);
    for (const QuickSendItem& item : items) {
        file.append(item.hex ? "hex" : "ascii");
        file.push_back('\t');
        // A nullopt ending is written as "default", which parseLine reads back as nullopt.
        file.append(item.lineEnding ? text::nameOf(*item.lineEnding) : kDefaultEnding);
        file.push_back('\t');
        file.append(std::to_string(item.delayMs));
        file.push_back('\t');
        appendUtf8(item.name, file);
        file.push_back('\t');
        appendUtf8(item.text, file);
        file.push_back('\n');
    }
    return file;
}

std::u16string importErrorMessage(const QuickSendFileError& error)
{
    // The line number is inserted as decimal digits between the fixed parts of the message.
    std::u16string message(u"快捷发送列表文件第 ");
    message.append(decimal(error.line));
    message.append(u" 行有误：");
    message.append(error.reason);
    message.append(u"，未导入任何内容。");
    return message;
}

} // namespace comdebug::session
