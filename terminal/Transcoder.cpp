#include "Transcoder.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace comdebug::terminal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The C1 controls (ISO-8859-1's 0x80-0x9F; GB18030 spells them too) show as
// U+FFFD rather than act. From a device on a serial line they are far more
// often stray bytes, or text that is really Windows-1252, than 8-bit
// controls, and a stray CSI would swallow the text after it; the intake's
// guards against libvterm's faults know only the 7-bit sequences besides.
bool isC1(char32_t c)
{
    return c >= 0x80 && c <= 0x9F;
}

} // namespace

void Transcoder::setEncoding(text::Encoding encoding)
{
    encoding_ = encoding;
    held_.clear();
}

std::string_view Transcoder::take(std::string_view bytes)
{
    if (encoding_ == text::Encoding::Utf8)
        return bytes;
    std::string_view in = bytes;
    if (!held_.empty()) {
        joined_.assign(held_);
        joined_ += bytes;
        held_.clear();
        in = joined_;
    }
    out_.clear();
    out_.reserve(in.size() * 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t at = 0;
    while (at < in.size()) {
        // ASCII and the controls go as they are, in runs.
        std::size_t run = at;
        while (run < in.size() && data[run] < 0x80)
            ++run;
        out_.append(in.substr(at, run - at));
        at = run;
        if (at == in.size())
            break;
        // No control is a character's trail byte: one that comes within a
        // character leaves its lead bad and still acts.
        const text::DecodeStep step
            = text::decodeCharacter(encoding_, {data + at, std::min<std::size_t>(in.size() - at, 4)});
        switch (step.status) {
        case text::DecodeStep::Status::Incomplete:
            held_.assign(in.substr(at));
            return out_;
        case text::DecodeStep::Status::Invalid:
            text::appendUtf8(kReplacement, out_);
            ++at;
            break;
        case text::DecodeStep::Status::Character:
            text::appendUtf8(isC1(step.codePoint) ? kReplacement : step.codePoint, out_);
            at += step.length;
            break;
        }
    }
    return out_;
}

} // namespace comdebug::terminal
