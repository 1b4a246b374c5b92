#include "Intake.h"

#include <algorithm>

namespace comdebug::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The margins first, so that home is the screen's corner.
constexpr std::string_view kClear = "\x1b[r\x1b[2J\x1b[H";

// How many bytes the well-formed character starting at `bytes` takes; 0 when
// it is ill-formed; more than `bytes` holds when it may still be completed.
std::size_t characterLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size())
            return length; // may still come
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

void Intake::take(std::string_view bytes, const std::function<void(std::string_view)>& feed)
{
    // A sequence begun in an earlier piece is libvterm's already.
    sequenceStart_ = std::string_view::npos;
    mend(transcoder_.take(bytes));
    const std::string_view all = mended_;
    // ASCII after other characters in a call of its own.
    const auto feedRuns = [&feed](std::string_view part) {
        std::size_t start = 0;
        for (std::size_t at = 1; at < part.size(); ++at) {
            if (static_cast<unsigned char>(part[at - 1]) >= 0x80
                && static_cast<unsigned char>(part[at]) < 0x80) {
                feed(part.substr(start, at - start));
                start = at;
            }
        }
        if (start < part.size())
            feed(part.substr(start));
    };
    std::size_t from = 0;
    for (std::optional<Fix> fix; (fix = nextFix(all, from)); from = fix->end) {
        feedRuns(all.substr(from, fix->cut - from));
        if (!fix->bytes.empty())
            feed(fix->bytes);
    }
    // A sequence cut off waits, read afresh with what follows it; a long
    // one (a title, a flood of parameters) goes on as it is.
    constexpr std::size_t kMaxHeld = 256;
    const bool inSequence = state_ == State::Escape || state_ == State::CsiLeader || state_ == State::CsiArgs
        || state_ == State::CsiIntermediate;
    if (inSequence && sequenceStart_ != std::string_view::npos && sequenceStart_ >= from
        && all.size() - sequenceStart_ <= kMaxHeld) {
        feedRuns(all.substr(from, sequenceStart_ - from));
        pending_.insert(0, all.substr(sequenceStart_));
        state_ = State::Ground;
        skip_ = Skip::None;
        return;
    }
    feedRuns(all.substr(from));
}

void Intake::reset()
{
    transcoder_.reset();
    pending_.clear();
    pendingCharacter_ = 0;
    last_.clear();
    skip_ = Skip::None;
    state_ = State::Ground;
    now_ = saved_ = {};
}

void Intake::setEncoding(text::Encoding encoding)
{
    transcoder_.setEncoding(encoding);
    pending_.resize(pending_.size() - pendingCharacter_);
    pendingCharacter_ = 0;
}

std::string Intake::held() const
{
    return pending_ + std::string(transcoder_.held());
}

void Intake::mend(std::string_view bytes)
{
    mended_.clear();
    // A character cut off last time is read with what follows, as if the
    // two pieces had come as one.
    std::string joined;
    std::string_view in = bytes;
    if (!pending_.empty()) {
        joined = pending_;
        joined += bytes;
        pending_.clear();
        pendingCharacter_ = 0;
        in = joined;
    }
    mended_.reserve(mended_.size() + in.size());
    std::size_t at = 0;
    while (at < in.size()) {
        // ASCII goes as it is, in runs.
        std::size_t run = at;
        while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80)
            ++run;
        mended_.append(in.substr(at, run - at));
        at = run;
        if (at == in.size())
            break;
        const std::size_t length = characterLength(in.substr(at));
        if (length == 0) {
            mended_ += kReplacement;
            ++at;
        } else if (at + length > in.size()) {
            pending_.assign(in.substr(at));
            pendingCharacter_ = pending_.size();
            break;
        } else {
            mended_.append(in.substr(at, length));
            at += length;
        }
    }
}

std::optional<Intake::Fix> Intake::nextFix(std::string_view bytes, std::size_t from)
{
    // A repeat's most: a screen's worth many times over.
    constexpr unsigned kMaxRepeat = 65535;
    // libvterm's array holds 16 parameters.
    constexpr unsigned kMaxSeparators = 15;
    constexpr unsigned kMaxParameter = 99999;
    if (skip_ != Skip::None && from < bytes.size()) {
        const Fix skipped = skipFrom(bytes, from, skip_ == Skip::Parameters);
        if (skipped.end > from)
            return skipped;
    }
    for (std::size_t at = from; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x00 || byte == 0x7F)
            continue;
        if (byte == 0x18 || byte == 0x1A) { // CAN and SUB cancel a sequence
            state_ = State::Ground;
            continue;
        }
        if (byte == 0x1B) {
            state_ = state_ == State::String ? State::StringEscape : State::Escape;
            intermediate_ = 0;
            sequenceStart_ = at;
            continue;
        }
        if (byte < 0x20 && !(byte == 0x07 && state_ == State::String)) {
            // Done where it comes, even within a sequence, which goes on.
            if (byte == 0x0E || byte == 0x0F) // SO and SI
                now_.shifted = byte == 0x0E;
            continue;
        }
        switch (state_) {
        case State::Ground:
            if (byte < 0x80 || byte >= 0xC0) {
                // A character (the intake's bytes are whole UTF-8).
                const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
                last_.assign(bytes.substr(at, length));
                at += length - 1;
            }
            break;
        case State::String: // up to BEL or ST
            if (byte == 0x07)
                state_ = State::Ground;
            break;
        case State::StringEscape:
            if (byte == '\\') {
                state_ = State::Ground;
                break;
            }
            state_ = State::Escape;
            [[fallthrough]];
        case State::Escape:
            // CSI, DCS and OSC begin whatever came between (libvterm's way).
            if (byte == '[') {
                state_ = State::CsiLeader;
                private_ = other_ = columnMode_ = saveParam_ = firstDone_ = false;
                param_ = firstParam_ = separators_ = 0;
            } else if (byte == 'P' || byte == ']') {
                state_ = State::String;
            } else if (byte >= 0x20 && byte <= 0x2F) {
                if (intermediate_ == 0)
                    intermediate_ = static_cast<char>(byte);
            } else if (byte >= 0x30 && byte <= 0x7E) {
                state_ = State::Ground;
                if (intermediate_ == '(' || intermediate_ == ')') {
                    (intermediate_ == '(' ? now_.g0 : now_.g1) = static_cast<char>(byte);
                } else if (intermediate_ == 0 && byte == '7') {
                    saved_ = now_;
                } else if (intermediate_ == 0 && byte == '8') {
                    now_ = saved_;
                    return Fix {at + 1, at + 1, restore()};
                } else if (intermediate_ == 0 && byte == 'c') {
                    now_ = saved_ = {};
                }
            }
            // Anything else leaves the escape waiting, as in libvterm.
            break;
        case State::CsiLeader:
            if (byte >= 0x3C && byte <= 0x3F) {
                private_ = true;
                break;
            }
            state_ = State::CsiArgs;
            [[fallthrough]];
        case State::CsiArgs:
            if (byte >= '0' && byte <= '9') {
                if (param_ * 10 + (byte - '0') > kMaxParameter)
                    return skipFrom(bytes, at, false);
                param_ = param_ * 10 + (byte - '0');
                break;
            }
            if ((byte == ';' || byte == ':') && separators_ == kMaxSeparators)
                return skipFrom(bytes, at, true);
            if (!firstDone_) {
                firstParam_ = param_;
                firstDone_ = true;
            }
            columnMode_ = columnMode_ || param_ == 3;
            saveParam_ = saveParam_ || param_ == 1048 || param_ == 1049;
            param_ = 0;
            if (byte == ';' || byte == ':') {
                ++separators_;
                break;
            }
            state_ = State::CsiIntermediate;
            [[fallthrough]];
        case State::CsiIntermediate:
            if (byte >= 0x20 && byte <= 0x2F) {
                other_ = true;
                break;
            }
            state_ = State::Ground;
            if (byte < 0x40 || byte > 0x7E)
                break; // not a sequence after all
            if (byte == 'b' && !private_ && !other_) {
                // libvterm's repeat crashes or loops on a wide character at
                // the margin, or with none before it: cancelled there before
                // its last byte, and written out here.
                std::string repeated = "\x18";
                const unsigned count = std::min(std::max(firstParam_, 1U), kMaxRepeat);
                if (!last_.empty())
                    for (unsigned i = 0; i < count; ++i)
                        repeated += last_;
                return Fix {at, at + 1, std::move(repeated)};
            }
            if (!private_ || other_ || (byte != 'h' && byte != 'l'))
                break;
            if (saveParam_ && byte == 'h')
                saved_ = now_;
            const bool restoring = saveParam_ && byte == 'l';
            if (restoring)
                now_ = saved_;
            if (columnMode_)
                return Fix {at + 1, at + 1, std::string(kClear) + (restoring ? restore() : std::string())};
            if (restoring)
                return Fix {at + 1, at + 1, restore()};
            break;
        }
    }
    return std::nullopt;
}

Intake::Fix Intake::skipFrom(std::string_view bytes, std::size_t at, bool separators)
{
    std::size_t end = at;
    const auto skipped
        = [separators](char c) { return (c >= '0' && c <= '9') || (separators && (c == ';' || c == ':')); };
    while (end < bytes.size() && skipped(bytes[end]))
        ++end;
    skip_ = end < bytes.size() ? Skip::None : separators ? Skip::Parameters : Skip::Digits;
    return {at, end, {}};
}

std::string Intake::restore() const
{
    return std::string("\x1b(") + now_.g0 + "\x1b)" + now_.g1 + (now_.shifted ? '\x0e' : '\x0f');
}

} // namespace comdebug::terminal
