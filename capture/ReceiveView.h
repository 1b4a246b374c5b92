#pragma once
// The receive pane's lines, produced on demand from the byte log, its arrival
// times and its sends, as the options ask: the text is never kept. HEX lines follow from arithmetic; text
// lines are found through anchors (a line start with the decoder's state there) every 64 lines or after 64
// KiB, from which the formatter produces them again. The text is the formatter's, to the character: lines are
// what lies between its breaks.
//
// A line that runs past 64 KiB of bytes (a device that never sends a break)
// also gets waypoints every 64 KiB of its bytes, each with the line's units
// and width before it, and its length is kept: any part of it, its length and
// the place of any unit or x in it come from reading about 128 KiB at most.
//
// One thread per view, the log growing meanwhile: the pane's on the window's
// thread; a view that writes a file on that file's thread, holding the log
// at what it still reads.

#include "ReceiveFormatter.h"
#include "ReceiveLog.h"
#include "TextPlace.h"
#include "ViewOptions.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace comdebug::capture {

class ReceiveView {
public:
    // `state`: the formatter's state at the start (its HEX column, say).
    explicit ReceiveView(
        ReceiveLog& log, const text::ReceiveFormatter::State& state = text::ReceiveFormatter::State {});
    ReceiveView(ReceiveLog& log, const ViewOptions& options,
        const text::ReceiveFormatter::State& state = text::ReceiveFormatter::State {});

    // Shows everything since the last clear anew with `options`: what is
    // taken in starts again from there (a new generation).
    void setOptions(const ViewOptions& options);
    [[nodiscard]] const ViewOptions& options() const { return options_; }
    // Whether `line` is one of a send's.
    [[nodiscard]] bool isSent(std::int64_t line) const;

    // A view of the last lines only, shown with `options`: from a line start
    // this view found at least `bytes` before the end of what it took in.
    // What a window shows while a new view takes in a long log again. None
    // when there is not that much, or no such line start to begin at.
    [[nodiscard]] std::unique_ptr<ReceiveView> tailView(
        const ViewOptions& options, std::uint64_t bytes) const;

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

    // A cursor-position query (ANSI on, text mode): on `line`, after
    // `column` units of the received text on it, as a terminal counts them:
    // what the view puts before that text (a stamp, a frame's indent) is
    // not the device's.
    struct CursorQuery {
        std::int64_t line = 0;
        std::size_t column = 0;
    };
    // The queries among bytes taken in for the first time (not again after a
    // change of options): how many so far, and the last of them.
    [[nodiscard]] std::uint64_t cursorQueries() const { return cursorQueries_; }
    [[nodiscard]] const CursorQuery& lastCursorQuery() const { return lastCursorQuery_; }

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

    // The length of `line` in UTF-16 units, without its break; 0 for a line
    // that is not there.
    [[nodiscard]] std::size_t lineLength(std::int64_t line) const;

    // A style from unit `unit` of a stretch's text on.
    struct StyleRun {
        std::size_t unit = 0;
        text::Style style;
        friend bool operator==(const StyleRun&, const StyleRun&) = default;
    };
    // Part of one line: units [unit, unit + text.size()) of it, whole
    // characters, the first of them starting at `x` by the measure. From
    // forStretches with ANSI on, the styles its text shows in, the first at
    // unit 0; none when all of it is plain.
    struct Stretch {
        std::size_t unit = 0;
        double x = 0;
        std::u16string text;
        std::vector<StyleRun> styles {};
    };
    // `line` from the character holding unit `from` (its end when `from` is
    // past it) to unit `from + count` or the line's end, whichever comes
    // first; one unit more when a surrogate pair straddles that point. The
    // x of a unit is stretch(line, unit, 0).x.
    [[nodiscard]] Stretch stretch(std::int64_t line, std::size_t from, std::size_t count) const;
    // Calls `sink(line, stretch)` for lines [first, first + count) in order,
    // with what of each lies between x `left` and `right`, until it returns
    // false: from the last character that starts at or before `left` after a
    // character of some width (or at the line's start), so that characters of
    // no width stay with the one after them, or from the line's end when that
    // is at or before `left`; up to the first character that ends past
    // `right`.
    using StretchSink = std::function<bool(std::int64_t line, const Stretch& stretch)>;
    void forStretches(
        std::int64_t first, std::int64_t count, double left, double right, const StretchSink& sink) const;

    // A place in the log a view's text can start from: `offset` and the
    // first `marks` marks taken in, in that mode and formatter state.
    struct Point {
        std::uint64_t offset = 0;
        std::size_t marks = 0;
        bool hexMode = true;
        text::ReceiveFormatter::State state;
    };
    // Where this view's text starts: after the last clear it took in.
    [[nodiscard]] Point startPoint() const { return restart_; }
    // Where what it took in ends, as a line start: what a view from there
    // shows starts on a line of its own.
    [[nodiscard]] Point endPoint() const;
    // How a view for a reader on a thread of its own (a file being written)
    // differs: it takes in nothing past `endOffset` and the first `endMarks`
    // marks (counted before the size was read, so that they lie before it),
    // and never lets go of the log's bytes, whose reader holds what it needs
    // (ReceiveLog::Hold). With `keepAll` a clear ends the line under way as
    // a mode change does, and what came before stays.
    struct Reading {
        std::uint64_t endOffset = std::numeric_limits<std::uint64_t>::max();
        std::size_t endMarks = std::numeric_limits<std::size_t>::max();
        bool keepAll = false;
    };
    // Any thread, one at a time: a view from `from` (startPoint() or
    // endPoint() of another view) for such a reader.
    ReceiveView(ReceiveLog& log, const ViewOptions& options, const Point& from, const Reading& reading);
    // The units of `line` that stay as they are whatever arrives later: all
    // of a line that ended, the line being filled without its character
    // column.
    [[nodiscard]] std::size_t settledLength(std::int64_t line) const;
    // The log offset that producing `line` from unit `unit` on reads from:
    // nothing before it is needed for that or any later line.
    [[nodiscard]] std::uint64_t readsFrom(std::int64_t line, std::size_t unit) const;
    // Calls `sink` with the text of lines [first, first + count), joined by
    // `separator`, in pieces of whole characters, until it returns false:
    // text of any length in one pass, no line held whole.
    using TextSink = std::function<bool(std::u16string_view text)>;
    void forText(
        std::int64_t first, std::int64_t count, std::u16string_view separator, const TextSink& sink) const;

    // Where the text of a byte lies: `units` units from `start` on its line.
    // The bytes of one character (or of one broken character, and an LF
    // that follows a CR) share its place; the CR or LF that breaks a line
    // is its end, 0 units wide. A stamp, marker or indent before a line's
    // first character is no byte's.
    struct TextSpan {
        TextPlace start;
        std::size_t units = 0;
        [[nodiscard]] TextPlace end() const { return {start.line, start.column + units}; }
        friend bool operator==(const TextSpan&, const TextSpan&) = default;
    };
    // The place of the byte at `offset`: the end of the text (0 units) for
    // one not taken in yet, whose text is still to come, or while a clear is
    // ahead; the start of the text for one before the last clear. Reads from
    // the nearest line start or waypoint before it.
    [[nodiscard]] TextSpan positionOf(std::uint64_t offset) const;
    // positionOf for each of `offsets` (ascending) in one pass: `out` gets
    // one place per offset.
    void positionsOf(std::span<const std::uint64_t> offsets, std::vector<TextSpan>& out) const;
    // The byte behind `place`: the byte whose text holds its unit; for a
    // unit of no byte's text (a stamp, a marker, a character column, a
    // send's line, past a line's end) the first byte whose text comes after
    // it; consumed() when none does.
    [[nodiscard]] std::uint64_t offsetAt(TextPlace place) const;

private:
    enum class Kind : std::uint8_t { Bytes, Break, Finish, Sent };
    struct Item {
        Kind kind;
        bool hex;
        std::uint64_t begin; // for Sent, the send's index
        std::uint64_t end;
    };
    // Where line `line` starts: in item `item`, at `offset` if that item holds
    // bytes, with the formatter in `state`. A HEX anchor stands for
    // `hexLines` lines in a row, each 16 bytes after the one before and each
    // starting in `state`.
    struct Anchor {
        std::int64_t line;
        std::size_t item;
        std::uint64_t offset;
        text::ReceiveFormatter::State state;
        std::int64_t hexLines;
    };
    // Where producing text starts: a line's start, or a waypoint in it.
    struct Origin {
        std::int64_t line;
        std::size_t item;
        std::uint64_t offset;
        text::ReceiveFormatter::State state;
        std::size_t unit;
        double x;
    };
    // A place inside a long line, at an offset that is a multiple of 64 KiB,
    // with the line's units and width before it.
    struct Waypoint : Origin {
        bool afterWidth; // the character before it has some width
    };
    // A line with waypoints that has ended, and its length.
    struct LongLine {
        std::int64_t line;
        std::size_t units;
    };
    // What replay hands the text of the lines it is asked for to.
    class Reader {
    public:
        Reader() = default;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        virtual ~Reader() = default;
        // A line is produced from its unit `unit`, at `x`.
        virtual void begin(std::int64_t line, std::size_t unit, double x) = 0;
        // More of it, whole characters; not called once full().
        virtual void take(std::u16string_view text) = 0;
        // Its bytes so far end at `offset` of item `item`.
        virtual void reached(std::size_t /*item*/, std::uint64_t /*offset*/) { }
        // Nothing more of the line is wanted.
        [[nodiscard]] virtual bool full() const = 0;
        // The line is done, `toEnd` when read to its end; false to stop.
        virtual bool end(std::int64_t line, bool toEnd) = 0;
        // What follows is shown in `style` (ANSI on only).
        virtual void restyle(const text::Style& /*style*/) { }
        // Whether `line` is better produced from elsewhere than from its start.
        [[nodiscard]] virtual bool restartAt(std::int64_t /*line*/) const { return false; }
        // From this offset on, bytes go in one at a time, reached() before
        // and after each, and replay stops once full(); before it, in runs.
        [[nodiscard]] virtual std::uint64_t fineFrom() const { return kCoarse; }
        static constexpr std::uint64_t kCoarse = std::numeric_limits<std::uint64_t>::max();
    };
    class Cut;
    class Joined;
    class Counter;
    class Window;
    class InSight;
    class Remeasure;
    class Locate;

    void takeBytes(std::uint64_t end, std::chrono::steady_clock::time_point deadline);
    void takeHex(std::uint64_t end, ReceiveLog::Millis time);
    void takeText(std::uint64_t end, std::chrono::steady_clock::time_point deadline, ReceiveLog::Millis time);
    // Appends the HEX text of `count` bytes from `offset`, by `f`.
    void formatHex(
        text::ReceiveFormatter& f, std::uint64_t offset, std::int64_t count, std::u16string& out) const;
    // A note's text is UTF-8 whatever the pane's encoding.
    [[nodiscard]] text::ReceiveFormatter sendFormatter(const ReceiveLog::Send& send) const;
    void useOptions(const ViewOptions& options);
    void takeMark(const ReceiveLog::Event& event);
    void takeSend(std::uint32_t index);
    // A frame starts at `offset` when that is where an arrival begins after
    // a pause of at least the frame gap.
    [[nodiscard]] bool frameStartsAt(const ReceiveLog::Arrivals& arrivals, std::uint64_t offset) const;
    // The first frame start in (offset, end), or `end`.
    [[nodiscard]] std::uint64_t nextFrameStart(
        const ReceiveLog::Arrivals& arrivals, std::uint64_t offset, std::uint64_t end) const;
    [[nodiscard]] text::ReceiveFormatter formatter(const text::ReceiveFormatter::State& state) const
    {
        return text::ReceiveFormatter(format_, state);
    }
    // A line's width when it holds sixteen HEX values.
    [[nodiscard]] double fullHexWidth(bool stamped) const;
    void startAfresh();
    Item& bytesItem(bool hex);
    // The line being filled ends; the next starts at `offset` of `item` in
    // `state`, an anchor there unless `anchor` is false (inside a send).
    void endLine(std::size_t item, std::uint64_t offset, const text::ReceiveFormatter::State& state,
        bool anchor = true);
    // The line being filled ends; the next starts at `next`.
    void closeLine(std::uint64_t next);
    void widen(std::u16string_view text);
    // Widens by the printable ASCII at the front of `bytes`, its own text;
    // returns how many bytes that is.
    std::size_t widenPrintable(std::span<const std::uint8_t> bytes);
    // Places the x of every waypoint and of the line being filled again, by
    // the measure now.
    void remeasure();
    // The last anchor at or before `line`.
    [[nodiscard]] const Anchor& lastAnchorAt(std::int64_t line) const;
    // Where `line` starts, or the nearest known start before it.
    [[nodiscard]] Anchor startOf(std::int64_t line) const;
    // Whether `line`'s start is known without reading the lines before it.
    [[nodiscard]] bool isAnchored(std::int64_t line) const;
    [[nodiscard]] Origin originOf(std::int64_t line) const;
    // The last line start or waypoint at or before the byte at `offset`.
    [[nodiscard]] Origin originAt(std::uint64_t offset) const;
    [[nodiscard]] TextSpan endPlace() const;
    // The waypoints of `line`: [begin, end) in waypoints_.
    [[nodiscard]] std::pair<std::size_t, std::size_t> waypointsOf(std::int64_t line) const;
    // The last waypoint of `line` at or before unit `unit`, or none (the size
    // of waypoints_).
    [[nodiscard]] std::size_t waypointAtUnit(std::int64_t line, std::size_t unit) const;
    // The last waypoint of `line` that InSight may start from for `left`.
    [[nodiscard]] std::size_t waypointAtX(std::int64_t line, double left) const;
    // Produces lines [first, last) from `start` on (lines before `first`
    // only read through) for `reader`; returns the line to go on from
    // (through its anchor or a waypoint), or `last` when done.
    std::int64_t replay(const Origin& start, std::int64_t first, std::int64_t last, Reader& reader) const;

    ReceiveLog& log_;
    ViewOptions options_;
    text::ReceiveFormatter::Options format_;
    std::function<double(std::u16string_view)> measure_;
    double tabStop_ = 8;
    mutable std::vector<float> bmpWidths_; // by UTF-16 unit, negative until measured
    mutable std::unordered_map<std::u16string, double> otherWidths_;
    // The advance of each ASCII unit but the tab (negative), as advance() gives it.
    std::array<double, 128> asciiWidths_ {};
    double widestPrintable_ = 1; // of the printable ASCII
    void measureAscii();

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
    // The line being filled: its units, whether its last character has some
    // width, and where it or its last waypoint starts.
    std::size_t lineUnits_ = 0;
    bool lastHasWidth_ = true;
    std::uint64_t lineMark_ = 0;
    std::vector<Waypoint> waypoints_; // by line, then unit
    std::vector<LongLine> longLines_; // by line
    std::uint64_t generation_ = 0;
    std::u16string scratch_;
    std::vector<text::ReceiveFormatter::AnsiEvent> ansiEvents_;
    // Bytes up to here were taken in before: their queries are not new.
    std::uint64_t queriesFrom_ = 0;
    std::uint64_t cursorQueries_ = 0;
    CursorQuery lastCursorQuery_;
    void noteCursorQueries(std::uint64_t stepEnd);
    // Lines of sends: [first, last] each, in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> sentLines_;
    // Where the last clear left the log: what setOptions starts again from.
    using Restart = Point;
    Restart restart_;
    Reading reading_;
    bool reader_ = false; // never lets go of the log's bytes

    ReceiveView(ReceiveLog& log, const ViewOptions& options, const Restart& restart);
};

} // namespace comdebug::capture
