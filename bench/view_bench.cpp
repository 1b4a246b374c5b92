// The receive view alone, without a window or a port: how fast it takes in a
// log already full (the work a redraw does after an option changes), per
// mode and option, and what producing the lines in sight then costs.
//
//   view_bench [MEGABYTES]   (default 200)

#include "ReceiveView.h"
#include "sim/FloodPattern.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::text::Encoding;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `bytes` of `pattern` repeated, in reads of 4 KiB a millisecond apart.
void fill(ReceiveLog& log, const std::vector<std::uint8_t>& pattern, std::uint64_t bytes)
{
    std::vector<std::uint8_t> block;
    while (block.size() < 4096 * 16)
        block.insert(block.end(), pattern.begin(), pattern.end());
    ReceiveLog::Millis time = 1'700'000'000'000;
    std::uint64_t offset = 0;
    while (offset < bytes) {
        const std::size_t start = static_cast<std::size_t>(offset % pattern.size());
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(4096, bytes - offset));
        log.append(std::span(block).subspan(start, count), time++);
        offset += count;
    }
}

void measure(ReceiveLog& log, bool hex, const char* what, const ViewOptions& options)
{
    ReceiveView view(log, options);
    const auto start = Clock::now();
    view.update();
    const double seconds = secondsSince(start);
    const double megabytes = static_cast<double>(log.size()) / 1e6;
    // The last screenful, as a paint asks for it.
    const auto paint = Clock::now();
    view.forLines(view.lineCount() - 40, 40, [](std::int64_t, std::u16string_view) { return true; });
    const double paintMs = secondsSince(paint) * 1e3;
    std::printf("  %-4s %-28s %9.1f MB/s  (%7.3f s, %lld lines; last 40 lines %.3f ms)\n",
        hex ? "HEX" : "text", what, megabytes / seconds, seconds, static_cast<long long>(view.lineCount()),
        paintMs);
}

void run(const char* title, const std::vector<std::uint8_t>& pattern, std::uint64_t bytes, bool hex,
    Encoding encoding)
{
    ReceiveLog log;
    if (!hex)
        log.addMark(ReceiveLog::Mark::TextMode);
    fill(log, pattern, bytes);
    std::printf("%s, %.0f MB\n", title, static_cast<double>(bytes) / 1e6);
    ViewOptions options;
    options.encoding = encoding;
    measure(log, hex, "no option", options);
    ViewOptions stamps = options;
    stamps.timestamps = true;
    measure(log, hex, "time stamps", stamps);
    ViewOptions frames = options;
    frames.frameGapMs = 1; // every read its own frame
    measure(log, hex, "1 ms frames (a frame a read)", frames);
    ViewOptions all = options;
    all.timestamps = true;
    all.frameGapMs = 20;
    all.showSent = true;
    all.hexChars = true;
    measure(log, hex, "every option", all);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::uint64_t bytes = megabytes * 1000 * 1000;
    std::vector<std::uint8_t> values(251);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i);
    run("every byte value", values, bytes, true, Encoding::Utf8);
    run("text lines, UTF-8", comdebug::sim::floodLine(Encoding::Utf8), bytes, false, Encoding::Utf8);
    run("text lines, GB18030", comdebug::sim::floodLine(Encoding::Gb18030), bytes, false, Encoding::Gb18030);
    // A colourised listing (a colour change every 8 characters), sequences
    // shown as they are and read.
    ReceiveLog ansi;
    ansi.addMark(ReceiveLog::Mark::TextMode);
    fill(ansi, comdebug::sim::floodAnsiLine(), bytes);
    std::printf("colourised listing, %.0f MB\n", static_cast<double>(bytes) / 1e6);
    ViewOptions options;
    measure(ansi, false, "ANSI off", options);
    options.ansi = true;
    measure(ansi, false, "ANSI on", options);
    return 0;
}
