#pragma once
// A place in the pane's text, as the pane, its view, find and the files
// written from it all count it: a line, and the UTF-16 units before the
// place on that line (a surrogate pair is two; the line's length is its end).

#include <compare>
#include <cstddef>
#include <cstdint>

namespace comdebug::capture {

struct TextPlace {
    std::int64_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const TextPlace&, const TextPlace&) = default;
};

} // namespace comdebug::capture
