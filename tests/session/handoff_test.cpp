#include "Handoff.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

using comdebug::session::Handoff;

bool woken(const Handoff& handoff)
{
    pollfd p {handoff.wakeDescriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(Handoff, ManyPostsMakeOneWakeAndOneBatch)
{
    Handoff handoff;
    EXPECT_FALSE(woken(handoff));
    for (int i = 0; i < 1000; ++i)
        handoff.postReceived();
    handoff.postSendFailed(5);
    handoff.postFileEnded(comdebug::session::FileSendEnd::ReadFailed, 61);
    handoff.postLost();
    ASSERT_TRUE(woken(handoff));
    handoff.drainWake();
    EXPECT_FALSE(woken(handoff)) << "the posts after the first rode along";

    const Handoff::Batch batch = handoff.take();
    EXPECT_TRUE(batch.received);
    EXPECT_TRUE(batch.lost);
    EXPECT_FALSE(batch.outOfMemory);
    EXPECT_EQ(batch.sendError, 5);
    EXPECT_TRUE(batch.fileEnded);
    EXPECT_EQ(batch.fileEnd, comdebug::session::FileSendEnd::ReadFailed);
    EXPECT_EQ(batch.fileError, 61);
    const Handoff::Batch empty = handoff.take();
    EXPECT_FALSE(
        empty.received || empty.lost || empty.outOfMemory || empty.sendError != 0 || empty.fileEnded);
}

// The owner drains the wake and takes later, while the poster goes on: a
// post that comes in between must find its way out, by that take or by a
// fresh wake, never be left waiting with no wake out.
TEST(Handoff, NoPostIsLeftWithoutAWakeOrATake)
{
    for (int round = 0; round < 20; ++round) {
        Handoff handoff;
        std::atomic<bool> done {false};
        std::thread poster([&] {
            for (int i = 0; i < 5000; ++i)
                handoff.postReceived();
            done = true;
        });
        const auto serve = [&](int timeoutMs) {
            pollfd p {handoff.wakeDescriptor(), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return false;
            handoff.drainWake();
            handoff.take();
            return true;
        };
        while (!done)
            serve(1);
        poster.join();
        while (serve(0)) { }
        EXPECT_FALSE(handoff.take().received) << "round " << round << ": a post was left without a wake";
    }
}

} // namespace
