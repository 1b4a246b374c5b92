#include "ReceiveView.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace comdebug::capture {
namespace {

using Clock = std::chrono::steady_clock;
using Mark = ReceiveLog::Mark;

constexpr std::int64_t kHexValuesPerLine = 16;
// Anchors come at least every this many lines, and at the first line start
// after this many bytes, so producing any line reads little before it.
constexpr std::int64_t kAnchorLines = 64;
constexpr std::uint64_t kAnchorBytes = 64 * 1024;
// Bytes read from the log at a time, in pieces that end at its multiples, so
// that taking in and producing again stop at the same offsets: a long line's
// waypoints lie at some of them.
constexpr std::uint64_t kPieceBytes = 64 * 1024;
// A line gets a waypoint at the first piece end at least this far past its
// start or its last waypoint: a line without one is shorter than twice this.
constexpr std::uint64_t kWaypointBytes = kPieceBytes;

bool noClearAmong(const std::deque<ReceiveLog::Event>& marks)
{
    return std::none_of(marks.begin(), marks.end(), [](const auto& e) { return e.mark == Mark::Clear; });
}

std::uint64_t pieceEnd(std::uint64_t position, std::uint64_t end)
{
    return std::min(end, (position / kPieceBytes + 1) * kPieceBytes);
}

} // namespace

// For forLines: each line's first units, up to a cut.
class ReceiveView::Cut : public ReceiveView::Reader {
public:
    Cut(const LineSink& sink, std::size_t maxUnits)
        : sink_(sink)
        , maxUnits_(maxUnits)
    {
    }
    void begin(std::int64_t /*line*/, std::size_t /*unit*/, double /*x*/) override { text_.clear(); }
    void take(std::u16string_view text) override { text_.append(text.substr(0, maxUnits_ - text_.size())); }
    [[nodiscard]] bool full() const override { return text_.size() >= maxUnits_; }
    bool end(std::int64_t line, bool /*toEnd*/) override { return sink_(line, text_); }

private:
    const LineSink& sink_;
    std::size_t maxUnits_;
    std::u16string text_;
};

// For forText: lines joined, handed on in pieces.
class ReceiveView::Joined : public ReceiveView::Reader {
public:
    Joined(std::int64_t first, std::u16string_view separator, const TextSink& sink)
        : first_(first)
        , separator_(separator)
        , sink_(sink)
    {
    }
    void begin(std::int64_t line, std::size_t /*unit*/, double /*x*/) override
    {
        if (line > first_)
            text_.append(separator_);
    }
    void take(std::u16string_view text) override
    {
        text_.append(text);
        if (text_.size() >= kPiece)
            flush();
    }
    [[nodiscard]] bool full() const override { return stopped_; }
    bool end(std::int64_t /*line*/, bool /*toEnd*/) override { return !stopped_; }
    void flush()
    {
        if (!text_.empty() && !stopped_)
            stopped_ = !sink_(text_);
        text_.clear();
    }
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    static constexpr std::size_t kPiece = std::size_t {1} << 16;
    std::int64_t first_;
    std::u16string_view separator_;
    const TextSink& sink_;
    std::u16string text_;
    bool stopped_ = false;
};

// One line's length.
class ReceiveView::Counter : public ReceiveView::Reader {
public:
    void begin(std::int64_t /*line*/, std::size_t unit, double /*x*/) override { units = unit; }
    void take(std::u16string_view text) override { units += text.size(); }
    [[nodiscard]] bool full() const override { return false; }
    bool end(std::int64_t /*line*/, bool /*toEnd*/) override { return false; }

    std::size_t units = 0;
};

// For stretch(): one line from a unit on, for a count of units.
class ReceiveView::Window : public ReceiveView::Reader {
public:
    Window(const ReceiveView& view, std::size_t from, std::size_t count)
        : view_(view)
        , from_(from)
        , to_(count > std::numeric_limits<std::size_t>::max() - from ? std::numeric_limits<std::size_t>::max()
                                                                     : from + count)
    {
    }
    void begin(std::int64_t /*line*/, std::size_t unit, double x) override
    {
        unit_ = unit;
        x_ = x;
    }
    void take(std::u16string_view text) override
    {
        for (std::size_t i = 0; i < text.size() && !full_;) {
            const std::size_t first = i;
            const double next = view_.step(x_, text, i);
            if (!started_ && unit_ + (i - first) > from_) {
                started_ = true;
                stretch.unit = unit_;
                stretch.x = x_;
            }
            if (started_) {
                if (stretch.unit + stretch.text.size() >= to_) {
                    full_ = true; // no units wanted: only where `from` is
                    break;
                }
                stretch.text.append(text.substr(first, i - first));
            }
            unit_ += i - first;
            x_ = next;
            full_ = started_ && stretch.unit + stretch.text.size() >= to_;
        }
    }
    [[nodiscard]] bool full() const override { return full_; }
    bool end(std::int64_t /*line*/, bool /*toEnd*/) override
    {
        if (!started_) {
            stretch.unit = unit_;
            stretch.x = x_;
        }
        return false;
    }

    Stretch stretch;

private:
    const ReceiveView& view_;
    std::size_t from_;
    std::size_t to_;
    std::size_t unit_ = 0;
    double x_ = 0;
    bool started_ = false;
    bool full_ = false;
};

// For forStretches: what of each line lies between two x.
class ReceiveView::InSight : public ReceiveView::Reader {
public:
    InSight(const ReceiveView& view, double left, double right, const StretchSink& sink)
        : view_(view)
        , left_(left)
        , right_(right)
        , sink_(sink)
    {
    }
    void begin(std::int64_t /*line*/, std::size_t unit, double x) override
    {
        // A line's start and the waypoints started from follow a character
        // of some width, or none.
        unit_ = unit;
        x_ = x;
        afterWidth_ = true;
        full_ = false;
        stretch_.text.clear();
        stretch_.styles.clear();
        stretch_.unit = unit;
        stretch_.x = x;
        style_ = {};
    }
    void restyle(const text::Style& style) override
    {
        style_ = style;
        std::vector<StyleRun>& runs = stretch_.styles;
        const std::size_t at = stretch_.text.size();
        if (!runs.empty() && runs.back().unit == at)
            runs.pop_back();
        if (style == (runs.empty() ? text::Style {} : runs.back().style))
            return;
        if (runs.empty() && at > 0)
            runs.push_back({0, {}});
        runs.push_back({at, style});
    }
    void take(std::u16string_view text) override
    {
        for (std::size_t i = 0; i < text.size() && !full_;) {
            const std::size_t first = i;
            const double next = view_.step(x_, text, i);
            if (afterWidth_ && x_ <= left_)
                startHere();
            stretch_.text.append(text.substr(first, i - first));
            afterWidth_ = next > x_;
            unit_ += i - first;
            x_ = next;
            full_ = next > right_;
        }
    }
    [[nodiscard]] bool full() const override { return full_; }
    bool end(std::int64_t line, bool toEnd) override
    {
        if (toEnd && afterWidth_ && x_ <= left_)
            startHere();
        return sink_(line, stretch_);
    }
    [[nodiscard]] bool restartAt(std::int64_t line) const override
    {
        return view_.waypointAtX(line, left_) < view_.waypoints_.size();
    }

private:
    void startHere()
    {
        stretch_.text.clear();
        stretch_.styles.clear();
        if (!style_.plain())
            stretch_.styles.push_back({0, style_});
        stretch_.unit = unit_;
        stretch_.x = x_;
    }

    const ReceiveView& view_;
    double left_;
    double right_;
    const StretchSink& sink_;
    Stretch stretch_;
    std::size_t unit_ = 0;
    double x_ = 0;
    bool afterWidth_ = true;
    bool full_ = false;
    text::Style style_;
};

// For a change of measure: one line from its start, placing the x of its
// waypoints [next, end) again as it passes them.
class ReceiveView::Remeasure : public ReceiveView::Reader {
public:
    Remeasure(const ReceiveView& view, std::vector<Waypoint>& waypoints, std::size_t next, std::size_t end)
        : view_(view)
        , waypoints_(waypoints)
        , next_(next)
        , end_(end)
    {
    }
    void begin(std::int64_t /*line*/, std::size_t /*unit*/, double start) override { x = start; }
    void take(std::u16string_view text) override
    {
        for (std::size_t i = 0; i < text.size();) {
            const double next = view_.step(x, text, i);
            afterWidth = next > x;
            x = next;
        }
    }
    void reached(std::size_t item, std::uint64_t offset) override
    {
        for (; next_ < end_ && waypoints_[next_].item == item && waypoints_[next_].offset == offset;
             ++next_) {
            waypoints_[next_].x = x;
            waypoints_[next_].afterWidth = afterWidth;
        }
    }
    [[nodiscard]] bool full() const override { return false; }
    bool end(std::int64_t /*line*/, bool /*toEnd*/) override { return false; }

    double x = 0;
    bool afterWidth = true;

private:
    const ReceiveView& view_;
    std::vector<Waypoint>& waypoints_;
    std::size_t next_;
    std::size_t end_;
};

// For positionOf and offsetAt: the place of each byte's text, told to a
// sink as bytes go in one at a time. A byte's text is the last character (or
// HEX value) written after it went in, or the break it made.
class ReceiveView::Locate : public ReceiveView::Reader {
public:
    // `sink(from, to, place)`: the bytes [from, to) have their text at
    // `place`; returns the offset from which places are wanted next, none
    // when no more are.
    using Sink = std::function<std::optional<std::uint64_t>(
        std::uint64_t from, std::uint64_t to, const TextSpan& place)>;
    Locate(const ReceiveView& view, std::uint64_t fine, Sink sink)
        : view_(view)
        , fine_(fine)
        , sink_(std::move(sink))
    {
    }
    void begin(std::int64_t line, std::size_t unit, double /*x*/) override
    {
        line_ = line;
        unit_ = unit;
    }
    void take(std::u16string_view text) override
    {
        if (text.empty())
            return;
        unit_ += text.size();
        char_ = {{line_, unit_}, 0};
        lastUnit_ = text.back();
        took_ = true;
        broke_ = false;
    }
    bool end(std::int64_t line, bool toEnd) override
    {
        if (toEnd) {
            break_ = {{line, unit_}, 0};
            broke_ = true;
        }
        return !done_;
    }
    [[nodiscard]] bool full() const override { return done_; }
    [[nodiscard]] std::uint64_t fineFrom() const override { return fine_; }
    void reached(std::size_t item, std::uint64_t offset) override
    {
        // One byte went in since the last call: what it wrote is its text,
        // and that of the bytes before it still waiting for theirs. Text
        // written without a byte (a frame's start, a send) is nobody's.
        if (started_ && offset == last_ + 1 && (took_ || broke_)) {
            TextSpan place = break_;
            if (!broke_) {
                const bool pair = lastUnit_ >= 0xDC00 && lastUnit_ <= 0xDFFF;
                place = char_;
                place.units = std::min<std::size_t>(view_.items_[item].hex ? 3
                        : pair                                             ? 2
                                                                           : 1,
                    char_.start.column);
                place.start.column -= place.units;
            }
            const std::optional<std::uint64_t> fine = sink_(from_, offset, place);
            done_ = !fine;
            fine_ = fine.value_or(fine_);
            from_ = offset;
        } else if (!started_ || offset > last_ + 1) {
            // A run went in: only what follows it is wanted.
            from_ = offset;
        }
        started_ = true;
        last_ = offset;
        took_ = broke_ = false;
    }

private:
    const ReceiveView& view_;
    std::uint64_t fine_;
    Sink sink_;
    std::int64_t line_ = 0;
    std::size_t unit_ = 0;
    TextSpan char_;
    TextSpan break_;
    char16_t lastUnit_ = 0;
    bool took_ = false;
    bool broke_ = false;
    bool started_ = false;
    bool done_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t from_ = 0;
};

ReceiveView::ReceiveView(ReceiveLog& log, const text::ReceiveFormatter::State& state)
    : ReceiveView(log, ViewOptions {}, state)
{
}

ReceiveView::ReceiveView(
    ReceiveLog& log, const ViewOptions& options, const text::ReceiveFormatter::State& state)
    : log_(log)
    , state_(state)
{
    restart_.state = state;
    useOptions(options);
    measureAscii();
    startAfresh();
}

ReceiveView::ReceiveView(ReceiveLog& log, const ViewOptions& options, const Restart& restart)
    : log_(log)
    , state_(restart.state)
    , hexMode_(restart.hexMode)
    , consumed_(restart.offset)
    , restart_(restart)
{
    marksSeen_ = restart.marks;
    useOptions(options);
    measureAscii();
    startAfresh();
}

ReceiveView::ReceiveView(
    ReceiveLog& log, const ViewOptions& options, const Point& from, const Reading& reading)
    : ReceiveView(log, options, from)
{
    reading_ = reading;
    reader_ = true;
}

ReceiveView::Point ReceiveView::endPoint() const
{
    Point end {consumed_, marksSeen_ - marks_.size(), hexMode_, state_};
    // A character under way stays with what came before, as at a clear.
    end.state.pending = end.state.needed = 0;
    end.state.lowerBound = 0x80;
    end.state.upperBound = 0xBF;
    end.state.lineOpen = false;
    end.state.lineValues = 0;
    end.state.stampDue = true;
    return end;
}

std::size_t ReceiveView::settledLength(std::int64_t line) const
{
    if (skipping_ || line < 0 || line >= lineCount())
        return 0;
    return line == breaks_ ? lineUnits_ : lineLength(line);
}

std::uint64_t ReceiveView::readsFrom(std::int64_t line, std::size_t unit) const
{
    const std::size_t waypoint = waypointAtUnit(line, unit);
    return waypoint < waypoints_.size() ? waypoints_[waypoint].offset : startOf(line).offset;
}

std::unique_ptr<ReceiveView> ReceiveView::tailView(const ViewOptions& options, std::uint64_t bytes) const
{
    if (skipping_ || consumed_ < restart_.offset + bytes)
        return nullptr;
    std::vector<ReceiveLog::Event> marks;
    log_.marksSince(0, marks);
    const std::uint64_t from = consumed_ - bytes;
    auto anchor = std::lower_bound(anchors_.begin(), anchors_.end(), from,
        [](const Anchor& a, std::uint64_t offset) { return a.offset < offset; });
    for (; anchor != anchors_.end(); ++anchor) {
        // A line start inside bytes: what comes before it in the log is
        // plain, so are the marks before it; one at the same offset could be
        // either side.
        if (anchor->item >= items_.size())
            continue;
        const Item& item = items_[anchor->item];
        if (item.kind != Kind::Bytes || anchor->offset <= item.begin || anchor->offset >= item.end)
            continue;
        const auto before = std::partition_point(marks.begin(), marks.end(),
            [&](const ReceiveLog::Event& e) { return e.offset < anchor->offset; });
        if (before != marks.end() && before->offset == anchor->offset)
            continue;
        Restart start {
            anchor->offset, static_cast<std::size_t>(before - marks.begin()), item.hex, anchor->state};
        // A line start: nothing under way, and a stamp as the new options
        // give one to a line that starts so.
        start.state.pending = start.state.needed = 0;
        start.state.lowerBound = 0x80;
        start.state.upperBound = 0xBF;
        start.state.lineOpen = false;
        start.state.lineValues = 0;
        start.state.stampDue = options.frameGapMs <= 0;
        return std::unique_ptr<ReceiveView>(new ReceiveView(log_, options, start));
    }
    return nullptr;
}

void ReceiveView::useOptions(const ViewOptions& options)
{
    options_ = options;
    format_ = {
        options.encoding, options.timestamps, options.hexChars, options.frameGapMs > 0, false, options.ansi};
}

void ReceiveView::setOptions(const ViewOptions& options)
{
    if (options == options_)
        return;
    useOptions(options);
    consumed_ = restart_.offset;
    marksSeen_ = restart_.marks;
    marks_.clear();
    hexMode_ = restart_.hexMode;
    state_ = restart_.state;
    skipping_ = false;
    startAfresh();
    ++generation_;
}

bool ReceiveView::isSent(std::int64_t line) const
{
    const auto after = std::upper_bound(sentLines_.begin(), sentLines_.end(), line,
        [](std::int64_t l, const std::pair<std::int64_t, std::int64_t>& range) { return l < range.first; });
    return after != sentLines_.begin() && line <= (after - 1)->second;
}

bool ReceiveView::frameStartsAt(const ReceiveLog::Arrivals& arrivals, std::uint64_t offset) const
{
    if (options_.frameGapMs <= 0 || arrivals.size() <= arrivals.first())
        return false;
    const std::size_t i = arrivals.at(offset);
    if (arrivals[i].offset != offset)
        return false;
    // The first arrival kept starts a frame: what came before it is gone.
    return i == arrivals.first() || arrivals[i].time - arrivals[i - 1].time >= options_.frameGapMs;
}

std::uint64_t ReceiveView::nextFrameStart(
    const ReceiveLog::Arrivals& arrivals, std::uint64_t offset, std::uint64_t end) const
{
    if (options_.frameGapMs <= 0 || arrivals.size() <= arrivals.first())
        return end;
    for (std::size_t i = arrivals.at(offset) + 1; i < arrivals.size() && arrivals[i].offset < end; ++i)
        if (arrivals[i].offset > offset && arrivals[i].time - arrivals[i - 1].time >= options_.frameGapMs)
            return arrivals[i].offset;
    return end;
}

double ReceiveView::fullHexWidth(bool stamped) const
{
    double width = kHexValuesPerLine * (2 * advance(u"0") + advance(u" "));
    if (stamped) {
        // Digits are as wide as each other in any font a pane uses.
        constexpr std::u16string_view kStamp = u"[00:00:00.000] ";
        for (std::size_t i = 0; i < kStamp.size();)
            width = step(width, kStamp, i);
    }
    if (format_.hexChars)
        width += advance(u" ") + kHexValuesPerLine * widestPrintable_;
    return width;
}

void ReceiveView::setMeasure(std::function<double(std::u16string_view)> measure, double tabStop)
{
    measure_ = std::move(measure);
    tabStop_ = tabStop > 0 ? tabStop : 8;
    bmpWidths_.assign(0x10000, -1.0F);
    otherWidths_.clear();
    measureAscii();
    remeasure();
}

void ReceiveView::measureAscii()
{
    widestPrintable_ = 0;
    for (char16_t unit = 0; unit < asciiWidths_.size(); ++unit) {
        asciiWidths_[unit] = unit == u'\t' ? -1 : advance(std::u16string_view(&unit, 1));
        if (unit >= 0x20 && unit < 0x7F)
            widestPrintable_ = std::max(widestPrintable_, asciiWidths_[unit]);
    }
}

void ReceiveView::remeasure()
{
    // Once per change of font, so reading the long lines through is fine.
    for (std::size_t w = 0; w < waypoints_.size();) {
        const std::int64_t line = waypoints_[w].line;
        const auto [begin, end] = waypointsOf(line);
        Remeasure reader(*this, waypoints_, begin, end);
        replay(originOf(line), line, line + 1, reader);
        if (line == breaks_) {
            // What the line being filled gains from now on goes on from here.
            lineWidth_ = reader.x;
            lastHasWidth_ = reader.afterWidth;
        }
        w = end;
    }
    if (waypoints_.empty() || waypoints_.back().line != breaks_) {
        Remeasure reader(*this, waypoints_, 0, 0);
        replay(originOf(breaks_), breaks_, breaks_ + 1, reader);
        lineWidth_ = reader.x;
        lastHasWidth_ = reader.afterWidth;
    }
}

bool ReceiveView::update(std::chrono::nanoseconds budget)
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline
        = budget >= Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
    // The size first: a mark added after the marks are read then lies at or
    // past it, so no byte is taken in ahead of a mark before it.
    const std::uint64_t size = std::min(log_.size(), reading_.endOffset);
    std::vector<ReceiveLog::Event> fresh;
    marksSeen_ = log_.marksSince(marksSeen_, fresh);
    if (marksSeen_ > reading_.endMarks) {
        fresh.resize(fresh.size() - (marksSeen_ - reading_.endMarks));
        marksSeen_ = reading_.endMarks;
    }
    marks_.insert(marks_.end(), fresh.begin(), fresh.end());
    // What a clear ahead takes away is gone from sight at once, though the
    // text state must still be followed up to it.
    if (!reading_.keepAll && !noClearAmong(marks_))
        skipping_ = true;
    for (;;) {
        const std::uint64_t target = marks_.empty() ? size : marks_.front().offset;
        if (consumed_ < target) {
            takeBytes(target, deadline);
            if (consumed_ < target)
                return false;
        } else if (!marks_.empty()) {
            const ReceiveLog::Event event = marks_.front();
            marks_.pop_front();
            takeMark(event);
        } else {
            queriesFrom_ = std::max(queriesFrom_, consumed_);
            return true;
        }
        queriesFrom_ = std::max(queriesFrom_, consumed_);
        if (Clock::now() >= deadline)
            return caughtUp();
    }
}

bool ReceiveView::caughtUp() const
{
    std::vector<ReceiveLog::Event> fresh;
    return marks_.empty() && std::min(log_.marksSince(marksSeen_, fresh), reading_.endMarks) == marksSeen_
        && consumed_ == std::min(log_.size(), reading_.endOffset);
}

void ReceiveView::takeBytes(std::uint64_t end, Clock::time_point deadline)
{
    const bool framed = options_.frameGapMs > 0;
    if (!framed && !format_.timestamps) {
        if (hexMode_)
            takeHex(end, 0);
        else
            takeText(end, deadline, 0);
        return;
    }
    // Taking in needs the time only for the width of stamps, so a run goes
    // in at once up to the next frame start.
    const ReceiveLog::Arrivals arrivals = log_.arrivals();
    while (consumed_ < end) {
        if (frameStartsAt(arrivals, consumed_)) {
            bytesItem(hexMode_);
            text::ReceiveFormatter f = formatter(state_);
            scratch_.clear();
            const bool ended = f.startFrame(scratch_);
            widen(scratch_);
            state_ = f.save();
            if (ended)
                endLine(items_.size() - 1, consumed_, state_);
        }
        const std::uint64_t until = nextFrameStart(arrivals, consumed_, end);
        const ReceiveLog::Millis time = arrivals.timeAt(consumed_);
        if (hexMode_)
            takeHex(until, time);
        else
            takeText(until, deadline, time);
        if (consumed_ < until || Clock::now() >= deadline)
            return;
    }
}

ReceiveView::Item& ReceiveView::bytesItem(bool hex)
{
    if (items_.empty() || items_.back().kind != Kind::Bytes || items_.back().hex != hex
        || items_.back().end != consumed_)
        items_.push_back({Kind::Bytes, hex, consumed_, consumed_});
    return items_.back();
}

void ReceiveView::takeHex(std::uint64_t end, ReceiveLog::Millis time)
{
    bytesItem(true);
    const std::size_t index = items_.size() - 1;
    text::ReceiveFormatter f = formatter(state_);
    f.setTime(time);
    // HEX starts by giving up a character under way.
    scratch_.clear();
    f.finish(scratch_);
    const auto count = static_cast<std::int64_t>(end - consumed_);
    const std::int64_t column = f.save().column;
    const std::int64_t room = column >= kHexValuesPerLine ? 0 : kHexValuesPerLine - column;
    // The line being filled is measured value by value, as it is produced
    // again, so that text going on after the values on the same line gets the
    // same x; full lines between are known by arithmetic.
    formatHex(f, consumed_, std::min(count, room), scratch_);
    widen(scratch_);
    if (count > room) {
        const std::uint64_t firstOffset = consumed_ + static_cast<std::uint64_t>(room);
        // The break before the next value, and what closes the line before it.
        scratch_.clear();
        const ReceiveLog::Piece next = log_.piece(firstOffset, firstOffset + 1);
        f.formatLine(next.bytes(), true, scratch_);
        widen(std::u16string_view(scratch_).substr(0, scratch_.size() - 2));
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        const text::ReceiveFormatter::State lineStart = f.save(); // of every line from here
        const std::int64_t lines = 1 + (count - 1 - room) / kHexValuesPerLine;
        const std::int64_t firstLine = breaks_ + 1;
        Anchor* last = &anchors_.back();
        if (last->hexLines > 0 && last->item == index && last->line + last->hexLines == firstLine
            && last->offset + static_cast<std::uint64_t>(kHexValuesPerLine * last->hexLines) == firstOffset
            && last->state == lineStart)
            last->hexLines += lines;
        else
            anchors_.push_back({firstLine, index, firstOffset, lineStart, lines});
        const std::uint64_t lastStart
            = firstOffset + static_cast<std::uint64_t>(kHexValuesPerLine * (lines - 1));
        closeLine(lastStart);
        breaks_ += lines;
        if (lines > 1)
            maxWidth_ = std::max(maxWidth_, fullHexWidth(format_.timestamps));
        const std::int64_t onLast = count - room - kHexValuesPerLine * (lines - 1);
        lineWidth_ = 0;
        f.restore(lineStart);
        scratch_.clear();
        formatHex(f, lastStart, onLast, scratch_);
        widen(scratch_);
    }
    state_ = f.save();
    maxWidth_ = std::max(maxWidth_, lineWidth_);
    // The line being filled shows its characters after its values.
    scratch_.clear();
    f.tail(scratch_);
    double x = lineWidth_;
    for (std::size_t i = 0; i < scratch_.size();)
        x = step(x, scratch_, i);
    maxWidth_ = std::max(maxWidth_, x);
    consumed_ = end;
    items_[index].end = end;
}

void ReceiveView::formatHex(
    text::ReceiveFormatter& f, std::uint64_t offset, std::int64_t count, std::u16string& out) const
{
    const std::uint64_t end = offset + static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    for (std::uint64_t at = offset; at < end;) {
        const ReceiveLog::Piece piece = log_.piece(at, end);
        if (piece.empty())
            break; // not in the log: cannot happen for what is taken in
        f.format(piece.bytes(), true, out);
        at += piece.size();
    }
}

void ReceiveView::takeText(std::uint64_t end, Clock::time_point deadline, ReceiveLog::Millis time)
{
    bytesItem(false);
    const std::size_t index = items_.size() - 1;
    text::ReceiveFormatter formatter = this->formatter(state_);
    formatter.setTime(time);
    if (format_.ansi)
        formatter.setAnsiEvents(&ansiEvents_);
    std::uint64_t position = consumed_;
    while (position < end) {
        const ReceiveLog::Piece held = log_.piece(position, pieceEnd(position, end));
        if (held.empty())
            break; // not read back from the disk: tried again at the next update
        std::span<const std::uint8_t> piece = held.bytes();
        while (!piece.empty()) {
            // Plain text needs no text made to be measured.
            if (formatter.plainGoesAsIs()) {
                if (const std::size_t plain = widenPrintable(piece); plain > 0) {
                    formatter.passPlain(plain);
                    piece = piece.subspan(plain);
                    position += plain;
                    continue;
                }
                // A colour change between runs of text: nothing to measure.
                ansiEvents_.clear();
                if (const std::size_t sequence = formatter.passSequence(piece); sequence > 0) {
                    piece = piece.subspan(sequence);
                    position += sequence;
                    noteCursorQueries(position);
                    continue;
                }
            }
            scratch_.clear();
            ansiEvents_.clear();
            const auto step = formatter.formatTextUntilPlain(piece, scratch_);
            piece = piece.subspan(step.consumed);
            position += step.consumed;
            noteCursorQueries(position);
            if (step.lineEnded) {
                widen(std::u16string_view(scratch_).substr(0, scratch_.size() - 2));
                endLine(index, position, formatter.save());
            } else {
                widen(scratch_);
            }
        }
        if (position % kPieceBytes == 0 && position - lineMark_ >= kWaypointBytes) {
            waypoints_.push_back(
                {{breaks_, index, position, formatter.save(), lineUnits_, lineWidth_}, lastHasWidth_});
            lineMark_ = position;
        }
        items_[index].end = position;
        consumed_ = position;
        state_ = formatter.save();
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        if (Clock::now() >= deadline)
            return;
    }
}

void ReceiveView::noteCursorQueries(std::uint64_t stepEnd)
{
    // Only bytes taken in for the first time ask anew.
    if (stepEnd <= queriesFrom_)
        return;
    // A received line that has anything on it starts with its stamp or a
    // frame's indent as wide, which the device never sent.
    const std::size_t prefix = format_.timestamps ? text::ReceiveFormatter::kStampUnits : 0;
    for (const text::ReceiveFormatter::AnsiEvent& event : ansiEvents_) {
        if (event.kind != text::ReceiveFormatter::AnsiEvent::Kind::CursorQuery)
            continue;
        ++cursorQueries_;
        const std::size_t unit = lineUnits_ + event.unit;
        lastCursorQuery_ = {breaks_, unit > prefix ? unit - prefix : 0};
    }
}

void ReceiveView::takeMark(const ReceiveLog::Event& event)
{
    switch (event.mark) {
    case Mark::HexMode:
    case Mark::TextMode:
        hexMode_ = event.mark == Mark::HexMode;
        return;
    case Mark::Break: {
        text::ReceiveFormatter f = formatter(state_);
        scratch_.clear();
        f.endLine(scratch_);
        widen(scratch_);
        state_ = f.save();
        items_.push_back({Kind::Break, hexMode_, consumed_, consumed_});
        endLine(items_.size(), consumed_, state_);
        return;
    }
    case Mark::EndOfStream: {
        text::ReceiveFormatter f = formatter(state_);
        scratch_.clear();
        f.finish(scratch_);
        widen(scratch_);
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        state_ = f.save();
        items_.push_back({Kind::Finish, hexMode_, consumed_, consumed_});
        return;
    }
    case Mark::Sent:
        if (options_.showSent)
            takeSend(event.index);
        return;
    case Mark::LineNote:
        takeSend(event.index);
        return;
    case Mark::Clear:
        if (reading_.keepAll) {
            if (state_.lineOpen)
                takeMark({event.offset, Mark::Break});
            return;
        }
        // The pane's first line is empty, whatever the last one held.
        state_.lineOpen = false;
        state_.lineValues = 0;
        state_.stampDue = true;
        startAfresh();
        if (!reader_)
            log_.discard(consumed_);
        ++generation_;
        skipping_ = !noClearAmong(marks_);
        restart_ = {consumed_, marksSeen_ - marks_.size(), hexMode_, state_};
        // A character under way stays with what was cleared.
        restart_.state.pending = restart_.state.needed = 0;
        restart_.state.lowerBound = 0x80;
        restart_.state.upperBound = 0xBF;
        return;
    }
}

void ReceiveView::takeSend(std::uint32_t index)
{
    const ReceiveLog::Send send = log_.send(index);
    // The received line under way ends first, and what is received next
    // starts a line of its own, as after a frame.
    text::ReceiveFormatter received = formatter(state_);
    scratch_.clear();
    const bool open = received.startFrame(scratch_);
    state_ = received.save();
    // A note is the program's own text, never bytes to be shown as HEX.
    const bool hex = hexMode_ && !send.note;
    items_.push_back({Kind::Sent, hex, index, index});
    const std::size_t item = items_.size() - 1;
    if (open) {
        widen(scratch_);
        endLine(item, consumed_, state_, false);
    }
    const std::int64_t first = breaks_;
    text::ReceiveFormatter sender = sendFormatter(send);
    sender.setTime(send.time);
    std::span<const std::uint8_t> bytes(send.bytes);
    while (!bytes.empty()) {
        scratch_.clear();
        const auto step = sender.formatLine(bytes, hex, scratch_);
        bytes = bytes.subspan(step.consumed);
        if (step.lineEnded) {
            widen(std::u16string_view(scratch_).substr(0, scratch_.size() - 2));
            endLine(item, consumed_, state_, false);
        } else {
            widen(scratch_);
        }
    }
    scratch_.clear();
    sender.finish(scratch_);
    const bool lastOpen = sender.save().lineOpen;
    sender.endLine(scratch_);
    widen(scratch_);
    if (lastOpen)
        endLine(item + 1, consumed_, state_);
    if (breaks_ > first)
        sentLines_.emplace_back(first, breaks_ - 1);
}

text::ReceiveFormatter ReceiveView::sendFormatter(const ReceiveLog::Send& send) const
{
    text::ReceiveFormatter::Options options = format_;
    options.framed = true;
    // A note about the line went nowhere: no arrow.
    options.sent = !send.lineNote;
    // What was sent shows as it was typed.
    options.ansi = false;
    if (send.note)
        options.encoding = text::Encoding::Utf8;
    return text::ReceiveFormatter(options, text::ReceiveFormatter::State {});
}

void ReceiveView::startAfresh()
{
    items_.clear();
    anchors_.clear();
    anchors_.push_back({0, 0, consumed_, state_, 0});
    breaks_ = 0;
    lineWidth_ = 0;
    maxWidth_ = 0;
    lineUnits_ = 0;
    lastHasWidth_ = true;
    lineMark_ = consumed_;
    waypoints_.clear();
    longLines_.clear();
    sentLines_.clear();
}

void ReceiveView::closeLine(std::uint64_t next)
{
    if (!waypoints_.empty() && waypoints_.back().line == breaks_)
        longLines_.push_back({breaks_, lineUnits_});
    lineUnits_ = 0;
    lastHasWidth_ = true;
    lineMark_ = next;
}

void ReceiveView::endLine(
    std::size_t item, std::uint64_t offset, const text::ReceiveFormatter::State& state, bool anchor)
{
    maxWidth_ = std::max(maxWidth_, lineWidth_);
    lineWidth_ = 0;
    closeLine(offset);
    ++breaks_;
    if (!anchor)
        return;
    // The last line start known, the last of a HEX run's lines included.
    const Anchor& known = anchors_.back();
    const std::int64_t run = std::max<std::int64_t>(known.hexLines - 1, 0);
    if (breaks_ - (known.line + run) >= kAnchorLines
        || offset - (known.offset + static_cast<std::uint64_t>(kHexValuesPerLine * run)) >= kAnchorBytes)
        anchors_.push_back({breaks_, item, offset, state, 0});
}

std::size_t ReceiveView::widenPrintable(std::span<const std::uint8_t> bytes)
{
    double x = lineWidth_;
    double before = x;
    std::size_t count = 0;
    for (; count < bytes.size() && bytes[count] >= 0x20 && bytes[count] < 0x7F; ++count) {
        before = x;
        x += asciiWidths_[bytes[count]];
    }
    if (count > 0)
        lastHasWidth_ = x > before;
    lineWidth_ = x;
    lineUnits_ += count;
    return count;
}

void ReceiveView::widen(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // ASCII from a table: the same sums as step(), without its calls.
        const char16_t unit = text[i];
        double known = unit < asciiWidths_.size() ? asciiWidths_[unit] : -1;
        // A character of the BMP measured before: its width as advance() has it.
        if (known < 0 && measure_ && unit != u'\t' && (unit < 0xD800 || unit > 0xDFFF))
            known = bmpWidths_[unit];
        double next = 0;
        if (known >= 0) {
            next = lineWidth_ + known;
            ++i;
        } else {
            next = step(lineWidth_, text, i);
        }
        lastHasWidth_ = next > lineWidth_;
        lineWidth_ = next;
    }
    lineUnits_ += text.size();
}

double ReceiveView::step(double x, std::u16string_view text, std::size_t& index) const
{
    const char16_t unit = text[index];
    if (unit == u'\t') {
        ++index;
        return (std::floor(x / tabStop_) + 1) * tabStop_;
    }
    const std::size_t units = index + 1 < text.size() && unit >= 0xD800 && unit <= 0xDBFF ? 2 : 1;
    const double width = advance(text.substr(index, units));
    index += units;
    return x + width;
}

double ReceiveView::advance(std::u16string_view character) const
{
    if (!measure_)
        return static_cast<double>(character.size());
    if (character.size() == 1) {
        float& width = bmpWidths_[character[0]];
        if (width < 0)
            width = static_cast<float>(measure_(character));
        return width;
    }
    const auto [it, added] = otherWidths_.try_emplace(std::u16string(character), 0.0);
    if (added)
        it->second = measure_(character);
    return it->second;
}

const ReceiveView::Anchor& ReceiveView::lastAnchorAt(std::int64_t line) const
{
    const auto after = std::upper_bound(
        anchors_.begin(), anchors_.end(), line, [](std::int64_t l, const Anchor& a) { return l < a.line; });
    return *(after - 1);
}

ReceiveView::Anchor ReceiveView::startOf(std::int64_t line) const
{
    // Inside a HEX run of lines, the line itself.
    Anchor start = lastAnchorAt(line);
    if (start.hexLines > 0) {
        const std::int64_t skip = std::min(line - start.line, start.hexLines - 1);
        start.line += skip;
        start.offset += static_cast<std::uint64_t>(kHexValuesPerLine * skip);
        start.hexLines = 0;
    }
    return start;
}

bool ReceiveView::isAnchored(std::int64_t line) const
{
    const Anchor& anchor = lastAnchorAt(line);
    return anchor.line == line || line < anchor.line + anchor.hexLines;
}

ReceiveView::Origin ReceiveView::originOf(std::int64_t line) const
{
    const Anchor start = startOf(line);
    return {start.line, start.item, start.offset, start.state, 0, 0};
}

std::pair<std::size_t, std::size_t> ReceiveView::waypointsOf(std::int64_t line) const
{
    const auto begin = std::lower_bound(waypoints_.begin(), waypoints_.end(), line,
        [](const Waypoint& w, std::int64_t l) { return w.line < l; });
    const auto end = std::upper_bound(
        begin, waypoints_.end(), line, [](std::int64_t l, const Waypoint& w) { return l < w.line; });
    return {static_cast<std::size_t>(begin - waypoints_.begin()),
        static_cast<std::size_t>(end - waypoints_.begin())};
}

std::size_t ReceiveView::waypointAtUnit(std::int64_t line, std::size_t unit) const
{
    const auto [begin, end] = waypointsOf(line);
    const auto after = std::upper_bound(waypoints_.begin() + static_cast<std::ptrdiff_t>(begin),
        waypoints_.begin() + static_cast<std::ptrdiff_t>(end), unit,
        [](std::size_t u, const Waypoint& w) { return u < w.unit; });
    const auto index = static_cast<std::size_t>(after - waypoints_.begin());
    return index > begin ? index - 1 : waypoints_.size();
}

std::size_t ReceiveView::waypointAtX(std::int64_t line, double left) const
{
    const auto [begin, end] = waypointsOf(line);
    const auto after = std::upper_bound(waypoints_.begin() + static_cast<std::ptrdiff_t>(begin),
        waypoints_.begin() + static_cast<std::ptrdiff_t>(end), left,
        [](double x, const Waypoint& w) { return x < w.x; });
    // Only after a character of some width: one of none stays with the next.
    for (auto index = static_cast<std::size_t>(after - waypoints_.begin()); index > begin; --index)
        if (waypoints_[index - 1].afterWidth)
            return index - 1;
    return waypoints_.size();
}

void ReceiveView::forLines(
    std::int64_t first, std::int64_t count, const LineSink& sink, std::size_t maxUnits) const
{
    const std::int64_t last = std::min(first + count, lineCount());
    if (first < 0 || first >= last)
        return;
    if (skipping_) {
        sink(0, {});
        return;
    }
    Cut reader(sink, maxUnits);
    for (std::int64_t next = first; next < last;)
        next = replay(originOf(next), next, last, reader);
}

void ReceiveView::forText(
    std::int64_t first, std::int64_t count, std::u16string_view separator, const TextSink& sink) const
{
    const std::int64_t last = std::min(first + count, lineCount());
    if (first < 0 || first >= last || skipping_)
        return;
    Joined reader(first, separator, sink);
    for (std::int64_t next = first; next < last && !reader.stopped();)
        next = replay(originOf(next), next, last, reader);
    reader.flush();
}

std::size_t ReceiveView::lineLength(std::int64_t line) const
{
    if (skipping_ || line < 0 || line >= lineCount())
        return 0;
    if (line == breaks_)
        return lineUnits_ + formatter(state_).tailUnits();
    const auto known = std::lower_bound(longLines_.begin(), longLines_.end(), line,
        [](const LongLine& l, std::int64_t n) { return l.line < n; });
    if (known != longLines_.end() && known->line == line)
        return known->units;
    Counter counter;
    replay(originOf(line), line, line + 1, counter);
    return counter.units;
}

ReceiveView::Stretch ReceiveView::stretch(std::int64_t line, std::size_t from, std::size_t count) const
{
    if (skipping_ || line < 0 || line >= lineCount())
        return {};
    Window reader(*this, from, count);
    const std::size_t waypoint = waypointAtUnit(line, from);
    replay(waypoint < waypoints_.size() ? static_cast<const Origin&>(waypoints_[waypoint]) : originOf(line),
        line, line + 1, reader);
    return std::move(reader.stretch);
}

void ReceiveView::forStretches(
    std::int64_t first, std::int64_t count, double left, double right, const StretchSink& sink) const
{
    const std::int64_t last = std::min(first + count, lineCount());
    if (first < 0 || first >= last)
        return;
    if (skipping_) {
        sink(0, {});
        return;
    }
    InSight reader(*this, left, right, sink);
    for (std::int64_t next = first; next < last;) {
        const std::size_t waypoint = waypointAtX(next, left);
        next = replay(
            waypoint < waypoints_.size() ? static_cast<const Origin&>(waypoints_[waypoint]) : originOf(next),
            next, last, reader);
    }
}

std::int64_t ReceiveView::replay(
    const Origin& start, std::int64_t first, std::int64_t last, Reader& reader) const
{
    text::ReceiveFormatter formatter = this->formatter(start.state);
    std::vector<text::ReceiveFormatter::AnsiEvent> events;
    if (format_.ansi)
        formatter.setAnsiEvents(&events);
    std::int64_t line = start.line;
    bool open = line >= first; // the reader has begun `line`
    // A line begins in the style the text before it left.
    const auto begin = [&](std::size_t unit, double x) {
        reader.begin(line, unit, x);
        if (format_.ansi)
            reader.restyle(formatter.save().ansi.style);
    };
    if (open)
        begin(start.unit, start.x);
    // Once `line` has ended: whether to read on; if not, `next` is where to
    // go on from.
    std::int64_t next = last;
    const auto lineEnded = [&] {
        if (open && !reader.end(line, true))
            return false;
        ++line;
        open = false;
        if (line >= last)
            return false;
        if (line >= first) {
            if (reader.restartAt(line)) {
                next = line;
                return false;
            }
            begin(0, 0);
            open = true;
        }
        return true;
    };
    const auto take = [&](std::u16string_view text) {
        if (open && !reader.full())
            reader.take(text);
    };
    // The text a formatter call made, with the styles it set among it.
    const auto takeStyled = [&](std::u16string_view text) {
        std::size_t at = 0;
        for (const text::ReceiveFormatter::AnsiEvent& event : events) {
            if (event.kind != text::ReceiveFormatter::AnsiEvent::Kind::Style)
                continue;
            const std::size_t to = std::min(event.unit, text.size());
            if (to > at)
                take(text.substr(at, to - at));
            at = std::max(at, to);
            if (open && !reader.full())
                reader.restyle(event.style);
        }
        take(text.substr(at));
        events.clear();
    };
    const bool framed = options_.frameGapMs > 0;
    const bool timed = framed || format_.timestamps;
    const ReceiveLog::Arrivals arrivals = timed ? log_.arrivals() : ReceiveLog::Arrivals {};
    // A character given up before any byte here has its last byte's time.
    if (timed && start.offset > 0)
        formatter.setTime(arrivals.timeAt(start.offset - 1));
    std::u16string produced;
    for (std::size_t i = start.item; i < items_.size(); ++i) {
        const Item& item = items_[i];
        switch (item.kind) {
        case Kind::Bytes: {
            std::uint64_t position = i == start.item ? std::max(start.offset, item.begin) : item.begin;
            while (position < item.end) {
                std::uint64_t until = pieceEnd(position, item.end);
                if (timed) {
                    if (frameStartsAt(arrivals, position)) {
                        produced.clear();
                        if (formatter.startFrame(produced)) {
                            take(produced);
                            if (!lineEnded())
                                return next;
                        }
                    }
                    // Each run of bytes with the time it arrived.
                    const std::size_t arrival = arrivals.at(position);
                    if (arrivals.size() > arrivals.first())
                        formatter.setTime(arrivals[arrival].time);
                    if (format_.timestamps && arrival + 1 < arrivals.size())
                        until = std::min(until, std::max(arrivals[arrival + 1].offset, position + 1));
                    until = nextFrameStart(arrivals, position, until);
                }
                const ReceiveLog::Piece held = log_.piece(position, until);
                std::span<const std::uint8_t> piece = held.bytes();
                if (piece.empty())
                    return last; // not in the log, or not read back from the disk
                position += piece.size();
                while (!piece.empty()) {
                    produced.clear();
                    const std::uint64_t at = position - piece.size();
                    const std::uint64_t fine = reader.fineFrom();
                    std::span<const std::uint8_t> feed = piece;
                    if (fine != Reader::kCoarse) {
                        reader.reached(i, at);
                        feed = piece.first(at >= fine ? 1 : std::min<std::uint64_t>(piece.size(), fine - at));
                    }
                    const auto step = formatter.formatLine(feed, item.hex, produced);
                    piece = piece.subspan(step.consumed);
                    if (step.lineEnded)
                        produced.resize(produced.size() - 2);
                    takeStyled(produced);
                    if (step.lineEnded) {
                        if (!lineEnded())
                            return next;
                    } else if (open && reader.full() && (line + 1 >= last || isAnchored(line + 1))) {
                        // A line already cut need not be read to its end
                        // when nothing after it is wanted or the next line
                        // has an anchor to start from.
                        return reader.end(line, false) ? line + 1 : last;
                    }
                    if (fine != Reader::kCoarse && step.consumed > 0) {
                        reader.reached(i, at + step.consumed);
                        if (reader.full())
                            return last;
                    }
                }
                if (open)
                    reader.reached(i, position);
            }
            break;
        }
        case Kind::Break:
            produced.clear();
            formatter.endLine(produced);
            take(produced);
            if (!lineEnded())
                return next;
            break;
        case Kind::Finish:
            produced.clear();
            formatter.finish(produced);
            take(produced);
            break;
        case Kind::Sent: {
            produced.clear();
            if (formatter.startFrame(produced)) {
                take(produced);
                if (!lineEnded())
                    return next;
            }
            const ReceiveLog::Send send = log_.send(static_cast<std::uint32_t>(item.begin));
            text::ReceiveFormatter sender = sendFormatter(send);
            sender.setTime(send.time);
            std::span<const std::uint8_t> bytes(send.bytes);
            while (!bytes.empty()) {
                produced.clear();
                const auto step = sender.formatLine(bytes, item.hex, produced);
                bytes = bytes.subspan(step.consumed);
                if (step.lineEnded)
                    produced.resize(produced.size() - 2);
                take(produced);
                if (step.lineEnded && !lineEnded())
                    return next;
            }
            produced.clear();
            sender.finish(produced);
            const bool lastOpen = sender.save().lineOpen;
            sender.endLine(produced);
            take(produced);
            if (lastOpen && !lineEnded())
                return next;
            break;
        }
        }
    }
    if (open) {
        // The line being filled: what follows its text so far.
        produced.clear();
        formatter.tail(produced);
        take(produced);
        reader.end(line, true);
    }
    return last;
}

ReceiveView::Origin ReceiveView::originAt(std::uint64_t offset) const
{
    // Line starts and waypoints lie in the order of their offsets; a mark
    // at the byte's offset comes before the byte, so the last start at it
    // is the byte's.
    const auto after = std::upper_bound(anchors_.begin() + 1, anchors_.end(), offset,
        [](std::uint64_t o, const Anchor& a) { return o < a.offset; });
    Anchor start = *(after - 1);
    if (start.hexLines > 0 && offset >= start.offset) {
        const auto skip = std::min(
            static_cast<std::int64_t>((offset - start.offset) / kHexValuesPerLine), start.hexLines - 1);
        start.line += skip;
        start.offset += static_cast<std::uint64_t>(kHexValuesPerLine * skip);
    }
    const auto waypoint = std::upper_bound(waypoints_.begin(), waypoints_.end(), offset,
        [](std::uint64_t o, const Waypoint& w) { return o < w.offset; });
    if (waypoint != waypoints_.begin() && (waypoint - 1)->line >= start.line
        && (waypoint - 1)->offset > start.offset)
        return *(waypoint - 1);
    return {start.line, start.item, start.offset, start.state, 0, 0};
}

ReceiveView::TextSpan ReceiveView::endPlace() const
{
    if (skipping_)
        return {};
    return {{breaks_, lineUnits_}, 0};
}

ReceiveView::TextSpan ReceiveView::positionOf(std::uint64_t offset) const
{
    std::vector<TextSpan> places;
    positionsOf({&offset, 1}, places);
    return places.front();
}

void ReceiveView::positionsOf(std::span<const std::uint64_t> offsets, std::vector<TextSpan>& out) const
{
    out.assign(offsets.size(), endPlace());
    std::size_t next = 0;
    for (; next < offsets.size() && offsets[next] < restart_.offset; ++next)
        out[next] = {};
    if (skipping_)
        return;
    while (next < offsets.size() && offsets[next] < consumed_) {
        const Origin start = originAt(offsets[next]);
        bool far = false;
        Locate reader(*this, offsets[next],
            [&](std::uint64_t /*from*/, std::uint64_t to,
                const TextSpan& place) -> std::optional<std::uint64_t> {
                for (; next < offsets.size() && offsets[next] < to; ++next)
                    out[next] = place;
                if (next == offsets.size() || offsets[next] >= consumed_)
                    return std::nullopt;
                // Far ahead, reading on would cost more than starting afresh.
                if (offsets[next] - to > 2 * kAnchorBytes && originAt(offsets[next]).offset > to) {
                    far = true;
                    return std::nullopt;
                }
                return offsets[next];
            });
        replay(start, start.line, lineCount(), reader);
        if (!far)
            break; // what is left has no text yet
    }
}

std::uint64_t ReceiveView::offsetAt(TextPlace at) const
{
    const std::int64_t line = at.line;
    const std::size_t unit = at.column;
    if (skipping_ || line < 0 || line >= lineCount())
        return consumed_;
    std::uint64_t found = consumed_;
    Locate reader(*this, 0,
        [&](std::uint64_t from, std::uint64_t /*to*/, const TextSpan& place) -> std::optional<std::uint64_t> {
            // A break holds what lies past its line's end.
            if (place.start.line > line
                || (place.start.line == line && (place.units == 0 || place.end().column > unit))) {
                found = from;
                return std::nullopt;
            }
            return 0;
        });
    const std::size_t waypoint = waypointAtUnit(line, unit);
    const Origin start
        = waypoint < waypoints_.size() ? static_cast<const Origin&>(waypoints_[waypoint]) : originOf(line);
    replay(start, start.line, lineCount(), reader);
    return found;
}

std::u16string ReceiveView::line(std::int64_t line) const
{
    std::u16string text;
    forLines(line, 1, [&](std::int64_t, std::u16string_view content) {
        text = content;
        return false;
    });
    return text;
}

std::u16string ReceiveView::text() const
{
    std::u16string text;
    forLines(0, lineCount(), [&](std::int64_t line, std::u16string_view content) {
        if (line > 0)
            text.append(u"\r\n");
        text.append(content);
        return true;
    });
    return text;
}

} // namespace comdebug::capture
