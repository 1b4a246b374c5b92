// terminal_dump ROWS COLUMNS < BYTES: the screen's rows as the terminal shows
// them after BYTES, one per line, trailing blanks left out. What the
// terminal would answer the device is dropped.

#include "Screen.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void putUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: terminal_dump ROWS COLUMNS < BYTES\n", stderr);
        return 2;
    }
    comdebug::terminal::Screen screen(std::atoi(argv[1]), std::atoi(argv[2]), 0);
    const std::string bytes {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    screen.write(bytes);
    comdebug::terminal::Line line;
    for (int row = 0; row < screen.rows(); ++row) {
        screen.line(screen.scrollbackSize() + static_cast<std::size_t>(row), line);
        std::string text;
        for (const comdebug::terminal::Cell& cell : line) {
            if (cell.width == 0)
                continue;
            if (cell.chars[0] == 0)
                text += ' ';
            for (const char32_t c : cell.chars)
                if (c != 0)
                    putUtf8(text, c);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        std::cout << text << '\n';
    }
    return 0;
}
