// terminal_screen_bench [MB]: the console's terminal screen alone, without
// the window: how fast it reads a colourised text flood (ls --color-like
// lines) and a flood of full-screen redraws (top-like cursor addressing),
// against copying the same bytes; and the memory 100,000 lines of 120
// coloured columns take in its scrollback. Prints figures, asserts nothing.

#include "Screen.h"
#include "TerminalFloods.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using comdebug::bench::colouredLines;
using comdebug::bench::redraws;
using Clock = std::chrono::steady_clock;

std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void measure(const char* what, const std::string& bytes, comdebug::terminal::Screen& screen)
{
    constexpr std::size_t kPiece = 64 * 1024;
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    std::vector<char> copy(kPiece);
    auto start = Clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
        std::memcpy(copy.data(), bytes.data() + at, std::min(kPiece, bytes.size() - at));
    const double copied = seconds(start);
    double longest = 0;
    start = Clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const auto piece = Clock::now();
        screen.write(std::string_view(bytes).substr(at, kPiece));
        longest = std::max(longest, seconds(piece));
    }
    const double taken = seconds(start);
    std::printf(
        "%-34s %8.1f MB in %6.2f s: %7.1f MB/s (copying them: %.0f MB/s); longest 64 KiB piece %.1f ms\n",
        what, megabytes, taken, megabytes / taken, megabytes / copied, longest * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 200;
    const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
    {
        comdebug::terminal::Screen screen(50, 120, 100'000);
        measure("coloured lines, 120 columns", colouredLines(bytes, 120), screen);
    }
    {
        comdebug::terminal::Screen screen(50, 120, 100'000);
        measure("full-screen redraws, 50 x 120", redraws(bytes / 4, 50, 120), screen);
    }
    // The scrollback full: 100,000 lines of 120 coloured columns.
    std::string lines;
    while (std::count(lines.begin(), lines.end(), '\n') < 100'050)
        lines += colouredLines(1'000'000, 120);
    const std::uint64_t before = residentBytes();
    comdebug::terminal::Screen screen(50, 120, 100'000);
    screen.write(lines);
    const std::uint64_t after = residentBytes();
    std::printf("scrollback of %zu lines of 120 coloured columns: %.1f MB resident\n",
        screen.scrollbackSize(), static_cast<double>(after - before) / 1e6);
    return 0;
}
