#pragma once
// The device's bytes read in the text encoding chosen for them, as UTF-8,
// which is all libvterm reads. ASCII and the control bytes go through as
// they are, so escape sequences mean what they mean in any encoding; a byte
// that starts no character becomes U+FFFD, and a character cut off at the
// end of a piece waits for the rest. UTF-8 itself goes through untouched:
// the intake mends it.
//
// Threads: one at a time.

#include "Encoding.h"

#include <string>
#include <string_view>

namespace comdebug::terminal {

class Transcoder {
public:
    // Forgets a character cut off: its bytes meant something else.
    void setEncoding(text::Encoding encoding);
    [[nodiscard]] text::Encoding encoding() const { return encoding_; }

    // `bytes` as UTF-8, after what was held back; valid until the next call.
    std::string_view take(std::string_view bytes);
    // Forgets a character cut off.
    void reset() { held_.clear(); }
    // The start of a character cut off, as it came.
    [[nodiscard]] std::string_view held() const { return held_; }

private:
    text::Encoding encoding_ = text::Encoding::Utf8;
    std::string held_;
    std::string joined_;
    std::string out_;
};

} // namespace comdebug::terminal
