// The window with ANSI on against a real shell and against a device that
// floods it with cursor queries: the queries are answered through the port,
// counted as sent, and not shown.
#include "WindowFixture.h"

#include "CursorAnswer.h"
#include "PtyDevice.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;

// `bash -c script` on a pseudo-terminal of its own (its controlling
// terminal), its master joined to the master of `device` both ways: the
// shell sits where the device would, as on a board's console.
class ShellOnDevice {
public:
    ShellOnDevice(const PtyDevice& device, const std::string& script)
    {
        child_ = ::fork();
        if (child_ == 0) {
            ::setsid();
            const int tty = ::open(shell_.devicePath().c_str(), O_RDWR);
            if (tty < 0)
                ::_exit(127);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(tty, fd);
            ::execlp(
                "bash", "bash", "--norc", "--noprofile", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        relay_ = std::jthread([this, &device](std::stop_token stop) { relay(stop, device.master()); });
    }
    ~ShellOnDevice()
    {
        relay_ = {};
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    ShellOnDevice(const ShellOnDevice&) = delete;
    ShellOnDevice& operator=(const ShellOnDevice&) = delete;

private:
    void relay(const std::stop_token& stop, int device)
    {
        const int shell = shell_.master();
        std::array<char, 4096> buffer {};
        while (!stop.stop_requested()) {
            std::array<pollfd, 2> fds {{{device, POLLIN, 0}, {shell, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
                if (got > 0 && ::write(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got)) < 0)
                    return;
            }
        }
    }

    comm::PseudoTerminal shell_;
    pid_t child_ = -1;
    std::jthread relay_;
};

class AnsiWindow : public WindowTest {
protected:
    void SetUp() override
    {
        device.holdDevice();
        StartOptions start;
        start.devices = {device.devicePath()};
        start.receiveHex = false;
        start.settings.give("--ansi").view.ansi = true;
        makeWindow(start);
        window->show();
        open();
        ASSERT_TRUE(window->session().isOpen());
    }

    PtyDevice device;
};

TEST_F(AnsiWindow, AShellGetsItsCursorPositionAndShowsInColour)
{
    // What busybox's line editing does before each prompt, by bash's read.
    const ShellOnDevice shell(device,
        "printf '\\033[1;34mabc'; IFS='[;' read -rs -t 5 -d R -p $'\\033[6n' _ row col;"
        " printf '\\033[0m\\nrow=%s col=%s\\n' \"$row\" \"$col\"; sleep 5");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane()->toPlainText().contains(QStringLiteral("row=")); }, 20000))
        << pane()->toPlainText().toStdString();
    // After "abc" on the pane's second line (the first holds the break of
    // the change to text): row 2, column 4.
    EXPECT_TRUE(pane()->toPlainText().contains(QStringLiteral("\nabc\nrow=2 col=4")))
        << pane()->toPlainText().toStdString();
    EXPECT_FALSE(pane()->toPlainText().contains(QChar(0x241B)));
    std::vector<capture::ReceiveView::StyleRun> styles;
    pane()->view().forStretches(
        1, 1, 0, 1e9, [&](std::int64_t, const capture::ReceiveView::Stretch& stretch) {
            styles = stretch.styles;
            return false;
        });
    const text::Style blue {text::indexedColour(4), text::kDefaultColour, true};
    // "abc" in bold blue; the reset after it changes nothing shown.
    ASSERT_FALSE(styles.empty());
    EXPECT_TRUE((styles.front() == capture::ReceiveView::StyleRun {0, blue}));
    EXPECT_TRUE(styles.size() == 1 || styles[1].unit >= 3);
    EXPECT_EQ(window->session().counters().sentBytes, CursorAnswer::reply(2, 4).size());
}

TEST_F(AnsiWindow, AFloodOfQueriesIsAnsweredAtMostEveryInterval)
{
    const auto start = std::chrono::steady_clock::now();
    std::string burst = "x";
    for (int i = 0; i < 500; ++i)
        burst += "\x1b[6n";
    // Bursts over about half a second, each needing an answer.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(device.writeAll(burst));
        burst = "\x1b[6n";
        QTest::qWait(50);
    }
    QTest::qWait(static_cast<int>(2 * CursorAnswer::kInterval.count()));
    const std::vector<std::uint8_t> got = device.readUntilQuiet(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::vector<std::uint8_t> one = CursorAnswer::reply(2, 2);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.size() % one.size(), 0U);
    for (std::size_t at = 0; at < got.size(); at += one.size())
        EXPECT_TRUE(std::equal(one.begin(), one.end(), got.begin() + static_cast<std::ptrdiff_t>(at)));
    const auto answers = static_cast<long>(got.size() / one.size());
    EXPECT_GE(answers, 2) << "the last burst is answered too";
    EXPECT_LE(answers, elapsed / CursorAnswer::kInterval + 1);
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("\nx"));
}

// With stamps and frames shown, the answer gives the column of the device's
// own text, where its line editor has its cursor: the pane's stamp and a
// frame's indent before it are not the device's.
TEST(CursorAnswers, CountOnlyTheDevicesTextOnItsLine)
{
    capture::ReceiveLog log;
    ReceivePane pane(log);
    pane.resize(400, 300);
    pane.setOptions({.timestamps = true, .frameGapMs = 20, .ansi = true});
    log.addMark(capture::ReceiveLog::Mark::TextMode);
    std::vector<std::vector<std::uint8_t>> answers;
    CursorAnswer answer(pane, [&](std::vector<std::uint8_t> bytes) { answers.push_back(std::move(bytes)); });
    const auto receive = [&](std::string_view text, capture::ReceiveLog::Millis time) {
        log.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, time);
        pane.refresh();
        answer.check();
    };
    receive("~ # \x1b[6n", 1000);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers.back(), CursorAnswer::reply(1, 5));
    // A line of the same frame, indented under the stamp; answered once
    // the interval has passed.
    receive("\r\n> \x1b[6n", 1001);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(answers.back(), CursorAnswer::reply(2, 3));
}

} // namespace
} // namespace comdebug::ui::testing
