#pragma once
// What a device draws on a console, for the terminal benchmarks: the lines
// of a colourised listing (ls --color) and full-screen redraws (top). Plain
// C++, so that the screen's benchmark needs no Qt.

#include <cstddef>
#include <iterator>
#include <string>

namespace comdebug::bench {

// A listing's lines, about `width` columns each, names in colours, until
// `bytes` is reached at a line's end.
inline std::string colouredLines(std::size_t bytes, std::size_t width)
{
    static const char* const colours[]
        = {"01;34", "01;32", "00", "01;36", "01;31", "38;5;208", "38;2;10;200;90"};
    std::string out;
    out.reserve(bytes + 256);
    for (std::size_t n = 0; out.size() < bytes; ++n) {
        std::size_t column = 0;
        for (std::size_t i = 0; column + 14 < width; ++i) {
            const std::string name = "name" + std::to_string((n * 7 + i) % 100000);
            out += "\x1b[";
            out += colours[(n + i) % std::size(colours)];
            out += 'm' + name + "\x1b[0m  ";
            column += name.size() + 2;
        }
        out += "\r\n";
    }
    return out;
}

// A screen of `rows` x `columns` redrawn in place, row by row, as top does
// each second, until `bytes` is reached at a frame's end.
inline std::string redraws(std::size_t bytes, int rows, int columns)
{
    std::string out;
    out.reserve(bytes + 4096);
    for (std::size_t frame = 0; out.size() < bytes; ++frame) {
        out += "\x1b[H";
        for (int row = 1; row <= rows; ++row) {
            out += "\x1b[" + std::to_string(row) + ";1H\x1b[K";
            std::string text
                = "  " + std::to_string(frame * 131 + static_cast<std::size_t>(row)) + " root  20   0 ";
            text.resize(static_cast<std::size_t>(columns) - 1, ' ');
            if (row % 3 == 0)
                out += "\x1b[7m" + text + "\x1b[m";
            else
                out += text;
        }
    }
    return out;
}

} // namespace comdebug::bench
