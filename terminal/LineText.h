#pragma once
// A terminal line's text, as a user copies it or a log keeps it: the cells
// from one column to another in UTF-8, a blank as a space, a wide
// character once, and the blanks at the end left out.
//
// Threads: pure.

#include "Cell.h"

#include <cstddef>
#include <limits>
#include <string>

namespace comdebug::terminal {

std::string lineText(
    const Line& line, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max());

} // namespace comdebug::terminal
