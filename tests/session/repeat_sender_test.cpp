// The repeated send against a pseudo-terminal playing the device.
#include "OpenFailureWords.h"
#include "PtyDevice.h"
#include "RepeatSender.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::session::PortSession;
using comdebug::session::RepeatSender;
using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Stop = RepeatSender::Stop;

class Repeat : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.open(device.devicePath(), {115200}))
            << comdebug::testing::reasonOf(session.openError());
    }

    Stop lastStop() { return stopped.last().at(0).value<Stop>(); }

    PtyDevice device;
    ReceiveLog log;
    PortSession session {log};
    RepeatSender repeat {session};
    QSignalSpy stopped {&repeat, &RepeatSender::stopped};
};

TEST_F(Repeat, SendsTheCountAskedForThenStops)
{
    const Bytes request {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    ASSERT_TRUE(repeat.start(request, 5, 4));
    EXPECT_TRUE(repeat.isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stopped.isEmpty(); }, 10000));
    EXPECT_EQ(lastStop(), Stop::Done);
    EXPECT_EQ(repeat.sentCount(), 4u);
    EXPECT_FALSE(repeat.isRunning());
    QTest::qWait(50);
    EXPECT_EQ(stopped.size(), 1);
    Bytes expected;
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), request.begin(), request.end());
    EXPECT_EQ(device.readUntilQuiet(50ms), expected) << "each send whole, nothing after the last one";
}

TEST_F(Repeat, RefusesWhatCannotRun)
{
    EXPECT_FALSE(repeat.start({}, 10));
    EXPECT_FALSE(repeat.start({0x55}, 0));
    EXPECT_FALSE(repeat.start({0x55}, RepeatSender::kMaxIntervalMs + 1));
    EXPECT_FALSE(repeat.start({0x55}, 10, -1));
    session.close();
    EXPECT_FALSE(repeat.start({0x55}, 10));
    EXPECT_FALSE(repeat.isRunning());
    EXPECT_TRUE(stopped.isEmpty());
}

// A device that stops reading must not make sends pile up: ticks are skipped
// while one send waits, and sending resumes once the device reads again.
TEST_F(Repeat, SkipsTicksWhileADeviceDoesNotTakeBytes)
{
    const Bytes block(4096, 0x5A);
    ASSERT_TRUE(repeat.start(block, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return repeat.skippedCount() >= 20; }, 20000));
    // The line takes what its buffers hold and no more: hundreds of ticks
    // later only that much has been sent, one send at most waiting.
    QTest::qWait(300);
    const auto sentWhileStalled = repeat.sentCount();
    EXPECT_LT(sentWhileStalled, 40u);
    EXPECT_GT(repeat.skippedCount(), 100u);
    EXPECT_LE(session.pendingSendBytes(), block.size());
    EXPECT_TRUE(repeat.isRunning());

    // Reading again: the waiting send and the next ones go out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            device.readUntilQuiet(0ms);
            return repeat.sentCount() > sentWhileStalled + 5;
        },
        20000));
    repeat.stop();
    EXPECT_EQ(lastStop(), Stop::ByRequest);
}

TEST_F(Repeat, StopsWhenTheDeviceHangsUpOrThePortCloses)
{
    ASSERT_TRUE(repeat.start({0x55}, 5));
    device.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stopped.isEmpty(); }, 20000));
    EXPECT_EQ(lastStop(), Stop::PortLost);

    PtyDevice next;
    ASSERT_TRUE(session.open(next.devicePath(), {115200}));
    ASSERT_TRUE(repeat.start({0x55}, 5));
    session.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 2; }, 20000));
    EXPECT_EQ(lastStop(), Stop::PortClosed);
}

} // namespace
