/*
 * Turns the receive log into lines of text without keeping that text. Update takes the log's bytes
 * and marks in order, up to a time budget, and folds them into the formatter state, the current
 * and widest line widths, a list of items, and anchors. Items are contiguous byte runs in one
 * mode, breaks, and stream ends. Anchors are line starts with the formatter state saved there.
 * ForLines, Line and Text later replay the log from the nearest anchor to rebuild any line. A
 * clear mark drops the items and anchors and lets the log discard what was consumed.
 */
#include "ReceiveView.h"

#include <algorithm>
#include <cmath>

namespace mdlUtils {
namespace {

using Clock = std::chrono::steady_clock;
using Mark = ReceiveLog::Mark;

constexpr std::int64_t kHexValuesPerLine = 16;
// Anchors come at least every this many lines, and at the first line start
// after this many bytes, so producing any line reads little before it.
constexpr std::int64_t kAnchorLines = 64;
constexpr std::uint64_t kAnchorBytes = 64 * 1024;
// Bytes read from the log at a time.
constexpr std::uint64_t kPieceBytes = 64 * 1024;

bool NoClearAmong(const std::deque<ReceiveLog::Event>& marks)
{
    return std::none_of(marks.begin(), marks.end(), [](const auto& e) { return e.mark == Mark::Clear; });
}

} // namespace

ReceiveView::ReceiveView(ReceiveLog& log, ReceiveFormatter::State state)
    : log_(log)
    , state_(state)
{
    StartAfresh();
}

void ReceiveView::SetMeasure(std::function<double(std::u16string_view)> measure, double tabStop)
{
    measure_ = std::move(measure);
    tabStop_ = tabStop > 0 ? tabStop : 8;
    // One cached width per UTF-16 unit; -1 means not yet measured, so new measures take effect
    // lazily.
    bmpWidths_.assign(0x10000, -1.0F);
    otherWidths_.clear();
}

bool ReceiveView::Update(std::chrono::nanoseconds budget)
{
    const Clock::time_point now = Clock::now();
    // The deadline saturates instead of overflowing when the budget is huge.
    const Clock::time_point deadline
        = budget >= Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
    // The size first: a mark added after the marks are read then lies at or
    // past it, so no byte is taken in ahead of a mark before it.
    const std::uint64_t size = log_.Size();
    std::vector<ReceiveLog::Event> fresh;
    marksSeen_ = log_.MarksSince(marksSeen_, fresh);
    marks_.insert(marks_.end(), fresh.begin(), fresh.end());
    // What a clear ahead takes away is gone from sight at once, though the
    // text state must still be followed up to it.
    if (!NoClearAmong(marks_))
        skipping_ = true;
    for (;;) {
        // Bytes are taken only up to the next queued mark, so each mark applies exactly between
        // the bytes before and after its offset.
        const std::uint64_t target = marks_.empty() ? size : marks_.front().offset;
        if (consumed_ < target) {
            TakeBytes(target, deadline);
            // Out of time partway through the bytes: report not caught up.
            if (consumed_ < target)
                return false;
        } else if (!marks_.empty()) {
            const Mark mark = marks_.front().mark;
            marks_.pop_front();
            TakeMark(mark);
        } else {
            // Every byte and mark read so far is taken in.
            return true;
        }
        if (Clock::now() >= deadline)
            return CaughtUp();
    }
}

// True only if nothing is queued, no mark arrived since the last read, and every logged byte is
// consumed.
bool ReceiveView::CaughtUp() const
{
    std::vector<ReceiveLog::Event> fresh;
    return marks_.empty() && log_.MarksSince(marksSeen_, fresh) == marksSeen_ && consumed_ == log_.Size();
}

void ReceiveView::TakeBytes(std::uint64_t end, Clock::time_point deadline)
{
    if (hexMode_)
        TakeHex(end);
    else
        TakeText(end, deadline);
}

ReceiveView::Item& ReceiveView::BytesItem(bool hex)
{
    // Extends the last item only when it holds bytes of the same mode ending exactly where
    // consumption stands; otherwise a new empty item starts there.
    if (items_.empty() || items_.back().kind != Kind::Bytes || items_.back().hex != hex
        || items_.back().end != consumed_)
        items_.push_back({Kind::Bytes, hex, consumed_, consumed_});
    return items_.back();
}

void ReceiveView::TakeHex(std::uint64_t end)
{
    Item& item = BytesItem(true);
    const std::size_t index = items_.size() - 1;
    // HEX starts by giving up a character under way.
    {
        ReceiveFormatter formatter(state_);
        scratch_.clear();
        // Finishing flushes any partly received text character into the current line before the
        // bytes are counted as HEX.
        formatter.Finish(scratch_);
        Widen(scratch_);
        state_ = formatter.Save();
    }
    const auto count = static_cast<std::int64_t>(end - consumed_);
    // Each value takes two digit widths and a space.
    const double cell = 2 * Advance(u"0") + Advance(u" ");
    const std::int64_t column = state_.column;
    // HEX lines are broken only by counting: the break comes when the 17th value arrives, not
    // after the 16th.
    const std::int64_t room = column >= kHexValuesPerLine ? 0 : kHexValuesPerLine - column;
    if (count <= room) {
        lineWidth_ += static_cast<double>(count) * cell;
        state_.column = static_cast<std::uint8_t>(column + count);
    } else {
        lineWidth_ += static_cast<double>(room) * cell;
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        // Example: column 10 and 40 values give room 6, lines = 1 + 33/16 = 3, and 2 values on the
        // last line (6 + 16 + 16 + 2).
        const std::int64_t lines = 1 + (count - 1 - room) / kHexValuesPerLine;
        const std::int64_t firstLine = breaks_ + 1;
        const std::uint64_t firstOffset = consumed_ + static_cast<std::uint64_t>(room);
        Anchor* last = &anchors_.back();
        // Consecutive HEX line starts in the same item, 16 bytes apart, share one anchor whose
        // hexLines counts them, rather than one anchor per line.
        if (last->hexLines > 0 && last->item == index && last->line + last->hexLines == firstLine
            && last->offset + static_cast<std::uint64_t>(kHexValuesPerLine * last->hexLines) == firstOffset)
            last->hexLines += lines;
        else
            anchors_.push_back({firstLine, index, firstOffset, ReceiveFormatter::State {}, lines});
        breaks_ += lines;
        // A line between the first and last of the run is full, so it sets the widest line.
        if (lines > 1)
            maxWidth_ = std::max(maxWidth_, static_cast<double>(kHexValuesPerLine) * cell);
        const std::int64_t onLast = count - room - kHexValuesPerLine * (lines - 1);
        lineWidth_ = static_cast<double>(onLast) * cell;
        state_.column = static_cast<std::uint8_t>(onLast);
    }
    maxWidth_ = std::max(maxWidth_, lineWidth_);
    consumed_ = end;
    item.end = end;
}

void ReceiveView::TakeText(std::uint64_t end, Clock::time_point deadline)
{
    BytesItem(false);
    const std::size_t index = items_.size() - 1;
    ReceiveFormatter formatter(state_);
    std::uint64_t position = consumed_;
    while (position < end) {
        std::span<const std::uint8_t> piece = log_.Piece(position, std::min(end, position + kPieceBytes));
        while (!piece.empty()) {
            scratch_.clear();
            const auto step = formatter.FormatLine(piece, false, scratch_);
            piece = piece.subspan(step.consumed);
            position += step.consumed;
            if (step.lineEnded) {
                // The two units that end the line are not part of its width.
                Widen(std::u16string_view(scratch_).substr(0, scratch_.size() - 2));
                EndLine(index, position, formatter.Save());
            } else {
                Widen(scratch_);
            }
        }
        items_[index].end = position;
        consumed_ = position;
        state_ = formatter.Save();
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        // The deadline is checked only between pieces of up to 64 KiB, so one call may overrun it
        // by one piece.
        if (Clock::now() >= deadline)
            return;
    }
}

void ReceiveView::TakeMark(Mark mark)
{
    switch (mark) {
    case Mark::HexMode:
    case Mark::TextMode:
        hexMode_ = mark == Mark::HexMode;
        return;
    case Mark::Break:
        items_.push_back({Kind::Break, hexMode_, consumed_, consumed_});
        // The anchor points to the item after the break, so replay from it does not repeat the
        // break.
        EndLine(items_.size(), consumed_, state_);
        return;
    case Mark::EndOfStream: {
        ReceiveFormatter formatter(state_);
        scratch_.clear();
        formatter.Finish(scratch_);
        Widen(scratch_);
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        state_ = formatter.Save();
        items_.push_back({Kind::Finish, hexMode_, consumed_, consumed_});
        return;
    }
    case Mark::Clear:
        StartAfresh();
        log_.Discard(consumed_);
        ++generation_;
        // Skipping stays on only if another clear is still queued.
        skipping_ = !NoClearAmong(marks_);
        return;
    }
}

void ReceiveView::StartAfresh()
{
    items_.clear();
    anchors_.clear();
    anchors_.push_back({0, 0, consumed_, state_, 0});
    breaks_ = 0;
    lineWidth_ = 0;
    maxWidth_ = 0;
}

void ReceiveView::EndLine(std::size_t item, std::uint64_t offset, const ReceiveFormatter::State& state)
{
    maxWidth_ = std::max(maxWidth_, lineWidth_);
    lineWidth_ = 0;
    ++breaks_;
    // The last line start known, the last of a HEX run's lines included.
    const Anchor& known = anchors_.back();
    const std::int64_t run = std::max<std::int64_t>(known.hexLines - 1, 0);
    // A new anchor is added once 64 lines or 64 KiB lie past the last known line start; a HEX
    // run's last line counts as that start.
    if (breaks_ - (known.line + run) >= kAnchorLines
        || offset - (known.offset + static_cast<std::uint64_t>(kHexValuesPerLine * run)) >= kAnchorBytes)
        anchors_.push_back({breaks_, item, offset, state, 0});
}

void ReceiveView::Widen(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size();)
        lineWidth_ = Step(lineWidth_, text, i);
}

double ReceiveView::Step(double x, std::u16string_view text, std::size_t& index) const
{
    const char16_t unit = text[index];
    if (unit == u'\t') {
        ++index;
        // Tabs jump to the next multiple of tabStop_: x = 10 with stop 8 gives 16.
        return (std::floor(x / tabStop_) + 1) * tabStop_;
    }
    // A high surrogate followed by another unit is measured as one two-unit character.
    const std::size_t units = index + 1 < text.size() && unit >= 0xD800 && unit <= 0xDBFF ? 2 : 1;
    const double advance = Advance(text.substr(index, units));
    index += units;
    return x + advance;
}

double ReceiveView::Advance(std::u16string_view character) const
{
    // Without a measure function, each UTF-16 unit counts as width 1.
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

const ReceiveView::Anchor& ReceiveView::LastAnchorAt(std::int64_t line) const
{
    const auto after = std::upper_bound(
        anchors_.begin(), anchors_.end(), line, [](std::int64_t l, const Anchor& a) { return l < a.line; });
    return *(after - 1);
}

ReceiveView::Anchor ReceiveView::StartOf(std::int64_t line) const
{
    // Inside a HEX run of lines, the line itself.
    Anchor start = LastAnchorAt(line);
    if (start.hexLines > 0) {
        const std::int64_t skip = std::min(line - start.line, start.hexLines - 1);
        start.line += skip;
        start.offset += static_cast<std::uint64_t>(kHexValuesPerLine * skip);
        start.state = {};
        start.hexLines = 0;
    }
    return start;
}

bool ReceiveView::IsAnchored(std::int64_t line) const
{
    const Anchor& anchor = LastAnchorAt(line);
    return anchor.line == line || line < anchor.line + anchor.hexLines;
}

void ReceiveView::ForLines(
    std::int64_t first, std::int64_t count, const LineSink& sink, std::size_t maxUnits) const
{
    const std::int64_t last = std::min(first + count, LineCount());
    if (first < 0 || first >= last)
        return;
    if (skipping_) {
        // One blank line stands for everything while a clear is pending.
        sink(0, {});
        return;
    }
    for (std::int64_t next = first; next < last;)
        next = Replay(StartOf(next), first, last, sink, maxUnits);
}

std::int64_t ReceiveView::Replay(const Anchor& start, std::int64_t first, std::int64_t last,
    const LineSink& sink, std::size_t maxUnits) const
{
    ReceiveFormatter formatter(start.state);
    std::int64_t line = start.line;
    std::u16string current;
    std::u16string produced;
    const auto keep = [&](std::u16string_view text) {
        if (line >= first && current.size() < maxUnits)
            current.append(text.substr(0, maxUnits - current.size()));
    };
    // Where to go on from once `line` has ended: the next line, or `last`
    // when no more are wanted.
    const auto endLine = [&] {
        // The sink returning false stops the whole walk.
        if (line >= first && !sink(line, current))
            return last;
        current.clear();
        return ++line;
    };
    // A line already cut need not be read to its end when nothing after it
    // is wanted or the next line has an anchor to start from.
    const auto cutShort = [&] {
        return line >= first && current.size() >= maxUnits && (line + 1 >= last || IsAnchored(line + 1));
    };
    // Replay walks items from the anchor's item onward, using each item's own mode; only the first
    // item starts at the anchor's offset.
    for (std::size_t i = start.item; i < items_.size(); ++i) {
        const Item& item = items_[i];
        switch (item.kind) {
        case Kind::Bytes: {
            std::uint64_t position = i == start.item ? std::max(start.offset, item.begin) : item.begin;
            while (position < item.end) {
                std::span<const std::uint8_t> piece
                    = log_.Piece(position, std::min(item.end, position + kPieceBytes));
                if (piece.empty())
                    return last; // not in the log: cannot happen for what was taken in
                position += piece.size();
                while (!piece.empty()) {
                    produced.clear();
                    const auto step = formatter.FormatLine(piece, item.hex, produced);
                    piece = piece.subspan(step.consumed);
                    if (step.lineEnded)
                        produced.resize(produced.size() - 2);
                    keep(produced);
                    if (step.lineEnded) {
                        if (endLine() >= last)
                            return last;
                    } else if (cutShort()) {
                        return endLine();
                    }
                }
            }
            break;
        }
        case Kind::Break:
            if (endLine() >= last)
                return last;
            break;
        case Kind::Finish:
            produced.clear();
            formatter.Finish(produced);
            keep(produced);
            break;
        }
    }
    // The last line, still open, is delivered without a line end.
    if (line >= first && line < last)
        sink(line, current);
    return last;
}

std::u16string ReceiveView::Line(std::int64_t line) const
{
    std::u16string text;
    ForLines(line, 1, [&](std::int64_t, std::u16string_view content) {
        text = content;
        // One line wanted: stop after it.
        return false;
    });
    return text;
}

std::u16string ReceiveView::Text() const
{
    std::u16string text;
    ForLines(0, LineCount(), [&](std::int64_t line, std::u16string_view content) {
        if (line > 0)
            text.append(u"\r\n");
        text.append(content);
        return true;
    });
    return text;
}

} // namespace mdlUtils
