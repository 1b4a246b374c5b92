// The receive formatter under libFuzzer. One received stream, with mode
// switches and ends of stream in it, is formatted four ways: all at once, byte
// by byte, in chunks with the formatter saved and rebuilt between them, and
// line by line as the view reads it back. Each way must give exactly the text
// and the HEX column of a slow statement of the rules; with options (stamps,
// the character column, frames, a send's marker, another encoding) each way
// must give the text of all at once.
//
// Input: byte 0 is the HEX column the stream starts at, byte 1 seeds the
// chunk sizes and its low six bits choose the options. Then segments: a header byte (bit 7: HEX, bit 6: the
// stream ends after it, bits 0-5: how many received bytes follow) and its bytes.

#include "FuzzSupport.h"
#include "ReceiveFormatter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using comdebug::text::ReceiveFormatter;
using Bytes = std::vector<std::uint8_t>;

// What one format call takes when fed at once: bytes of one mode, and whether
// the stream ends after them.
struct Group {
    bool hex = false;
    bool ends = false;
    Bytes bytes;
};

std::vector<Group> streamFrom(std::span<const std::uint8_t> input)
{
    std::vector<Group> groups;
    while (!input.empty()) {
        const std::uint8_t header = input[0];
        const bool hex = (header & 0x80) != 0;
        const std::size_t length = std::min<std::size_t>(header & 0x3Fu, input.size() - 1);
        if (groups.empty() || groups.back().hex != hex || groups.back().ends)
            groups.push_back({hex, false, {}});
        const auto bytes = input.subspan(1, length);
        groups.back().bytes.insert(groups.back().bytes.end(), bytes.begin(), bytes.end());
        groups.back().ends = (header & 0x40) != 0;
        input = input.subspan(1 + length);
    }
    return groups;
}

void referenceHex(std::span<const std::uint8_t> bytes, std::uint8_t& column, std::u16string& out)
{
    constexpr std::u16string_view digits = u"0123456789ABCDEF";
    for (const std::uint8_t b : bytes) {
        if (column >= 16) { // a full line (or a counter past it) breaks before the next value
            out += u"\r\n";
            column = 0;
        }
        out += digits[b / 16];
        out += digits[b % 16];
        out += u' ';
        ++column;
    }
}

// Text of bytes received in text mode without a switch or an end between
// them: each well-formed UTF-8 sequence is its character, every other byte
// U+FFFD; CR, LF and CR LF are one break each.
std::u16string referenceText(std::span<const std::uint8_t> bytes)
{
    std::u16string out;
    bool afterCr = false;
    while (!bytes.empty()) {
        const auto decoded = fuzz::decodeUtf8(bytes);
        if (!decoded) {
            out += u'\uFFFD';
            bytes = bytes.subspan(1);
            afterCr = false;
            continue;
        }
        const char32_t c = decoded->codePoint;
        if (c == U'\r')
            out += u"\r\n";
        else if (c == U'\n')
            out += afterCr ? u"" : u"\r\n";
        else if (c == U'\t')
            out += u'\t';
        else if (c < 0x20)
            out += static_cast<char16_t>(0x2400 + c);
        else if (c == 0x7F)
            out += u'\u2421';
        else
            fuzz::appendUtf16(c, out);
        afterCr = c == U'\r';
        bytes = bytes.subspan(decoded->length);
    }
    return out;
}

struct Result {
    std::u16string text;
    std::uint8_t column = 0;
    friend bool operator==(const Result&, const Result&) = default;
};

Result reference(const std::vector<Group>& groups, std::uint8_t column)
{
    Result result;
    Bytes text;
    const auto endText = [&] {
        result.text += referenceText(text);
        text.clear();
    };
    for (const Group& group : groups) {
        if (group.hex) {
            endText();
            referenceHex(group.bytes, column, result.text);
        } else {
            text.insert(text.end(), group.bytes.begin(), group.bytes.end());
        }
        if (group.ends)
            endText();
    }
    endText();
    result.column = column;
    return result;
}

// Chunk sizes, zero included: mostly a few bytes, now and then a long stretch.
class Chunks {
public:
    explicit Chunks(std::uint64_t seed)
        : state_(seed)
    {
    }
    std::size_t next()
    {
        const std::uint64_t r = random();
        return static_cast<std::size_t>((r & 7) == 0 ? (r >> 3) % 200 : (r >> 3) % 9);
    }
    bool oneInFour() { return (random() & 3) == 0; }

private:
    std::uint64_t random() // splitmix64
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// Feeds each group in pieces as `split` cuts it (at least one call per group,
// so that a switch to HEX with no bytes still ends the text before it).
template <typename Split, typename Feed> void inPieces(const Group& group, Split split, Feed feed)
{
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(split(), group.bytes.size() - at);
        feed(std::span(group.bytes).subspan(at, n));
        at += n;
    } while (at < group.bytes.size());
}

ReceiveFormatter::State startingAt(std::uint8_t column)
{
    ReceiveFormatter::State state;
    state.column = column;
    return state;
}

using Options = ReceiveFormatter::Options;

ReceiveFormatter made(const Options& options, std::uint8_t column)
{
    ReceiveFormatter formatter(options, startingAt(column));
    formatter.setTime(1'700'000'123'456);
    return formatter;
}

Result atOnce(const std::vector<Group>& groups, std::uint8_t column, const Options& options)
{
    ReceiveFormatter formatter = made(options, column);
    Result result;
    for (const Group& group : groups) {
        formatter.format(group.bytes, group.hex, result.text);
        if (group.ends)
            formatter.finish(result.text);
    }
    formatter.finish(result.text);
    result.column = formatter.save().column;
    return result;
}

Result byteByByte(const std::vector<Group>& groups, std::uint8_t column, const Options& options)
{
    ReceiveFormatter formatter = made(options, column);
    Result result;
    for (const Group& group : groups) {
        inPieces(
            group, [] { return std::size_t(1); },
            [&](std::span<const std::uint8_t> piece) { formatter.format(piece, group.hex, result.text); });
        if (group.ends)
            formatter.finish(result.text);
    }
    formatter.finish(result.text);
    result.column = formatter.save().column;
    return result;
}

// As the view keeps it: the state saved now and then and a new formatter
// made from it, or one in the middle of other bytes restored to it.
Result rebuilt(const std::vector<Group>& groups, std::uint8_t column, Chunks chunks, const Options& options)
{
    std::optional<ReceiveFormatter> formatter;
    formatter.emplace(made(options, column));
    Result result;
    for (const Group& group : groups) {
        inPieces(
            group, [&] { return chunks.next(); },
            [&](std::span<const std::uint8_t> piece) {
                formatter->format(piece, group.hex, result.text);
                if (!chunks.oneInFour())
                    return;
                const ReceiveFormatter::State state = formatter->save();
                formatter.reset();
                if (chunks.oneInFour()) {
                    // A CR waiting for its LF and a character under way, in
                    // another column: restore must replace all of it.
                    formatter.emplace(made(options, 0xA5));
                    std::u16string scrap;
                    constexpr std::uint8_t kElsewhere[] = {0x0D, 0xF0, 0x9F};
                    formatter->format(kElsewhere, false, scrap);
                    formatter->restore(state);
                } else {
                    formatter.emplace(made(options, 0));
                    formatter->restore(state);
                }
                fuzz::check(formatter->save() == state, "a restored formatter is not in the saved state");
            });
        if (group.ends)
            formatter->finish(result.text);
    }
    formatter->finish(result.text);
    result.column = formatter->save().column;
    return result;
}

// As the view reads lines back: formatLine until each piece is used up.
Result lineByLine(
    const std::vector<Group>& groups, std::uint8_t column, Chunks chunks, const Options& options)
{
    ReceiveFormatter formatter = made(options, column);
    Result result;
    std::u16string produced;
    for (const Group& group : groups) {
        inPieces(
            group, [&] { return chunks.next(); },
            [&](std::span<const std::uint8_t> piece) {
                // A step either ends a line or takes the rest; two steps per
                // byte are more than enough, so more means it is stuck.
                std::size_t stepsLeft = 2 * piece.size() + 2;
                do {
                    fuzz::check(stepsLeft-- > 0, "formatLine makes no progress");
                    produced.clear();
                    const auto step = formatter.formatLine(piece, group.hex, produced);
                    fuzz::check(step.consumed <= piece.size(), "formatLine took more than it was given");
                    const std::size_t lf = produced.find(u'\n');
                    if (step.lineEnded) {
                        fuzz::check(produced.size() >= 2 && lf == produced.size() - 1
                                && produced[produced.size() - 2] == u'\r',
                            "a line step does not end with its one break");
                    } else {
                        fuzz::check(
                            step.consumed == piece.size(), "a step neither ended a line nor took all");
                        fuzz::check(lf == std::u16string::npos, "a break without lineEnded");
                    }
                    result.text += produced;
                    piece = piece.subspan(step.consumed);
                } while (!piece.empty());
            });
        if (group.ends)
            formatter.finish(result.text);
    }
    formatter.finish(result.text);
    result.column = formatter.save().column;
    return result;
}

// As the view measures text while taking it in: printable ASCII passed by as
// its own bytes, the rest formatted until the next such run or line end.
Result measuring(const std::vector<Group>& groups, std::uint8_t column, Chunks chunks, const Options& options)
{
    ReceiveFormatter formatter = made(options, column);
    Result result;
    for (const Group& group : groups) {
        inPieces(
            group, [&] { return chunks.next(); },
            [&](std::span<const std::uint8_t> piece) {
                if (group.hex) {
                    formatter.format(piece, true, result.text);
                    return;
                }
                std::size_t stepsLeft = 2 * piece.size() + 2;
                while (!piece.empty()) {
                    fuzz::check(stepsLeft-- > 0, "measuring makes no progress");
                    if (formatter.plainGoesAsIs()) {
                        std::size_t plain = 0;
                        while (plain < piece.size() && piece[plain] >= 0x20 && piece[plain] < 0x7F)
                            ++plain;
                        if (plain > 0) {
                            result.text.append(
                                piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(plain));
                            formatter.passPlain(plain);
                            piece = piece.subspan(plain);
                            continue;
                        }
                    }
                    const auto step = formatter.formatTextUntilPlain(piece, result.text);
                    fuzz::check(step.consumed > 0 || step.lineEnded, "a text step took nothing");
                    piece = piece.subspan(step.consumed);
                }
            });
        if (group.ends)
            formatter.finish(result.text);
    }
    formatter.finish(result.text);
    result.column = formatter.save().column;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t column = data[0];
    const std::uint64_t seed = data[1] | std::uint64_t(size) << 8;
    const std::vector<Group> groups = streamFrom(std::span(data + 2, size - 2));

    const std::uint8_t choice = data[1] & 0x3F;
    // ANSI (0x40) only against the formatter's other ways of being fed.
    const bool ansi = (data[1] & 0x40) != 0;
    const Options options {comdebug::text::kEncodings[choice >> 4], (choice & 1) != 0, (choice & 2) != 0,
        (choice & 4) != 0, (choice & 8) != 0, ansi};
    const Result expected
        = choice == 0 && !ansi ? reference(groups, column) : atOnce(groups, column, options);
    fuzz::check(atOnce(groups, column, options) == expected, "at once: not the reference text");
    fuzz::check(byteByByte(groups, column, options) == expected, "byte by byte: not the text fed at once");
    fuzz::check(
        rebuilt(groups, column, Chunks(seed), options) == expected, "rebuilt from saved states: other text");
    fuzz::check(
        lineByLine(groups, column, Chunks(seed ^ 0x5A5A), options) == expected, "line by line: other text");
    fuzz::check(
        measuring(groups, column, Chunks(seed ^ 0xA5A5), options) == expected, "measuring: other text");
    return 0;
}
