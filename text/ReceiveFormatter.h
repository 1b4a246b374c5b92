#pragma once
// Turns received bytes into the receive pane's text.
//
// HEX: every byte as two upper-case digits and a space, sixteen to a line; the
// break ("\r\n") is written before the seventeenth value of a line, never
// after the sixteenth, so the line being filled never ends in a break. The
// column is part of the state, so it carries on across clears, closes and
// mode changes for as long as the state is handed on.
//
// Text: bytes are read in the chosen encoding (UTF-8 by default), also when a
// character's bytes arrive in separate calls. A byte that is not part of a
// valid character shows as U+FFFD (one per byte, so the count of bad bytes
// stays visible). Control bytes other than CR, LF and TAB show as their
// Control Pictures (U+2400 + byte, U+2421 for 0x7F). CR LF, a lone LF and a
// lone CR each make one break, also when CR and LF arrive in separate calls.
//
// With ANSI on (text form only), escape sequences are read as a terminal
// would (AnsiParser) and show nothing: their SGR colours and the cursor
// queries are told to whoever asks for them (setAnsiEvents).
//
// Options add to the lines without changing where they break: a time stamp
// before a line's first character, a marker before a send's lines, and after
// a HEX line its bytes as characters, in a column of their own. Frames start
// new lines; within one, continuation lines are indented under the stamp.
//
// Not thread-safe: one thread at a time, with a hand-over (a join) between.

#include "AnsiParser.h"
#include "Encoding.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace comdebug::text {

class ReceiveFormatter {
public:
    // Wall-clock time in milliseconds since the epoch.
    using Millis = std::int64_t;

    struct Options {
        Encoding encoding = Encoding::Utf8;
        // A line's first character is preceded by "[HH:MM:SS.mmm] " (local
        // time), or by as many spaces on a frame's continuation lines.
        bool timestamps = false;
        // In HEX, each line's values are followed by the same bytes as
        // characters, aligned as if the line held sixteen values.
        bool hexChars = false;
        // Lines after the first of a frame are its continuation lines.
        bool framed = false;
        // The lines are a send's: each starts with kSentMarker.
        bool sent = false;
        // Text form reads ANSI escape sequences rather than showing them.
        bool ansi = false;
        friend bool operator==(const Options&, const Options&) = default;
    };

    static constexpr std::u16string_view kSentMarker = u"\u2192 ";
    static constexpr std::size_t kStampUnits = 15; // "[HH:MM:SS.mmm] "

    // Everything the text of the next byte depends on: a copy lets the text
    // be produced again from any point of the stream.
    struct State {
        std::uint8_t column = 0; // HEX values on the current line
        std::uint32_t codePoint = 0;
        std::uint8_t pending = 0;
        std::uint8_t needed = 0;
        std::uint8_t lowerBound = 0x80;
        std::uint8_t upperBound = 0xBF;
        bool afterCr = false;
        bool lineOpen = false; // something is written on the current line
        bool stampDue = true; // the current line, once opened, gets a stamp
        std::uint8_t lineValues = 0; // HEX values written on the current line
        std::array<std::uint8_t, 4> raw {}; // a character under way, other than UTF-8
        std::array<std::uint8_t, 16> lineBytes {}; // the current HEX line's bytes
        AnsiState ansi {}; // a sequence under way and the style of the text
        friend bool operator==(const State&, const State&) = default;
    };

    ReceiveFormatter() noexcept = default;
    explicit ReceiveFormatter(const State& state) noexcept { restore(state); }
    ReceiveFormatter(const Options& options, const State& state) noexcept
        : options_(options)
    {
        restore(state);
    }

    [[nodiscard]] State save() const noexcept { return state_; }
    void restore(const State& state) noexcept { state_ = state; }
    [[nodiscard]] const Options& options() const noexcept { return options_; }
    // What the ANSI sequences did: a style that applies from `unit` of the
    // text appended on, or a cursor query whose answer is due there.
    struct AnsiEvent {
        enum class Kind : std::uint8_t { Style, CursorQuery };
        Kind kind = Kind::Style;
        std::size_t unit = 0; // in the `out` of the call that read it
        Style style; // from there on
    };
    // Events of the next calls are appended to `events` (none: not told).
    // The caller empties it; nothing is kept here.
    void setAnsiEvents(std::vector<AnsiEvent>* events) noexcept { events_ = events; }
    // The arrival time of the bytes of the next calls, for stamps.
    void setTime(Millis time) noexcept { time_ = time; }

    // Appends the text for `bytes` to `out`, in HEX or text form. Leaving text
    // form ends a character still waiting for its remaining bytes (U+FFFD for
    // each byte it had) and forgets a CR waiting for its LF.
    void format(std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out);

    // Ends whatever waits for more bytes, as leaving text form does: used when
    // the stream ends (the port closes) so that no received byte stays unseen.
    void finish(std::u16string& out);

    // As format, but stops once it has written a line break: after the CR or
    // LF that made it in text form, before the value it precedes in HEX form
    // (which then starts the next line at column 0).
    struct Step {
        std::size_t consumed = 0; // bytes taken from the front of `bytes`
        bool lineEnded = false; // `out` now ends with the break
    };
    Step formatLine(std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out);
    // As formatLine in text form, but also stops before printable ASCII that
    // could pass by (plainGoesAsIs), for who only measures.
    Step formatTextUntilPlain(std::span<const std::uint8_t> bytes, std::u16string& out);

    // Whether printable ASCII now goes out as it is (a line is open and no
    // character is under way), so that who only measures text can pass it
    // by (passPlain) instead of having it formatted.
    [[nodiscard]] bool plainGoesAsIs() const noexcept
    {
        // A sequence under way matters only while sequences are read (a
        // state taken with ANSI on may be read on without it).
        return state_.lineOpen && state_.pending == 0 && state_.needed == 0
            && (state_.ansi.mode == AnsiState::Mode::Ground || !options_.ansi);
    }
    // An escape sequence at the front of `bytes` goes by, showing nothing,
    // while plainGoesAsIs (ANSI on): returns how many bytes it took, 0 when
    // none starts there. Its events are told at unit 0.
    std::size_t passSequence(std::span<const std::uint8_t> bytes)
    {
        std::u16string none; // nothing is under way to be given up into it
        return sequenceRun(bytes, 0, none);
    }
    // `count` bytes of printable ASCII went by, as plainGoesAsIs allowed.
    void passPlain(std::size_t count) noexcept
    {
        if (count > 0)
            state_.afterCr = false;
    }

    // The current line ends by a break from outside (a mode change, a send):
    // appends what closes it (the character column), not the break itself.
    void endLine(std::u16string& out);
    // A frame starts: true when the current line had something and so ended
    // (as endLine); the frame's values start at column 0 with a stamp.
    bool startFrame(std::u16string& out);
    // What the line being filled shows after its text so far: the character
    // column of a HEX line. Changes nothing.
    void tail(std::u16string& out) const;

    // "[HH:MM:SS.mmm] " for `time` in local time.
    static std::u16string stamp(Millis time);
    // How many units tail() appends now.
    [[nodiscard]] std::size_t tailUnits() const noexcept;

private:
    void formatHex(std::span<const std::uint8_t> bytes, std::u16string& out);
    void hexValue(std::uint8_t byte, std::u16string& out);
    void hexBreak(std::u16string& out);
    void formatText(std::span<const std::uint8_t> bytes, std::u16string& out);
    // Writes the printable ASCII from `bytes[from]` on, when nothing is under
    // way; returns where it stopped.
    std::size_t printableRun(std::span<const std::uint8_t> bytes, std::size_t from, std::u16string& out);
    // Writes the character at the front of `bytes` when it is whole there, a
    // valid one of more than one byte; returns its length, or 0.
    std::size_t wholeCharacter(std::span<const std::uint8_t> bytes, std::u16string& out) const;
    // Writes the UTF-8 character of two or three bytes (not E0 or ED leads)
    // at the front of `bytes` when it is whole there; returns its length, or
    // 0 when it is not such a character.
    static std::size_t wholeUtf8(std::span<const std::uint8_t> bytes, std::u16string& out);
    void textByte(std::uint8_t byte, std::u16string& out);
    // Reads an escape sequence from `bytes[from]` on when one starts or goes
    // on there (ANSI on): returns how many bytes it took, up to its end or
    // a byte that is text again; 0 when there is none.
    std::size_t sequenceRun(std::span<const std::uint8_t> bytes, std::size_t from, std::u16string& out);
    void startCharacter(std::uint8_t byte, std::u16string& out);
    void encodedByte(std::uint8_t byte, std::u16string& out);
    // Ends the character under way (not UTF-8) as `codePoint`, made of its
    // first `used` bytes; the rest are read again.
    void settle(char32_t codePoint, std::uint8_t used, std::u16string& out);
    // U+FFFD for each byte of a character under way, which is then given up.
    void dropPending(std::u16string& out);
    void character(char32_t codePoint, std::u16string& out);
    void openLine(std::u16string& out);
    void appendStamp(std::u16string& out);
    void closeLine();
    [[nodiscard]] bool plain() const noexcept { return !options_.timestamps && !options_.sent; }

    Options options_;
    State state_;
    Millis time_ = 0;
    std::vector<AnsiEvent>* events_ = nullptr;
    // The last stamp's second and its "HH:MM:SS", so a flood pays for the
    // local time once a second.
    mutable std::int64_t stampSecond_ = -1;
    mutable std::array<char16_t, 8> stampClock_ {};
};

} // namespace comdebug::text
