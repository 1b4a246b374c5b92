#pragma once
// How the receive pane shows what is in the log, beyond the classic HEX and
// text modes. Every option applies to the whole pane: changing one shows all
// that was received in the new way.

#include "Encoding.h"

namespace comdebug::capture {

struct ViewOptions {
    // Each frame's first line (each line, without frames) starts with the
    // local time its first byte arrived: "[HH:MM:SS.mmm] ".
    bool timestamps = false;
    // A pause of at least this many milliseconds between reads starts a new
    // line; 0 shows no frames.
    int frameGapMs = 0;
    // Each send shows as lines of its own, marked as sent.
    bool showSent = false;
    // What the bytes of the text mode are read as.
    text::Encoding encoding = text::Encoding::Utf8;
    // In HEX, each line of values is followed by the same bytes as
    // characters, '.' for those that print as none.
    bool hexChars = false;
    // In text, ANSI escape sequences show as the colours they set (or as
    // nothing) rather than as their bytes.
    bool ansi = false;

    friend bool operator==(const ViewOptions&, const ViewOptions&) = default;
};

inline constexpr int kMaxFrameGapMs = 60000;
// The gap a user gets when switching frames on.
inline constexpr int kDefaultFrameGapMs = 20;

} // namespace comdebug::capture
