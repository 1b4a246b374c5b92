/*
 * Keeps scrolled-off lines in compact form and rebuilds them as cells on demand. push() trims
 * trailing blanks, turns the rest into UTF-8 with one-byte marks for a wide character's second
 * column and for combining marks, and records a style run wherever the style changes. line()
 * decodes that text back into as many cells as the line had. A full scrollback drops its oldest
 * line on each push, counting it in dropped_ until clear() resets it.
 */
#include "Scrollback.h"

#include "Encoding.h"

#include <algorithm>
#include <span>

namespace comdebug::terminal {
namespace {

// In the stored text: the second column of a wide character, and a mark that
// combines with the cell before it (the code point follows).
constexpr char kContinuation = '\x01';
constexpr char kCombines = '\x02';

// Only an empty or space cell of width 1 with the default style counts, so a coloured space is
// kept.
bool isBlank(const Cell& cell)
{
    return cell.width == 1 && (cell.chars[0] == 0 || cell.chars[0] == U' ') && cell.style == Style {};
}

} // namespace

Scrollback::Scrollback(std::size_t capacity)
    : capacity_(capacity)
{
}

void Scrollback::push(const Line& line)
{
    // With no capacity nothing is kept, and nothing is counted as dropped either.
    if (capacity_ == 0)
        return;
    if (lines_.size() == capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
    Stored stored;
    stored.columns = static_cast<std::uint16_t>(std::min<std::size_t>(line.size(), UINT16_MAX));
    std::size_t used = stored.columns;
    // Trailing blanks are left out; line() restores them as default cells up to stored.columns.
    while (used > 0 && isBlank(line[used - 1]))
        --used;
    stored.text.reserve(used);
    for (std::size_t column = 0; column < used; ++column) {
        const Cell& cell = line[column];
        // A run starts only where the style changes: three red cells then two plain ones give runs
        // at columns 0 and 3.
        if (stored.runs.empty() || !(stored.runs.back().style == cell.style))
            stored.runs.push_back({static_cast<std::uint16_t>(column), cell.style});
        if (cell.width == 0) {
            stored.text += kContinuation;
            continue;
        }
        // An empty cell is stored as a space, and line() turns a space back into an empty cell, so
        // both read back alike.
        text::appendUtf8(cell.chars[0] == 0 ? U' ' : cell.chars[0], stored.text);
        for (std::size_t i = 1; i < kMaxCellChars && cell.chars[i] != 0; ++i) {
            stored.text += kCombines;
            text::appendUtf8(cell.chars[i], stored.text);
        }
    }
    stored.text.shrink_to_fit();
    stored.runs.shrink_to_fit();
    lines_.push_back(std::move(stored));
}

bool Scrollback::pop(Line& line)
{
    if (lines_.empty())
        return false;
    // `this->` is needed because the parameter `line` hides the member function.
    this->line(lines_.size() - 1, line);
    lines_.pop_back();
    return true;
}

void Scrollback::setCapacity(std::size_t capacity)
{
    capacity_ = capacity;
    while (lines_.size() > capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
}

void Scrollback::clear()
{
    dropped_ = 0;
    lines_.clear();
}

void Scrollback::line(std::size_t index, Line& out) const
{
    const Stored& stored = lines_.at(index);
    out.assign(stored.columns, Cell {});
    std::size_t column = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.text.data());
    std::size_t at = 0;
    const std::size_t size = stored.text.size();
    bool combining = false;
    while (at < size) {
        if (bytes[at] == static_cast<std::uint8_t>(kContinuation)) {
            if (column > 0 && column < out.size()) {
                out[column - 1].width = 2;
                out[column++].width = 0;
            }
            ++at;
            continue;
        }
        if (bytes[at] == static_cast<std::uint8_t>(kCombines)) {
            combining = true;
            ++at;
            continue;
        }
        // A bad sequence becomes U+FFFD and moves on at least one byte, so the loop always ends.
        const text::DecodeStep step = text::decodeCharacter(text::Encoding::Utf8, {bytes + at, size - at});
        const char32_t c = step.status == text::DecodeStep::Status::Character ? step.codePoint : U'\uFFFD';
        at += std::max<std::size_t>(step.length, 1);
        // A combining mark goes into the previous cell's first free slot after its base character;
        // with no slot free it is lost.
        if (combining && column > 0) {
            auto& chars = out[column - 1].chars;
            const auto free = std::find(chars.begin() + 1, chars.end(), U'\0');
            if (free != chars.end())
                *free = c;
        } else if (column < out.size()) {
            out[column++].chars[0] = c == U' ' ? U'\0' : c;
        }
        combining = false;
    }
    for (std::size_t run = 0; run < stored.runs.size(); ++run) {
        // The last run reaches only the column decoding stopped at, so the trimmed blanks keep the
        // default style.
        const std::size_t end = run + 1 < stored.runs.size() ? stored.runs[run + 1].column : column;
        for (std::size_t c = stored.runs[run].column; c < end && c < out.size(); ++c)
            out[c].style = stored.runs[run].style;
    }
}

} // namespace comdebug::terminal
