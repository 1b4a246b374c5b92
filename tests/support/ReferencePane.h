#pragma once
// What the receive pane must show for what happened, worked out the plain
// way: each read formatted as it comes, marks and sends in order; no log, no
// anchors, no arithmetic. The view, the window and the files written from
// the pane are checked against it. Header only: a test that includes it
// links the capture library already.

#include "ReceiveFormatter.h"
#include "ReceiveLog.h"
#include "ViewOptions.h"

#include <cstdint>
#include <span>
#include <string>

namespace comdebug::testing {

class ReferencePane {
public:
    using Mark = capture::ReceiveLog::Mark;
    using Millis = capture::ReceiveLog::Millis;

    // `start`: the formatter's state at the start, as the view is given it.
    explicit ReferencePane(
        const capture::ViewOptions& chosen = {}, const text::ReceiveFormatter::State& start = {})
        : options_(chosen)
        , formatter_({.encoding = chosen.encoding,
                         .timestamps = chosen.timestamps,
                         .hexChars = chosen.hexChars,
                         .framed = chosen.frameGapMs > 0,
                         .sent = false,
                         .ansi = chosen.ansi},
              start)
    {
    }

    void received(std::span<const std::uint8_t> bytes, Millis time = 0)
    {
        if (bytes.empty())
            return;
        // Reads in the same millisecond share their arrival.
        const bool arrival = !anyRead_ || time != lastTime_;
        if (options_.frameGapMs > 0 && arrival && (!anyRead_ || time - lastTime_ >= options_.frameGapMs)) {
            if (formatter_.startFrame(text_))
                text_ += u"\r\n";
        }
        anyRead_ = true;
        lastTime_ = time;
        formatter_.setTime(time);
        formatter_.format(bytes, hex_, text_);
    }

    void marked(Mark mark)
    {
        switch (mark) {
        case Mark::HexMode:
        case Mark::TextMode:
            hex_ = mark == Mark::HexMode;
            break;
        case Mark::Break:
            formatter_.endLine(text_);
            text_ += u"\r\n";
            break;
        case Mark::EndOfStream:
            formatter_.finish(text_);
            break;
        case Mark::Clear: {
            text_.clear();
            text::ReceiveFormatter::State state = formatter_.save();
            state.lineOpen = false;
            state.lineValues = 0;
            state.stampDue = true;
            formatter_.restore(state);
            break;
        }
        case Mark::Sent:
        case Mark::LineNote: // never marked without its bytes or its note
            break;
        }
    }

    // A send, or with `note` a line of the window's (UTF-8 text whatever
    // the mode and the encoding): lines of their own, when sends are shown.
    void sent(std::span<const std::uint8_t> bytes, Millis time, bool note = false)
    {
        if (!options_.showSent)
            return;
        if (formatter_.save().lineOpen) {
            formatter_.endLine(text_);
            text_ += u"\r\n";
        }
        text::ReceiveFormatter::Options sendOptions = formatter_.options();
        sendOptions.framed = true;
        sendOptions.sent = true;
        if (note)
            sendOptions.encoding = text::Encoding::Utf8;
        text::ReceiveFormatter sender(sendOptions, {});
        sender.setTime(time);
        sender.format(bytes, hex_ && !note, text_);
        sender.finish(text_);
        const bool open = sender.save().lineOpen;
        sender.endLine(text_);
        if (open)
            text_ += u"\r\n";
        text::ReceiveFormatter::State state = formatter_.save();
        state.column = 0;
        state.stampDue = true;
        formatter_.restore(state);
    }

    // The text with what the line being filled shows after it.
    [[nodiscard]] std::u16string shown() const
    {
        std::u16string all = text_;
        formatter_.tail(all);
        return all;
    }
    // HEX values on the line being filled.
    [[nodiscard]] std::uint8_t hexColumn() const { return formatter_.save().column; }

private:
    capture::ViewOptions options_;
    text::ReceiveFormatter formatter_;
    std::u16string text_;
    bool hex_ = true;
    bool anyRead_ = false;
    Millis lastTime_ = 0;
};

} // namespace comdebug::testing
