// terminal_dump ROWS COLUMNS < BYTES: the screen's rows as the terminal shows
// them after BYTES, one per line, trailing blanks left out. What the
// terminal would answer the device is dropped.

#include "LineText.h"
#include "Screen.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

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
        std::cout << comdebug::terminal::lineText(line) << '\n';
    }
    return 0;
}
