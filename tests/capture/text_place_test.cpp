// Between the log's bytes and the pane's text: where each byte's text lies,
// and which byte lies behind a unit of a line.

#include "ReceiveView.h"
#include "ViewChecks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using Mark = ReceiveLog::Mark;
using comdebug::capture::TextPlace;
using Place = ReceiveView::TextSpan;
using namespace comdebug::capture::testing;

class TextPlaceTest : public UtcTest { };

std::u16string hexOf(std::uint8_t byte)
{
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 15]};
}

std::vector<Place> placesOneByOne(const ReceiveView& view, std::uint64_t from, std::uint64_t to)
{
    std::vector<Place> places;
    for (std::uint64_t offset = from; offset < to; ++offset)
        places.push_back(view.positionOf(offset));
    return places;
}

// Every byte's place holds its two digits, whatever stands around the values
// (stamps, indents, frames, the character column, a send's lines), and the
// byte behind each of those units is the byte itself.
TEST_F(TextPlaceTest, EachHexByteLiesUnderItsDigits)
{
    struct Case {
        const char* name;
        ViewOptions options;
    };
    const Case cases[] = {
        {"plain", {}},
        {"stamps", {.timestamps = true}},
        {"characters", {.hexChars = true}},
        {"frames, stamps and characters", {.timestamps = true, .frameGapMs = 20, .hexChars = true}},
        {"sends", {.timestamps = true, .showSent = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveLog log;
        ReceiveView view(log, c.options);
        Bytes all;
        std::mt19937 rng(7);
        ReceiveLog::Millis time = 1000;
        for (int read = 0; read < 30; ++read) {
            Bytes bytes = randomBytes(rng, 1 + rng() % 23);
            log.append(bytes, time += 7 + static_cast<ReceiveLog::Millis>(rng() % 40));
            all.insert(all.end(), bytes.begin(), bytes.end());
            if (read % 9 == 4)
                log.addSend(Bytes {0x01, 0x02}, time);
        }
        ASSERT_TRUE(view.update());
        const std::vector<Place> places = placesOneByOne(view, 0, all.size());
        for (std::uint64_t offset = 0; offset < all.size(); ++offset) {
            const Place& place = places[offset];
            SCOPED_TRACE(offset);
            ASSERT_FALSE(view.isSent(place.start.line));
            EXPECT_EQ(view.line(place.start.line).substr(place.start.column, 2), hexOf(all[offset]));
            EXPECT_EQ(place.units, 3U);
            for (TextPlace unit = place.start; unit < place.end(); ++unit.column)
                EXPECT_EQ(view.offsetAt(unit), offset);
            if (offset > 0) {
                EXPECT_LT(places[offset - 1].start, place.start);
            }
        }
        std::vector<std::uint64_t> offsets(all.size());
        for (std::uint64_t i = 0; i < offsets.size(); ++i)
            offsets[i] = i;
        std::vector<Place> together;
        view.positionsOf(offsets, together);
        EXPECT_EQ(together, places);
        // A unit before the first value (a stamp) stands for the line's first
        // byte, one of a send's lines for the byte received after it.
        EXPECT_EQ(view.offsetAt({places[0].start.line, 0}), 0U);
        for (std::int64_t line = 0; line < view.lineCount(); ++line)
            if (view.isSent(line)) {
                EXPECT_EQ(view.offsetAt({line, 1}), view.offsetAt({line + 1, 0}));
            }
        // Past the last byte: the end of its values.
        EXPECT_EQ(view.positionOf(all.size()), (Place {places.back().end(), 0}));
    }
}

// Text: characters of several bytes and several units, the breaks CR LF, CR
// and LF, a byte that is no character, with and without stamps.
TEST_F(TextPlaceTest, TextBytesLieUnderTheirCharacters)
{
    const Bytes bytes
        = {'a', 'b', '\r', '\n', 'c', 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80, '\r', 'x', '\n', 0xFF, 'y'};
    // offset: line, column, units, without stamps.
    const std::vector<Place> expected = {
        {{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 0}, // "ab" CR
        {{1, 0}, 1}, // the LF after a CR goes with what follows it
        {{1, 0}, 1}, {{1, 1}, 1}, {{1, 1}, 1}, {{1, 1}, 1}, // c, three bytes of one character
        {{1, 2}, 2}, {{1, 2}, 2}, {{1, 2}, 2}, {{1, 2}, 2}, // four bytes, two units
        {{1, 4}, 0}, {{2, 0}, 1}, {{2, 1}, 0}, // CR, x, LF
        {{3, 0}, 1}, {{3, 1}, 1}, // a bad byte, y
    };
    for (const bool stamps : {false, true}) {
        SCOPED_TRACE(stamps ? "stamps" : "plain");
        ReceiveLog log;
        log.addMark(Mark::TextMode);
        // Split inside the characters and between CR and LF.
        log.append(Bytes(bytes.begin(), bytes.begin() + 3), 1000);
        log.append(Bytes(bytes.begin() + 3, bytes.begin() + 6), 1001);
        log.append(Bytes(bytes.begin() + 6, bytes.begin() + 10), 1002);
        log.append(Bytes(bytes.begin() + 10, bytes.end()), 1003);
        ReceiveView view(log, ViewOptions {.timestamps = stamps});
        ASSERT_TRUE(view.update());
        const std::size_t stamp = stamps ? 15 : 0;
        std::vector<Place> want = expected;
        for (Place& place : want)
            place.start.column += stamp;
        EXPECT_EQ(placesOneByOne(view, 0, bytes.size()), want);
        EXPECT_EQ(view.positionOf(bytes.size()), (Place {{3, stamp + 2}, 0}));

        struct Behind {
            TextPlace place;
            std::uint64_t offset;
        };
        const Behind behind[] = {
            {{0, 0}, 0}, // in the stamp, or the first character
            {{0, stamp + 1}, 1}, {{0, stamp + 2}, 2}, // the line's end: its CR
            {{0, stamp + 9}, 2}, // past it
            {{1, stamp + 1}, 5}, // the first byte of a character
            {{1, stamp + 3}, 8}, // the second unit of a pair
            {{2, stamp + 1}, 14}, // the LF that ends the line
            {{3, stamp + 2}, bytes.size()}, // the end
        };
        for (const Behind& b : behind)
            EXPECT_EQ(view.offsetAt(b.place), b.offset) << b.place.line << ":" << b.place.column;
    }
}

// Random text read back through its places: each byte's place holds a
// character that the byte behind it maps to again, in a long line with
// waypoints too; one pass over many offsets gives what one at a time does.
TEST_F(TextPlaceTest, PlacesAndBytesBehindThemAgree)
{
    for (const bool breaks : {true, false}) {
        SCOPED_TRACE(breaks ? "short lines" : "one long line");
        ReceiveLog log;
        log.addMark(Mark::TextMode);
        std::mt19937 rng(breaks ? 11 : 12);
        const std::size_t size = breaks ? 8'000 : 150'000;
        const Bytes bytes = randomBytes(rng, size, breaks);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 5000);
            log.append(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                1000);
            at += n;
        }
        ReceiveView view(log);
        ASSERT_TRUE(view.update());
        std::vector<std::uint64_t> offsets;
        for (std::uint64_t offset = 0; offset < bytes.size(); offset += 1 + rng() % (breaks ? 7 : 4999))
            offsets.push_back(offset);
        std::vector<Place> places;
        view.positionsOf(offsets, places);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const Place& place = places[i];
            SCOPED_TRACE(offsets[i]);
            ASSERT_EQ(place, view.positionOf(offsets[i]));
            const std::uint64_t behind = view.offsetAt(place.start);
            EXPECT_LE(behind, offsets[i]);
            EXPECT_EQ(view.positionOf(behind), place);
            if (place.units > 0) {
                const std::u16string text
                    = view.stretch(place.start.line, place.start.column, place.units).text;
                EXPECT_EQ(text.size(), place.units);
                if (bytes[offsets[i]] >= 0x20 && bytes[offsets[i]] < 0x7F) {
                    EXPECT_EQ(text, std::u16string(1, bytes[offsets[i]]));
                }
            }
        }
    }
}

// Before the last clear is nothing; while a clear is ahead, nothing either.
TEST_F(TextPlaceTest, ClearedBytesHaveNoPlace)
{
    ReceiveLog log;
    ReceiveView view(log);
    log.append(Bytes(40, 0x11), 1);
    log.addMark(Mark::Clear);
    log.append(Bytes {0x22, 0x33}, 2);
    ASSERT_TRUE(view.update());
    EXPECT_EQ(view.positionOf(5), (Place {}));
    EXPECT_EQ(view.positionOf(41), (Place {{0, 3}, 3}));
    EXPECT_EQ(view.offsetAt({0, 0}), 40U);
    EXPECT_EQ(view.offsetAt({0, 4}), 41U);
}

} // namespace
