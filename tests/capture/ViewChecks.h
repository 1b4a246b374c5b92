#pragma once
// Checks of the receive view's lines against the text they must be: each
// line, its length, and its parts by unit and by x.

#include "ReceiveView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace comdebug::capture::testing {

using Bytes = std::vector<std::uint8_t>;

// Stamps in UTC, whatever the machine's zone.
class UtcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

inline std::vector<std::u16string> splitLines(const std::u16string& text)
{
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.emplace_back();
            ++i;
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// A width of 1 per UTF-16 unit, tabs to the next multiple of 8: the view's
// measure when it has none.
inline double width(const std::u16string& line)
{
    double width = 0;
    for (const char16_t unit : line)
        width = unit == u'\t' ? (static_cast<double>(static_cast<long>(width / 8)) + 1) * 8 : width + 1;
    return width;
}

// Bytes that make every kind of text: plain, tabs and controls, CR, LF and
// CR LF, characters of 2, 3 and 4 bytes, broken and overlong ones, anything;
// without `breaks`, never a CR or an LF, for lines of any length.
inline Bytes randomBytes(std::mt19937& rng, std::size_t size, bool breaks = true)
{
    static const std::vector<Bytes> kTokens = {{'a'}, {'Z'}, {' '}, {'\r'}, {'\n'}, {'\r', '\n'}, {'\t'},
        {0x00}, {0x7F}, {0xC3, 0xA9}, {0xE4, 0xB8, 0xAD}, {0xF0, 0x9F, 0x98, 0x80}, {0xE2, 0x80, 0xA8},
        {0xE4, 0xB8}, {0xF0, 0x9F}, {0xC0, 0xAF}, {0xED, 0xA0, 0x80}, {0x80}, {0xFF}};
    Bytes bytes;
    std::uniform_int_distribution<std::size_t> pick(0, kTokens.size());
    std::uniform_int_distribution<int> any(0, 255);
    const auto isBreak = [](std::uint8_t byte) { return byte == '\r' || byte == '\n'; };
    while (bytes.size() < size) {
        const std::size_t token = pick(rng);
        if (token == kTokens.size()) {
            const auto byte = static_cast<std::uint8_t>(any(rng));
            if (breaks || !isBreak(byte))
                bytes.push_back(byte);
        } else if (breaks || !isBreak(kTokens[token][0])) {
            bytes.insert(bytes.end(), kTokens[token].begin(), kTokens[token].end());
        }
    }
    bytes.resize(size); // cuts a character or a CR LF now and then
    return bytes;
}

// A measure with widths of every kind: fractions, characters of no width
// ('Z' and the picture of DEL), wide pairs.
inline double unevenWidth(std::u16string_view character)
{
    if (character.size() == 2)
        return 2.5;
    if (character[0] == u'Z' || character[0] == u'\u2421')
        return 0;
    return 0.75 + (character[0] % 4) * 0.25;
}

// Where each unit of `line` starts by the view's measure, stepping through
// the whole line from its start (a pair's halves start together), and last
// where the line ends.
inline std::vector<double> edgesOf(const ReceiveView& view, std::u16string_view line)
{
    std::vector<double> edges;
    edges.reserve(line.size() + 1);
    double x = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t first = i;
        const double next = view.step(x, line, i);
        edges.insert(edges.end(), i - first, x);
        x = next;
    }
    edges.push_back(x);
    return edges;
}

inline bool startsCharacter(std::u16string_view line, std::size_t unit)
{
    return unit == 0 || unit >= line.size() || line[unit] < 0xDC00 || line[unit] > 0xDFFF;
}

// What stretch() must give, from the whole line.
inline ReceiveView::Stretch expectedStretch(
    const std::vector<double>& edges, std::u16string_view line, std::size_t from, std::size_t count)
{
    std::size_t unit = std::min(from, line.size());
    if (!startsCharacter(line, unit))
        --unit;
    std::size_t end = std::max(unit, std::min(line.size(), from + count));
    if (!startsCharacter(line, end))
        ++end;
    return {unit, edges[unit], std::u16string(line.substr(unit, end - unit))};
}

// What forStretches() must give for a line, from the whole line: from the
// last character start at or before `left` that follows a character of some
// width, to the first character ending past `right`.
inline ReceiveView::Stretch expectedInSight(
    const std::vector<double>& edges, std::u16string_view line, double left, double right)
{
    std::size_t unit = 0;
    auto u = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), left) - edges.begin());
    while (u-- > 1)
        if (startsCharacter(line, u) && edges[u] > edges[u - 1]) {
            unit = u;
            break;
        }
    std::size_t end = unit;
    while (end < line.size()) {
        do
            ++end;
        while (!startsCharacter(line, end));
        if (edges[end] > right)
            break;
    }
    return {unit, edges[unit], std::u16string(line.substr(unit, end - unit))};
}

inline void expectStretch(
    const ReceiveView::Stretch& got, const ReceiveView::Stretch& want, const std::string& where)
{
    EXPECT_EQ(got.unit, want.unit) << where;
    EXPECT_EQ(got.x, want.x) << where;
    EXPECT_TRUE(got.text == want.text)
        << where << ": " << got.text.size() << " units, " << want.text.size() << " expected";
}

// The queries that answer from waypoints, against the lines themselves:
// every long line's length, and text from units and between x anywhere in
// it; the same for a few other lines; runs of lines in sight from anywhere.
inline void expectSameLines(
    const ReceiveView& view, const std::vector<std::u16string>& lines, const std::string& where)
{
    ASSERT_EQ(view.lineCount(), static_cast<std::int64_t>(lines.size())) << where;
    std::mt19937 rng(static_cast<unsigned>(lines.size()) + 1);
    std::uniform_int_distribution<std::size_t> anyLine(0, lines.size() - 1);
    std::vector<std::size_t> probed;
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (lines[n].size() > 64 * 1024)
            probed.push_back(n);
    for (int i = 0; i < 6; ++i)
        probed.push_back(anyLine(rng));
    std::vector<std::vector<double>> edges(lines.size());
    const auto edgesOfLine = [&](std::size_t n) -> const std::vector<double>& {
        if (edges[n].empty())
            edges[n] = edgesOf(view, lines[n]);
        return edges[n];
    };
    // Somewhere in a line by x: often exactly at a character's start.
    const auto someX = [&](std::size_t n) {
        const std::vector<double>& e = edgesOfLine(n);
        const double at = e[std::uniform_int_distribution<std::size_t>(0, e.size() - 1)(rng)];
        return at + std::uniform_int_distribution<int>(-2, 2)(rng) * 0.25;
    };
    for (const std::size_t n : probed) {
        const std::u16string& line = lines[n];
        const auto number = static_cast<std::int64_t>(n);
        const std::string at = where + " line " + std::to_string(n);
        ASSERT_EQ(view.lineLength(number), line.size()) << at;
        for (int probe = 0; probe < 12; ++probe) {
            const std::size_t from = std::uniform_int_distribution<std::size_t>(0, line.size() + 2)(rng);
            const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
            expectStretch(view.stretch(number, from, count),
                expectedStretch(edgesOfLine(n), line, from, count),
                at + " from " + std::to_string(from) + " for " + std::to_string(count));
            const double left = someX(n);
            const double right = left + std::uniform_int_distribution<int>(0, 160)(rng) * 0.25;
            int calls = 0;
            view.forStretches(
                number, 1, left, right, [&](std::int64_t got, const ReceiveView::Stretch& stretch) {
                    ++calls;
                    EXPECT_EQ(got, number);
                    expectStretch(stretch, expectedInSight(edgesOfLine(n), line, left, right),
                        at + " in sight from x " + std::to_string(left) + " to " + std::to_string(right));
                    return true;
                });
            EXPECT_EQ(calls, 1) << at;
        }
    }
    // Several lines at once, each entered where it is in sight.
    for (int probe = 0; probe < 6; ++probe) {
        const std::size_t first = anyLine(rng);
        const double left = someX(first);
        const double right = left + 30;
        std::size_t next = first;
        view.forStretches(static_cast<std::int64_t>(first), 4, left, right,
            [&](std::int64_t got, const ReceiveView::Stretch& stretch) {
                EXPECT_EQ(got, static_cast<std::int64_t>(next));
                expectStretch(stretch, expectedInSight(edgesOfLine(next), lines[next], left, right),
                    where + " run from line " + std::to_string(first));
                ++next;
                return true;
            });
        EXPECT_EQ(next, std::min(first + 4, lines.size())) << where;
    }
}

} // namespace comdebug::capture::testing
