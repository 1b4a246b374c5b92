/*
 * Reads a byte stream one byte at a time and says for each byte whether it is visible text, part
 * of a hidden escape sequence, a style change or a cursor-position query. feedAny drives a state
 * machine over ground, escape, intermediate, CSI and string modes kept in state_, and start resets
 * the per-sequence fields on entering a mode. Inside CSI, each separator and the final byte call
 * endParam, which records the first parameter and folds values, including 38/48 extended colours,
 * into the pending style through sgr. Only a final 'm' copies that pending style into the current
 * one. rgbOf turns a stored colour into 0xRRGGBB.
 */
#include "AnsiParser.h"

#include <array>

namespace comdebug::text {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
// BEL ends a string sequence, as ESC backslash also does.
constexpr std::uint8_t kBel = 0x07;
using Mode = AnsiState::Mode;

// Stages of an extended colour: after 38 / 48, then its 5 or 2.
enum Extended : std::uint8_t { None, Kind, Index, Red, Green, Blue };

// Palette indices 0 to 15 map straight to these values.
constexpr std::array<std::uint32_t, 16> kStandard
    = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000,
        0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

} // namespace

std::uint32_t rgbOf(std::uint32_t colour)
{
    // A colour whose top byte equals kRgbColour carries its RGB in the low 24 bits; any other
    // colour is a palette index in the low byte.
    if ((colour & 0xFF000000U) == kRgbColour)
        return colour & 0xFFFFFFU;
    const std::uint32_t index = colour & 0xFFU;
    if (index < kStandard.size())
        return kStandard[index];
    // Indices 232 to 255 form a grey ramp: 232 gives 8 on each channel, and each step adds 10, so
    // 255 gives 238.
    if (index >= 232) {
        const std::uint32_t grey = 8 + 10 * (index - 232);
        return grey << 16 | grey << 8 | grey;
    }
    // The 6 × 6 × 6 cube.
    const auto level = [](std::uint32_t step) { return step == 0 ? 0U : 55 + 40 * step; };
    const std::uint32_t cube = index - 16;
    // For example, index 196 gives cube 180: red step 5, green 0 and blue 0, so 0xFF0000.
    return level(cube / 36) << 16 | level(cube / 6 % 6) << 8 | level(cube % 6);
}

// Entering Escape counts the ESC as the sequence's first byte. Entering Csi keeps that count and
// clears the parameter state, and other modes only switch.
void AnsiParser::start(AnsiState::Mode mode)
{
    state_.mode = mode;
    if (mode == Mode::Escape) {
        state_.length = 1;
        return;
    }
    if (mode == Mode::Csi) {
        // next starts as a copy of style, so an SGR that sets one attribute keeps the others.
        state_.next = state_.style;
        state_.value = 0;
        state_.params = 0;
        state_.firstParam = 0;
        state_.digits = false;
        state_.privateCsi = false;
        state_.extended = None;
    }
}

AnsiParser::Action AnsiParser::feedAny(std::uint8_t byte)
{
    if (state_.mode == Mode::Ground) {
        if (byte != kEsc)
            return Action::Text;
        start(Mode::Escape);
        return Action::Hidden;
    }
    const bool string = state_.mode == Mode::String || state_.mode == Mode::StringEscape;
    // Every byte after the ESC counts toward the length; strings may run to kMaxString and other
    // sequences to kMaxSequence.
    if (++state_.length > (string ? kMaxString : kMaxSequence)) {
        // Too long to be a sequence: given up, and this byte read afresh.
        state_.mode = Mode::Ground;
        // Back in Ground, the byte is either text or an ESC that starts a new sequence.
        return feedAny(byte);
    }
    // Inside a string an ESC may begin the terminator, so it is held in StringEscape; anywhere
    // else it drops the current sequence.
    if (byte == kEsc) {
        if (state_.mode == Mode::String)
            state_.mode = Mode::StringEscape;
        else
            start(Mode::Escape); // the one under way is dropped
        return Action::Hidden;
    }
    // Control bytes end any sequence and pass as text, except BEL in String mode, which ends the
    // string unseen.
    if (byte < 0x20) {
        if (state_.mode == Mode::String && byte == kBel) {
            state_.mode = Mode::Ground;
            return Action::Hidden;
        }
        state_.mode = Mode::Ground;
        return Action::Text;
    }
    switch (state_.mode) {
    case Mode::Ground:
        break; // handled above
    case Mode::Escape:
        // '[' opens CSI, and ']', 'P', 'X', '^' and '_' open strings. Bytes 0x20 to 0x2F are
        // intermediates, other bytes up to 0x7E end a two-byte sequence, and higher bytes end it
        // and show as text.
        if (byte == '[') {
            start(Mode::Csi);
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            start(Mode::String);
        } else if (byte >= 0x20 && byte <= 0x2F) {
            state_.mode = Mode::EscapeIntermediate;
        } else if (byte <= 0x7E) {
            state_.mode = Mode::Ground;
        } else {
            state_.mode = Mode::Ground;
            return Action::Text;
        }
        return Action::Hidden;
    case Mode::EscapeIntermediate:
        // An intermediate run ends on its first byte at 0x30 or above; a byte past 0x7E then shows
        // as text.
        if (byte >= 0x30) {
            state_.mode = Mode::Ground;
            if (byte > 0x7E)
                return Action::Text;
        }
        return Action::Hidden;
    case Mode::Csi:
        if (byte >= '0' && byte <= '9') {
            // Never here: feed takes digits, and one past the bound was given up above.
            state_.digits = true;
        } else if (byte == ';' || byte == ':') {
            endParam();
        } else if (byte < 0x40) {
            // A private marker or an intermediate: no SGR, no query.
            state_.privateCsi = true;
        } else if (byte <= 0x7E) {
            // The final byte closes the last parameter first, so ESC [ m applies code 0 and resets
            // the style.
            endParam();
            state_.mode = Mode::Ground;
            // A sequence with a private marker or an intermediate is hidden without touching the
            // style.
            if (state_.privateCsi)
                return Action::Hidden;
            if (byte == 'm') {
                // Restyled is reported only when the pending style differs, so repeating the same
                // SGR gives Hidden.
                const bool changed = state_.style != state_.next;
                state_.style = state_.next;
                return changed ? Action::Restyled : Action::Hidden;
            }
            // Only ESC [ 6 n with exactly one parameter is a query; ESC [ 6 ; 1 n has two
            // parameters and stays hidden.
            if (byte == 'n' && state_.params == 1 && state_.firstParam == 6)
                return Action::CursorQuery;
        } else if (byte >= 0x80) {
            // Bytes 0x80 and above end CSI and show as text, while 0x7F is skipped and the
            // sequence goes on.
            state_.mode = Mode::Ground;
            return Action::Text;
        }
        return Action::Hidden;
    case Mode::String:
        return Action::Hidden;
    case Mode::StringEscape:
        if (byte == '\\') {
            state_.mode = Mode::Ground;
            return Action::Hidden;
        }
        // The ESC ended the string and starts a sequence of its own.
        start(Mode::Escape);
        return feedAny(byte);
    }
    return Action::Hidden;
}

void AnsiParser::endParam()
{
    // A parameter without digits counts as 0. The first value is kept, capped at 255, for the
    // query test, and params also stops at 255.
    const std::uint16_t value = state_.digits ? state_.value : 0;
    if (state_.params == 0)
        state_.firstParam = value > 254 ? 255 : static_cast<std::uint8_t>(value);
    if (state_.params < 255)
        ++state_.params;
    state_.value = 0;
    state_.digits = false;
    // In private sequences, parameters are counted but never applied to the style.
    if (state_.privateCsi)
        return;
    std::uint32_t& layer = state_.extendedBackground ? state_.next.background : state_.next.foreground;
    const bool fits = value <= 255;
    const auto byte = static_cast<std::uint8_t>(value);
    // The stages run None, Kind, then Index or Red, Green, Blue, one parameter per stage. For
    // example, 38;2;10;20;30 sets the foreground to RGB 10, 20, 30, and 48;5;196 sets background
    // index 196.
    switch (state_.extended) {
    case None:
        if (value == 38 || value == 48) {
            state_.extended = Kind;
            state_.extendedBackground = value == 48;
            state_.extendedValid = true;
        } else {
            sgr(value);
        }
        return;
    case Kind:
        // A kind other than 5 or 2 abandons the extended colour, and the next parameter is read as
        // plain SGR.
        state_.extended = value == 5 ? Index : value == 2 ? Red : None;
        return;
    case Index:
        if (fits)
            layer = indexedColour(byte);
        state_.extended = None;
        return;
    case Red:
    case Green:
        // A part above 255 voids the whole RGB colour, yet the stages still advance so the
        // parameters stay in step.
        state_.extendedValid = state_.extendedValid && fits;
        (state_.extended == Red ? state_.red : state_.green) = byte;
        ++state_.extended;
        return;
    case Blue:
        if (state_.extendedValid && fits)
            layer = rgbColour(state_.red, state_.green, byte);
        state_.extended = None;
        return;
    default:
        state_.extended = None;
        return;
    }
}

// Changes only the pending style: 0 resets it, 30–37 and 40–47 pick indices 0–7, and 90–97 and
// 100–107 pick 8–15, so 94 gives foreground index 12.
void AnsiParser::sgr(std::uint16_t code)
{
    Style& next = state_.next;
    if (code == 0)
        next = Style {};
    else if (code == 1)
        next.bold = true;
    else if (code == 22)
        next.bold = false;
    else if (code >= 30 && code <= 37)
        next.foreground = indexedColour(static_cast<std::uint8_t>(code - 30));
    else if (code == 39)
        next.foreground = kDefaultColour;
    else if (code >= 40 && code <= 47)
        next.background = indexedColour(static_cast<std::uint8_t>(code - 40));
    else if (code == 49)
        next.background = kDefaultColour;
    else if (code >= 90 && code <= 97)
        next.foreground = indexedColour(static_cast<std::uint8_t>(code - 90 + 8));
    else if (code >= 100 && code <= 107)
        next.background = indexedColour(static_cast<std::uint8_t>(code - 100 + 8));
    // Others (italic, underline, inverse, blink…) are not shown.
}

} // namespace comdebug::text
