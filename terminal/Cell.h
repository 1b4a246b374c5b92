#pragma once
// One place on a terminal's screen, as the view draws it: the character (with
// the marks that combine with it), how many columns it takes, and its style.
//
// Threads: plain values.

#include <array>
#include <cstdint>
#include <vector>

namespace comdebug::terminal {

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // The terminal's own foreground or background, whichever it stands for.
    bool isDefault = true;

    friend bool operator==(const Colour&, const Colour&) = default;
};

enum class Underline : std::uint8_t { None, Single, Double, Curly };

struct Style {
    Colour foreground;
    Colour background;
    bool bold = false;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    Underline underline = Underline::None;

    friend bool operator==(const Style&, const Style&) = default;
};

inline constexpr std::size_t kMaxCellChars = 6;

struct Cell {
    // The character and the marks combining with it; empty (0) is a blank.
    std::array<char32_t, kMaxCellChars> chars {};
    // 2: a wide character, whose second column is the next cell, of width 0.
    std::uint8_t width = 1;
    Style style;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// One row of cells, as wide as the screen was when it was written; a line
// that scrolled off may be narrower or wider than the screen is now.
using Line = std::vector<Cell>;

} // namespace comdebug::terminal
