// Terminal mode (终端模式) through the real window: a device on a
// pseudo-terminal floods the console with a colourised listing (as
// `ls --color` writes one) and with full-screen redraws (as `top` draws, a
// screenful per frame at the view's size). For each: how fast the window
// takes the bytes in until the terminal view has every one of them, against
// a plain read() loop on a pseudo-terminal fed the same bytes in the same
// run (before and after the window: on a shared machine either alone can be
// far off); how late the window's event loop answered meanwhile; and the
// most memory the process had resident. Prints figures, asserts nothing
// about speed.
//
//   terminal_window_bench [LISTING_MB [REDRAW_MB]]
//       (default 200 and 50; offscreen unless a platform is set)

#include "BenchSupport.h"
#include "TerminalFloods.h"
#include "TerminalView.h"
#include "Workspace.h"

#include "ProcessCounts.h"
#include "PtyDevice.h"

#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace comdebug;
using bench::elapsedSeconds;
using bench::fail;

constexpr std::uint64_t kMegabyte = 1000 * 1000;
constexpr qint64 kFloodLimitMs = 15 * 60 * 1000;
// The bytes repeated over and over: long enough that the listing's names
// and the redraws' numbers keep changing, short enough to cost no memory.
constexpr std::size_t kPeriodBytes = 4 * kMegabyte;

double megabytesPerSecond(std::uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// Writes `bytes` of `period`, over and over, to the device side from a
// thread of its own, as fast as the reader takes them.
class Flooder {
public:
    Flooder(testing::PtyDevice& device, const std::string& period, std::uint64_t bytes)
        : thread_([this, &device, &period, bytes] {
            constexpr std::size_t kWrite = 64 * 1024;
            std::size_t at = 0;
            for (std::uint64_t sent = 0; sent < bytes;) {
                const std::size_t size = static_cast<std::size_t>(
                    std::min<std::uint64_t>({kWrite, period.size() - at, bytes - sent}));
                if (!device.writeAll(std::string_view(period).substr(at, size), std::chrono::seconds(60))) {
                    failed_ = true;
                    return;
                }
                sent += size;
                at = (at + size) % period.size();
            }
        })
    {
    }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    std::atomic<bool> failed_ {false};
    std::jthread thread_;
};

// The limit: the device side read raw into a large buffer by blocking
// reads, nothing done with the bytes.
double plainReadSeconds(const std::string& period, std::uint64_t bytes)
{
    testing::PtyDevice device;
    const int fd = ::open(device.devicePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the pseudo-terminal's device side");
    termios t {};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::vector<char> buffer(1 << 20);
    std::uint64_t got = 0;
    QElapsedTimer clock;
    clock.start();
    {
        const Flooder flooder(device, period, bytes);
        while (got < bytes) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0)
                got += static_cast<std::uint64_t>(n);
            else if (n == 0 || errno != EINTR)
                fail("the plain loop's flood stopped after " + std::to_string(got) + " bytes");
        }
    }
    const double seconds = elapsedSeconds(clock);
    ::close(fd);
    return seconds;
}

// How late the event loop answered over a stretch of the flood.
struct Stalls {
    double longestMs = 0;
    double p99Ms = 0;
    std::string own; // the longest, less what held the whole process

    static Stalls of(const bench::StallMeter& meter)
    {
        const std::string own = bench::describeStalls(meter.worstOwn());
        return {meter.longestMs(), meter.percentileMs(0.99), own.empty() ? "none over 2 ms" : own};
    }
};

struct WindowFigures {
    double seconds = 0; // until the view had every byte
    double loggedSeconds = 0; // until the capture had every byte
    double windowCpu = 0;
    double readerCpu = 0;
    Stalls arriving; // until the capture had every byte
    Stalls catchingUp; // then, until the view had them
    std::uint64_t residentBefore = 0;
    std::uint64_t peakResident = 0;
    std::uint64_t captureInMemory = 0;
    std::size_t scrollbackLines = 0;
};

// The window as `comdebug --terminal --receive ascii DEVICE` opens it.
ui::StartOptions terminalStart(const std::string& device)
{
    ui::StartOptions start;
    start.devices = {device};
    start.settings.give("--terminal").console.terminal = true;
    start.receiveHex = false;
    return start;
}

ui::TerminalView* terminalViewOf(ui::MainWindow& window)
{
    auto* view = window.findChild<ui::TerminalView*>(QStringLiteral("terminalView"));
    if (view == nullptr || !view->isVisible())
        fail("the window shows no terminal view");
    return view;
}

// The terminal's size in the window as it first shows.
QSize terminalSize()
{
    const testing::PtyDevice device;
    ui::Workspace workspace;
    ui::MainWindow window(workspace, terminalStart(device.devicePath()));
    window.show();
    bench::runFor(200);
    const terminal::Screen& screen = terminalViewOf(window)->screen();
    return {screen.columns(), screen.rows()};
}

WindowFigures throughWindow(const std::string& period, std::uint64_t bytes)
{
    WindowFigures figures;
    if (!bench::resetPeakResident())
        std::fputs("the peak resident memory cannot be reset: it is the whole run's\n", stderr);
    figures.residentBefore = bench::residentBytes();
    testing::PtyDevice device;
    ui::Workspace workspace;
    ui::MainWindow window(workspace, terminalStart(device.devicePath()));
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) { fail(text.toStdString()); });
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    if (!window.session().isOpen())
        fail("the port did not open");
    ui::TerminalView* view = terminalViewOf(window);
    bench::runFor(200);

    const capture::ReceiveLog& log = window.receiveLog();
    const std::uint64_t wanted = log.size() + bytes;
    const auto windowThread = static_cast<pid_t>(::gettid());
    const double windowCpuBefore = testing::threadCpuSeconds(windowThread);
    // While bytes arrive the window also hands them over and the hidden
    // classic pane reads them; after, the view alone catches up.
    bench::StallMeter arriving;
    bench::StallMeter catchingUp;
    QElapsedTimer clock;
    arriving.start();
    clock.start();
    const Flooder flooder(device, period, bytes);
    const bool done = bench::runUntil(
        [&] {
            if (figures.loggedSeconds == 0 && log.size() >= wanted) {
                figures.loggedSeconds = elapsedSeconds(clock);
                arriving.stop();
                catchingUp.start();
            }
            return flooder.failed() || (log.size() >= wanted && view->isCaughtUp());
        },
        kFloodLimitMs);
    figures.seconds = elapsedSeconds(clock);
    arriving.stop();
    catchingUp.stop();
    figures.windowCpu = testing::threadCpuSeconds(windowThread) - windowCpuBefore;
    for (const pid_t reader : testing::threadsNamed("comdebug-reader"))
        figures.readerCpu += testing::threadCpuSeconds(reader);
    if (flooder.failed())
        fail("the device side stopped taking bytes");
    if (!done)
        fail("gave up after 15 minutes with " + std::to_string(log.size()) + " bytes in the capture");
    figures.arriving = Stalls::of(arriving);
    figures.catchingUp = Stalls::of(catchingUp);
    figures.peakResident = bench::peakResidentBytes();
    figures.captureInMemory = log.chunkMemory();
    figures.scrollbackLines = view->screen().scrollbackSize();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    return figures;
}

void measure(const char* what, const std::string& period, std::uint64_t bytes)
{
    std::printf("%s, %llu MB\n", what, static_cast<unsigned long long>(bytes / kMegabyte));
    std::fflush(stdout);
    const double plainBefore = plainReadSeconds(period, bytes);
    const WindowFigures window = throughWindow(period, bytes);
    const double plainAfter = plainReadSeconds(period, bytes);
    const double plainMean = (plainBefore + plainAfter) / 2;
    std::printf("  plain read() loop     %8.1f MB/s before, %.1f MB/s after\n",
        megabytesPerSecond(bytes, plainBefore), megabytesPerSecond(bytes, plainAfter));
    std::printf("  the window            %8.1f MB/s (%.1f s until the view had every byte), %.3f of the "
                "plain loops' mean\n",
        megabytesPerSecond(bytes, window.seconds), window.seconds, plainMean / window.seconds);
    std::printf("  in the capture after  %8.1f s; CPU window thread %.1f s, reader %.1f s\n",
        window.loggedSeconds, window.windowCpu, window.readerCpu);
    // How late a 5 ms timer fired: the longest, the 99th percentile of its
    // turns, and the longest less a sleeping thread's delay at the time.
    const auto printStalls = [](const char* when, const Stalls& stalls) {
        std::printf("  event loop late by    %8.1f ms at most, %.1f ms at the 99th percentile, %s\n",
            stalls.longestMs, stalls.p99Ms, when);
        std::printf("    the window's own    %s\n", stalls.own.c_str());
    };
    printStalls("while bytes arrived", window.arriving);
    printStalls("while the view caught up", window.catchingUp);
    std::printf("  peak resident         %8.1f MB (%.1f MB before the window; the capture %.1f MB in "
                "memory, %zu lines of scrollback)\n",
        static_cast<double>(window.peakResident) / 1e6, static_cast<double>(window.residentBefore) / 1e6,
        static_cast<double>(window.captureInMemory) / 1e6, window.scrollbackLines);
    std::fflush(stdout);
}

std::uint64_t megabytesArgument(const char* arg)
{
    std::uint64_t value = 0;
    const std::string_view text = arg;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size() || value == 0) {
        std::fputs("usage: terminal_window_bench [LISTING_MB [REDRAW_MB]]\n", stderr);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    bench::preferOffscreen();
    QApplication app(argc, argv);
    const bench::ScratchSettings settings;
    if (argc > 3)
        megabytesArgument("");
    const std::uint64_t listing = argc > 1 ? megabytesArgument(argv[1]) : 200;
    const std::uint64_t redraw = argc > 2 ? megabytesArgument(argv[2]) : 50;

    const QSize size = terminalSize();
    std::printf("terminal_window_bench: terminal mode through the window (%s), the view %d x %d\n",
        qPrintable(QApplication::platformName()), size.height(), size.width());
    measure("colourised listing (ls --color)",
        bench::colouredLines(kPeriodBytes, static_cast<std::size_t>(size.width())), listing * kMegabyte);
    measure("full-screen redraws (top)", bench::redraws(kPeriodBytes, size.height(), size.width()),
        redraw * kMegabyte);
    return 0;
}
