#pragma once
// The receive pane's lines, produced on demand from the byte log: the text is
// never kept. HEX lines follow from arithmetic; text lines are found through
// anchors (a line start with the decoder's state there) every 64 lines or
// after 64 KiB, from which the formatter produces them again. The text is the
// formatter's, to the character: lines are what lies between its breaks.
//
// The window's thread only; the log may grow meanwhile.

#include "ReceiveFormatter.h"
#include "ReceiveLog.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace comdebug::capture {

class ReceiveView {
public:
    // `state`: the formatter's state at the start (its HEX column, say).
    explicit ReceiveView(
        ReceiveLog& log, const text::ReceiveFormatter::State& state = text::ReceiveFormatter::State {});

    // How wide text is, for the longest line: `measure` gives the advance of
    // one character (one or two UTF-16 units); a tab goes on to the next
    // multiple of `tabStop`. Without it every unit is 1 wide and tabs 8.
    void setMeasure(std::function<double(std::u16string_view)> measure, double tabStop);
    // The advance of one character by that measure, remembered.
    [[nodiscard]] double advance(std::u16string_view character) const;
    [[nodiscard]] double tabStop() const { return tabStop_; }
    // Where the character at `text[index]` ends when it starts at `x`; moves
    // `index` past it (two units for a surrogate pair).
    [[nodiscard]] double step(double x, std::u16string_view text, std::size_t& index) const;

    // Takes in what the log gained since, for about `budget` at most; true
    // once nothing is left to take in. Lines show only once taken in.
    bool update(std::chrono::nanoseconds budget = std::chrono::nanoseconds::max());
    [[nodiscard]] bool caughtUp() const;

    // Lines: breaks taken in plus one (the line being filled, maybe empty).
    [[nodiscard]] std::int64_t lineCount() const { return skipping_ ? 1 : breaks_ + 1; }
    // The widest line taken in, by SetMeasure's measure.
    [[nodiscard]] double maxWidth() const { return skipping_ ? 0 : maxWidth_; }
    // Counts the clears taken in: positions from before one mean nothing now.
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    // The formatter's state after everything taken in: where the next byte's
    // text starts, its HEX column among it.
    [[nodiscard]] const text::ReceiveFormatter::State& state() const { return state_; }
    // HEX values on the line being filled: the next line break comes after
    // the sixteenth. It carries on across clears, closes and mode changes.
    [[nodiscard]] int hexColumn() const { return state_.column; }
    // Bytes taken in.
    [[nodiscard]] std::uint64_t consumed() const { return consumed_; }

    // Calls `sink(line, text)` for lines [first, first + count) in order,
    // each without its break, until it returns false. A line longer than
    // `maxUnits` is cut there, and what follows the cut is read only as far
    // as needed to find the next line.
    using LineSink = std::function<bool(std::int64_t line, std::u16string_view text)>;
    void forLines(std::int64_t first, std::int64_t count, const LineSink& sink,
        std::size_t maxUnits = std::numeric_limits<std::size_t>::max()) const;
    [[nodiscard]] std::u16string line(std::int64_t line) const;
    // The whole text, with the formatter's "\r\n" breaks.
    [[nodiscard]] std::u16string text() const;

private:
    enum class Kind : std::uint8_t { Bytes, Break, Finish };
    struct Item {
        Kind kind;
        bool hex;
        std::uint64_t begin;
        std::uint64_t end;
    };
    // Where line `line` starts: in item `item`, at `offset` if that item holds
    // bytes, with the formatter in `state`. A HEX anchor stands for
    // `hexLines` lines in a row, each 16 bytes after the one before.
    struct Anchor {
        std::int64_t line;
        std::size_t item;
        std::uint64_t offset;
        text::ReceiveFormatter::State state;
        std::int64_t hexLines;
    };

    void takeBytes(std::uint64_t end, std::chrono::steady_clock::time_point deadline);
    void takeHex(std::uint64_t end);
    void takeText(std::uint64_t end, std::chrono::steady_clock::time_point deadline);
    void takeMark(ReceiveLog::Mark mark);
    void startAfresh();
    Item& bytesItem(bool hex);
    void endLine(std::size_t item, std::uint64_t offset, const text::ReceiveFormatter::State& state);
    void widen(std::u16string_view text);
    // The last anchor at or before `line`.
    [[nodiscard]] const Anchor& lastAnchorAt(std::int64_t line) const;
    // Where `line` starts, or the nearest known start before it.
    [[nodiscard]] Anchor startOf(std::int64_t line) const;
    // Whether `line`'s start is known without reading the lines before it.
    [[nodiscard]] bool isAnchored(std::int64_t line) const;
    // Produces lines from `start` on for ForLines; returns the line to go on
    // from (through its anchor), or `last` when done.
    std::int64_t replay(const Anchor& start, std::int64_t first, std::int64_t last, const LineSink& sink,
        std::size_t maxUnits) const;

    ReceiveLog& log_;
    std::function<double(std::u16string_view)> measure_;
    double tabStop_ = 8;
    mutable std::vector<float> bmpWidths_; // by UTF-16 unit, negative until measured
    mutable std::unordered_map<std::u16string, double> otherWidths_;

    // What the log holds and this has not taken in yet.
    std::size_t marksSeen_ = 0;
    std::deque<ReceiveLog::Event> marks_;
    bool skipping_ = false; // a clear is ahead: only the state is followed

    // What is taken in.
    text::ReceiveFormatter::State state_;
    bool hexMode_ = true;
    std::uint64_t consumed_ = 0;
    std::vector<Item> items_;
    std::vector<Anchor> anchors_;
    std::int64_t breaks_ = 0;
    double lineWidth_ = 0;
    double maxWidth_ = 0;
    std::uint64_t generation_ = 0;
    std::u16string scratch_;
};

} // namespace comdebug::capture
