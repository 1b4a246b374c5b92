#pragma once
// Turns received bytes into the receive pane's text.
//
// HEX: every byte as two upper-case digits and a space, sixteen to a line; the
// break ("\r\n") is written before the seventeenth value of a line, never
// after the sixteenth, so the line being filled never ends in a break. The
// column is part of the state, so it carries on across clears, closes and
// mode changes for as long as the state is handed on.
//
// Text: bytes are read as UTF-8, also when a character's bytes arrive in
// separate calls. A byte that is not part of a valid character shows as
// U+FFFD (one per byte, so the count of bad bytes stays visible). Control
// bytes other than CR, LF and TAB show as their Control Pictures (U+2400 +
// byte, U+2421 for 0x7F). CR LF, a lone LF and a lone CR each make one break,
// also when CR and LF arrive in separate calls.
//
// Not thread-safe: one thread at a time, with a hand-over (a join) between.

#include <cstdint>
#include <span>
#include <string>

namespace comdebug::text {

class ReceiveFormatter {
public:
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
        friend bool operator==(const State&, const State&) = default;
    };

    ReceiveFormatter() noexcept = default;
    explicit ReceiveFormatter(const State& state) noexcept { restore(state); }

    [[nodiscard]] State save() const noexcept;
    void restore(const State& state) noexcept;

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

private:
    void formatHex(std::span<const std::uint8_t> bytes, std::u16string& out);
    void formatText(std::span<const std::uint8_t> bytes, std::u16string& out);
    void textByte(std::uint8_t byte, std::u16string& out);
    void startCharacter(std::uint8_t byte, std::u16string& out);
    // U+FFFD for each byte of a character under way, which is then given up.
    void dropPending(std::u16string& out);

    std::uint8_t column_ = 0; // HEX values on the current line

    // A UTF-8 character under way: the bytes seen so far and how many more.
    std::uint32_t codePoint_ = 0;
    std::uint8_t pending_ = 0; // bytes of it already seen
    std::uint8_t needed_ = 0; // bytes still to come
    std::uint8_t lowerBound_ = 0x80; // allowed range of the next byte
    std::uint8_t upperBound_ = 0xBF;
    bool afterCr_ = false; // the last byte was a CR, so an LF now adds nothing
};

} // namespace comdebug::text
