#include "ReceiveView.h"

#include <algorithm>
#include <cmath>

namespace comdebug::capture {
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

bool noClearAmong(const std::deque<ReceiveLog::Event>& marks)
{
    return std::none_of(marks.begin(), marks.end(), [](const auto& e) { return e.mark == Mark::Clear; });
}

} // namespace

ReceiveView::ReceiveView(ReceiveLog& log, const text::ReceiveFormatter::State& state)
    : log_(log)
    , state_(state)
{
    startAfresh();
}

void ReceiveView::setMeasure(std::function<double(std::u16string_view)> measure, double tabStop)
{
    measure_ = std::move(measure);
    tabStop_ = tabStop > 0 ? tabStop : 8;
    bmpWidths_.assign(0x10000, -1.0F);
    otherWidths_.clear();
}

bool ReceiveView::update(std::chrono::nanoseconds budget)
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline
        = budget >= Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
    // The size first: a mark added after the marks are read then lies at or
    // past it, so no byte is taken in ahead of a mark before it.
    const std::uint64_t size = log_.size();
    std::vector<ReceiveLog::Event> fresh;
    marksSeen_ = log_.marksSince(marksSeen_, fresh);
    marks_.insert(marks_.end(), fresh.begin(), fresh.end());
    // What a clear ahead takes away is gone from sight at once, though the
    // text state must still be followed up to it.
    if (!noClearAmong(marks_))
        skipping_ = true;
    for (;;) {
        const std::uint64_t target = marks_.empty() ? size : marks_.front().offset;
        if (consumed_ < target) {
            takeBytes(target, deadline);
            if (consumed_ < target)
                return false;
        } else if (!marks_.empty()) {
            const Mark mark = marks_.front().mark;
            marks_.pop_front();
            takeMark(mark);
        } else {
            return true;
        }
        if (Clock::now() >= deadline)
            return caughtUp();
    }
}

bool ReceiveView::caughtUp() const
{
    std::vector<ReceiveLog::Event> fresh;
    return marks_.empty() && log_.marksSince(marksSeen_, fresh) == marksSeen_ && consumed_ == log_.size();
}

void ReceiveView::takeBytes(std::uint64_t end, Clock::time_point deadline)
{
    if (hexMode_)
        takeHex(end);
    else
        takeText(end, deadline);
}

ReceiveView::Item& ReceiveView::bytesItem(bool hex)
{
    if (items_.empty() || items_.back().kind != Kind::Bytes || items_.back().hex != hex
        || items_.back().end != consumed_)
        items_.push_back({Kind::Bytes, hex, consumed_, consumed_});
    return items_.back();
}

void ReceiveView::takeHex(std::uint64_t end)
{
    Item& item = bytesItem(true);
    const std::size_t index = items_.size() - 1;
    // HEX starts by giving up a character under way.
    {
        text::ReceiveFormatter formatter(state_);
        scratch_.clear();
        formatter.finish(scratch_);
        widen(scratch_);
        state_ = formatter.save();
    }
    const auto count = static_cast<std::int64_t>(end - consumed_);
    const double cell = 2 * advance(u"0") + advance(u" ");
    const std::int64_t column = state_.column;
    const std::int64_t room = column >= kHexValuesPerLine ? 0 : kHexValuesPerLine - column;
    if (count <= room) {
        lineWidth_ += static_cast<double>(count) * cell;
        state_.column = static_cast<std::uint8_t>(column + count);
    } else {
        lineWidth_ += static_cast<double>(room) * cell;
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        const std::int64_t lines = 1 + (count - 1 - room) / kHexValuesPerLine;
        const std::int64_t firstLine = breaks_ + 1;
        const std::uint64_t firstOffset = consumed_ + static_cast<std::uint64_t>(room);
        Anchor* last = &anchors_.back();
        if (last->hexLines > 0 && last->item == index && last->line + last->hexLines == firstLine
            && last->offset + static_cast<std::uint64_t>(kHexValuesPerLine * last->hexLines) == firstOffset)
            last->hexLines += lines;
        else
            anchors_.push_back({firstLine, index, firstOffset, text::ReceiveFormatter::State {}, lines});
        breaks_ += lines;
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

void ReceiveView::takeText(std::uint64_t end, Clock::time_point deadline)
{
    bytesItem(false);
    const std::size_t index = items_.size() - 1;
    text::ReceiveFormatter formatter(state_);
    std::uint64_t position = consumed_;
    while (position < end) {
        std::span<const std::uint8_t> piece = log_.piece(position, std::min(end, position + kPieceBytes));
        while (!piece.empty()) {
            scratch_.clear();
            const auto step = formatter.formatLine(piece, false, scratch_);
            piece = piece.subspan(step.consumed);
            position += step.consumed;
            if (step.lineEnded) {
                widen(std::u16string_view(scratch_).substr(0, scratch_.size() - 2));
                endLine(index, position, formatter.save());
            } else {
                widen(scratch_);
            }
        }
        items_[index].end = position;
        consumed_ = position;
        state_ = formatter.save();
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        if (Clock::now() >= deadline)
            return;
    }
}

void ReceiveView::takeMark(Mark mark)
{
    switch (mark) {
    case Mark::HexMode:
    case Mark::TextMode:
        hexMode_ = mark == Mark::HexMode;
        return;
    case Mark::Break:
        items_.push_back({Kind::Break, hexMode_, consumed_, consumed_});
        endLine(items_.size(), consumed_, state_);
        return;
    case Mark::EndOfStream: {
        text::ReceiveFormatter formatter(state_);
        scratch_.clear();
        formatter.finish(scratch_);
        widen(scratch_);
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        state_ = formatter.save();
        items_.push_back({Kind::Finish, hexMode_, consumed_, consumed_});
        return;
    }
    case Mark::Clear:
        startAfresh();
        log_.discard(consumed_);
        ++generation_;
        skipping_ = !noClearAmong(marks_);
        return;
    }
}

void ReceiveView::startAfresh()
{
    items_.clear();
    anchors_.clear();
    anchors_.push_back({0, 0, consumed_, state_, 0});
    breaks_ = 0;
    lineWidth_ = 0;
    maxWidth_ = 0;
}

void ReceiveView::endLine(std::size_t item, std::uint64_t offset, const text::ReceiveFormatter::State& state)
{
    maxWidth_ = std::max(maxWidth_, lineWidth_);
    lineWidth_ = 0;
    ++breaks_;
    // The last line start known, the last of a HEX run's lines included.
    const Anchor& known = anchors_.back();
    const std::int64_t run = std::max<std::int64_t>(known.hexLines - 1, 0);
    if (breaks_ - (known.line + run) >= kAnchorLines
        || offset - (known.offset + static_cast<std::uint64_t>(kHexValuesPerLine * run)) >= kAnchorBytes)
        anchors_.push_back({breaks_, item, offset, state, 0});
}

void ReceiveView::widen(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size();)
        lineWidth_ = step(lineWidth_, text, i);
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
        start.state = {};
        start.hexLines = 0;
    }
    return start;
}

bool ReceiveView::isAnchored(std::int64_t line) const
{
    const Anchor& anchor = lastAnchorAt(line);
    return anchor.line == line || line < anchor.line + anchor.hexLines;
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
    for (std::int64_t next = first; next < last;)
        next = replay(startOf(next), first, last, sink, maxUnits);
}

std::int64_t ReceiveView::replay(const Anchor& start, std::int64_t first, std::int64_t last,
    const LineSink& sink, std::size_t maxUnits) const
{
    text::ReceiveFormatter formatter(start.state);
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
        if (line >= first && !sink(line, current))
            return last;
        current.clear();
        return ++line;
    };
    // A line already cut need not be read to its end when nothing after it
    // is wanted or the next line has an anchor to start from.
    const auto cutShort = [&] {
        return line >= first && current.size() >= maxUnits && (line + 1 >= last || isAnchored(line + 1));
    };
    for (std::size_t i = start.item; i < items_.size(); ++i) {
        const Item& item = items_[i];
        switch (item.kind) {
        case Kind::Bytes: {
            std::uint64_t position = i == start.item ? std::max(start.offset, item.begin) : item.begin;
            while (position < item.end) {
                std::span<const std::uint8_t> piece
                    = log_.piece(position, std::min(item.end, position + kPieceBytes));
                if (piece.empty())
                    return last; // not in the log: cannot happen for what was taken in
                position += piece.size();
                while (!piece.empty()) {
                    produced.clear();
                    const auto step = formatter.formatLine(piece, item.hex, produced);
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
            formatter.finish(produced);
            keep(produced);
            break;
        }
    }
    if (line >= first && line < last)
        sink(line, current);
    return last;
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
