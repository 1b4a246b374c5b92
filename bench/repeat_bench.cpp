// The repeated send and the checksums: the window sends a Modbus read request
// (CRC appended) every 10 ms for 10 s to a pseudo-terminal whose other end a
// thread reads and stamps; then the same to a device that stops reading; and
// each checksum over a 1 MB entry. Prints the sends, the interval errors, the
// skipped ticks, the memory and the window's longest stalls.
//
//   repeat_bench [SECONDS] [INTERVAL_MS]   (default 10 s at 10 ms; offscreen
//                                           unless a platform is set)

#include "BenchSupport.h"
#include "Checksum.h"
#include "MainWindow.h"
#include "PtyDevice.h"
#include "Workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace comdebug;
using Clock = std::chrono::steady_clock;

// Reads everything the window sends, stamping the end of every request.
class StampingReader {
public:
    // The thread starts in the initializer, so reading begins as soon as the object exists; every
    // requestSize bytes read count as one request.
    StampingReader(int fd, std::size_t requestSize)
        : thread_([this, fd, requestSize](const std::stop_token& stop) { run(stop, fd, requestSize); })
    {
    }
    // The jthread destructor joins after this stop request, and the 50 ms poll timeout in run
    // bounds how long that join can wait.
    ~StampingReader() { thread_.request_stop(); }
    // Returns a copy taken under the lock, so the caller can use it while the thread keeps
    // appending.
    [[nodiscard]] std::vector<Clock::time_point> stamps() const
    {
        const std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    void run(const std::stop_token& stop, int fd, std::size_t requestSize)
    {
        std::vector<std::uint8_t> buffer(65536);
        std::size_t bytes = 0;
        while (!stop.stop_requested()) {
            pollfd p {fd, POLLIN, 0};
            // A timeout or error just loops, which lets the stop token be checked at least every
            // 50 ms.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got <= 0)
                continue;
            const Clock::time_point now = Clock::now();
            const std::lock_guard lock(mutex_);
            // One stamp per request boundary crossed by this read. For example, with requestSize
            // 8, bytes 5 and got 13, before is 0 and after is 18/8 = 2, so two stamps share the
            // same time.
            for (std::size_t before = bytes / requestSize,
                             after = (bytes + static_cast<std::size_t>(got)) / requestSize;
                 before < after; ++before)
                stamps_.push_back(now);
            // The running total keeps partial requests across reads, so a request split over two
            // reads is stamped when its last byte arrives.
            bytes += static_cast<std::size_t>(got);
        }
    }

    mutable std::mutex mutex_;
    std::vector<Clock::time_point> stamps_;
    // Declared last, so the thread starts only after mutex_ and stamps_ exist and is joined before
    // they are destroyed.
    std::jthread thread_;
};

// "00 01 02 ..." of `count` bytes.
std::string hexEntry(std::size_t count)
{
    std::string entry;
    for (std::size_t i = 0; i < count; ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // The two digits come from the low byte of i. For example, i = 26 gives "1A ", and i = 256
        // wraps back to "00 ".
        entry += kDigits[(i >> 4) & 15];
        entry += kDigits[i & 15];
        entry += ' ';
    }
    return entry;
}

void runRepeat(double seconds, int intervalMs, bool deviceReads)
{
    testing::PtyDevice device;
    ui::StartOptions start;
    start.devices = {device.devicePath()};
    start.open = true;
    // A stalled device fills the line's buffers sooner with a longer request.
    start.entry = deviceReads ? std::string("01 03 00 00 00 02") : hexEntry(254);
    start.settings.give("--checksum").send.checksum = text::Checksum::Modbus;
    start.settings.give("--repeat").send.repeatMs = intervalMs;
    ui::Workspace workspace;
    ui::MainWindow window(workspace, start);
    // Any message box the window would show ends the benchmark instead.
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) {
        bench::fail("repeat_bench: message: " + text.toStdString());
    });
    window.show();
    std::unique_ptr<StampingReader> reader;
    // Without a reader, nothing drains the master side, which is how the device stops reading.
    if (deviceReads)
        reader = std::make_unique<StampingReader>(device.master(), 8);
    // The timed run starts only once the repeat sender reports running, so startup does not count
    // against the sends.
    if (!bench::runUntil([&] { return window.repeatSender().isRunning(); }, 20000))
        bench::fail("repeat_bench: the repeated send did not start");
    const std::uint64_t rssBefore = bench::residentBytes();
    bench::StallMeter stalls;
    stalls.start();
    // The seconds are converted to milliseconds. For example, 10 s becomes 10000 ms.
    bench::runFor(static_cast<qint64>(seconds * 1000));
    stalls.stop();
    window.findChild<QAction*>(QStringLiteral("repeatAction"))->trigger();
    // The counts are read after the action is triggered, so they cover the whole run.
    const std::uint64_t sent = window.repeatSender().sentCount();
    const std::uint64_t skipped = window.repeatSender().skippedCount();
    const std::uint64_t rssAfter = bench::residentBytes();

    std::printf("%s, every %d ms for %.0f s:\n",
        deviceReads ? "8-byte request, device reads everything" : "256-byte request, device stops reading",
        intervalMs, seconds);
    std::printf("  sends %llu (expected %.0f), skipped ticks %llu\n", static_cast<unsigned long long>(sent),
        seconds * 1000 / intervalMs, static_cast<unsigned long long>(skipped));
    if (reader) {
        // Let the last requests arrive before reading the stamps.
        bench::runFor(100);
        const std::vector<Clock::time_point> stamps = reader->stamps();
        std::vector<double> errors;
        // n stamps give n-1 gaps. Each error is the gap's distance from the interval, so a gap of
        // 10.4 ms at 10 ms gives 0.4.
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const double gap = std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count();
            errors.push_back(std::abs(gap - intervalMs));
        }
        std::printf(
            "  requests on the line %zu; interval error p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
            stamps.size(), bench::percentile(errors, 0.5), bench::percentile(errors, 0.9),
            bench::percentile(errors, 0.99),
            errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()));
    }
    std::printf("  resident memory %+.2f MB over the run; window's longest stall %.1f ms (%s)\n",
        (static_cast<double>(rssAfter) - static_cast<double>(rssBefore)) / 1e6, stalls.longestMs(),
        bench::describeStalls(stalls.worstOwn()).c_str());
    window.close();
}

void runChecksums()
{
    std::vector<std::uint8_t> entry(1'000'000);
    for (std::size_t i = 0; i < entry.size(); ++i)
        entry[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::printf("checksum of a 1 MB entry (best of 5):\n");
    for (const text::Checksum checksum : text::kChecksums) {
        if (checksum == text::Checksum::None)
            continue;
        // Starts far above any real time, so the first run always replaces it.
        double best = 1e9;
        std::uint32_t value = 0;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer clock;
            clock.start();
            // If each run returns the same value, five XORs leave that value, because an odd count
            // cancels in pairs.
            value ^= text::checksumOf(checksum, entry);
            best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("  %-7s %.3f ms (%08X)\n", std::string(text::nameOf(checksum)).c_str(), best, value);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Called before QApplication is constructed, because Qt chooses its platform plugin then.
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const bench::ScratchSettings scratch;
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
    const int intervalMs = argc > 2 ? std::atoi(argv[2]) : 10;
    runChecksums();
    // The reading device runs first, then the stalled one, each with a fresh pseudo-terminal and
    // window.
    runRepeat(seconds, intervalMs, true);
    runRepeat(seconds, intervalMs, false);
    return 0;
}
