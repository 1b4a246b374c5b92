/*
 * Tests of SendQueue writing through a SerialPort to a pseudo-terminal whose device side reads
 * only when the test calls it, so writes stall. A send that cannot finish at once leaves the rest
 * pending, and later sends queue behind it. The checks cover the order of delivery, abandoning
 * queued data, a hang-up during a stalled write and closing the port. Failures come through the
 * callback given to the queue.
 */
#include "Eventually.h"
#include "PtyDevice.h"
#include "SendQueue.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using comdebug::testing::eventually;
using namespace std::chrono_literals;
using comdebug::comm::SerialPort;
using comdebug::comm::WriteStatus;
using comdebug::session::SendQueue;
using comdebug::testing::PtyDevice;
using Bytes = std::vector<std::uint8_t>;

// Without the i >> 9 term byte 512 would equal byte 0, since 512 * 13 = 6656 is a multiple of 256.
// With seed 1, byte 0 is 1 and byte 512 is 2, so a shifted or repeated chunk fails the comparison.
Bytes filled(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return bytes;
}

// The device side does not read until the test says so.
class BlockedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.open(
            device.devicePath(), {9600, 8, comdebug::comm::Parity::None, comdebug::comm::StopBits::One}));
    }

    PtyDevice device;
    SerialPort port;
    // Atomic because the failure callback may run on the queue's writer thread while the test
    // thread reads these.
    std::atomic<int> failures {0};
    std::atomic<WriteStatus> lastFailure {WriteStatus::Ok};
    SendQueue queue {port, [this](WriteStatus status, int) {
                         lastFailure = status;
                         ++failures;
                     }};
};

TEST_F(BlockedDevice, WhatTheDeviceCannotTakeGoesOutLaterInOrderBehindEarlierSends)
{
    // One MiB is more than the pseudo-terminal buffers, so the write stalls until the device
    // reads.
    const Bytes first = filled(1 << 20, 1);
    const Bytes second = filled(3000, 2);
    const Bytes third = filled(5, 3);
    // Each call returns while the device still holds back most of it.
    ASSERT_EQ(queue.send(first).status, WriteStatus::Ok);
    EXPECT_GT(queue.pending(), 0u);
    ASSERT_EQ(queue.send(second).status, WriteStatus::Ok);
    ASSERT_EQ(queue.send(third).status, WriteStatus::Ok);
    EXPECT_GE(queue.pending(), second.size() + third.size());

    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    // One read of the joined bytes checks both that nothing is lost and that later sends never
    // overtake earlier ones.
    EXPECT_EQ(device.readExactly(expected.size(), 60s), expected);
    EXPECT_TRUE(eventually([&] { return queue.pending() == 0; }));

    // Idle again: a small send goes out at once, not through the thread.
    ASSERT_EQ(queue.send(Bytes {0x55, 0xAA}).status, WriteStatus::Ok);
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_EQ(device.readExactly(2, 5s), (Bytes {0x55, 0xAA}));
    EXPECT_EQ(failures, 0);
}

TEST_F(BlockedDevice, AbandonEndsABlockedWriteAndDropsWhatWaitsWithThePortStillOpen)
{
    const Bytes first = filled(1 << 20, 4);
    ASSERT_EQ(queue.send(first).status, WriteStatus::Ok);
    ASSERT_EQ(queue.send(filled(100, 5)).status, WriteStatus::Ok);
    // The pause lets the background writer block on the full line before abandon is called.
    std::this_thread::sleep_for(100ms); // the writer is blocked by now
    queue.abandon();
    EXPECT_EQ(queue.pending(), 0u);
    ASSERT_TRUE(port.isOpen());

    // Only a head of the first send reached the device; nothing of the second.
    const Bytes head = device.readUntilQuiet(300ms);
    ASSERT_LT(head.size(), first.size());
    // Whatever arrived must be a prefix of the first send.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));

    // The queue is usable again and nothing abandoned follows the next send.
    ASSERT_EQ(queue.send(Bytes {0x7E}).status, WriteStatus::Ok);
    EXPECT_EQ(device.readUntilQuiet(300ms), Bytes {0x7E});
    EXPECT_EQ(failures, 0);
}

TEST_F(BlockedDevice, AHangUpDuringABackgroundWriteIsReportedOnceAndDropsTheRest)
{
    ASSERT_EQ(queue.send(filled(1 << 20, 6)).status, WriteStatus::Ok);
    ASSERT_EQ(queue.send(filled(1 << 20, 7)).status, WriteStatus::Ok);
    std::this_thread::sleep_for(100ms);
    device.hangUp();
    ASSERT_TRUE(eventually([&] { return failures > 0; }));
    EXPECT_EQ(lastFailure, WriteStatus::Gone);
    EXPECT_TRUE(eventually([&] { return queue.pending() == 0; }));
    std::this_thread::sleep_for(100ms);
    // Both sends are queued, but only the first is tried after the hang-up, so only one failure is
    // reported.
    EXPECT_EQ(failures, 1) << "the second send must not be tried after the first was lost";
}

TEST_F(BlockedDevice, ClosingThePortEndsTheWriterWithoutAFailure)
{
    ASSERT_EQ(queue.send(filled(1 << 20, 8)).status, WriteStatus::Ok);
    std::this_thread::sleep_for(100ms);
    port.close();
    EXPECT_TRUE(eventually([&] { return queue.pending() == 0; }));
    EXPECT_EQ(failures, 0);
    // After the close, a new send reports Closed rather than queueing.
    EXPECT_EQ(queue.send(Bytes {1}).status, WriteStatus::Closed);
}

} // namespace
