/*
 * Turns received bytes into the pane's UTF-16 text, keeping everything that spans calls in state_
 * so that a saved copy can resume the stream exactly. HEX form writes cells from a 256-entry
 * table, sixteen to a line, breaking before the seventeenth value. Text form writes runs of
 * printable ASCII at once (printableRun) and takes escape sequences as whole runs (sequenceRun).
 * All other bytes go one at a time through textByte: for UTF-8 a small state machine with per-byte
 * bounds, for other encodings a buffer of raw bytes that decodeCharacter reads afresh each time
 * (encodedByte, settle). Lines are opened lazily by openLine, which writes the stamp or indent and
 * the sent marker before the first character, and closeLine decides whether the next line gets a
 * stamp.
 */
#include "ReceiveFormatter.h"

#include <algorithm>
#include <ctime>

namespace comdebug::text {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
// Every break is written as CR LF, whichever of CR, LF or CR LF arrived.
constexpr std::u16string_view kLineBreak = u"\r\n";
constexpr std::size_t kValuesPerLine = 16;
// Between a HEX line's values (padded to sixteen) and its characters.
constexpr std::u16string_view kCharacterGap = u" ";

// "HH " for every byte, built once.
constexpr auto kHexCells = [] {
    // Built at compile time: byte 0xA5 becomes 'A', '5', ' '.
    std::array<std::array<char16_t, 3>, 256> cells {};
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    for (std::size_t b = 0; b < 256; ++b)
        cells[b] = {digits[b >> 4], digits[b & 0xF], u' '};
    return cells;
}();

void appendCodePoint(std::uint32_t cp, std::u16string& out)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Writes exactly `digits` digits, zero-padded and dropping higher ones (7 with 3 digits gives
// "007"). value must be non-negative, and at most four digits fit in text.
void appendDigits(std::u16string& out, long value, int digits)
{
    char16_t text[4] = {};
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
    out.append(text, static_cast<std::size_t>(digits));
}

// Rounds toward negative infinity for a positive divisor, e.g. -1500 / 1000 = -1 with remainder
// -500, so the result is -2. Times before the epoch thus still leave 0 to 999 milliseconds.
std::int64_t floorDiv(std::int64_t value, std::int64_t by)
{
    return value / by - (value % by < 0 ? 1 : 0);
}

// "HH:MM:SS" of the second `second` since the epoch, in local time.
std::array<char16_t, 8> clockOf(std::int64_t second)
{
    const auto seconds = static_cast<std::time_t>(second);
    std::tm local {};
    // If local time cannot be found, the clock reads 00:00:00.
    if (::localtime_r(&seconds, &local) == nullptr)
        local = {};
    std::u16string text;
    appendDigits(text, local.tm_hour, 2);
    text.push_back(u':');
    appendDigits(text, local.tm_min, 2);
    text.push_back(u':');
    appendDigits(text, local.tm_sec, 2);
    std::array<char16_t, 8> clock {};
    std::copy(text.begin(), text.end(), clock.begin());
    return clock;
}

} // namespace

std::u16string ReceiveFormatter::stamp(Millis time)
{
    std::u16string out = u"[";
    // Time 1234 gives second 1 and 234 milliseconds, so "[hh:mm:ss.234] ".
    const auto clock = clockOf(floorDiv(time, 1000));
    out.append(clock.data(), clock.size());
    out.push_back(u'.');
    appendDigits(out, static_cast<long>(time - floorDiv(time, 1000) * 1000), 3);
    out.append(u"] ");
    return out;
}

void ReceiveFormatter::appendStamp(std::u16string& out)
{
    const std::int64_t second = floorDiv(time_, 1000);
    // The local time is looked up only when the second changes.
    if (second != stampSecond_) {
        stampClock_ = clockOf(second);
        stampSecond_ = second;
    }
    out.push_back(u'[');
    out.append(stampClock_.data(), stampClock_.size());
    out.push_back(u'.');
    appendDigits(out, static_cast<long>(time_ - second * 1000), 3);
    out.append(u"] ");
}

void ReceiveFormatter::openLine(std::u16string& out)
{
    // A line opened while no stamp is due (a frame's continuation line) gets kStampUnits spaces
    // instead, so its text lines up under the stamped line.
    if (options_.timestamps) {
        if (state_.stampDue)
            appendStamp(out);
        else
            out.append(kStampUnits, u' ');
    }
    if (options_.sent)
        out.append(kSentMarker);
    state_.lineOpen = true;
    state_.stampDue = false;
}

void ReceiveFormatter::closeLine()
{
    state_.lineOpen = false;
    state_.lineValues = 0;
    // Unframed, every new line gets its own stamp. Framed, only startFrame sets stampDue, so the
    // lines after a frame's first are indented. column is not reset here: hexBreak and startFrame
    // do that.
    state_.stampDue = !options_.framed;
}

void ReceiveFormatter::format(std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out)
{
    if (hexMode) {
        // Entering HEX first ends a text character under way (U+FFFD per byte) and a waiting CR,
        // so those bytes show before the values.
        finish(out);
        formatHex(bytes, out);
    } else {
        formatText(bytes, out);
    }
}

ReceiveFormatter::Step ReceiveFormatter::formatLine(
    std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out)
{
    if (hexMode) {
        finish(out);
        // The values the line has room for at once, then the break before
        // the next: a file of the whole pane is written line by line.
        const std::size_t room = state_.column < kValuesPerLine ? kValuesPerLine - state_.column : 0;
        const std::size_t count = std::min(bytes.size(), room);
        if (count > 0) {
            if (!state_.lineOpen)
                openLine(out);
            const std::size_t at = out.size();
            // Grows out once and copies the cells into place rather than appending per byte.
            out.resize(at + 3 * count);
            for (std::size_t i = 0; i < count; ++i) {
                const auto& cell = kHexCells[bytes[i]];
                std::copy(cell.begin(), cell.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 3 * i));
                if (options_.hexChars && state_.lineValues < kValuesPerLine)
                    state_.lineBytes[state_.lineValues++] = bytes[i];
            }
            state_.column = static_cast<std::uint8_t>(state_.column + count);
        }
        // A line that has just reached sixteen values stays open with no break while no byte
        // follows.
        if (count < bytes.size()) {
            hexBreak(out);
            return {count, true};
        }
        return {bytes.size(), false};
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        i = printableRun(bytes, i, out);
        if (i == bytes.size())
            break;
        if (const std::size_t sequence = sequenceRun(bytes, i, out); sequence > 0) {
            // The loop's ++i moves past the last byte of the sequence.
            i += sequence - 1;
            continue;
        }
        const std::size_t before = out.size();
        textByte(bytes[i], out);
        // Only a break writes an LF.
        if (out.size() > before && out.back() == u'\n')
            return {i + 1, true};
    }
    return {bytes.size(), false};
}

ReceiveFormatter::Step ReceiveFormatter::formatTextUntilPlain(
    std::span<const std::uint8_t> bytes, std::u16string& out)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // i > 0 guarantees that at least one byte is taken per call. After that, the scan stops at
        // printable ASCII that the caller may pass by.
        if (i > 0 && bytes[i] >= 0x20 && bytes[i] < 0x7F && plainGoesAsIs())
            return {i, false};
        // Whole characters of two and three bytes, the most of other text,
        // at once.
        if (plainGoesAsIs() && bytes[i] >= 0x80) {
            if (const std::size_t length = wholeCharacter(bytes.subspan(i), out); length > 0) {
                state_.afterCr = false;
                i += length - 1;
                continue;
            }
        }
        if (const std::size_t sequence = sequenceRun(bytes, i, out); sequence > 0) {
            i += sequence - 1;
            continue;
        }
        const std::size_t before = out.size();
        textByte(bytes[i], out);
        if (out.size() > before && out.back() == u'\n')
            return {i + 1, true};
    }
    return {bytes.size(), false};
}

// Called only while plainGoesAsIs, so the line is already open and nothing is pending. Incomplete
// or Invalid returns 0, and the byte then takes the byte-by-byte path.
std::size_t ReceiveFormatter::wholeCharacter(std::span<const std::uint8_t> bytes, std::u16string& out) const
{
    if (options_.encoding == Encoding::Utf8)
        return wholeUtf8(bytes, out);
    const DecodeStep step
        = decodeCharacter(options_.encoding, bytes.first(std::min<std::size_t>(bytes.size(), 4)));
    if (step.status != DecodeStep::Status::Character)
        return 0;
    appendCodePoint(step.codePoint, out);
    return step.length;
}

std::size_t ReceiveFormatter::wholeUtf8(std::span<const std::uint8_t> bytes, std::u16string& out)
{
    const auto continues = [&](std::size_t at) { return at < bytes.size() && (bytes[at] & 0xC0) == 0x80; };
    const std::uint8_t lead = bytes[0];
    // Example C3 A9: (0x03 << 6) | 0x29 = 0xE9. Leads C0 and C1 are left out because they would
    // make overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF && continues(1)) {
        out.push_back(static_cast<char16_t>(((lead & 0x1Fu) << 6) | (bytes[1] & 0x3Fu)));
        return 2;
    }
    // Not E0 and ED, whose second byte has a narrower range.
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && continues(1) && continues(2)) {
        out.push_back(
            static_cast<char16_t>(((lead & 0x0Fu) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu)));
        return 3;
    }
    return 0;
}

std::size_t ReceiveFormatter::printableRun(
    std::span<const std::uint8_t> bytes, std::size_t from, std::u16string& out)
{
    // Most text is printable ASCII on a line already open: it goes out as it
    // is, with nothing to decide per byte.
    if (!plainGoesAsIs())
        return from;
    std::size_t end = from;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F)
        ++end;
    if (end > from) {
        // Each byte is widened to one char16_t unit.
        out.append(bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(end));
        state_.afterCr = false;
    }
    return end;
}

void ReceiveFormatter::finish(std::u16string& out)
{
    dropPending(out);
    state_.afterCr = false;
    AnsiParser(state_.ansi).abandon();
}

void ReceiveFormatter::endLine(std::u16string& out)
{
    tail(out);
    closeLine();
}

bool ReceiveFormatter::startFrame(std::u16string& out)
{
    // endLine writes only the character column; the break itself is left to the caller.
    const bool ended = state_.lineOpen;
    if (ended)
        endLine(out);
    state_.column = 0;
    state_.stampDue = true;
    return ended;
}

void ReceiveFormatter::tail(std::u16string& out) const
{
    if (!options_.hexChars || state_.lineValues == 0)
        return;
    // Cells missing from a short line are padded with three spaces each, so the character column
    // lines up. With 5 values: 33 spaces, the 1-unit gap, then 5 characters.
    out.append(3 * (kValuesPerLine - state_.lineValues), u' ');
    out.append(kCharacterGap);
    for (std::size_t i = 0; i < state_.lineValues; ++i) {
        const std::uint8_t b = state_.lineBytes[i];
        out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char16_t>(b) : u'.');
    }
}

std::size_t ReceiveFormatter::tailUnits() const noexcept
{
    if (!options_.hexChars || state_.lineValues == 0)
        return 0;
    // Must stay equal to what tail() appends: 39 units for 5 values.
    return 3 * (kValuesPerLine - state_.lineValues) + kCharacterGap.size() + state_.lineValues;
}

void ReceiveFormatter::dropPending(std::u16string& out)
{
    // Startbound tightening by startCharacter (E0, ED, F0, F4) is undone here, so the next
    // character starts with the usual 80 to BF range.
    if (options_.encoding == Encoding::Utf8 || state_.pending == 0) {
        if (state_.pending > 0 && !state_.lineOpen)
            openLine(out);
        out.append(state_.pending, kReplacement);
        state_.pending = state_.needed = 0;
        state_.lowerBound = 0x80;
        state_.upperBound = 0xBF;
        return;
    }
    // The first byte is bad; what followed it may still make characters,
    // down to the last of them, which may wait again: give that up too.
    while (state_.pending > 0)
        settle(kReplacement, 1, out);
}

void ReceiveFormatter::hexValue(std::uint8_t byte, std::u16string& out)
{
    // The first value of a line brings its stamp and marker.
    if (!state_.lineOpen)
        openLine(out);
    const auto& cell = kHexCells[byte];
    out.append(cell.data(), cell.size());
    ++state_.column;
    if (options_.hexChars && state_.lineValues < kValuesPerLine)
        state_.lineBytes[state_.lineValues++] = byte;
}

void ReceiveFormatter::hexBreak(std::u16string& out)
{
    tail(out);
    out.append(kLineBreak);
    state_.column = 0;
    closeLine();
}

void ReceiveFormatter::formatHex(std::span<const std::uint8_t> bytes, std::u16string& out)
{
    // Three units per byte plus two break units per sixteen bytes, i.e. bytes / 8.
    out.reserve(out.size() + bytes.size() * 3 + bytes.size() / 8 + 2);
    // With no stamps, markers or character column, nothing depends on lineOpen per value, so it is
    // set once after the loop.
    if (plain() && !options_.hexChars) {
        // The flood's path: nothing but the values and their breaks.
        for (const std::uint8_t b : bytes) {
            // The break comes before the seventeenth value, never after the sixteenth.
            if (state_.column >= kValuesPerLine) {
                out.append(kLineBreak);
                state_.column = 0;
            }
            const auto& cell = kHexCells[b];
            out.append(cell.data(), cell.size());
            ++state_.column;
        }
        if (!bytes.empty()) {
            state_.lineOpen = true;
            state_.stampDue = false;
        }
        return;
    }
    for (const std::uint8_t b : bytes) {
        if (state_.column >= kValuesPerLine)
            hexBreak(out);
        hexValue(b, out);
    }
}

void ReceiveFormatter::formatText(std::span<const std::uint8_t> bytes, std::u16string& out)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        i = printableRun(bytes, i, out);
        if (i == bytes.size())
            break;
        if (const std::size_t sequence = sequenceRun(bytes, i, out); sequence > 0)
            i += sequence - 1;
        else
            textByte(bytes[i], out);
    }
}

void ReceiveFormatter::character(char32_t codePoint, std::u16string& out)
{
    if (!state_.lineOpen)
        openLine(out);
    appendCodePoint(codePoint, out);
}

std::size_t ReceiveFormatter::sequenceRun(
    std::span<const std::uint8_t> bytes, std::size_t from, std::u16string& out)
{
    // Nothing to do when ANSI is off, or when the byte is not ESC and no sequence is under way.
    if (!options_.ansi || (bytes[from] != 0x1B && state_.ansi.mode == AnsiState::Mode::Ground))
        return 0;
    // A sequence breaks off a character under way.
    if (state_.pending > 0)
        dropPending(out);
    // A whole sequence at once: most arrive in one piece.
    AnsiParser parser(state_.ansi);
    std::size_t i = from;
    // A Text action leaves its byte for the caller: it is not counted. When the first byte is
    // Text, the result is 0.
    do {
        const AnsiParser::Action action = parser.feed(bytes[i]);
        if (action == AnsiParser::Action::Text)
            break;
        ++i;
        // Each event records out.size() at that moment as the unit where its style or query answer
        // applies.
        if (action != AnsiParser::Action::Hidden && events_ != nullptr)
            events_->push_back({action == AnsiParser::Action::CursorQuery ? AnsiEvent::Kind::CursorQuery
                                                                          : AnsiEvent::Kind::Style,
                out.size(), parser.style()});
    } while (i < bytes.size() && parser.inSequence());
    return i - from;
}

void ReceiveFormatter::textByte(std::uint8_t byte, std::u16string& out)
{
    // A lone byte from the slow path can still start or continue a sequence.
    if (sequenceRun(std::span(&byte, 1), 0, out) > 0)
        return;
    if (options_.encoding != Encoding::Utf8) {
        encodedByte(byte, out);
        return;
    }
    if (state_.needed > 0) {
        // The first continuation byte is checked against the bounds startCharacter narrowed, and
        // later ones against 80 to BF. E0 80 80, an overlong form, fails at 80.
        if (byte >= state_.lowerBound && byte <= state_.upperBound) {
            // Example E2 82 AC: 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
            // 0x20AC.
            state_.codePoint = (state_.codePoint << 6) | (byte & 0x3Fu);
            ++state_.pending;
            state_.lowerBound = 0x80;
            state_.upperBound = 0xBF;
            if (--state_.needed == 0) {
                character(state_.codePoint, out);
                state_.pending = 0;
            }
            return;
        }
        // The character broke off: its bytes so far are bad, and this byte
        // starts afresh.
        dropPending(out);
    }
    startCharacter(byte, out);
}

void ReceiveFormatter::encodedByte(std::uint8_t byte, std::u16string& out)
{
    // ASCII with nothing waiting takes the same path as in UTF-8, so CR, LF and control bytes are
    // handled the same in every encoding.
    if (state_.pending == 0 && byte < 0x80) {
        startCharacter(byte, out);
        return;
    }
    if (state_.pending >= state_.raw.size()) // cannot happen: decoders look at four at most
        dropPending(out);
    if (state_.pending == 0) {
        // A character between a CR and an LF makes that LF a break of its own.
        state_.afterCr = false;
        // The stamp goes with the character's first byte.
        if (!state_.lineOpen)
            openLine(out);
    }
    state_.raw[state_.pending++] = byte;
    // The buffered bytes are decoded from their start each time a byte is added.
    const DecodeStep step = decodeCharacter(options_.encoding, std::span(state_.raw.data(), state_.pending));
    switch (step.status) {
    case DecodeStep::Status::Incomplete:
        return;
    case DecodeStep::Status::Character:
        settle(step.codePoint, step.length, out);
        return;
    case DecodeStep::Status::Invalid:
        settle(kReplacement, 1, out);
        return;
    }
}

void ReceiveFormatter::settle(char32_t codePoint, std::uint8_t used, std::u16string& out)
{
    // Copied before textByte is called, because the bytes read again may start a new character and
    // overwrite raw and pending.
    const std::array<std::uint8_t, 4> raw = state_.raw;
    const std::uint8_t count = state_.pending;
    state_.pending = 0;
    character(codePoint, out);
    // What the character did not take is read afresh.
    for (std::uint8_t i = used; i < count; ++i)
        textByte(raw[i], out);
}

void ReceiveFormatter::startCharacter(std::uint8_t byte, std::u16string& out)
{
    // Only the byte directly after a CR can be absorbed as its LF.
    const bool wasAfterCr = state_.afterCr;
    state_.afterCr = false;
    if (byte < 0x80) {
        switch (byte) {
        case '\r':
            // The line is opened first, so an empty line still gets its stamp and marker.
            if (!state_.lineOpen)
                openLine(out);
            out.append(kLineBreak);
            closeLine();
            // An LF that follows, in this call or the next, then adds no second break. "\n\r", by
            // contrast, gives two breaks.
            state_.afterCr = true;
            return;
        case '\n':
            if (!wasAfterCr) {
                if (!state_.lineOpen)
                    openLine(out);
                out.append(kLineBreak);
                closeLine();
            }
            return;
        case '\t':
            character(u'\t', out);
            return;
        case 0x7F:
            character(u'\u2421', out);
            return;
        default:
            // Control bytes below 0x20 become Control Pictures, e.g. 0x07 as U+2407.
            character(byte < 0x20 ? 0x2400u + byte : byte, out);
            return;
        }
    }
    // Lead bytes and the range of the byte after them, so that overlong
    // forms, surrogates and values past U+10FFFF are refused at once.
    if (byte >= 0xC2 && byte <= 0xDF) {
        state_.codePoint = byte & 0x1Fu;
        state_.needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        state_.codePoint = byte & 0x0Fu;
        state_.needed = 2;
        if (byte == 0xE0)
            state_.lowerBound = 0xA0;
        else if (byte == 0xED)
            state_.upperBound = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        state_.codePoint = byte & 0x07u;
        state_.needed = 3;
        if (byte == 0xF0)
            state_.lowerBound = 0x90;
        else if (byte == 0xF4)
            state_.upperBound = 0x8F;
    } else {
        // C0, C1, F5 to FF and a stray continuation byte are each one U+FFFD at once.
        character(kReplacement, out);
        return;
    }
    // The stamp goes with the character's first byte.
    if (!state_.lineOpen)
        openLine(out);
    // pending counts the character's bytes so far; dropPending writes one U+FFFD for each.
    state_.pending = 1;
}

} // namespace comdebug::text
