// Faults a serial line meets on a real machine, on real pseudo-terminals:
// nodes that cannot be opened, devices held by others, a hang-up in a
// process that leads its own session, a device left in cooked mode, and
// signals landing in every blocking call.

#include "DeviceHolders.h"
#include "Eventually.h"
#include "OpenFailureWords.h"
#include "PtyDevice.h"
#include "SerialPort.h"
#include "SystemFaults.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <numeric>
#include <optional>
#include <pthread.h>
#include <set>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace comdebug::comm;
using comdebug::testing::eventually;
using comdebug::testing::heldStats;
using comdebug::testing::holdStats;
using comdebug::testing::PtyDevice;
using comdebug::testing::releaseStats;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Kind = OpenError::Kind;

constexpr uid_t kNobody = 65534;

bool becomeNobody()
{
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

int openDescriptorCount()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

// Waits up to `timeout` for `pid` to end; kills it when it does not.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

std::string describeStatus(const std::optional<int>& status)
{
    if (!status)
        return "did not end in time";
    if (WIFSIGNALED(*status))
        return std::string("killed by ") + strsignal(WTERMSIG(*status));
    return "exit code " + std::to_string(WEXITSTATUS(*status));
}

// What an open attempt told the user and what it left behind.
struct Outcome {
    Kind kind = Kind::Other;
    int error = 0;
    std::string reason;
    bool leftOpen = true;
    int leakedDescriptors = -1;
};

// Opens `path` the way the window does (then reasonOf(lastOpenError()) goes
// under "打开失败！"), in a forked child that runs as an unprivileged user
// when asked.
Outcome openInChild(const std::string& path, bool asNobody)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (asNobody && !becomeNobody())
            _exit(99);
        SerialPort port; // the channel's own descriptors exist from here on
        const int before = openDescriptorCount();
        port.open(path, PortSettings {});
        const OpenError& error = port.lastOpenError();
        const int header[4] = {static_cast<int>(error.kind), error.error, port.descriptor() >= 0 ? 1 : 0,
            openDescriptorCount() - before};
        std::string message(reinterpret_cast<const char*>(header), sizeof header);
        message += comdebug::testing::reasonOf(error);
        const bool told
            = write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        _exit(told ? 0 : 97);
    }
    close(channel[1]);
    std::string message;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    const std::optional<int> status = waitForExit(pid, 30s);
    Outcome outcome;
    int header[4] {};
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || message.size() < sizeof header) {
        outcome.reason = "the child failed: " + describeStatus(status);
        return outcome;
    }
    std::memcpy(header, message.data(), sizeof header);
    outcome.kind = static_cast<Kind>(header[0]);
    outcome.error = header[1];
    outcome.leftOpen = header[2] != 0;
    outcome.leakedDescriptors = header[3];
    outcome.reason = message.substr(sizeof header);
    return outcome;
}

// A major number of the local/experimental range that no driver took.
std::optional<unsigned> unusedCharacterMajor()
{
    std::ifstream in("/proc/devices");
    std::set<unsigned> used;
    bool characters = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Character devices:")
            characters = true;
        else if (line.empty() || line == "Block devices:")
            characters = false;
        else if (characters)
            used.insert(static_cast<unsigned>(std::stoul(line)));
    }
    for (unsigned major = 240; major <= 254; ++major)
        if (!used.contains(major))
            return major;
    return std::nullopt;
}

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        char name[] = "/tmp/comdebug-fault-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

TEST(OpenFailure, EachBadNodeIsRefusedWithItsOwnPlainReasonAndLeavesNothingOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make device nodes and to act as another user";
    const std::optional<unsigned> unusedMajor = unusedCharacterMajor();
    if (!unusedMajor)
        GTEST_SKIP() << "every major number from 240 to 254 has a driver here";

    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    struct statvfs filesystem { };
    ASSERT_EQ(statvfs(scratch.path.c_str(), &filesystem), 0);
    if (filesystem.f_flag & ST_NODEV)
        GTEST_SKIP() << scratch.path.parent_path() << " is mounted nodev: its device nodes cannot be opened";
    PtyDevice live;
    struct stat liveNode { };
    ASSERT_EQ(stat(live.devicePath().c_str(), &liveNode), 0);
    const std::string noDriver = scratch.path / "no-driver";
    const std::string privateNode = scratch.path / "private";
    if (mknod(noDriver.c_str(), S_IFCHR | 0666, makedev(*unusedMajor, 0)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    ASSERT_EQ(mknod(privateNode.c_str(), S_IFCHR | 0600, liveNode.st_rdev), 0);
    ASSERT_EQ(chmod(privateNode.c_str(), 0600), 0); // whatever the umask left

    // A pseudo-terminal whose master was never unlocked: its node is there,
    // but opening it fails with EIO, as a serial port with no UART behind it
    // does (a copy of a pseudo-terminal's node outside /dev/pts does the same).
    const comdebug::base::UniqueFd lockedMaster(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(lockedMaster);
    const char* const lockedName = ptsname(lockedMaster.get());
    ASSERT_NE(lockedName, nullptr);
    const std::string lockedSlave = lockedName;

    struct Case {
        const char* what;
        std::string path;
        bool asNobody;
        Kind kind;
        int error;
        const char* words;
    };
    const Case cases[] = {
        {"no such node", scratch.path / "missing", false, Kind::NoSuchDevice, ENOENT, "设备不存在："},
        {"a node with no driver", noDriver, false, Kind::NoSuchDevice, ENXIO, "没有硬件响应"},
        {"a node whose device answers EIO", lockedSlave, false, Kind::NoSuchDevice, EIO, "没有硬件响应"},
        {"a node the user may not open", privateNode, true, Kind::PermissionDenied, EACCES, "dialout"},
        {"/dev/null", "/dev/null", false, Kind::NotSerialDevice, ENOTTY, "不是串行设备"},
        {"a directory", scratch.path, false, Kind::NotSerialDevice, EISDIR, "不是串行设备"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = openInChild(c.path, c.asNobody);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.reason;
        EXPECT_EQ(outcome.error, c.error) << std::strerror(outcome.error);
        EXPECT_NE(outcome.reason.find(c.path), std::string::npos) << outcome.reason;
        EXPECT_NE(outcome.reason.find(c.words), std::string::npos) << outcome.reason;
        // Plain words, not the system's English message.
        EXPECT_EQ(outcome.reason.find(std::strerror(c.error)), std::string::npos) << outcome.reason;
        EXPECT_FALSE(outcome.leftOpen);
        EXPECT_EQ(outcome.leakedDescriptors, 0);
    }
}

// A process that has the device open, as another program would.
class Holder {
public:
    Holder(const std::string& path, const char* name, bool locks, bool exclusive, bool asNobody)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            prctl(PR_SET_NAME, name);
            // A user's own programs are dumpable; changing the user made this
            // one not, which would hide its descriptors from that user.
            if (asNobody && (!becomeNobody() || prctl(PR_SET_DUMPABLE, 1) != 0))
                _exit(1);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            const bool held = fd >= 0 && (!locks || flock(fd, LOCK_EX | LOCK_NB) == 0)
                && (!exclusive || ioctl(fd, TIOCEXCL) == 0);
            const char answer = held ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = write(ready[1], &answer, 1);
            char ignored;
            [[maybe_unused]] const ssize_t released = read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char answer = 0;
        held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~Holder()
    {
        close(release_[1]);
        if (pid_ > 0)
            waitForExit(pid_, 10s);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    [[nodiscard]] bool held() const { return held_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

TEST(OpenFailure, ABusyDeviceIsRefusedNamingTheProgramThatHoldsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        bool locks; // flock, as this program and other careful ones do
        bool exclusive; // TIOCEXCL
        bool holderIsNobody;
        bool openerIsNobody;
    };
    const Case cases[] = {
        {"another program locks it", true, false, false, false},
        {"a program like this one holds it; another user tries", true, true, false, true},
        {"a program of the same user holds it exclusively, without a lock", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device each time: on a pseudo-terminal TIOCEXCL outlives
        // the holder while the master stays open.
        PtyDevice device;
        ASSERT_EQ(chmod(device.devicePath().c_str(), 0666), 0);
        const Holder holder(device.devicePath(), "fault-holder", c.locks, c.exclusive, c.holderIsNobody);
        ASSERT_TRUE(holder.held());
        const Outcome outcome = openInChild(device.devicePath(), c.openerIsNobody);
        EXPECT_EQ(outcome.kind, Kind::Busy) << outcome.reason;
        EXPECT_EQ(outcome.error, EBUSY) << std::strerror(outcome.error);
        const std::string named = "fault-holder（进程 " + std::to_string(holder.pid()) + "）";
        EXPECT_NE(outcome.reason.find(named), std::string::npos) << outcome.reason;
        EXPECT_FALSE(outcome.leftOpen);
        EXPECT_EQ(outcome.leakedDescriptors, 0);
    }
}

// Another process's descriptor on a file system that stopped answering hangs
// the stat that would tell what it is: naming the holders gives up at its
// deadline (a busy device is then told without names), and names again once
// the stat returns.
TEST(OpenFailure, NamingTheHoldersGivesUpWhileAStatHangs)
{
    PtyDevice device;
    const std::string path = device.devicePath();
    // Nobody locks it: every process's descriptors are looked into.
    holdStats("/fd/");
    auto naming = std::async(std::launch::async, [&] { return deviceHolders(path, 200ms); });
    const bool ended = naming.wait_for(20s) == std::future_status::ready;
    const bool hung = eventually([] { return heldStats() > 0; });
    releaseStats();
    ASSERT_TRUE(ended) << "the naming was waited for";
    EXPECT_TRUE(hung) << "the naming never looked into a descriptor";
    EXPECT_TRUE(naming.get().empty());

    const Holder holder(path, "slow-holder", true, false, false);
    ASSERT_TRUE(holder.held());
    const std::vector<DeviceHolder> named {{"slow-holder", holder.pid()}};
    EXPECT_TRUE(eventually([&] { return deviceHolders(path, 200ms) == named; }));
}

// Without O_NOCTTY a session leader that opens a tty makes it its controlling
// terminal, and the hang-up then kills it with SIGHUP instead of being read.
TEST(HangUp, ASessionLeaderThatOpenedThePortLivesOnAndReadsTheHangUp)
{
    PtyDevice device;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(device.master()); // the parent's copy must be the last one
        std::signal(SIGHUP, SIG_DFL);
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_UNBLOCK, &hup, nullptr);
        if (setsid() < 0)
            _exit(10);
        SerialPort port;
        if (!port.open(device.devicePath(), PortSettings {}))
            _exit(11);
        if (open("/dev/tty", O_RDWR | O_NOCTTY) >= 0)
            _exit(12); // the port became our controlling terminal
        [[maybe_unused]] const ssize_t told = write(ready[1], "y", 1);
        std::array<std::uint8_t, 16> sink {};
        const ReadResult result = port.read(sink, 30s);
        _exit(result.status == ReadStatus::Gone ? 0 : 20 + static_cast<int>(result.status));
    }
    close(ready[1]);
    char answer = 0;
    const bool opened = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    if (!opened) {
        FAIL() << "the child did not open the port: " << describeStatus(waitForExit(child, 10s));
    }
    device.hangUp();
    const std::optional<int> status = waitForExit(child, 60s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
}

TEST(RawMode, AllByteValuesPassUnchangedWhenAnotherProgramLeftTheDeviceCooked)
{
    PtyDevice device;
    {
        const int other = open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        termios cooked {};
        ASSERT_EQ(tcgetattr(other, &cooked), 0);
        cooked.c_iflag |= BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY | PARMRK | INPCK;
        cooked.c_oflag |= OPOST | ONLCR | OCRNL;
        cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
        // With VMIN 0 an idle read returns 0, which only a hang-up may do.
        cooked.c_cc[VMIN] = 0;
        cooked.c_cc[VTIME] = 0;
        ASSERT_EQ(tcsetattr(other, TCSANOW, &cooked), 0);
        close(other);
    }
    SerialPort port;
    ASSERT_TRUE(port.open(device.devicePath(), {9600, 8, Parity::None, StopBits::One}))
        << comdebug::testing::reasonOf(port.lastOpenError());

    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    ASSERT_TRUE(device.writeAll(all));
    Bytes received;
    Bytes chunk(512);
    while (received.size() < all.size()) {
        const ReadResult r = port.read(chunk, 5s);
        ASSERT_EQ(r.status, ReadStatus::Data) << "after " << received.size() << " bytes";
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.count));
    }
    EXPECT_EQ(received, all);

    ASSERT_EQ(port.write(all).status, WriteStatus::Ok);
    EXPECT_EQ(device.readExactly(256, 5s), all);
    EXPECT_TRUE(device.readUntilQuiet(200ms).empty()) << "echoed or expanded bytes";

    EXPECT_EQ(port.read(chunk, 300ms).status, ReadStatus::TimedOut);
    EXPECT_FALSE(port.isGone());
}

std::atomic<long> interruptions {0};

void countInterruption(int)
{
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * (2 * seed + 1)) ^ (i >> 8) ^ seed);
    return bytes;
}

// The program reads on a thread of its own and sends from another, both with
// stop tokens; a signal handler installed without SA_RESTART by anything in
// the process makes every blocking call of theirs fail with EINTR.
TEST(Signals, AStormOnTheReaderAndTheSenderAtOnceLosesNoByteAndIsNoHangUp)
{
    PtyDevice device;
    SerialPort port;
    ASSERT_TRUE(port.open(device.devicePath(), {115200, 8, Parity::None, StopBits::One}))
        << comdebug::testing::reasonOf(port.lastOpenError());
    const Bytes toReceive = pattern(1 << 20, 1);
    const Bytes toSend = pattern(1 << 20, 2);

    struct sigaction action { };
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    struct sigaction previous { };
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    interruptions = 0;

    const std::stop_source readerStop; // live, never requested
    std::stop_source senderStop;
    Bytes received;
    std::optional<ReadStatus> readFailure;
    std::thread reader([&] {
        Bytes chunk(4096);
        int idle = 0;
        while (received.size() < toReceive.size()) {
            const ReadResult r = port.read(chunk, kReadTimeout, readerStop.get_token());
            if (r.status == ReadStatus::Data)
                received.insert(
                    received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.count));
            else if (r.status != ReadStatus::TimedOut || ++idle > 20) {
                readFailure = r.status;
                return;
            }
        }
    });
    WriteResult sent;
    std::thread sender([&] {
        // In pieces, as the send queue hands them over.
        constexpr std::size_t kPiece = 4093;
        const std::span<const std::uint8_t> all(toSend);
        while (sent.count < all.size()) {
            const WriteResult r = port.write(
                all.subspan(sent.count, std::min(kPiece, all.size() - sent.count)), senderStop.get_token());
            sent.count += r.count;
            sent.status = r.status;
            if (r.status != WriteStatus::Ok)
                return;
        }
    });

    std::atomic<bool> calm {false};
    std::thread storm([&, targets = std::array {reader.native_handle(), sender.native_handle()}] {
        // About a thousand signals a second at each thread.
        for (std::size_t i = 0; !calm.load(); ++i) {
            pthread_kill(targets[i % 2], SIGUSR1);
            std::this_thread::sleep_for(500us);
        }
    });
    // The device side goes in small steps with pauses, so that the reader
    // and the sender spend their time blocked, where the signals interrupt.
    constexpr std::size_t kStep = 2048;
    auto feeder = std::async(std::launch::async, [&] {
        for (std::size_t at = 0; at < toReceive.size(); at += kStep) {
            if (!device.writeAll(
                    std::span(toReceive).subspan(at, std::min(kStep, toReceive.size() - at)), 10s))
                return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    });
    auto drain = std::async(std::launch::async, [&] {
        Bytes got;
        while (got.size() < toSend.size()) {
            const Bytes step = device.readExactly(std::min(kStep, toSend.size() - got.size()), 10s);
            if (step.empty())
                break;
            got.insert(got.end(), step.begin(), step.end());
            std::this_thread::sleep_for(200us);
        }
        return got;
    });

    const bool fed = feeder.get();
    const Bytes drained = drain.get();
    senderStop.request_stop(); // only a sender left waiting for a drain that gave up notices
    calm = true;
    storm.join(); // before the targets end: a joined thread's handle is no longer valid
    sender.join();
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(fed);
    EXPECT_FALSE(readFailure.has_value()) << "read ended with status " << static_cast<int>(*readFailure);
    EXPECT_TRUE(received == toReceive)
        << received.size() << " of " << toReceive.size() << " bytes, differing";
    EXPECT_EQ(sent.status, WriteStatus::Ok);
    EXPECT_EQ(sent.count, toSend.size());
    EXPECT_TRUE(drained == toSend) << drained.size() << " of " << toSend.size() << " bytes, differing";
    EXPECT_FALSE(port.isGone());
    EXPECT_GT(interruptions.load(), 100) << "the storm never reached the threads";
}

} // namespace
