#pragma once
// The device's bytes on their way into libvterm, made such that the screen
// they draw does not depend on how the line cut them into pieces, and mended
// where libvterm falls short of a VT100:
//   - text in another encoding is read as UTF-8 first (Transcoder.h);
//   - ill-formed UTF-8 becomes U+FFFD, one for each byte that starts nothing,
//     and a character cut off at the end of a piece waits for the rest;
//   - an escape or control sequence cut off at the end of a piece waits
//     for the rest (up to a length), so that libvterm is between sequences
//     when a piece is done;
//   - ASCII after other characters goes in a call of its own, so that the
//     character set in use (line drawing) applies to it as to ASCII alone;
//   - a column-mode switch (DECCOLM) clears the screen, and restoring the
//     cursor (DECRC, or leaving the alternate screen) gives back the
//     character sets saved with it; programs count on both (vttest, reset,
//     line-drawing menus);
//   - a repeat (REP) is written out as the characters it repeats: libvterm
//     loops for ever on one with no character before it;
//   - a control sequence keeps to 16 parameters of at most 99999: libvterm
//     writes past its array on a 17th, and its numbers overflow.
//
// Threads: one at a time.

#include "Transcoder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace comdebug::terminal {

class Intake {
public:
    // Passes `bytes`, mended, to `feed` in one or more calls.
    void take(std::string_view bytes, const std::function<void(std::string_view)>& feed);
    // Forgets what a reset forgets: a character cut off, the sets saved.
    void reset();
    // The encoding the bytes taken are in, UTF-8 at first. A character cut
    // off is forgotten; a sequence cut off still waits.
    void setEncoding(text::Encoding encoding);
    [[nodiscard]] text::Encoding encoding() const { return transcoder_.encoding(); }
    // What waits for the rest of it: a sequence or a character cut off, as
    // UTF-8, then a character cut off in another encoding, as it came.
    [[nodiscard]] std::string held() const;

private:
    struct Fix {
        std::size_t cut = 0; // what comes before it is fed first
        std::size_t end = 0; // where the bytes go on
        std::string bytes; // what to feed between
    };
    struct Charsets {
        char g0 = 'B';
        char g1 = 'B';
        bool shifted = false; // SO: G1 in use
    };
    // As libvterm's parser has them, so that a sequence is what it is there.
    enum class State : std::uint8_t {
        Ground,
        Escape,
        CsiLeader,
        CsiArgs,
        CsiIntermediate,
        String,
        StringEscape
    };

    void mend(std::string_view bytes);
    std::optional<Fix> nextFix(std::string_view bytes, std::size_t from);
    // Leaves out the parameter bytes from `at` on (digits, and separators
    // when `separators`), up to the first other byte, here or in a later
    // piece.
    Fix skipFrom(std::string_view bytes, std::size_t at, bool separators);
    [[nodiscard]] std::string restore() const;

    Transcoder transcoder_;
    std::string pending_; // the start of a sequence or a character cut off
    std::size_t pendingCharacter_ = 0; // the bytes of a character cut off, at the end of pending_
    // In the bytes scanned, of the last ESC; npos when it came in an earlier
    // piece.
    std::size_t sequenceStart_ = 0;
    std::string mended_;
    State state_ = State::Ground;
    char intermediate_ = 0; // an escape's first, 0 for none: ( or ) designates
    bool private_ = false; // a CSI with a leader (?)
    bool other_ = false; // a CSI with an intermediate byte: another function
    unsigned param_ = 0;
    unsigned separators_ = 0;
    enum class Skip : std::uint8_t { None, Digits, Parameters } skip_ = Skip::None;
    unsigned firstParam_ = 0;
    bool firstDone_ = false;
    std::string last_; // the last character written, for a repeat
    bool columnMode_ = false;
    bool saveParam_ = false; // 1048 or 1049: the cursor saved with the mode
    Charsets now_;
    Charsets saved_;
};

} // namespace comdebug::terminal
