// The line's controls as the window uses them: against the stand-in of the
// driver calls for what a pseudo-terminal has not (modem lines, counts, a
// device that goes mid-action), and through a real session on a
// pseudo-terminal for what it says there.
#include "Eventually.h"
#include "FakeLine.h"
#include "PortLine.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "Wording.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::comm::DriverCounts;
using comdebug::comm::LineErrorCounts;
using comdebug::comm::LineOutcome;
using comdebug::comm::LineStatus;
using comdebug::comm::ModemReport;
using comdebug::comm::OutputLine;
using comdebug::comm::PortSettings;
using comdebug::session::PortLine;
using comdebug::session::PortSession;
using comdebug::testing::eventually;
using comdebug::testing::FakeLine;
using comdebug::testing::PtyDevice;
using comdebug::testing::threadsNamed;
using namespace std::chrono_literals;
using Action = PortLine::Action;

// What a PortLine told, and whether any of it came off the owner's thread.
class Heard {
public:
    explicit Heard(PortLine& line)
    {
        QObject::connect(&line, &PortLine::modemLinesChanged, [this](const ModemReport& report) {
            offOwnerThread = offOwnerThread || QThread::currentThread() != owner_;
            reports.push_back(report);
        });
        QObject::connect(&line, &PortLine::actionEnded, [this](Action action, const LineOutcome& outcome) {
            offOwnerThread = offOwnerThread || QThread::currentThread() != owner_;
            ends.emplace_back(action, outcome);
        });
    }

    bool waitForReports(std::size_t count)
    {
        return QTest::qWaitFor([&] { return reports.size() >= count; }, 10000);
    }
    bool waitForEnds(std::size_t count)
    {
        return QTest::qWaitFor([&] { return ends.size() >= count; }, 10000);
    }

    std::vector<ModemReport> reports;
    std::vector<std::pair<Action, LineOutcome>> ends;
    bool offOwnerThread = false;

private:
    QThread* owner_ = QThread::currentThread();
};

bool inputsAre(const ModemReport& report, bool cts, bool dsr)
{
    return report.kind == ModemReport::Kind::Lines && report.lines.cts == cts && report.lines.dsr == dsr;
}

class WithStandIn : public ::testing::Test {
protected:
    FakeLine device;
    PortLine line {device};
    Heard heard {line};
};

TEST_F(WithStandIn, OpenedPutsTheWantedLinesOnAndWatchesTheModemLines)
{
    // Chosen while the port is closed: kept, and not yet on the line.
    device.setOpen(false);
    EXPECT_EQ(line.setOutputLine(OutputLine::Dtr, false).status, LineStatus::Closed);
    EXPECT_FALSE(line.wanted(OutputLine::Dtr));
    EXPECT_TRUE(line.wanted(OutputLine::Rts));
    EXPECT_FALSE(line.pulse(OutputLine::Rts));
    EXPECT_FALSE(line.sendBreak());
    EXPECT_TRUE(device.calls().empty());

    device.move(false, true, false, false);
    device.setOpen(true);
    EXPECT_TRUE(line.opened().ok());
    EXPECT_TRUE(line.isOpen());
    EXPECT_FALSE(device.lines().dtr);
    EXPECT_TRUE(device.lines().rts);

    ASSERT_TRUE(heard.waitForReports(1));
    EXPECT_TRUE(inputsAre(heard.reports[0], false, true));
    EXPECT_EQ(threadsNamed("comdebug-modem").size(), 1u);
    ASSERT_TRUE(device.waitingInDriver());
    device.move(true, true, false, false);
    ASSERT_TRUE(heard.waitForReports(2));
    EXPECT_TRUE(inputsAre(heard.reports[1], true, true));

    // While open a change goes on the line at once.
    EXPECT_TRUE(line.setOutputLine(OutputLine::Rts, false).ok());
    EXPECT_FALSE(device.lines().rts);

    line.closing();
    EXPECT_FALSE(line.isOpen());
    EXPECT_TRUE(threadsNamed("comdebug-modem").empty());
    EXPECT_EQ(heard.reports.size(), 2u);
    EXPECT_FALSE(heard.offOwnerThread);
}

TEST_F(WithStandIn, PulsesAndBreaksRunBesideTheCallerOneAtATimeAndReportTheirEnd)
{
    ASSERT_TRUE(line.opened().ok());
    {
        // The driver stalls: a start that waited on it would never return.
        const auto stalled = device.hold();
        ASSERT_TRUE(line.pulse(OutputLine::Dtr));
        EXPECT_TRUE(line.actionRunning());
        EXPECT_FALSE(line.sendBreak());
        EXPECT_FALSE(line.pulse(OutputLine::Rts));
    }
    ASSERT_TRUE(heard.waitForEnds(1));
    EXPECT_EQ(heard.ends[0].first, Action::PulseDtr);
    EXPECT_TRUE(heard.ends[0].second.ok());
    EXPECT_FALSE(line.actionRunning());

    ASSERT_TRUE(line.sendBreak());
    ASSERT_TRUE(heard.waitForEnds(2));
    EXPECT_EQ(heard.ends[1].first, Action::Break);
    EXPECT_TRUE(heard.ends[1].second.ok());

    ASSERT_TRUE(line.pulse(OutputLine::Rts));
    ASSERT_TRUE(heard.waitForEnds(3));
    EXPECT_EQ(heard.ends[2].first, Action::PulseRts);

    // After the two lines applied at the opening: each action turned the line
    // and put it back after its length.
    const auto calls = device.calls();
    ASSERT_EQ(calls.size(), 8u);
    const std::pair<FakeLine::Call, std::chrono::milliseconds> expected[] = {
        {{{}, FakeLine::Call::Dtr, false}, comdebug::comm::kPulseLength},
        {{{}, FakeLine::Call::Break, true}, comdebug::comm::kBreakLength},
        {{{}, FakeLine::Call::Rts, false}, comdebug::comm::kPulseLength},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const FakeLine::Call& turned = calls[2 + 2 * i];
        const FakeLine::Call& back = calls[3 + 2 * i];
        const auto& [call, length] = expected[i];
        EXPECT_EQ(turned.what, call.what) << i;
        EXPECT_EQ(back.what, call.what) << i;
        EXPECT_EQ(turned.on, call.on) << i;
        EXPECT_EQ(back.on, !call.on) << i;
        EXPECT_GE(back.at - turned.at, length) << i;
    }
    EXPECT_TRUE(device.lines().dtr);
    EXPECT_TRUE(device.lines().rts);
    EXPECT_FALSE(heard.offOwnerThread);
}

// The port closes (or was lost) with a pulse or break under way and a modem
// report handed over but not yet delivered: the action ends at once with the
// line put back, and nothing of that opening is told afterwards.
TEST_F(WithStandIn, ClosingEndsAnActionEarlyAndSilencesItsOpening)
{
    for (const Action action : {Action::PulseDtr, Action::Break}) {
        ASSERT_TRUE(line.opened().ok());
        const std::size_t reportsBefore = heard.reports.size();
        ASSERT_TRUE(heard.waitForReports(reportsBefore + 1));
        ASSERT_TRUE(device.waitingInDriver());
        const int reads = device.modemReads();
        device.move(action == Action::PulseDtr, false, false, false); // a change from the last state
        ASSERT_TRUE(eventually([&] { return device.modemReads() > reads; }));

        const std::size_t callsBefore = device.calls().size();
        ASSERT_TRUE(action == Action::Break ? line.sendBreak() : line.pulse(OutputLine::Dtr));
        ASSERT_TRUE(eventually([&] { return device.calls().size() == callsBefore + 1; }));
        line.closing();
        EXPECT_FALSE(line.actionRunning());

        const auto calls = device.calls();
        ASSERT_EQ(calls.size(), callsBefore + 2);
        EXPECT_EQ(calls.back().what, calls[callsBefore].what);
        EXPECT_EQ(calls.back().on, action != Action::Break); // put back
        EXPECT_LT(calls.back().at - calls[callsBefore].at,
            action == Action::Break ? comdebug::comm::kBreakLength : comdebug::comm::kPulseLength);
        EXPECT_TRUE(device.lines().dtr);

        QTest::qWait(50);
        EXPECT_EQ(heard.reports.size(), reportsBefore + 1);
        EXPECT_TRUE(heard.ends.empty());
    }
    // The next opening is heard again.
    ASSERT_TRUE(line.opened().ok());
    ASSERT_TRUE(heard.waitForReports(3));
    EXPECT_TRUE(inputsAre(heard.reports[2], false, false));
    ASSERT_TRUE(line.pulse(OutputLine::Rts));
    ASSERT_TRUE(heard.waitForEnds(1));
}

// The adapter pulled out mid-action: the action ends with Gone when its time
// is up, the watcher says the device went, and the next action fails at
// once instead of hanging.
TEST(PortLineDeviceGone, DuringAnActionIsReportedNotHungOn)
{
    for (const Action action : {Action::PulseRts, Action::Break}) {
        FakeLine device;
        PortLine line(device);
        Heard heard(line);
        ASSERT_TRUE(line.opened().ok());
        ASSERT_TRUE(heard.waitForReports(1));
        ASSERT_TRUE(action == Action::Break ? line.sendBreak() : line.pulse(OutputLine::Rts));
        ASSERT_TRUE(eventually([&] { return device.calls().size() == 3; }));
        device.vanish();

        ASSERT_TRUE(heard.waitForEnds(1));
        EXPECT_EQ(heard.ends[0].first, action);
        EXPECT_EQ(heard.ends[0].second.status, LineStatus::Gone);
        EXPECT_EQ(heard.ends[0].second.error, EIO);
        ASSERT_TRUE(heard.waitForReports(2));
        EXPECT_EQ(heard.reports[1].kind, ModemReport::Kind::Gone);

        ASSERT_TRUE(line.pulse(OutputLine::Dtr));
        ASSERT_TRUE(heard.waitForEnds(2));
        EXPECT_EQ(heard.ends[1].second.status, LineStatus::Gone);
        line.closing();
        EXPECT_FALSE(heard.offOwnerThread);
    }
}

TEST_F(WithStandIn, ErrorsCountFromTheOpeningOrResetAndFlagEachNewOverrun)
{
    EXPECT_EQ(line.readErrors().outcome.status, LineStatus::Closed);
    EXPECT_EQ(line.resetErrors().status, LineStatus::Closed);

    device.setCounts({5, 1, 7, 2, 1});
    ASSERT_TRUE(line.opened().ok());
    auto reading = line.readErrors();
    ASSERT_TRUE(reading.outcome.ok());
    EXPECT_EQ(reading.counts, LineErrorCounts {});
    EXPECT_FALSE(reading.newOverrun);

    struct Step {
        DriverCounts driver;
        LineErrorCounts counts;
        bool newOverrun;
    };
    const Step steps[] = {
        {{6, 1, 7, 2, 1}, {1, 0, 0, 0}, true},
        {{6, 1, 7, 2, 1}, {1, 0, 0, 0}, false}, // the same overrun, read again
        {{6, 1, 9, 3, 2}, {1, 2, 1, 1}, false},
        {{6, 3, 9, 3, 2}, {3, 2, 1, 1}, true}, // the driver's buffer overflowed
    };
    ReceiveLog log;
    line.noteOverrunsIn(log, comdebug::ui::wording::logNotes());
    std::vector<ReceiveLog::Event> marks;
    for (const Step& step : steps) {
        device.setCounts(step.driver);
        reading = line.readErrors();
        EXPECT_EQ(reading.counts, step.counts);
        EXPECT_EQ(reading.newOverrun, step.newOverrun);
        // Each new overrun, and only that, is a line of its own in the pane.
        const std::size_t before = marks.size();
        log.marksSince(before, marks);
        ASSERT_EQ(marks.size() - before, step.newOverrun ? 1U : 0U);
        if (step.newOverrun) {
            EXPECT_EQ(marks.back().mark, ReceiveLog::Mark::LineNote);
            const auto& bytes = log.send(marks.back().index).bytes;
            const std::string note(bytes.begin(), bytes.end());
            EXPECT_NE(note.find("溢出 " + std::to_string(step.counts.overruns) + " 次"), std::string::npos)
                << note;
        }
    }

    ASSERT_TRUE(line.resetErrors().ok());
    EXPECT_EQ(line.readErrors().counts, LineErrorCounts {});

    // A new opening counts from itself.
    line.closing();
    device.setCounts({9, 3, 9, 3, 2});
    ASSERT_TRUE(line.opened().ok());
    EXPECT_EQ(line.readErrors().counts, LineErrorCounts {});
}

// A real session on a pseudo-terminal, which has no modem lines and no
// counts: the controls say so quietly, and the port goes on as it was.
class OnAPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.open(device.devicePath(), PortSettings {115200})); }

    PtyDevice device;
    ReceiveLog log;
    PortSession session {log};
    PortLine line {session.lineControl()};
    Heard heard {line};
    QSignalSpy lost {&session, &PortSession::lost};
    QSignalSpy sendFailed {&session, &PortSession::sendFailed};
};

TEST_F(OnAPty, TheLinesAreNotAvailableAndNothingFails)
{
    const LineOutcome applied = line.opened();
    EXPECT_EQ(applied.status, LineStatus::NotAvailable);
    EXPECT_TRUE(line.isOpen());
    ASSERT_TRUE(heard.waitForReports(1));
    ASSERT_TRUE(eventually([] { return threadsNamed("comdebug-modem").empty(); }));
    QTest::qWait(100); // a second report would come by now
    ASSERT_EQ(heard.reports.size(), 1u);
    EXPECT_EQ(heard.reports[0].kind, ModemReport::Kind::NotAvailable);

    const auto errors = line.readErrors();
    EXPECT_EQ(errors.outcome.status, LineStatus::NotAvailable);
    EXPECT_EQ(errors.counts, LineErrorCounts {});
    EXPECT_FALSE(errors.newOverrun);
    EXPECT_EQ(line.setOutputLine(OutputLine::Dtr, false).status, LineStatus::NotAvailable);

    ASSERT_TRUE(line.pulse(OutputLine::Rts));
    ASSERT_TRUE(heard.waitForEnds(1));
    EXPECT_EQ(heard.ends[0].second.status, LineStatus::NotAvailable);

    // The port still carries bytes both ways.
    ASSERT_TRUE(device.writeAll(std::string_view("k")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.counters().receivedBytes == 1; }, 10000));
    EXPECT_EQ(session.send({'o'}).status, comdebug::comm::WriteStatus::Ok);
    EXPECT_EQ(device.readExactly(1, 10s).size(), 1u);

    line.closing();
    session.close();
    EXPECT_EQ(session.state(), PortSession::State::Closed);
    EXPECT_EQ(lost.count(), 0);
    EXPECT_EQ(sendFailed.count(), 0);
    EXPECT_EQ(heard.reports.size(), 1u);
    EXPECT_FALSE(heard.offOwnerThread);
    EXPECT_TRUE(threadsNamed("comdebug-line").empty());
}

// The device hangs up with a break under way, which a pseudo-terminal takes:
// the break ends with Gone, the session is lost, and closing then is prompt.
TEST_F(OnAPty, AHangUpWithABreakUnderWayEndsItWithGone)
{
    // What the pty itself answers decides whether a break runs at all.
    const int fd = ::open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool takesBreaks = ::ioctl(fd, TIOCSBRK) == 0;
    ::ioctl(fd, TIOCCBRK);
    ::close(fd);
    if (!takesBreaks)
        GTEST_SKIP() << "this kernel refuses a break on a pseudo-terminal";

    line.opened();
    ASSERT_TRUE(line.sendBreak());
    QTest::qWait(50); // most likely in the break by now; Gone either way
    device.hangUp();
    ASSERT_TRUE(heard.waitForEnds(1));
    EXPECT_EQ(heard.ends[0].first, Action::Break);
    EXPECT_EQ(heard.ends[0].second.status, LineStatus::Gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() == 1; }, 10000));
    line.closing();
    session.close();
    EXPECT_FALSE(heard.offOwnerThread);
}

} // namespace
