// Reconnecting against the simulator on pseudo-terminals reached through a
// link in a temporary folder, as a replugged adapter keeps its stable name;
// on a real Qt event loop, without widgets.
#include "OpenFailureWords.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "Reconnect.h"
#include "SerialPort.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::comm::Parity;
using comdebug::comm::PortSettings;
using comdebug::session::PortSession;
using comdebug::session::Reconnect;
using comdebug::testing::SimProcess;
using State = PortSession::State;
namespace fs = std::filesystem;

constexpr int kLimitMs = 5000;
// Long enough for an event that would wrongly reopen to have done so.
constexpr int kQuietMs = 300;

class Reconnecting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // As the window does with reconnecting on.
        QObject::connect(&session, &PortSession::lost, [this](PortSession::Loss loss) {
            if (loss == PortSession::Loss::DeviceGone && reconnect) {
                EXPECT_TRUE(reconnect->waitFor(link, settings).waiting());
            }
        });
    }

    std::unique_ptr<SimProcess> plug(const std::string& at)
    {
        auto sim = std::make_unique<SimProcess>(
            std::vector<std::string> {"--link", at, "--lines", "hello", "--interval", "20"});
        EXPECT_FALSE(sim->devicePath().empty()) << sim->err();
        return sim;
    }
    bool open()
    {
        if (!session.open(link, settings))
            return false;
        reconnect->noteOpened(link);
        return true;
    }
    // The simulator goes: its link first, then the line hangs up.
    bool unplug(SimProcess& sim)
    {
        sim.stop();
        return QTest::qWaitFor([&] { return reconnect->waiting(); }, kLimitMs);
    }
    bool dataFlows()
    {
        const std::size_t before = log.size();
        return QTest::qWaitFor([&] { return log.size() > before; }, kLimitMs);
    }
    // Replaced as the simulator replaces it: the folder sees it moved in.
    void pointLink(const std::string& target)
    {
        const std::string next = link + ".next";
        fs::create_symlink(target, next);
        fs::rename(next, link);
    }

    QTemporaryDir folder;
    std::string link = folder.filePath(QStringLiteral("port")).toStdString();
    PortSettings settings {115200};
    ReceiveLog log;
    PortSession session {log};
    std::unique_ptr<Reconnect> reconnect = std::make_unique<Reconnect>(session);
    QSignalSpy reopened {reconnect.get(), &Reconnect::reopened};
    QSignalSpy gaveUp {reconnect.get(), &Reconnect::gaveUp};
};

TEST_F(Reconnecting, TheDeviceBackAtItsLinkIsReopenedAndDataFlows)
{
    auto sim = plug(link);
    ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
    ASSERT_TRUE(dataFlows());
    for (int cycle = 1; cycle <= 2; ++cycle) {
        ASSERT_TRUE(unplug(*sim)) << "cycle " << cycle;
        EXPECT_EQ(session.state(), State::Closed);

        sim = plug(link);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reopened.size() == cycle; }, kLimitMs)) << "cycle " << cycle;
        EXPECT_EQ(reopened.last().at(0).toString().toStdString(), link);
        EXPECT_FALSE(reconnect->waiting());
        EXPECT_EQ(session.state(), State::Open);
        EXPECT_TRUE(session.hasReader());
        EXPECT_TRUE(dataFlows()) << "cycle " << cycle;
    }
    EXPECT_TRUE(gaveUp.isEmpty());
}

TEST_F(Reconnecting, AnotherPathIsNotTakenAndStopEndsTheWaitForGood)
{
    const int descriptors = comdebug::testing::openDescriptors();
    {
        auto sim = plug(link);
        ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
        ASSERT_TRUE(unplug(*sim));

        // A device elsewhere is not the one lost, nor is the link's folder
        // changing for another name.
        const auto elsewhere = plug(folder.filePath(QStringLiteral("other")).toStdString());
        QTest::qWait(kQuietMs);
        EXPECT_TRUE(reconnect->waiting());
        EXPECT_EQ(session.state(), State::Closed);
        EXPECT_EQ(reconnect->tries(), 0);

        reconnect->stop();
        EXPECT_FALSE(reconnect->waiting());
        sim = plug(link);
        QTest::qWait(kQuietMs);
        EXPECT_EQ(session.state(), State::Closed);
        EXPECT_EQ(reconnect->tries(), 0);

        // Waits again and again hold no more than the first.
        const int afterOneWait = comdebug::testing::openDescriptors();
        for (int n = 0; n < 3; ++n) {
            EXPECT_TRUE(reconnect->waitFor(link + "-gone", settings).waiting());
            EXPECT_TRUE(reconnect->waitFor(link, settings).waiting());
            reconnect->stop();
        }
        EXPECT_EQ(comdebug::testing::openDescriptors(), afterOneWait);
    }
    EXPECT_TRUE(reopened.isEmpty());
    EXPECT_TRUE(gaveUp.isEmpty());
    reconnect.reset();
    EXPECT_EQ(comdebug::testing::openDescriptors(), descriptors);
}

// A pseudo-terminal keeps 8 data bits and no parity whatever is asked.
TEST_F(Reconnecting, ADeviceBackThatRefusesTheSettingsEndsTheWaitOnce)
{
    settings = PortSettings {115200, 7, Parity::Even};
    auto sim = plug(link);
    ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
    ASSERT_FALSE(session.settingsReport().allTaken());
    ASSERT_TRUE(unplug(*sim));

    sim = plug(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gaveUp.isEmpty(); }, kLimitMs));
    const QString report
        = comdebug::ui::wording::reconnectGaveUp(gaveUp.first().at(0).value<Reconnect::GaveUp>());
    EXPECT_NE(report.indexOf(QStringLiteral(u"数据位")), -1) << report.toStdString();
    EXPECT_EQ(session.state(), State::Closed);
    EXPECT_FALSE(reconnect->waiting());
    EXPECT_EQ(reconnect->tries(), 1);

    sim->stop();
    sim = plug(link);
    QTest::qWait(kQuietMs);
    EXPECT_EQ(gaveUp.size(), 1);
    EXPECT_TRUE(reopened.isEmpty());
    EXPECT_EQ(session.state(), State::Closed);
}

TEST_F(Reconnecting, ABusyDeviceIsTriedAgainAtTheNextEvent)
{
    auto sim = plug(link);
    ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
    ASSERT_TRUE(unplug(*sim));

    comdebug::comm::SerialPort holder;
    sim = plug(link);
    ASSERT_TRUE(holder.open(link, settings)) << comdebug::testing::reasonOf(holder.lastOpenError());
    pointLink(sim->devicePath()); // the event, while another program holds the device
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect->tries() >= 1; }, kLimitMs));
    QTest::qWait(kQuietMs);
    EXPECT_TRUE(reconnect->waiting());
    EXPECT_EQ(session.state(), State::Closed);

    holder.close();
    pointLink(sim->devicePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.isEmpty(); }, kLimitMs));
    EXPECT_TRUE(dataFlows());
}

// Letting go of a device tells nothing: no event may end this wait.
TEST_F(Reconnecting, ABusyDeviceLetGoWithoutAnEventIsReopened)
{
    auto sim = plug(link);
    ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
    ASSERT_TRUE(unplug(*sim));

    comdebug::comm::SerialPort holder;
    sim = plug(link);
    // Taken before the event loop sees the link come: the first try finds it busy.
    ASSERT_TRUE(holder.open(link, settings)) << comdebug::testing::reasonOf(holder.lastOpenError());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect->tries() >= 2; }, kLimitMs));
    // Tried again on a back-off, not polled: once the plug's events are
    // answered, tries come at least kFirstBusyRetry apart (with a margin for
    // a timer that fires a little early).
    const int before = reconnect->tries();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect->tries() >= before + 3; }, kLimitMs));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(reconnect->tries() - before, 1 + elapsed * 10 / 9 / Reconnect::kFirstBusyRetry.count())
        << elapsed << " ms";
    EXPECT_TRUE(reconnect->waiting());
    EXPECT_EQ(session.state(), State::Closed);

    holder.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.isEmpty(); }, kLimitMs));
    EXPECT_EQ(session.state(), State::Open);
    EXPECT_TRUE(dataFlows());
    EXPECT_TRUE(gaveUp.isEmpty());
}

// Nothing could tell of the device's return: the wait does not start.
TEST_F(Reconnecting, AWaitThatCannotBeToldDoesNotStart)
{
    auto sim = plug(link);
    ASSERT_TRUE(open()) << comdebug::testing::reasonOf(session.openError());
    struct Case {
        std::string port;
        Reconnect::WaitStart::Kind kind;
        int error;
    };
    const Case cases[] = {
        {"not a port", Reconnect::WaitStart::Kind::UnknownPort, 0},
        {folder.filePath(QStringLiteral("gone/port")).toStdString(), Reconnect::WaitStart::Kind::Unwatchable,
            ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Reconnect::WaitStart start = reconnect->waitFor(c.port, settings);
        EXPECT_EQ(start.kind, c.kind);
        EXPECT_EQ(start.error, c.error);
        EXPECT_FALSE(reconnect->waiting());
        EXPECT_EQ(session.state(), State::Closed);
    }
    // A wait that could not start leaves the next one whole.
    ASSERT_TRUE(reconnect->waitFor(link, settings).waiting());
    sim->stop();
    sim = plug(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.isEmpty(); }, kLimitMs));
    EXPECT_TRUE(dataFlows());
}

TEST_F(Reconnecting, AStormOfEventsIsAnsweredByFewTries)
{
    const std::string nowhere = folder.filePath(QStringLiteral("nothing")).toStdString();
    ASSERT_TRUE(reconnect->waitFor(link, settings).waiting());
    // All waiting before the event loop looks: one try answers them.
    for (int n = 0; n < 100; ++n)
        pointLink(nowhere);
    QTest::qWait(kQuietMs);
    EXPECT_EQ(reconnect->tries(), 1);

    // Spread out: tries stay kTrySpacing apart however fast events come.
    QElapsedTimer clock;
    clock.start();
    const int before = reconnect->tries();
    for (int n = 0; n < 100; ++n) {
        pointLink(nowhere);
        QTest::qWait(5);
    }
    QTest::qWait(static_cast<int>(Reconnect::kTrySpacing.count()) * 2);
    const qint64 spacings = clock.elapsed() / Reconnect::kTrySpacing.count();
    EXPECT_GE(reconnect->tries() - before, 2);
    EXPECT_LE(reconnect->tries() - before, spacings + 1);
    EXPECT_TRUE(reconnect->waiting());
    EXPECT_TRUE(reopened.isEmpty());
    EXPECT_TRUE(gaveUp.isEmpty());
}

} // namespace
