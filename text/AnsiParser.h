#pragma once
// Reads the escape sequences of a terminal's output a byte at a time: SGR
// colours and bold become a Style, every other CSI, OSC (and the other
// string sequences: DCS, SOS, PM, APC) and single-character ESC sequence is
// swallowed, and a cursor-position query (ESC [ 6 n) is reported.
//
// Bounded: a sequence longer than kMaxSequence bytes (kMaxString for a
// string sequence) is given up and the byte past the bound is text again, so
// neither an endless CSI nor an OSC never terminated holds more than this
// small state or hides more than that many bytes. A CR, LF, CAN or SUB (or
// any other C0 byte but ESC and a string's BEL) inside a sequence gives it
// up as well and is text: a broken sequence never eats a line.
//
// The state is a plain value, so a copy lets the text be produced again from
// any point. Not thread-safe.

#include <cstdint>

namespace comdebug::text {

// A colour: kDefaultColour, indexedColour(n) (the 256-colour palette, its
// first sixteen the standard colours and their bright forms) or rgbColour.
inline constexpr std::uint32_t kDefaultColour = 0;
inline constexpr std::uint32_t kIndexedColour = 1U << 24;
inline constexpr std::uint32_t kRgbColour = 2U << 24;
constexpr std::uint32_t indexedColour(std::uint8_t index)
{
    return kIndexedColour | index;
}
constexpr std::uint32_t rgbColour(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return kRgbColour | (std::uint32_t {r} << 16) | (std::uint32_t {g} << 8) | b;
}
// 0xRRGGBB of an indexed or RGB colour, by the usual xterm palette.
[[nodiscard]] std::uint32_t rgbOf(std::uint32_t colour);

struct Style {
    std::uint32_t foreground = kDefaultColour;
    std::uint32_t background = kDefaultColour;
    bool bold = false;
    [[nodiscard]] bool plain() const { return *this == Style {}; }
    friend bool operator==(const Style&, const Style&) = default;
};

// Everything the meaning of the next byte depends on. SGR parameters are
// applied to `next` as each one completes, so no list of them is kept.
struct AnsiState {
    enum class Mode : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

    Style style; // of the text that follows
    Style next; // what style becomes if the CSI under way ends in 'm'
    Mode mode = Mode::Ground;
    std::uint16_t length = 0; // bytes of the sequence under way
    std::uint16_t value = 0; // the parameter being read, saturated
    std::uint8_t params = 0; // parameters completed, saturated
    std::uint8_t firstParam = 0; // the first, for ESC [ 6 n; 255 when larger
    bool digits = false; // the parameter being read has a digit
    bool privateCsi = false; // a marker (< = > ?) or an intermediate: not SGR nor the query
    // An extended colour (38 / 48) being read: which stage, for which
    // layer, and the red and green read so far.
    std::uint8_t extended = 0;
    bool extendedBackground = false;
    bool extendedValid = true;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    friend bool operator==(const AnsiState&, const AnsiState&) = default;
};

class AnsiParser {
public:
    static constexpr std::uint16_t kMaxSequence = 64;
    static constexpr std::uint16_t kMaxString = 4096;

    enum class Action : std::uint8_t {
        Text, // not part of a sequence: show it
        Hidden, // swallowed
        Restyled, // swallowed, and it ended an SGR that changed style()
        CursorQuery, // swallowed, and it ended ESC [ 6 n
    };

    // Reads on from `state`, which it updates.
    explicit AnsiParser(AnsiState& state)
        : state_(state)
    {
    }
    [[nodiscard]] const Style& style() const { return state_.style; }
    // Whether the next byte takes part in a sequence whatever it is; outside
    // one, only ESC starts one.
    [[nodiscard]] bool inSequence() const { return state_.mode != AnsiState::Mode::Ground; }
    // Forgets a sequence under way; the style stays.
    void abandon() { state_.mode = AnsiState::Mode::Ground; }

    Action feed(std::uint8_t byte)
    {
        // A CSI's digits, the most of its bytes, without a call.
        if (state_.mode == AnsiState::Mode::Csi && byte >= '0' && byte <= '9'
            && state_.length < kMaxSequence) {
            ++state_.length;
            const auto digit = static_cast<std::uint16_t>(byte - '0');
            state_.value = state_.value > (0xFFFF - digit) / 10
                ? std::uint16_t {0xFFFF}
                : static_cast<std::uint16_t>(state_.value * 10 + digit);
            state_.digits = true;
            return Action::Hidden;
        }
        return feedAny(byte);
    }

private:
    Action feedAny(std::uint8_t byte);
    void start(AnsiState::Mode mode);
    // The parameter being read is complete.
    void endParam();
    void sgr(std::uint16_t code);

    AnsiState& state_;
};

} // namespace comdebug::text
