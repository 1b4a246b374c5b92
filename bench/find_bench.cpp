// Finding in a large capture as the find bar does it, without a window: the
// log filled with the simulator's floods (HEX: its byte sequence; text: its
// lines), half of it past the default memory budget on disk. For each
// pattern: the time until the matches in sight are known and placed on
// their lines, until the full count, and of a step to the first match and
// around to the last; and the memory the search keeps.
//
//   find_bench [MEGABYTES]   (default 1024)

#include "ByteSearch.h"
#include "ReceiveView.h"
#include "sim/FloodPattern.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using comdebug::capture::ByteSearch;
using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double msSince(Clock::time_point start)
{
    // Converts the steady-clock difference to fractional milliseconds, so times below one
    // millisecond still show.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Scans /proc/self/status one word at a time until the "VmRSS:" key, then reads the kilobyte count
// after it; if the key is missing it returns 0. Integer division truncates, e.g. 1,572,000 kB
// gives 1535 MB.
long residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> kb)
            break;
    return kb / 1024;
}

// `bytes` of what `next` makes, in reads of 64 KiB.
template <class Next> void fill(ReceiveLog& log, std::uint64_t bytes, Next next)
{
    Bytes block(64 * 1024);
    for (std::uint64_t at = 0; at < bytes;) {
        // The last read can be short: for 200,000 bytes, reads of 65,536, 65,536 and 65,536 are
        // followed by one of 3,392.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - at));
        for (std::size_t i = 0; i < n; ++i)
            block[i] = next(at + i);
        // Every read except a short last one covers exactly 65,536 bytes, so `at >> 16` is the
        // read's index and consecutive reads are stamped one millisecond apart from a fixed base.
        log.append({block.data(), n}, 1'700'000'000'000 + static_cast<ReceiveLog::Millis>(at >> 16));
        at += n;
    }
    // Called once, after every append and before the caller builds its view on the log.
    log.waitForMoves();
}

// Turns the search's change notifications into a blocking wait on the search's results.
class Waiter {
public:
    // The notifier keeps `this`, so the Waiter must outlive anything that can still call it. In
    // find the Waiter is declared before the search, so the search is destroyed first.
    std::function<void()> notifier()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            // Counts notifications rather than setting a flag, so a waiter can tell whether one
            // arrived after its snapshot.
            ++news_;
            changed_.notify_all();
        };
    }
    ByteSearch::Results waitFor(
        const ByteSearch& search, const std::function<bool(const ByteSearch::Results&)>& done)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The count is taken before the results are read. A notification that lands between
            // results() and the wait below makes news_ differ from `seen`, so the wait returns at
            // once and no change is missed.
            const std::uint64_t seen = news_;
            lock.unlock();
            ByteSearch::Results results = search.results();
            if (done(results))
                return results;
            lock.lock();
            // Also covers spurious wake-ups: the loop sleeps again until the count has moved.
            changed_.wait(lock, [&] { return news_ != seen; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t news_ = 0;
};

void find(
    ReceiveLog& log, const ReceiveView& view, const char* what, const Bytes& pattern, bool foldCase = false)
{
    Waiter waiter;
    ByteSearch search(log, waiter.notifier());
    // Only the last 40 lines, up to everything taken in so far, count as in sight.
    const std::uint64_t sightBegin = view.offsetAt({view.lineCount() - 40, 0});
    const std::uint64_t sightEnd = view.consumed();

    const auto start = Clock::now();
    search.start(pattern, 0, sightBegin, sightEnd, foldCase);
    // The sight time also includes placing the matches on their lines, as the find bar must do
    // before it can show them.
    ByteSearch::Results results = waiter.waitFor(search, [](const auto& r) { return r.sightDone; });
    std::vector<ReceiveView::TextSpan> places;
    view.positionsOf(results.inSight, places);
    const double sightMs = msSince(start);
    results = waiter.waitFor(search, [](const auto& r) { return r.counted; });
    const double countMs = msSince(start);

    // Each step is detected by the step counter growing past its value before the call, not by any
    // change in the match count.
    std::uint64_t steps = results.steps;
    auto stepAt = Clock::now();
    search.step(0, true);
    results = waiter.waitFor(search, [&](const auto& r) { return r.steps > steps; });
    const double firstMs = msSince(stepAt);
    steps = results.steps;
    stepAt = Clock::now();
    search.step(0, false);
    results = waiter.waitFor(search, [&](const auto& r) { return r.steps > steps; });
    const double lastMs = msSince(stepAt);

    std::printf("  %-30s %5zu in sight in %7.1f ms   %10llu counted in %7.1f ms   "
                "step to first %6.1f ms, around to last %6.1f ms   RSS %ld MB\n",
        what, results.inSight.size(), sightMs, static_cast<unsigned long long>(results.count), countMs,
        firstMs, lastMs, residentMegabytes());
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // The shift makes a megabyte 2^20 bytes, so the default of 1024 fills 1 GiB.
    const std::uint64_t bytes = megabytes << 20;
    {
        ReceiveLog log;
        fill(log, bytes, [](std::uint64_t i) { return comdebug::sim::floodByte(i); });
        ReceiveView view(log);
        view.update();
        std::printf("HEX flood, %llu MB (%llu MB on disk):\n", static_cast<unsigned long long>(megabytes),
            static_cast<unsigned long long>(log.bytesOnDisk() >> 20));
        find(log, view, "FA 00 01 02 (every 251 bytes)", {0xFA, 0x00, 0x01, 0x02});
        find(log, view, "55 AA 55 AA (nowhere)", {0x55, 0xAA, 0x55, 0xAA});
        find(log, view, "07 (one byte, every 251)", {0x07});
    }
    {
        ReceiveLog log;
        // The text mark is added before any byte arrives, so the whole flood is read as text
        // lines.
        log.addMark(ReceiveLog::Mark::TextMode);
        const Bytes line = comdebug::sim::floodLine(comdebug::text::Encoding::Utf8);
        // Repeats the one encoded line end to end, so a match falls at the same place in each
        // line.
        fill(log, bytes, [&](std::uint64_t i) { return line[i % line.size()]; });
        ReceiveView view(log);
        view.update();
        std::printf("Text flood (UTF-8 lines of %zu bytes), %llu MB (%llu MB on disk):\n", line.size(),
            static_cast<unsigned long long>(megabytes),
            static_cast<unsigned long long>(log.bytesOnDisk() >> 20));
        find(log, view, "\"ABCDEF\" (once a line)", {'A', 'B', 'C', 'D', 'E', 'F'});
        find(log, view, "\"absent\" (nowhere)", {'a', 'b', 's', 'e', 'n', 't'});
        find(log, view, "\"abcdef\", either case (twice a line)", {'a', 'b', 'c', 'd', 'e', 'f'}, true);
        find(log, view, "\"absent\", either case (nowhere)", {'a', 'b', 's', 'e', 'n', 't'}, true);
    }
    return 0;
}
