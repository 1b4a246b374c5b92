/*
 * Collects a line's columns from `from` up to `to` as UTF-8, with a blank as a space and a wide
 * character's second column skipped.
 */
#include "LineText.h"

#include "Encoding.h"

#include <algorithm>

namespace comdebug::terminal {

std::string lineText(const Line& line, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t column = from; column < std::min(to, line.size()); ++column) {
        const Cell& cell = line[column];
        if (cell.width == 0)
            continue;
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (const char32_t c : cell.chars)
            if (c != 0)
                text::appendUtf8(c, text);
    }
    // When the text is all spaces, npos + 1 wraps to 0 and the text is left empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace comdebug::terminal
