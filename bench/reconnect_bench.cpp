// Reconnecting to a device that comes back: cycles of a simulator sending
// lines through a stable link, the simulator killed (the line hangs up and
// the link goes, as udev removes an unplugged adapter's names), a new one
// started and the link made again. Prints how long from the link's return
// until the session was open again and until its first byte was received
// (handed to the window's thread, which the session does at most once a
// frame), how many tries each return took, then what the process does while it
// waits for a device that does not come: CPU time and context switches over
// a few seconds.
//
//   reconnect_bench [CYCLES]      (default 50)

#include "Cycles.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "Reconnect.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::session::PortSession;
using comdebug::session::Reconnect;
using comdebug::testing::SimProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoalMs = 500;
constexpr int kIdleSeconds = 3;
constexpr int kLimitMs = 20000;

[[noreturn]] void fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "reconnect_bench: %s\n", message.c_str());
    std::exit(1);
}

// Runs the event loop, blocking between events, until `done` holds; false
// when `limitMs` passed first. The guard timer only wakes the loop to look
// at the clock; it is not running while the idle wait is measured.
bool runUntil(const std::function<bool()>& done, int limitMs = kLimitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    QTimer guard;
    guard.start(10);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Usage {
    double cpuSeconds = 0;
    long voluntary = 0; // of the whole process
    long involuntary = 0;
    long mainVoluntary = 0; // of the main thread alone, from /proc/self/status
};

Usage usageNow()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    Usage now {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw, 0};
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:"))
            now.mainVoluntary = std::stol(line.substr(line.find(':') + 1));
    }
    return now;
}

class Bench {
public:
    Bench()
        : link_(folder_.filePath(QStringLiteral("port")).toStdString())
    {
        if (!folder_.isValid())
            fail("no temporary folder");
        QObject::connect(&session_, &PortSession::lost, [this](PortSession::Loss loss) {
            if (loss == PortSession::Loss::DeviceGone && !reconnect_.waitFor(link_, settings_).waiting())
                fail("could not wait for the device");
        });
        QObject::connect(&reconnect_, &Reconnect::reopened, [this] { reopenedAt_ = Clock::now(); });
        QObject::connect(&reconnect_, &Reconnect::gaveUp, [](const Reconnect::GaveUp& why) {
            fail("gave up: " + std::to_string(static_cast<int>(why.kind)));
        });
        QObject::connect(&session_, &PortSession::received, [this] {
            if (!firstByteAt_ && reopenedAt_)
                firstByteAt_ = Clock::now();
        });
    }

    void firstPlug()
    {
        plug();
        if (!session_.open(link_, settings_))
            fail("the port did not open: " + std::string(std::strerror(session_.openError().error)));
        reconnect_.noteOpened(link_);
        awaitData();
    }

    // The device goes; the session waits for it.
    void unplug()
    {
        sim_->stop(SIGKILL);
        std::error_code ec;
        fs::remove(link_, ec);
        if (!runUntil([&] { return reconnect_.waiting(); }))
            fail("no wait began after the hang-up");
    }

    // The device comes back; returns the milliseconds from the link's return
    // to the session open again and to its first byte.
    std::pair<double, double> replug()
    {
        reopenedAt_.reset();
        firstByteAt_.reset();
        const auto linked = plug();
        if (!runUntil([&] { return firstByteAt_.has_value(); }))
            fail("the device came back but no byte was received");
        awaitData();
        return {ms(*reopenedAt_ - linked), ms(*firstByteAt_ - linked)};
    }

    [[nodiscard]] int tries() const { return reconnect_.tries(); }
    [[nodiscard]] bool hasReader() const { return session_.hasReader(); }
    void stopWaiting() { reconnect_.stop(); }

private:
    // A simulator sending a line each millisecond, then the link made to it
    // in one step; returns when the link was there.
    Clock::time_point plug()
    {
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string> {"--lines", "reconnect", "--interval", "1"});
        const std::string device = sim_->devicePath();
        if (device.empty())
            fail("the simulator did not start: " + sim_->err());
        const std::string next = link_ + ".next";
        std::error_code ec;
        fs::create_symlink(device, next, ec);
        if (!ec)
            fs::rename(next, link_, ec);
        if (ec)
            fail("cannot point the link at " + device + ": " + ec.message());
        return Clock::now();
    }

    void awaitData()
    {
        const std::size_t before = log_.size();
        if (!runUntil([&] { return log_.size() > before + 100; }))
            fail("no data from the device");
    }

    QTemporaryDir folder_;
    std::string link_;
    comdebug::comm::PortSettings settings_ {115200};
    ReceiveLog log_;
    PortSession session_ {log_};
    Reconnect reconnect_ {session_};
    std::unique_ptr<SimProcess> sim_;
    std::optional<Clock::time_point> reopenedAt_;
    std::optional<Clock::time_point> firstByteAt_;
};

void printSpread(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const double mean
        = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    std::printf("  %-34s median %.2f ms, mean %.2f ms, worst %.2f ms (goal %.0f ms: %s)\n", what,
        values[values.size() / 2], mean, values.back(), kGoalMs,
        values.back() <= kGoalMs ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = comdebug::bench::cyclesFromArguments(argc, argv, 50);

    Bench bench;
    bench.firstPlug();
    // Taken after the first return: the watches it made are kept for the next.
    int descriptors = 0;
    int threads = 0;

    std::printf("reconnect_bench: %d cycles of a device sending, killed, back at the same link\n", cycles);
    std::vector<double> toOpen;
    std::vector<double> toByte;
    std::vector<int> tries;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        bench.unplug();
        const auto [open, firstByte] = bench.replug();
        toOpen.push_back(open);
        toByte.push_back(firstByte);
        tries.push_back(bench.tries());
        if (cycle == 0) {
            descriptors = comdebug::testing::openDescriptors();
            threads = comdebug::testing::threads();
        }
    }
    printSpread("link back -> session open again", toOpen);
    printSpread("link back -> first byte received", toByte);
    std::printf("  tries per return                   most %d, in all %d\n",
        *std::max_element(tries.begin(), tries.end()), std::accumulate(tries.begin(), tries.end(), 0));
    std::printf(
        "  descriptors after the first, last   %d, %d\n", descriptors, comdebug::testing::openDescriptors());
    std::printf("  threads after the first, last       %d, %d\n", threads, comdebug::testing::threads());

    // The device gone for good: the process does nothing until an event.
    bench.unplug();
    if (bench.hasReader())
        fail("a reader still runs while waiting");
    const Usage before = usageNow();
    const auto start = Clock::now();
    QEventLoop idle;
    QTimer::singleShot(kIdleSeconds * 1000, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    idle.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = usageNow();
    std::printf("waiting %.2f s for a device that does not come back\n", wall);
    std::printf("  CPU time                           %.3f ms (%.4f %% of one core)\n",
        (after.cpuSeconds - before.cpuSeconds) * 1000, (after.cpuSeconds - before.cpuSeconds) / wall * 100);
    std::printf("  voluntary context switches         %ld (main thread %ld), involuntary %ld\n",
        after.voluntary - before.voluntary, after.mainVoluntary - before.mainVoluntary,
        after.involuntary - before.involuntary);
    bench.stopWaiting();
    return 0;
}
