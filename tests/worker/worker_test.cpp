#include "CommRevProc.h"
#include "Eventually.h"
#include "ReceiveView.h"
#include "clsThreads.h"
#include "mdlComm.h"
#include "pty/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <grp.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using comdebug::testing::Eventually;
using namespace std::chrono_literals;
using comdebug::pty::PseudoTerminal;
using mdlUtils::clsThreads;
using mdlUtils::WindowState;
using mdlUtils::WorkerControl;

// A routine that counts its passes and tells when it has ended.
struct Probe {
    std::atomic<int> passes {0};
    std::atomic<bool> started {false};
    std::atomic<bool> ended {false};

    clsThreads::Routine Routine()
    {
        return [this](WorkerControl& control) {
            started = true;
            while (control.Proceed()) {
                ++passes;
                std::this_thread::sleep_for(1ms);
            }
            ended = true;
        };
    }
};

TEST(clsThreads, CreatedHeldRunsWhenEnabledAndHoldsAgain)
{
    Probe probe;
    clsThreads thread;
    EXPECT_FALSE(thread.Enabled());
    EXPECT_FALSE(thread.HasThread());
    thread.Initialize(probe.Routine());
    EXPECT_TRUE(thread.HasThread());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(probe.started) << "a fresh thread waits at the gate";

    thread.Enabled(true);
    thread.Enabled(true); // the second does nothing
    EXPECT_TRUE(thread.Enabled());
    ASSERT_TRUE(Eventually([&] { return probe.passes > 5; }));

    thread.Enabled(false);
    EXPECT_FALSE(thread.Enabled());
    std::this_thread::sleep_for(50ms); // let a pass under way finish
    const int held = probe.passes;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.passes, held) << "held at its next safe point";
    thread.Enabled(true);
    ASSERT_TRUE(Eventually([&] { return probe.passes > held; }));
}

TEST(clsThreads, ReleaseEndsTheThreadWhereverItWaits)
{
    // Held at the gate: the routine never runs, and release still returns.
    {
        Probe probe;
        auto thread = std::make_unique<clsThreads>();
        thread->Initialize(probe.Routine());
        thread.reset();
        EXPECT_FALSE(probe.started);
    }
    // Running: the routine sees the stop and has ended when release returns.
    {
        Probe probe;
        auto thread = std::make_unique<clsThreads>();
        thread->Initialize(probe.Routine());
        thread->Enabled(true);
        ASSERT_TRUE(Eventually([&] { return probe.passes > 0; }));
        thread.reset();
        EXPECT_TRUE(probe.ended);
    }
    // A fresh object has nothing to end; the stop sequence's idle object
    // takes a new thread without any other step.
    {
        clsThreads idle;
        idle.Enabled(false);
        EXPECT_FALSE(idle.Enabled());
        Probe probe;
        idle.Initialize(probe.Routine());
        idle.Enabled(true);
        EXPECT_TRUE(Eventually([&] { return probe.passes > 0; }));
    }
}

TEST(clsThreads, AThreadTheSystemRefusesIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an unprivileged user with no processes left";
    // In a child: an unprivileged user whose process limit is used up can
    // create no thread.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const rlimit none {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        std::u16string shown;
        {
            clsThreads thread([&](std::u16string_view message) { shown = message; });
            thread.Initialize([](WorkerControl&) {});
            if (thread.HasThread())
                _exit(12);
            thread.Enabled(true); // as the start sequence goes on: no crash
            if (!thread.Enabled())
                _exit(13);
        }
        _exit(shown == u"创建线程失败！" ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The receive loop against a pseudo-terminal: the test plays the device.
class ReceiveLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.HoldDevice();
        ASSERT_TRUE(mdlComm::OpenPort(device.devicePath(), 115200, 8, 0, 0));
        window.SetPortOpen(true);
        window.SetHexMode(true);
        mdlUtils::bytColumn = 0;
    }
    void TearDown() override
    {
        worker.reset();
        mdlComm::ClosePort();
    }

    void Start(std::uint64_t session = 1)
    {
        worker = std::make_unique<clsThreads>();
        worker->Initialize([this, session](WorkerControl& control) {
            mdlUtils::CommRevProc(control, window, session);
            finished = true;
        });
        worker->Enabled(true);
    }

    // Collects the text of what the worker posts until `expected` is there (or a limit
    // passes, so a fault fails instead of hanging).
    std::u16string Collect(std::size_t atLeast)
    {
        Eventually([&] {
            Drain();
            return text.size() >= atLeast;
        });
        return text;
    }
    void Drain()
    {
        auto batch = window.Take();
        view.Update();
        text = view.Text();
        if (batch.portLost) {
            ++lostReports;
            lostSession = batch.lostSession;
        }
    }

    PseudoTerminal device;
    std::atomic<int> wakes {0};
    WindowState window {[this] { ++wakes; }};
    mdlUtils::ReceiveView view {window.Log()};
    std::unique_ptr<clsThreads> worker;
    std::atomic<bool> finished {false};
    std::u16string text;
    int lostReports = 0;
    std::uint64_t lostSession = 0;
};

TEST_F(ReceiveLoop, PostsWhatArrivesInOrderAndInBatches)
{
    Start();
    std::string stream;
    for (int i = 0; i < 40; ++i)
        stream.push_back(static_cast<char>(i));
    ASSERT_TRUE(device.WriteAll(std::string_view(stream)));
    const std::u16string expected = u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
                                    u"10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \r\n"
                                    u"20 21 22 23 24 25 26 27 ";
    EXPECT_EQ(Collect(expected.size()), expected);
    EXPECT_LT(wakes.load(), 40) << "one wake per batch, not per byte";

    // The mode is read from the mirror as bytes come.
    window.SetHexMode(false);
    ASSERT_TRUE(device.WriteAll(std::string_view("\xE4\xB8")));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(device.WriteAll(std::string_view("\xAD\r")));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(device.WriteAll(std::string_view("\nok")));
    EXPECT_EQ(Collect(expected.size() + 5), expected + u"\u4E2D\r\nok");
}

TEST_F(ReceiveLoop, EndsByItselfOnceThePortStateReadsClosed)
{
    Start();
    std::this_thread::sleep_for(50ms);
    window.SetPortOpen(false);
    // Within one read time-out, nobody stopping it.
    EXPECT_TRUE(Eventually([&] { return finished.load(); }, 10s));
    EXPECT_TRUE(mdlComm::Channel().IsOpen());
}

TEST_F(ReceiveLoop, AReleasedWorkerLeavesTheNextOneEveryByte)
{
    Start();
    ASSERT_TRUE(device.WriteAll(std::string_view("\x01\x02")));
    Collect(6);
    worker.reset(); // the stop sequence of a send: the port stays open
    EXPECT_TRUE(finished);
    // Bytes that arrive with no worker running wait for the next one.
    ASSERT_TRUE(device.WriteAll(std::string_view("\x03\x04")));
    finished = false;
    Start();
    EXPECT_EQ(Collect(12), u"01 02 03 04 ");
}

TEST_F(ReceiveLoop, AHangUpIsReportedOnceAndEndsTheLoop)
{
    Start(7);
    ASSERT_TRUE(device.WriteAll(std::string_view("\xAA")));
    Collect(3);
    device.HangUp();
    ASSERT_TRUE(Eventually([&] { return finished.load(); }, 10s));
    Drain();
    EXPECT_EQ(lostReports, 1);
    EXPECT_EQ(lostSession, 7u);
    EXPECT_EQ(text, u"AA ");
}

} // namespace
