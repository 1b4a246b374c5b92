#pragma once
// The lines that scrolled off the top of a terminal's screen, oldest first,
// up to a number of lines; past it the oldest go. Kept compact (text as
// UTF-8, styles as runs, trailing blanks left out): 100,000 lines of 120
// columns of coloured text take tens of megabytes, not the hundreds whole
// cells would.
//
// Threads: one at a time.

#include "Cell.h"

#include <cstddef>
#include <deque>
#include <string>

namespace comdebug::terminal {

class Scrollback {
public:
    explicit Scrollback(std::size_t capacity);

    void push(const Line& line);
    // The newest line, taken back (a screen grown taller shows it again);
    // false when there is none.
    bool pop(Line& line);
    void clear();

    [[nodiscard]] std::size_t size() const { return lines_.size(); }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    // Fewer drops the oldest lines.
    void setCapacity(std::size_t capacity);
    // The oldest lines let go since the last clear: line `index` now was
    // line `dropped() + index` of all that were kept.
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }

    // Line `index` (0 the oldest), as many cells as it had, blanks restored.
    void line(std::size_t index, Line& out) const;

private:
    struct Run {
        std::uint16_t column;
        Style style;
    };
    struct Stored {
        std::string text; // cells in UTF-8, see Scrollback.cpp
        std::vector<Run> runs; // a style from its column to the next run's
        std::uint16_t columns = 0; // as wide as the screen was
    };

    std::deque<Stored> lines_;
    std::size_t capacity_;
    std::uint64_t dropped_ = 0;
};

} // namespace comdebug::terminal
