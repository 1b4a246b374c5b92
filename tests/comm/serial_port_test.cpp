/*
 * Tests SerialPort against a pseudo-terminal from PtyDevice. It covers opening with settings and
 * reading back what the device kept, putting the device's own settings back on close, and refusing
 * non-serial, busy and locked devices. It also covers reads and writes with time-outs, stop
 * tokens, close from another thread, hang-ups and signal interruptions. Helpers fork children to
 * act as another user or to hold a lock, and failTerminalSettingsRead makes the settings read-back
 * fail. The AnOpenPort tests each start with a fresh device and the port open at 9600 8N1.
 */
#include "OpenFailureWords.h"
#include "PtyDevice.h"
#include "SerialPort.h"
#include "SystemFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <numeric>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using namespace comdebug::comm;
using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Kind = OpenError::Kind;

const PortSettings k9600 {9600, 8, Parity::None, StopBits::One};

// (i*7) ^ (i>>8) keeps the bytes from repeating every 256. For example, i = 0 gives 0x00 while i =
// 256 gives 0x701, whose low byte is 0x01, so a chunk that is lost or out of place changes the
// data.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    return bytes;
}

// One byte as a reader gets it, or -1 when none came in time (or the port is
// closed or gone).
int readOne(SerialPort& port, std::chrono::milliseconds timeout = kReadTimeout)
{
    std::uint8_t byte = 0;
    const ReadResult result = port.read(std::span(&byte, 1), timeout);
    return result.status == ReadStatus::Data ? byte : -1;
}

double threadCpuSeconds()
{
    // Measures CPU time for this thread only. It is used to show that a read on a gone port sleeps
    // rather than spins.
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `body` in a forked child, as the unprivileged user `nobody` when
// asked; returns the child's exit code.
template <class Body> int inChild(bool asNobody, Body body)
{
    // The child runs only the privilege drop and body, then leaves with _exit, which skips atexit
    // handlers and stdio flushing. It never returns into the test runner.
    const pid_t pid = fork();
    if (pid == 0) {
        // setgroups and setgid come before setuid because, once the user is no longer root, the
        // group can no longer be changed. Exit code 99 marks a failed drop.
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 98 stands for a child that did not exit normally, for example one killed by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

int kindCode(Kind kind)
{
    return static_cast<int>(kind);
}

// The list includes rates with no standard B constant, such as 14400, 56000, 128000 and 256000.
// Each one must still be taken and read back exactly.
TEST(SerialPortOpen, TakesEveryRateOfThePortListAndReadsItBack)
{
    PtyDevice device;
    SerialPort port;
    for (const std::uint32_t rate : {110U, 300U, 600U, 1200U, 2400U, 4800U, 9600U, 14400U, 19200U, 38400U,
             56000U, 57600U, 115200U, 128000U, 256000U}) {
        ASSERT_TRUE(port.open(device.devicePath(), {rate, 8, Parity::None, StopBits::Two}))
            << comdebug::testing::reasonOf(port.lastOpenError());
        EXPECT_EQ(port.settingsReport().kept.baudRate, rate);
        EXPECT_TRUE(port.settingsReport().allTaken())
            << comdebug::ui::wording::notTaken(port.settingsReport()).toStdString();
        port.close();
    }
}

TEST(SerialPortOpen, ReportsWhatAPseudoTerminalDidNotTake)
{
    PtyDevice device;
    SerialPort port;
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked. So data bits and parity
    // are reported as not taken, while rate and stop bits are taken.
    ASSERT_TRUE(port.open(device.devicePath(), {19200, 7, Parity::Even, StopBits::Two}));
    const SettingsReport& report = port.settingsReport();
    EXPECT_FALSE(report.dataBitsTaken());
    EXPECT_FALSE(report.parityTaken());
    EXPECT_TRUE(report.baudRateTaken());
    EXPECT_TRUE(report.stopBitsTaken());
    EXPECT_EQ(report.kept.dataBits, 8);
    EXPECT_EQ(report.kept.parity, Parity::None);
}

TEST(SerialPortOpen, PutsTheDevicesOwnSettingsBackOnClose)
{
    PtyDevice device;
    // A second descriptor watches the device's settings from outside the port. O_NOCTTY keeps the
    // device from becoming the test's controlling terminal.
    const int observer = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    termios before {};
    ASSERT_EQ(tcgetattr(observer, &before), 0);
    before.c_lflag |= ICANON | ECHO; // as another program may have left it
    before.c_iflag |= ICRNL | IXON;
    cfsetspeed(&before, B4800);
    ASSERT_EQ(tcsetattr(observer, TCSANOW, &before), 0);
    // Reading back makes before hold what the device actually kept, which is what close must
    // restore.
    ASSERT_EQ(tcgetattr(observer, &before), 0);

    SerialPort port;
    ASSERT_TRUE(port.open(device.devicePath(), {128000, 8, Parity::None, StopBits::One}));
    termios during {};
    tcgetattr(observer, &during);
    EXPECT_FALSE(during.c_lflag & ICANON);
    port.close();

    termios after {};
    tcgetattr(observer, &after);
    // After close, the flags and the output speed match what the device had before the port opened
    // it.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    close(observer);
}

TEST(SerialPortOpen, TurnsOffTheParityCheckAnEarlierProgramLeftOn)
{
    PtyDevice device;
    const int observer = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    termios left {};
    ASSERT_EQ(tcgetattr(observer, &left), 0);
    // Leaves the input parity check on, as an earlier program might.
    left.c_iflag |= INPCK | IGNPAR | PARMRK;
    ASSERT_EQ(tcsetattr(observer, TCSANOW, &left), 0);

    SerialPort port;
    ASSERT_TRUE(port.open(device.devicePath(), k9600));
    termios during {};
    ASSERT_EQ(tcgetattr(observer, &during), 0);
    EXPECT_EQ(during.c_iflag & (INPCK | IGNPAR | PARMRK), 0U);
    port.close();
    close(observer);
}

// A Linux pseudo-terminal keeps CRTSCTS and IXON/IXOFF although it has no
// lines to act on, so every choice is taken there; "none" must also clear a
// CRTSCTS that an earlier program left on.
TEST(SerialPortOpen, SetsTheFlowControlAskedForAndReadsItBack)
{
    PtyDevice device;
    const int observer = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    termios left {};
    ASSERT_EQ(tcgetattr(observer, &left), 0);
    // Leaves hardware flow control and IXON|IXANY on, as an earlier program might.
    left.c_cflag |= CRTSCTS;
    left.c_iflag |= IXON | IXANY;
    ASSERT_EQ(tcsetattr(observer, TCSANOW, &left), 0);

    SerialPort port;
    for (const FlowControl flow : {FlowControl::None, FlowControl::RtsCts, FlowControl::XonXoff}) {
        PortSettings settings = k9600;
        settings.flowControl = flow;
        // The same port object reopens for each mode, so each open must replace the previous mode
        // fully.
        ASSERT_TRUE(port.open(device.devicePath(), settings))
            << comdebug::testing::reasonOf(port.lastOpenError());
        termios during {};
        ASSERT_EQ(tcgetattr(observer, &during), 0);
        EXPECT_EQ(lineSettingsOf(during, 9600).flowControl, flow) << nameOf(flow);
        // IXANY must be cleared in every mode, XonXoff included.
        EXPECT_EQ(during.c_iflag & IXANY, 0U) << nameOf(flow);
        EXPECT_EQ(port.settingsReport().kept.flowControl, flow) << nameOf(flow);
        EXPECT_TRUE(port.settingsReport().allTaken())
            << comdebug::ui::wording::notTaken(port.settingsReport()).toStdString();
        port.close();
    }
    close(observer);
}

// tcsetattr succeeds when any part of a request took, so only the read-back
// says what the device keeps; without it the port must not pass for open.
TEST(SerialPortOpen, AFailedReadBackOfTheSettingsIsAnOpenFailure)
{
    struct Case {
        int error;
        Kind kind;
        const char* reason;
    };
    // EINVAL on the read-back becomes a generic failure. EIO is taken as the adapter having been
    // unplugged.
    const Case cases[] = {
        {EINVAL, Kind::Other, "无法读回串口设置"},
        {EIO, Kind::NoSuchDevice, "已拔出"}, // the adapter went between the two calls
    };
    for (const Case& c : cases) {
        PtyDevice device;
        SerialPort port;
        // The fault is armed before open and disarmed with -1 and 0 after it, so the check and the
        // next open see normal behaviour.
        comdebug::testing::failTerminalSettingsRead(1, c.error); // the first read keeps the original
        EXPECT_FALSE(port.open(device.devicePath(), k9600)) << c.reason;
        comdebug::testing::failTerminalSettingsRead(-1, 0);
        EXPECT_EQ(port.lastOpenError().kind, c.kind) << comdebug::testing::reasonOf(port.lastOpenError());
        EXPECT_NE(comdebug::testing::reasonOf(port.lastOpenError()).find(c.reason), std::string::npos)
            << comdebug::testing::reasonOf(port.lastOpenError());
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.descriptor(), -1);
        // A second SerialPort opening the same device shows that the failed open released its
        // descriptor and its lock.
        SerialPort next; // nothing was left holding the device
        EXPECT_TRUE(next.open(device.devicePath(), k9600))
            << comdebug::testing::reasonOf(next.lastOpenError());
    }
}

TEST(SerialPortOpen, AFailedReopenStillReleasesTheOldPort)
{
    PtyDevice first;
    SerialPort port;
    ASSERT_TRUE(port.open(first.devicePath(), k9600));
    // Opening a missing path while a port is open releases the old port first. The descriptor is
    // then -1 and the other SerialPort can take the first device.
    EXPECT_FALSE(port.open("/dev/comdebug-no-such-device", k9600));
    EXPECT_EQ(port.descriptor(), -1);
    EXPECT_EQ(port.lastOpenError().kind, Kind::NoSuchDevice);
    SerialPort other;
    EXPECT_TRUE(other.open(first.devicePath(), k9600)) << comdebug::testing::reasonOf(other.lastOpenError());
}

TEST(SerialPortOpen, RefusesWhatIsNotASerialDevice)
{
    // mkstemp makes a regular file to be refused as not serial.
    char file[] = "/tmp/comdebug-test-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string name;
        Kind kind;
    };
    // COM99 maps to a ttyS that does not exist, and a bare ttyUSB0 fails the name mapping. Both
    // are reported as NoSuchDevice. /dev/null, a folder and a regular file exist but are not
    // terminals.
    const Case cases[] = {
        {"/dev/comdebug-no-such-device", Kind::NoSuchDevice},
        {"COM99", Kind::NoSuchDevice},
        {"ttyUSB0", Kind::NoSuchDevice},
        {"/dev/null", Kind::NotSerialDevice},
        {"/tmp", Kind::NotSerialDevice},
        {file, Kind::NotSerialDevice},
    };
    SerialPort port;
    for (const Case& c : cases) {
        EXPECT_FALSE(port.open(c.name, k9600)) << c.name;
        EXPECT_EQ(port.lastOpenError().kind, c.kind)
            << c.name << ": " << comdebug::testing::reasonOf(port.lastOpenError());
        EXPECT_FALSE(comdebug::testing::reasonOf(port.lastOpenError()).empty());
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.descriptor(), -1);
    }
    unlink(file);

    PtyDevice device;
    // A rate of 0 is refused as InvalidSettings even on a real pseudo-terminal.
    EXPECT_FALSE(port.open(device.devicePath(), {0, 8, Parity::None, StopBits::One}));
    EXPECT_EQ(port.lastOpenError().kind, Kind::InvalidSettings);
}

TEST(SerialPortOpen, ASecondOpenerIsRefusedAndTheFirstCloseFreesTheDevice)
{
    PtyDevice device;
    SerialPort first, second;
    ASSERT_TRUE(first.open(device.devicePath(), k9600));
    // A second opener in the same process is refused as Busy until the first one closes.
    EXPECT_FALSE(second.open(device.devicePath(), k9600));
    EXPECT_EQ(second.lastOpenError().kind, Kind::Busy);
    first.close();
    EXPECT_TRUE(second.open(device.devicePath(), k9600))
        << comdebug::testing::reasonOf(second.lastOpenError());
}

TEST(SerialPortOpen, NamesTheProcessThatLocksTheDevice)
{
    PtyDevice device;
    // The child reports on ready whether it got the lock. It then holds the lock until the parent
    // writes to done.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY);
        // LOCK_NB makes the child answer 'n' at once if the lock is taken, instead of waiting, and
        // the parent's assertion then fails.
        const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] ssize_t r = read(done[0], &c, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    SerialPort port;
    EXPECT_FALSE(port.open(device.devicePath(), k9600));
    EXPECT_EQ(port.lastOpenError().kind, Kind::Busy);
    // The reason must carry the holder's process id, so a user can tell which process to stop.
    EXPECT_NE(
        comdebug::testing::reasonOf(port.lastOpenError()).find("（进程 " + std::to_string(holder) + "）"),
        std::string::npos)
        << comdebug::testing::reasonOf(port.lastOpenError());

    ASSERT_EQ(write(done[1], "x", 1), 1);
    // waitpid makes sure the child has exited and its lock is gone before the port tries again.
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(port.open(device.devicePath(), k9600)) << comdebug::testing::reasonOf(port.lastOpenError());
    for (const int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

// Without root there is no other user to become; CI runs as root.
TEST(SerialPortOpen, OtherUsersAreKeptOutAndToldWhyTheyCannotOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    PtyDevice device;
    const std::string path = device.devicePath();

    // With mode 0600 nobody cannot open the device. The child returns the error kind plus 10 when
    // the reason mentions the dialout group.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const auto openAsNobody = [&path] {
        return inChild(true, [&path] {
            SerialPort port;
            port.open(path, k9600);
            const bool hint
                = comdebug::testing::reasonOf(port.lastOpenError()).find("dialout") != std::string::npos;
            return kindCode(port.lastOpenError().kind) + (hint ? 10 : 0);
        });
    };
    EXPECT_EQ(openAsNobody(), kindCode(Kind::PermissionDenied) + 10);

    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // With mode 0666 nobody's open succeeds, so the kind is None.
    EXPECT_EQ(openAsNobody(), kindCode(Kind::None)); // free: the child opens it

    SerialPort ours;
    ASSERT_TRUE(ours.open(path, k9600));
    // While this process holds the port, the child is refused as Busy even though the permissions
    // would let it in.
    EXPECT_EQ(openAsNobody(), kindCode(Kind::Busy)); // TIOCEXCL
}

// Members are destroyed in reverse order, so the port closes before the device it uses goes away.
class AnOpenPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.open(device.devicePath(), k9600))
            << comdebug::testing::reasonOf(port.lastOpenError());
    }

    PtyDevice device;
    SerialPort port;
};

TEST_F(AnOpenPort, CarriesAll256ByteValuesBothWays)
{
    Bytes all(256);
    // Fills the bytes 0 to 255 in order.
    std::iota(all.begin(), all.end(), 0);
    ASSERT_TRUE(device.writeAll(all));
    for (int expected = 0; expected < 256; ++expected)
        ASSERT_EQ(readOne(port), expected); // 0xFF is 255, never -1

    ASSERT_EQ(port.write(all).status, WriteStatus::Ok);
    EXPECT_EQ(device.readExactly(256, 5s), all);
}

TEST_F(AnOpenPort, CarriesAMegabyteCompleteAndInOrderBothWays)
{
    // The device's buffer holds far less than a megabyte, so the feeder writes in its own thread
    // while this thread reads. Otherwise both sides would block.
    const Bytes data = pattern(1 << 20);
    auto feeder = std::async(std::launch::async, [&] { return device.writeAll(data, 60s); });
    Bytes received;
    received.reserve(data.size());
    Bytes chunk(4096);
    while (received.size() < data.size()) {
        // Each Data result may be a partial chunk, so only result.count bytes are appended.
        const ReadResult result = port.read(chunk);
        ASSERT_EQ(result.status, ReadStatus::Data) << "after " << received.size() << " bytes";
        received.insert(
            received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(result.count));
    }
    EXPECT_TRUE(feeder.get());
    EXPECT_EQ(received, data);

    // The device side starts draining before the port writes, for the same buffer reason.
    auto drain = std::async(std::launch::async, [&] { return device.readExactly(data.size(), 60s); });
    EXPECT_EQ(port.write(data).status, WriteStatus::Ok);
    EXPECT_EQ(drain.get(), data);
}

TEST_F(AnOpenPort, IdleReadGivesUpAfterTheTimeOutButNotBeforeAByteCame)
{
    const auto start = Clock::now();
    EXPECT_EQ(readOne(port), -1);
    // The default read time-out is expected to be at least one second, and a time-out alone does
    // not mark the port gone.
    EXPECT_GE(Clock::now() - start, 1000ms) << "gave up before its time-out";
    EXPECT_FALSE(port.isGone());

    // A byte ends the wait when it comes: with a minute to wait, the read is
    // back long before.
    auto reading = std::async(std::launch::async, [&] { return readOne(port, 60s); });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(device.writeAll(std::string_view("Z")));
    ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(reading.get(), 'Z');
}

TEST_F(AnOpenPort, StaleInputIsFlushedAtOpen)
{
    // The port is closed, and holdDevice keeps the bytes waiting in the buffer. Open must then
    // discard them, so the first byte read is the F written after.
    port.close();
    device.holdDevice(); // keep the device side open so the bytes wait
    ASSERT_TRUE(device.writeAll(std::string_view("stale")));
    ASSERT_TRUE(port.open(device.devicePath(), k9600));
    ASSERT_TRUE(device.writeAll(std::string_view("F")));
    EXPECT_EQ(readOne(port), 'F');
}

TEST_F(AnOpenPort, BytesOfAnEarlierOpeningAreNotHandedOutAfterReopening)
{
    ASSERT_TRUE(device.writeAll(std::string_view("abc")));
    ASSERT_EQ(readOne(port), 'a'); // "bc" now wait in the device's buffer
    // Reopening without closing first must also drop the unread "bc", so X is the next byte.
    ASSERT_TRUE(port.open(device.devicePath(), k9600));
    ASSERT_TRUE(device.writeAll(std::string_view("X")));
    EXPECT_EQ(readOne(port), 'X');
    port.close();
    // Once closed, the port reads nothing, at once.
    EXPECT_EQ(readOne(port), -1);
}

TEST_F(AnOpenPort, CloseEndsABlockedReadAndABlockedWrite)
{
    Bytes sink(16);
    auto blockedRead = std::async(std::launch::async, [&] { return port.read(sink, 60s).status; });
    // Nobody reads the device side: a big write fills its buffer and blocks.
    const Bytes big = pattern(4 << 20);
    auto blockedWrite = std::async(std::launch::async, [&] { return port.write(big).status; });
    std::this_thread::sleep_for(300ms);
    // After 300 ms both calls are still blocked, so the close below is what ends them.
    ASSERT_EQ(blockedRead.wait_for(0s), std::future_status::timeout);
    ASSERT_EQ(blockedWrite.wait_for(0s), std::future_status::timeout);

    // Close from this thread wakes both calls with Closed, and later calls also find the port
    // closed.
    port.close();
    ASSERT_EQ(blockedRead.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(blockedWrite.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blockedRead.get(), ReadStatus::Closed);
    EXPECT_EQ(blockedWrite.get(), WriteStatus::Closed);
    EXPECT_EQ(readOne(port), -1);
    EXPECT_EQ(port.write(big).status, WriteStatus::Closed);
}

TEST_F(AnOpenPort, WritesWithoutWaitingOrUntilStoppedAndKeepsTheOrder)
{
    // Nobody reads the device side: the first call takes what fits and says
    // how much, instead of waiting for the rest.
    const Bytes big = pattern(4 << 20);
    // writeAvailable takes only what fits now, so its count lies strictly between 0 and the full
    // size.
    const WriteResult now = port.writeAvailable(big);
    EXPECT_EQ(now.status, WriteStatus::Ok);
    ASSERT_GT(now.count, 0u);
    ASSERT_LT(now.count, big.size());

    // A waiting write goes on from there until its token stops it; the port
    // stays open and what it wrote is counted.
    const std::span<const std::uint8_t> rest(big.begin() + static_cast<std::ptrdiff_t>(now.count), big.end());
    std::stop_source stop;
    auto blocked = std::async(std::launch::async, [&] { return port.write(rest, stop.get_token()); });
    // Reading now.count + 1000 bytes frees space, so the waiting write must have sent at least
    // 1000 more.
    const Bytes head = device.readExactly(now.count + 1000, 10s); // lets the waiting write move on
    ASSERT_EQ(head.size(), now.count + 1000);
    std::this_thread::sleep_for(200ms);
    // With nobody reading again, the write is still waiting 200 ms later, so only the stop can end
    // it.
    ASSERT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    const WriteResult stopped = blocked.get();
    EXPECT_EQ(stopped.status, WriteStatus::Stopped);
    // At least the 1000 bytes already read were counted. Not all of rest fit, because the buffer
    // filled again.
    EXPECT_GE(stopped.count, 1000u);
    EXPECT_LT(stopped.count, rest.size());
    ASSERT_TRUE(port.isOpen());

    // Every byte that was counted arrives, in order, and then the next write.
    const std::size_t counted = now.count + stopped.count;
    // The tail is what was counted but not yet read. For example, if now.count were 4096 and
    // stopped.count 5000, head holds 5096 bytes and tail holds 4000.
    const Bytes tail = device.readExactly(counted - head.size(), 10s);
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), big.begin())) << "out of order";
    // A default stop_token can never be stopped, so this write runs to the end. Its byte arrives
    // right after the tail, so no uncounted bytes from the stopped write were left queued.
    ASSERT_EQ(port.write(Bytes {0xA5}, std::stop_token {}).status, WriteStatus::Ok);
    EXPECT_EQ(device.readExactly(1, 5s), Bytes {0xA5});
}

void noOp(int)
{
}

// A control that blocks where close's eventfd does not reach (a wait for a
// modem line) is interrupted by close until it returns, instead of holding
// close up; calls after that find the port closed.
TEST_F(AnOpenPort, CloseInterruptsADescriptorCallThatBlocks)
{
    struct sigaction action {
    }, previous {};
    // The handler only has to exist. Without it SIGUSR2 would end the process.
    action.sa_handler = noOp; // no SA_RESTART: the blocked call fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    // This stays -1 until the callback is running, so the main thread knows the blocking read has
    // begun.
    std::atomic<int> seenFd {-1};
    auto blocked = std::async(std::launch::async, [&] {
        const pthread_t self = pthread_self();
        int error = 0;
        // The first callback runs with the port's descriptor and blocks reading an empty pipe. The
        // second is how close interrupts it, by sending SIGUSR2 to this thread. The result is
        // EINTR from the read, or -1 if the callback never ran.
        const bool ran = port.useDescriptor(
            [&](int fd) {
                seenFd.store(fd);
                char c = 0;
                error = read(pipeFds[0], &c, 1) < 0 ? errno : 0;
            },
            [self] { pthread_kill(self, SIGUSR2); });
        return ran ? error : -1;
    });
    while (seenFd.load() < 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(seenFd.load(), port.descriptor());
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(blocked.wait_for(0s), std::future_status::timeout);

    // Close runs in its own thread with a 10 s limit. If close waited on the blocked call without
    // interrupting it, the test would fail instead of hanging.
    auto closing = std::async(std::launch::async, [&] { port.close(); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), EINTR);
    // On a closed port useDescriptor returns false and does not run the callback.
    EXPECT_FALSE(port.useDescriptor([](int) { ADD_FAILURE() << "ran on a closed port"; }));

    // The previous handler is restored so later tests are not affected.
    sigaction(SIGUSR2, &previous, nullptr);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(AnOpenPort, AStopTokenEndsABlockedReadAndLeavesThePortOpen)
{
    Bytes sink(16);
    std::stop_source stop;
    auto blocked
        = std::async(std::launch::async, [&] { return port.read(sink, 60s, stop.get_token()).status; });
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), ReadStatus::Stopped);
    // A token that is already stopped returns Stopped at once instead of waiting the 60 s.
    EXPECT_EQ(port.read(sink, 60s, stop.get_token()).status, ReadStatus::Stopped); // already stopped

    // The stop left a poke behind; a later reader with a fresh token must
    // neither see it as its own stop nor lose the bytes that follow.
    ASSERT_TRUE(port.isOpen());
    std::stop_source fresh;
    // The read starts before the bytes are written, so it has to wait past any poke the earlier
    // stop left behind.
    auto next = std::async(std::launch::async, [&] { return port.read(sink, 10s, fresh.get_token()); });
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(device.writeAll(std::string_view("ok")));
    ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
    const ReadResult result = next.get();
    EXPECT_EQ(result.status, ReadStatus::Data);
    EXPECT_EQ(std::string(sink.begin(), sink.begin() + static_cast<std::ptrdiff_t>(result.count)), "ok");

    // A reader that waits out a hang-up is stopped just as promptly.
    device.hangUp();
    // Once the device hangs up, a read reports Gone well within its 2 s.
    ASSERT_EQ(port.read(sink, 2s).status, ReadStatus::Gone);
    std::stop_source third;
    // A read on a gone port would wait its full 60 s, so only the stop can end it, and it ends as
    // Stopped rather than Gone.
    auto waiting
        = std::async(std::launch::async, [&] { return port.read(sink, 60s, third.get_token()).status; });
    std::this_thread::sleep_for(100ms);
    third.request_stop();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ReadStatus::Stopped);
}

TEST_F(AnOpenPort, AHangUpIsToldApartFromSilenceAndNeverSpins)
{
    Bytes sink(16);
    auto blocked = std::async(std::launch::async, [&] { return port.read(sink, 60s).status; });
    std::this_thread::sleep_for(200ms);
    // The hang-up happens while the 60 s read is blocked.
    device.hangUp();
    // A read blocked at the moment of the hang-up returns with it, long
    // before its time-out.
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), ReadStatus::Gone);
    EXPECT_TRUE(port.isGone());

    // A hung-up descriptor polls ready at once. Two 300 ms calls that take at least 550 ms but
    // under 0.2 s of CPU show that they slept rather than looped.
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    EXPECT_EQ(port.read(sink, 300ms).status, ReadStatus::Gone);
    EXPECT_EQ(readOne(port, 300ms), -1);
    EXPECT_GE(Clock::now() - start, 550ms); // each call waited out its time-out
    EXPECT_LT(threadCpuSeconds() - cpuBefore, 0.2);
    // Writing to a gone port reports Gone.
    EXPECT_EQ(port.write(pattern(10)).status, WriteStatus::Gone);

    port.close();
    // Close clears the gone state.
    EXPECT_FALSE(port.isGone());
}

TEST_F(AnOpenPort, AHangUpWhileIdleIsSeenByTheNextRead)
{
    // The device hangs up with no read in progress, and the next read still reports Gone.
    device.hangUp();
    Bytes sink(16);
    EXPECT_EQ(port.read(sink, 2s).status, ReadStatus::Gone);
    EXPECT_TRUE(port.isGone());
}

TEST_F(AnOpenPort, CloseDuringAGoneWaitReturnsPromptly)
{
    device.hangUp();
    Bytes sink(16);
    // The first read confirms the port is gone. The 60 s read after it waits in that state until
    // close wakes it as Closed.
    ASSERT_EQ(port.read(sink, 100ms).status, ReadStatus::Gone);
    auto waiting = std::async(std::launch::async, [&] { return port.read(sink, 60s).status; });
    std::this_thread::sleep_for(100ms);
    port.close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ReadStatus::Closed);
}

} // namespace

namespace {

// An empty handler, so SIGUSR1 interrupts blocking calls instead of ending the process.
void ignoreSignal(int)
{
}

// Interrupts `target` with SIGUSR1 about every 200 µs until destroyed. The
// handler is installed without SA_RESTART, so every blocking call it lands in
// fails with EINTR.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target)
        : target_(target)
    {
        struct sigaction action { };
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        // The previous action is saved so the destructor can put it back.
        sigaction(SIGUSR1, &action, &previous_);
        // The thread signals the target about every 200 µs and counts each signal sent.
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pthread_kill(target_, SIGUSR1);
                ++sent_;
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~SignalStorm()
    {
        stop_.store(true);
        // The thread is joined before the old action is restored, so no signal can arrive under
        // that action.
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }
    [[nodiscard]] long sent() const { return sent_.load(); }

private:
    pthread_t target_;
    struct sigaction previous_ { };
    std::atomic<bool> stop_ {false};
    std::atomic<long> sent_ {0};
    std::thread thread_;
};

TEST_F(AnOpenPort, InterruptedCallsAreRetriedNeverTakenForAHangUp)
{
    const Bytes data = pattern(1 << 20);
    // Only this thread, the one calling read and write, is interrupted. The feeder and drain run
    // in other threads.
    SignalStorm storm(pthread_self());

    auto feeder = std::async(std::launch::async, [&] { return device.writeAll(data, 60s); });
    Bytes received;
    received.reserve(data.size());
    Bytes chunk(512);
    while (received.size() < data.size()) {
        const ReadResult r = port.read(chunk, 5s);
        ASSERT_EQ(r.status, ReadStatus::Data) << "after " << received.size() << " bytes";
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.count));
    }
    EXPECT_TRUE(feeder.get());
    EXPECT_EQ(received, data);

    auto drain = std::async(std::launch::async, [&] { return device.readExactly(data.size(), 60s); });
    EXPECT_EQ(port.write(data).status, WriteStatus::Ok);
    EXPECT_EQ(drain.get(), data);

    // An idle read keeps waiting through the interruptions for its whole time-out.
    const auto start = Clock::now();
    // The idle read still waits its full 500 ms and ends as TimedOut, not Gone, even though
    // signals keep interrupting it.
    EXPECT_EQ(port.read(chunk, 500ms).status, ReadStatus::TimedOut);
    EXPECT_GE(Clock::now() - start, 500ms);
    EXPECT_FALSE(port.isGone());
    // More than 100 signals sent shows that the calls above really were interrupted.
    EXPECT_GT(storm.sent(), 100);
}

} // namespace
