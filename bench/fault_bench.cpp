// Hang-ups in the real window: cycles of open, stream, hang-up on pseudo-
// terminals reached through one stable path (as a re-plugged adapter keeps its
// name). Prints how soon after the hang-up the window is in the closed state
// with its message, the CPU the process uses in the second after, the
// descriptors and threads before and after, and how many cycles came through;
// then the same for a hang-up while a megabyte waits to be sent. Last, quitting
// with the port open: how long from the exit button until the window is closed,
// its reader gone and the port released, on an idle line, on a line the device
// floods, and with a megabyte queued for a device that does not read.
//
//   fault_bench [CYCLES]      (default 200; offscreen unless a platform is set)

#include "BenchSupport.h"
#include "Cycles.h"
#include "MainWindow.h"
#include "ReceivePane.h"
#include "Workspace.h"

#include "ProcessCounts.h"
#include "PtyDevice.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <poll.h>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using comdebug::bench::cpuSeconds;
using comdebug::bench::fail;
using comdebug::bench::paneOf;
using comdebug::bench::runFor;
using comdebug::bench::runUntil;
using comdebug::testing::PtyDevice;
using comdebug::ui::MainWindow;
using comdebug::ui::Workspace;
using Clock = std::chrono::steady_clock;

constexpr double kLatencyGoalMs = 100;
constexpr double kCpuGoalPercent = 5;
constexpr int kCpuSamples = 5;
constexpr int kSendCycles = 5;
constexpr int kQuitCycles = 20;
constexpr qint64 kLimitMs = 20000;

// Percent of one core the whole process uses while its event loop runs for a
// second, as the program sits after a hang-up.
double cpuPercentOverASecond()
{
    const double before = cpuSeconds();
    const auto start = Clock::now();
    runFor(1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds() - before) / wall * 100;
}

struct Figures {
    std::vector<double> latencyMs;
    std::vector<double> cpuPercent;
    int survived = 0;
};

void printFigures(const Figures& f, int cycles)
{
    if (!f.latencyMs.empty()) {
        std::vector<double> sorted = f.latencyMs;
        std::sort(sorted.begin(), sorted.end());
        const double mean
            = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
        std::printf("  hang-up -> closed state + message   mean %.2f ms, median %.2f ms, worst %.2f ms "
                    "(goal %.0f ms: %s)\n",
            mean, sorted[sorted.size() / 2], sorted.back(), kLatencyGoalMs,
            sorted.back() <= kLatencyGoalMs ? "met" : "NOT MET");
    }
    if (!f.cpuPercent.empty()) {
        const double worst = *std::max_element(f.cpuPercent.begin(), f.cpuPercent.end());
        const double mean = std::accumulate(f.cpuPercent.begin(), f.cpuPercent.end(), 0.0)
            / static_cast<double>(f.cpuPercent.size());
        std::printf("  CPU in the second after (%zu samples)  mean %.2f %%, worst %.2f %% of one core "
                    "(goal under %.0f %%: %s)\n",
            f.cpuPercent.size(), mean, worst, kCpuGoalPercent, worst < kCpuGoalPercent ? "met" : "NOT MET");
    }
    std::printf("  cycles survived                     %d of %d\n", f.survived, cycles);
}

class Bench {
public:
    Bench()
        : link_(folder_.filePath(QStringLiteral("port")))
        , window_(workspace_, QStringList {link_})
    {
        if (!folder_.isValid())
            fail("no temporary folder");
        window_.setMessageHandler([this](const QString& text, QMessageBox::Icon) {
            messageAt_ = Clock::now();
            ++messages_;
            lastMessage_ = text;
            closedAtMessage_ = caption() == QStringLiteral(u"打开串行口") && !window_.session().hasReader();
        });
    }

    int descriptors() const { return comdebug::testing::openDescriptors(); }
    int threads() const { return comdebug::testing::threads(); }

    // Open, stream, hang up; the figures of one cycle go into `f`.
    bool cycle(Figures& f, bool sampleCpu, bool longSend)
    {
        plug();
        click("portButton");
        if (!window_.session().hasReader())
            return report("the port did not open: " + lastMessage_.toStdString());
        const QByteArray bytes(4096, '\x5A');
        if (!device_->writeAll(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))))
            return report("the device could not write");
        streamed_ += static_cast<std::uint64_t>(bytes.size());
        if (!runUntil([&] { return paneOf(window_)->view().consumed() == streamed_; }, kLimitMs))
            return report("the pane did not take in the stream");
        if (longSend) {
            auto* entry = window_.findChild<QComboBox*>(QStringLiteral("sendEntry"));
            entry->setEditText(QString(1 << 20, QLatin1Char('a')));
            click("sendButton");
            if (window_.session().pendingSendBytes() == 0)
                return report("the device took a megabyte without reading");
            runFor(50); // the writer thread waits for room
        }

        const int before = messages_;
        const auto hungUp = Clock::now();
        device_->hangUp();
        if (!runUntil([&] { return messages_ > before; }, kLimitMs))
            return report("no message after the hang-up");
        f.latencyMs.push_back(std::chrono::duration<double, std::milli>(messageAt_ - hungUp).count());
        if (lastMessage_ != QStringLiteral(u"端口 ") + link_ + QStringLiteral(u" 已断开！"))
            return report("an unexpected message: " + lastMessage_.toStdString());
        if (!closedAtMessage_)
            return report("the message came before the closed state");
        if (sampleCpu)
            f.cpuPercent.push_back(cpuPercentOverASecond());
        if (messages_ != before + 1)
            return report("told " + std::to_string(messages_ - before) + " times");
        if (window_.session().pendingSendBytes() != 0)
            return report("bytes still waiting to be sent after the hang-up");
        ++f.survived;
        return true;
    }

    void unplug() { device_.reset(); }
    void asciiEntry() { window_.findChild<QRadioButton*>(QStringLiteral("sendText"))->click(); }

private:
    void plug()
    {
        device_.emplace();
        device_->holdDevice();
        const QByteArray next = folder_.filePath(QStringLiteral("port.next")).toLocal8Bit();
        if (::symlink(device_->devicePath().c_str(), next.constData()) != 0
            || ::rename(next.constData(), link_.toLocal8Bit().constData()) != 0)
            fail("cannot point the stable path at " + device_->devicePath());
    }
    void click(const char* name) { window_.findChild<QPushButton*>(QString::fromLatin1(name))->click(); }
    QString caption() const { return window_.findChild<QPushButton*>(QStringLiteral("portButton"))->text(); }
    static bool report(const std::string& what)
    {
        std::printf("  cycle failed: %s\n", what.c_str());
        return false;
    }

    QTemporaryDir folder_;
    QString link_;
    comdebug::ui::Workspace workspace_;
    MainWindow window_;
    std::optional<PtyDevice> device_;
    std::uint64_t streamed_ = 0;
    int messages_ = 0;
    QString lastMessage_;
    Clock::time_point messageAt_;
    bool closedAtMessage_ = false;
};

void printCounts(const char* what, int before, int after)
{
    std::printf("  %-36s before %d, after %d%s\n", what, before, after, before == after ? "" : "  (CHANGED)");
}

// The device writing as fast as the line takes it, on a thread of its own,
// for as long as this lives.
class Flood {
public:
    explicit Flood(PtyDevice& device)
        : thread_([&device, this](const std::stop_token& stop) { run(device, stop); })
    {
    }

private:
    void run(PtyDevice& device, const std::stop_token& stop)
    {
        std::vector<std::uint8_t> chunk(4096);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 7);
        while (!stop.stop_requested()) {
            const ssize_t n = ::write(device.master(), chunk.data(), chunk.size());
            if (n > 0)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            // Short waits, so a stop is seen soon.
            pollfd p {device.master(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    std::jthread thread_; // last: stopped and joined first
};

enum class LineState { Idle, Flooded, SendQueued };

const char* nameOf(LineState state)
{
    switch (state) {
    case LineState::Idle:
        return "idle line";
    case LineState::Flooded:
        return "flooded line";
    case LineState::SendQueued:
        return "1 MB queued, device not reading";
    }
    return "";
}

// One quit: a window on a fresh pseudo-terminal, the port opened and the line
// brought into `state`, then the exit button. Returns the milliseconds from
// the click until the window is closed, its reader is gone and the port's
// descriptor is released.
double quitOnce(LineState state)
{
    PtyDevice device;
    device.holdDevice();
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(device.devicePath())});
    window.setMessageHandler(
        [](const QString& text, QMessageBox::Icon) { fail("the window said: " + text.toStdString()); });
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    if (!window.session().hasReader())
        fail("the port did not open");

    std::optional<Flood> flood;
    switch (state) {
    case LineState::Idle:
        runFor(50); // the reader waiting in its read
        break;
    case LineState::Flooded: {
        flood.emplace(device);
        // The whole receive path busy: bytes read, handed over and painted.
        const std::uint64_t wanted = 1 << 20;
        if (!runUntil([&] { return paneOf(window)->shownBytes() >= wanted; }, kLimitMs))
            fail("the flood did not reach the pane");
        break;
    }
    case LineState::SendQueued: {
        window.findChild<QRadioButton*>(QStringLiteral("sendText"))->click();
        window.findChild<QComboBox*>(QStringLiteral("sendEntry"))
            ->setEditText(QString(1 << 20, QLatin1Char('a')));
        window.findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        if (window.session().pendingSendBytes() == 0)
            fail("the device took a megabyte without reading");
        runFor(50); // the writer thread waits for room
        break;
    }
    }

    auto* exitButton = window.findChild<QPushButton*>(QStringLiteral("exitButton"));
    const auto released = [&] {
        return !window.isVisible() && !window.session().hasReader() && window.session().descriptor() < 0;
    };
    const auto clicked = Clock::now();
    exitButton->click();
    if (!runUntil(released, kLimitMs))
        fail(std::string("quitting did not release the port (") + nameOf(state) + ")");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
    if (window.session().pendingSendBytes() != 0)
        fail("bytes still queued after quitting");
    return ms;
}

void measureQuit(LineState state)
{
    std::vector<double> ms;
    for (int cycle = 0; cycle < kQuitCycles; ++cycle)
        ms.push_back(quitOnce(state));
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("  %-34s  mean %.2f ms, worst %.2f ms\n", nameOf(state), mean,
        *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char** argv)
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const comdebug::bench::ScratchSettings settings;
    // The quit measurement closes windows; the benchmark goes on after them.
    QApplication::setQuitOnLastWindowClosed(false);
    const int cycles = comdebug::bench::cyclesFromArguments(argc, argv, 200);

    Bench bench;
    runFor(100);
    const int descriptors = bench.descriptors();
    const int threads = bench.threads();

    std::printf("fault_bench: %d cycles of open, stream 4096 bytes, hang-up (%s)\n", cycles,
        QApplication::platformName().toUtf8().constData());
    Figures plain;
    const int every = std::max(1, cycles / kCpuSamples);
    const auto start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (!bench.cycle(plain, cycle % every == every - 1, false))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bench.unplug();
    printFigures(plain, cycles);
    printCounts("descriptors", descriptors, bench.descriptors());
    printCounts("threads", threads, bench.threads());
    std::printf("  run time                            %.2f s\n", seconds);

    std::printf("hang-up while a 1 MB send waits for a device that does not read (%d cycles)\n", kSendCycles);
    bench.asciiEntry();
    Figures sending;
    for (int cycle = 0; cycle < kSendCycles; ++cycle) {
        if (!bench.cycle(sending, true, true))
            break;
    }
    bench.unplug();
    printFigures(sending, kSendCycles);
    printCounts("descriptors", descriptors, bench.descriptors());
    printCounts("threads", threads, bench.threads());

    std::printf("quit with the port open: exit button -> window closed, no reader, port released "
                "(%d cycles each)\n",
        kQuitCycles);
    // A first window shown starts what Qt keeps for later windows (its
    // pooled threads among it): not counted as left behind.
    quitOnce(LineState::Idle);
    runFor(100);
    const int quitDescriptors = bench.descriptors();
    const int quitThreads = bench.threads();
    for (const LineState state : {LineState::Idle, LineState::Flooded, LineState::SendQueued})
        measureQuit(state);
    runFor(100); // what the windows left for the event loop
    printCounts("descriptors", quitDescriptors, bench.descriptors());
    printCounts("threads", quitThreads, bench.threads());
    return plain.survived == cycles && sending.survived == kSendCycles ? 0 : 1;
}
