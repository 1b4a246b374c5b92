// The line's controls: DTR and RTS, pulses, breaks, the modem-line watcher
// and the error counts. Their logic runs against a stand-in of the driver
// calls, since a pseudo-terminal has no modem lines, break or counts; the
// real calls are checked on a pseudo-terminal for what it does have to say.

#include "Eventually.h"
#include "FakeLine.h"
#include "LineActions.h"
#include "LineControl.h"
#include "LineErrors.h"
#include "ModemWatcher.h"
#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace comdebug::comm;
using comdebug::testing::eventually;
using comdebug::testing::FakeLine;
using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LineStatusOf, ToldApartByErrno)
{
    const std::pair<int, LineStatus> cases[] = {
        {0, LineStatus::Ok},
        {ENOTTY, LineStatus::NotAvailable},
        {EINVAL, LineStatus::NotAvailable},
        {515, LineStatus::NotAvailable}, // the kernel's ENOIOCTLCMD, leaked by some drivers
        {EIO, LineStatus::Gone},
        {ENXIO, LineStatus::Gone},
        {ENODEV, LineStatus::Gone},
        {EINTR, LineStatus::Interrupted},
        {EPERM, LineStatus::Failed},
        {EFAULT, LineStatus::Failed},
    };
    for (const auto& [error, status] : cases)
        EXPECT_EQ(lineStatusOf(error), status) << error;
}

TEST(OutputLines, BothAssertedAtOpenAndAChangeAppliesAtOnceOrAtTheNextOpen)
{
    FakeLine line;
    OutputLines outputs(line);
    EXPECT_TRUE(outputs.applyAtOpen().ok());
    EXPECT_TRUE(line.lines().dtr);
    EXPECT_TRUE(line.lines().rts);

    EXPECT_TRUE(outputs.set(OutputLine::Rts, false).ok());
    EXPECT_FALSE(line.lines().rts);
    EXPECT_TRUE(line.lines().dtr);

    line.setOpen(false);
    EXPECT_EQ(outputs.set(OutputLine::Dtr, false).status, LineStatus::Closed);
    EXPECT_FALSE(outputs.wanted(OutputLine::Dtr));
    EXPECT_TRUE(line.lines().dtr); // not on the line yet
    line.setOpen(true);
    EXPECT_TRUE(outputs.applyAtOpen().ok());
    EXPECT_FALSE(line.lines().dtr);
    EXPECT_FALSE(line.lines().rts);
}

TEST(OutputLines, APulseTurnsTheLineForItsLengthThenPutsBackWhatIsWanted)
{
    FakeLine line;
    OutputLines outputs(line);
    ASSERT_TRUE(outputs.applyAtOpen().ok());
    ASSERT_TRUE(outputs.set(OutputLine::Rts, false).ok());
    const std::size_t before = line.calls().size();

    EXPECT_TRUE(outputs.pulse(OutputLine::Dtr).ok());
    EXPECT_TRUE(outputs.pulse(OutputLine::Rts, 30ms).ok()); // a dropped line is raised for its pulse
    const auto calls = line.calls();
    ASSERT_EQ(calls.size(), before + 4);
    const FakeLine::Call* c = &calls[before];
    EXPECT_EQ(c[0].what, FakeLine::Call::Dtr);
    EXPECT_FALSE(c[0].on);
    EXPECT_EQ(c[1].what, FakeLine::Call::Dtr);
    EXPECT_TRUE(c[1].on);
    EXPECT_GE(c[1].at - c[0].at, kPulseLength);
    EXPECT_EQ(c[2].what, FakeLine::Call::Rts);
    EXPECT_TRUE(c[2].on);
    EXPECT_EQ(c[3].what, FakeLine::Call::Rts);
    EXPECT_FALSE(c[3].on);
    EXPECT_GE(c[3].at - c[2].at, 30ms);
    EXPECT_TRUE(line.lines().dtr);
    EXPECT_FALSE(line.lines().rts);

    // A change made during a pulse is what the pulse puts back.
    auto pulsing = std::async(std::launch::async, [&] { return outputs.pulse(OutputLine::Dtr, 300ms); });
    ASSERT_TRUE(eventually([&] { return !line.lines().dtr; }));
    EXPECT_TRUE(outputs.set(OutputLine::Dtr, false).ok());
    EXPECT_TRUE(pulsing.get().ok());
    EXPECT_FALSE(line.lines().dtr);
}

TEST(TimedLineActions, AStopEndsThemEarlyAndPutsTheLineBack)
{
    FakeLine line;
    OutputLines outputs(line);
    ASSERT_TRUE(outputs.applyAtOpen().ok());
    std::stop_source stop;
    auto pulsing = std::async(
        std::launch::async, [&] { return outputs.pulse(OutputLine::Dtr, 60s, stop.get_token()); });
    auto breaking = std::async(std::launch::async, [&] { return sendBreak(line, 60s, stop.get_token()); });
    ASSERT_TRUE(eventually([&] { return line.calls().size() == 4; })); // both under way
    stop.request_stop();
    ASSERT_EQ(pulsing.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(breaking.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(pulsing.get().ok());
    EXPECT_TRUE(breaking.get().ok());
    EXPECT_TRUE(line.lines().dtr);
    const auto calls = line.calls();
    ASSERT_EQ(calls.size(), 6u);
    // The two put-backs, in whichever order the threads ran.
    const bool dtrFirst = calls[4].what == FakeLine::Call::Dtr;
    const FakeLine::Call& dtr = calls[dtrFirst ? 4 : 5];
    const FakeLine::Call& brk = calls[dtrFirst ? 5 : 4];
    EXPECT_EQ(dtr.what, FakeLine::Call::Dtr);
    EXPECT_TRUE(dtr.on);
    EXPECT_EQ(brk.what, FakeLine::Call::Break);
    EXPECT_FALSE(brk.on);
}

TEST(TimedLineActions, ABreakHoldsTheLineForItsLength)
{
    FakeLine line;
    EXPECT_TRUE(sendBreak(line).ok());
    const auto calls = line.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, FakeLine::Call::Break);
    EXPECT_TRUE(calls[0].on);
    EXPECT_FALSE(calls[1].on);
    EXPECT_GE(calls[1].at - calls[0].at, kBreakLength);
}

// The adapter pulled out mid-action: the action ends with Gone when its
// time is up, and nothing is left waiting.
TEST(TimedLineActions, ADeviceThatGoesMidwayEndsThemWithGone)
{
    for (const bool isBreak : {false, true}) {
        FakeLine line;
        OutputLines outputs(line);
        ASSERT_TRUE(outputs.applyAtOpen().ok());
        auto action = std::async(std::launch::async,
            [&] { return isBreak ? sendBreak(line, 200ms) : outputs.pulse(OutputLine::Rts, 200ms); });
        ASSERT_TRUE(eventually([&] { return line.calls().size() == 3; }));
        line.vanish();
        ASSERT_EQ(action.wait_for(10s), std::future_status::ready) << isBreak;
        const LineOutcome outcome = action.get();
        EXPECT_EQ(outcome.status, LineStatus::Gone) << isBreak;
        EXPECT_EQ(outcome.error, EIO);
        // Starting one on a gone device fails at once.
        EXPECT_EQ(
            (isBreak ? sendBreak(line, 60s) : outputs.pulse(OutputLine::Rts, 60s)).status, LineStatus::Gone);
    }
}

// Collects a watcher's reports for a test to wait on.
class Reports {
public:
    ModemWatcher::Callback callback()
    {
        return [this](const ModemReport& report) {
            const std::lock_guard lock(mutex_);
            reports_.push_back(report);
            arrived_.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
    }
    std::vector<ModemReport> all()
    {
        const std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ModemReport> reports_;
};

bool inputsAre(const ModemReport& report, bool cts, bool dsr, bool dcd, bool ri)
{
    return report.kind == ModemReport::Kind::Lines && report.lines.cts == cts && report.lines.dsr == dsr
        && report.lines.dcd == dcd && report.lines.ri == ri;
}

TEST(ModemWatcher, ReportsTheLinesAtStartThenEachNewStateAndStopsAtOnce)
{
    FakeLine line;
    line.move(false, true, false, false);
    Reports reports;
    ModemWatcher watcher(line);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_TRUE(inputsAre(reports.all()[0], false, true, false, false));

    ASSERT_TRUE(line.waitingInDriver());
    line.move(true, true, false, false);
    ASSERT_TRUE(reports.waitFor(2));
    ASSERT_TRUE(line.waitingInDriver());
    line.move(true, true, false, false); // woken, but nothing new to tell
    line.move(true, true, true, true);
    ASSERT_TRUE(reports.waitFor(3));
    ASSERT_TRUE(line.waitingInDriver());

    EXPECT_EQ(comdebug::testing::threadsNamed("comdebug-modem").size(), 1u);

    // Blocked in the driver, with nothing changing: stop wakes it.
    const auto start = Clock::now();
    watcher.stop();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(watcher.running());
    EXPECT_TRUE(comdebug::testing::threadsNamed("comdebug-modem").empty());
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(inputsAre(all[1], true, true, false, false));
    EXPECT_TRUE(inputsAre(all[2], true, true, true, true));
}

// A wake can land just before the thread enters the driver's wait and be
// lost; stop keeps waking until the thread is out.
TEST(ModemWatcher, AStopWhoseFirstWakesAreLostStillEndsIt)
{
    FakeLine line;
    line.loseWakes(3);
    Reports reports;
    ModemWatcher watcher(line);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(line.waitingInDriver());
    auto stopping = std::async(std::launch::async, [&] { watcher.stop(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_GT(line.wakeCalls(), 3);
    EXPECT_FALSE(watcher.running());
}

TEST(ModemWatcher, ADeviceThatGoesEndsItWithOneReport)
{
    FakeLine line;
    Reports reports;
    ModemWatcher watcher(line);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(line.waitingInDriver());
    line.vanish();
    ASSERT_TRUE(eventually([&] { return !watcher.running(); }));
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].kind, ModemReport::Kind::Gone);
    EXPECT_EQ(all[1].error, EIO);
    watcher.stop();
}

// Some drivers can say the lines' state but not wait for a change: the
// watcher then asks at a modest rate, and still stops at once.
TEST(ModemWatcher, FallsBackToAskingWhenTheDriverCannotWait)
{
    FakeLine line;
    line.withoutModemWait();
    Reports reports;
    ModemWatcher watcher(line);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(reports.waitFor(1));
    line.move(false, false, true, false);
    ASSERT_TRUE(reports.waitFor(2));
    EXPECT_TRUE(inputsAre(reports.all()[1], false, false, true, false));
    EXPECT_TRUE(watcher.running());
    const auto start = Clock::now();
    watcher.stop();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(line.wakeCalls(), 0); // nothing sleeps in the driver to wake
}

TEST(ModemWatcher, WithoutModemLinesSaysSoOnceAndEnds)
{
    FakeLine line;
    line.withoutModemLines();
    Reports reports;
    ModemWatcher watcher(line);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(eventually([&] { return !watcher.running(); }));
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, ModemReport::Kind::NotAvailable);
}

TEST(LineErrorCounter, CountsSinceResetAndFlagsEachNewOverrun)
{
    FakeLine line;
    line.setCounts({5, 1, 7, 2, 1});
    LineErrorCounter counter(line);
    ASSERT_TRUE(counter.reset().ok());
    LineErrorReading r = counter.read();
    ASSERT_TRUE(r.outcome.ok());
    EXPECT_EQ(r.counts, LineErrorCounts {});
    EXPECT_FALSE(r.newOverrun);

    line.setCounts({6, 3, 9, 2, 4}); // both kinds of overrun are lost bytes
    r = counter.read();
    EXPECT_EQ(r.counts, (LineErrorCounts {3, 2, 0, 3}));
    EXPECT_TRUE(r.newOverrun);
    line.setCounts({6, 3, 10, 2, 4});
    r = counter.read();
    EXPECT_EQ(r.counts, (LineErrorCounts {3, 3, 0, 3}));
    EXPECT_FALSE(r.newOverrun); // only parity grew

    ASSERT_TRUE(counter.reset().ok());
    line.setCounts({7, 3, 10, 2, 4});
    r = counter.read();
    EXPECT_EQ(r.counts, (LineErrorCounts {1, 0, 0, 0}));
    EXPECT_TRUE(r.newOverrun);
}

TEST(LineErrorCounter, CountsAcrossTheDriversWrapAndSaysWhenThereAreNone)
{
    FakeLine line;
    line.setCounts({0xFFFFFFFEU, 0, 0xFFFFFFFFU, 0, 0});
    LineErrorCounter counter(line);
    ASSERT_TRUE(counter.reset().ok());
    line.setCounts({1, 0, 2, 0, 0});
    EXPECT_EQ(counter.read().counts, (LineErrorCounts {3, 3, 0, 0}));

    FakeLine none;
    none.withoutCounts();
    LineErrorCounter nothing(none);
    EXPECT_EQ(nothing.reset().status, LineStatus::NotAvailable);
    const LineErrorReading r = nothing.read();
    EXPECT_EQ(r.outcome.status, LineStatus::NotAvailable);
    EXPECT_EQ(r.counts, LineErrorCounts {});
    EXPECT_FALSE(r.newOverrun);
}

// Without a reset that took (the port was not open yet), the first reading
// is where counting starts.
TEST(LineErrorCounter, WithoutAResetTheFirstReadingIsTheStart)
{
    FakeLine line;
    line.setOpen(false);
    LineErrorCounter counter(line);
    EXPECT_EQ(counter.reset().status, LineStatus::Closed);
    line.setOpen(true);
    line.setCounts({40, 0, 3, 0, 0});
    EXPECT_EQ(counter.read().counts, LineErrorCounts {});
    line.setCounts({41, 0, 3, 0, 0});
    const LineErrorReading r = counter.read();
    EXPECT_EQ(r.counts.overruns, 1u);
    EXPECT_TRUE(r.newOverrun);
}

// The real calls, on a pseudo-terminal: it has no modem lines, no counts
// and no modem wait; Linux takes a break there and does nothing with it.
class RealLineOnAPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port.open(device.devicePath(), PortSettings {})); }

    PtyDevice device;
    SerialPort port;
    PortLineControl control {port};
};

TEST_F(RealLineOnAPty, ModemLinesAndCountsAreNotAvailable)
{
    ModemLines lines;
    DriverCounts counts;
    for (const LineOutcome& outcome : {control.readModemLines(lines),
             control.setOutputLine(OutputLine::Dtr, true), control.setOutputLine(OutputLine::Rts, false),
             control.waitForModemChange(), control.readCounts(counts)}) {
        EXPECT_EQ(outcome.status, LineStatus::NotAvailable) << outcome.error;
        EXPECT_EQ(outcome.error, ENOTTY);
    }
    OutputLines outputs(control);
    EXPECT_EQ(outputs.applyAtOpen().status, LineStatus::NotAvailable);
    LineErrorCounter counter(control);
    EXPECT_EQ(counter.reset().status, LineStatus::NotAvailable);
    EXPECT_EQ(counter.read().outcome.status, LineStatus::NotAvailable);
}

TEST_F(RealLineOnAPty, ABreakIsTakenAsTheDriverTakesIt)
{
    // What the pty itself answers decides what the break must report.
    const int fd = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const LineStatus expected = ioctl(fd, TIOCSBRK) == 0 ? LineStatus::Ok : lineStatusOf(errno);
    ioctl(fd, TIOCCBRK);
    close(fd);
    ASSERT_NE(expected, LineStatus::Failed);

    const auto start = Clock::now();
    const LineOutcome outcome = sendBreak(control);
    EXPECT_EQ(outcome.status, expected);
    if (expected == LineStatus::Ok) {
        EXPECT_GE(Clock::now() - start, kBreakLength);
    }
    // The port still carries bytes after it.
    ASSERT_TRUE(device.writeAll(std::string_view("k")));
    std::uint8_t byte = 0;
    EXPECT_EQ(port.read(std::span(&byte, 1), 5s).status, ReadStatus::Data);
}

TEST_F(RealLineOnAPty, AHungUpDeviceIsGoneAndAClosedPortIsClosed)
{
    device.hangUp();
    ModemLines lines;
    DriverCounts counts;
    for (const LineOutcome& outcome :
        {control.readModemLines(lines), control.setOutputLine(OutputLine::Dtr, true),
            control.waitForModemChange(), control.setBreak(true), control.readCounts(counts)}) {
        EXPECT_EQ(outcome.status, LineStatus::Gone) << outcome.error;
        EXPECT_EQ(outcome.error, EIO);
    }
    port.close();
    for (const LineOutcome& outcome : {control.readModemLines(lines), control.setBreak(false),
             control.waitForModemChange(), control.readCounts(counts)})
        EXPECT_EQ(outcome.status, LineStatus::Closed);
}

TEST_F(RealLineOnAPty, TheWatcherSaysNotAvailableOnceAndEndsWithoutWorking)
{
    Reports reports;
    ModemWatcher watcher(control);
    ASSERT_TRUE(watcher.start(reports.callback()));
    ASSERT_TRUE(eventually([&] { return !watcher.running(); }));
    std::this_thread::sleep_for(100ms); // a second report would come by now
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, ModemReport::Kind::NotAvailable);
    watcher.stop();
}

// The real wake is a signal, set up without SA_RESTART: it must end a
// blocking call of the thread it is sent to, not have it restarted.
TEST(PortLineControl, ItsWakeEndsABlockingCallOfTheThreadItIsSentTo)
{
    SerialPort closed;
    PortLineControl control(closed);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::promise<pthread_t> started;
    auto blocked = std::async(std::launch::async, [&] {
        started.set_value(pthread_self());
        char c = 0;
        const ssize_t n = read(pipeFds[0], &c, 1);
        return n < 0 ? errno : 0;
    });
    const pthread_t waiter = started.get_future().get();
    while (blocked.wait_for(2ms) != std::future_status::ready)
        control.wakeWaiter(waiter);
    EXPECT_EQ(blocked.get(), EINTR);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
