// Runs the real comdebug-sim and talks to it through its device path the way
// a serial program does. Time-outs only guard against hangs.

#include "SimProcess.h"
#include "sim/FloodPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using comdebug::testing::SimProcess;

constexpr auto kHang = 60s;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Opens the device as a serial program would; `flush` is the usual discard
// of stale input on open.
Fd openDevice(const std::string& path, bool flush = true)
{
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return fd;
    termios t {};
    if (::tcgetattr(fd.get(), &t) != 0)
        return Fd();
    ::cfmakeraw(&t);
    if (::tcsetattr(fd.get(), TCSANOW, &t) != 0)
        return Fd();
    if (flush && ::tcflush(fd.get(), TCIOFLUSH) != 0)
        return Fd();
    return fd;
}

bool writeAll(const Fd& fd, const Bytes& bytes)
{
    const auto deadline = Clock::now() + kHang;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p {fd.get(), POLLOUT, 0};
        if (Clock::now() >= deadline)
            return false;
        ::poll(&p, 1, msUntil(deadline));
    }
    return true;
}

// Reads until `count` bytes came, the line hung up, or the hang guard fired.
Bytes read(const Fd& fd, std::size_t count = SIZE_MAX)
{
    const auto deadline = Clock::now() + kHang;
    Bytes got;
    std::uint8_t buf[8192];
    while (got.size() < count) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break; // hung up: the simulator has gone
        pollfd p {fd.get(), POLLIN, 0};
        if (Clock::now() >= deadline)
            break;
        ::poll(&p, 1, msUntil(deadline));
    }
    return got;
}

Bytes allByteValues()
{
    Bytes b(256);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Index of the first byte that breaks the flood pattern, counting the first
// byte given as pattern index `start`; bytes.size() when none does.
std::size_t firstPatternMismatch(const Bytes& bytes, std::uint64_t start = 0)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != comdebug::sim::floodByte(start + i))
            return i;
    }
    return bytes.size();
}

std::vector<std::string> dumpTokens(const std::string& out)
{
    std::istringstream in(out.substr(out.find('\n') + 1));
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    return tokens;
}

std::size_t countFloodReports(const std::string& out)
{
    static const std::regex report(R"(flood: (\d+) bytes in [0-9.]+ s, [0-9.]+ MB/s)");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(out.begin(), out.end(), report), std::sregex_iterator()));
}

// Resident set size of a running process, or -1.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

std::filesystem::path makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sim_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

TEST(Echo, ReturnsEveryByteInOrder)
{
    Bytes block(200'000);
    std::uint32_t x = 12345;
    for (auto& b : block) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    // The large block is sent before reading anything back, so most of the
    // echo has to wait in the simulator while the device buffer is full.
    for (const Bytes& sent : {allByteValues(), block}) {
        SCOPED_TRACE(sent.size());
        SimProcess sim({"--echo"});
        const std::string path = sim.devicePath();
        ASSERT_FALSE(path.empty()) << sim.err();
        const Fd port = openDevice(path);
        ASSERT_TRUE(port) << std::strerror(errno);

        ASSERT_TRUE(writeAll(port, sent));
        EXPECT_EQ(read(port, sent.size()), sent);
        EXPECT_EQ(sim.stop(), 0) << sim.err();
    }
}

TEST(Echo, OpeningDiscardsTheUntakenEcho)
{
    SimProcess sim({"--echo", "--dump"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);

    // More than the device buffer holds, and never read back.
    const Bytes stale(100'000, 0x55);
    // Written from a thread: the dump it causes is larger than the stdout
    // pipe, which only drains while we wait for it.
    bool written = false;
    std::thread writer([&] { written = writeAll(port, stale); });
    const bool dumped
        = sim.waitForOutput([&](const std::string& out) { return dumpTokens(out).size() == stale.size(); });
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(dumped);

    ASSERT_EQ(::tcflush(port.get(), TCIOFLUSH), 0); // as a re-open does
    const Bytes fresh = allByteValues();
    ASSERT_TRUE(writeAll(port, fresh));
    EXPECT_EQ(read(port, fresh.size()), fresh);
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Dump, PrintsExactlyTheBytesReceivedAsHex)
{
    SimProcess sim({"--dump", "--echo"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);

    const Bytes sent = allByteValues();
    // Several writes, so the dump spans several reads.
    for (std::size_t at = 0; at < sent.size(); at += 100) {
        const Bytes part(sent.begin() + static_cast<std::ptrdiff_t>(at),
            sent.begin() + static_cast<std::ptrdiff_t>(std::min(at + 100, sent.size())));
        ASSERT_TRUE(writeAll(port, part));
        std::this_thread::sleep_for(20ms);
    }
    // Each read is dumped before it is echoed, so once the echo is back the
    // dump is complete.
    ASSERT_EQ(read(port, sent.size()), sent);
    ASSERT_EQ(sim.stop(), 0) << sim.err();

    std::vector<std::string> expected;
    for (const std::uint8_t b : sent) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        expected.emplace_back(hex);
    }
    EXPECT_EQ(dumpTokens(sim.out()), expected);
}

TEST(Lines, RepeatsTheTextWithCrLf)
{
    const std::string text = "h\xC3\xA9llo w\xC3\xB6rld";
    SimProcess sim({"--lines", text, "--interval", "20"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    // Let a few lines pile up unread: the open must discard them whole.
    std::this_thread::sleep_for(200ms);
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);

    const std::string line = text + "\r\n";
    const Bytes got = read(port, line.size() * 3);
    EXPECT_EQ(std::string(got.begin(), got.end()), line + line + line);
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Lines, StayWholeWhenNobodyReads)
{
    // Fast, long lines overflow the device buffer while the port is closed;
    // what was kept must still read as whole lines, without a flush.
    const std::string text(500, 'x');
    SimProcess sim({"--lines", text, "--interval", "1"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    std::this_thread::sleep_for(500ms);
    const Fd port = openDevice(path, /*flush=*/false);
    ASSERT_TRUE(port);

    const std::string line = text + "\r\n";
    const Bytes got = read(port, line.size() * 200);
    ASSERT_EQ(got.size(), line.size() * 200);
    for (std::size_t i = 0; i < got.size(); i += line.size())
        ASSERT_EQ(std::string(got.begin() + static_cast<std::ptrdiff_t>(i),
                      got.begin() + static_cast<std::ptrdiff_t>(i + line.size())),
            line)
            << "at byte " << i;
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Lines, AreDroppedRatherThanQueuedWhenNobodyReads)
{
    // Long lines at a high rate: queuing them would grow the process by tens
    // of megabytes a second.
    SimProcess sim({"--lines", std::string(60'000, 'y'), "--interval", "1"});
    ASSERT_FALSE(sim.devicePath().empty()) << sim.err();
    std::this_thread::sleep_for(300ms);
    const long before = residentKiB(sim.pid());
    std::this_thread::sleep_for(1s);
    const long after = residentKiB(sim.pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 16 * 1024) << "resident KiB went from " << before << " to " << after;
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Flood, StartsAtTheOpenAndDeliversExactlyThePattern)
{
    constexpr std::size_t kBytes = 300'000;
    SimProcess sim({"--flood", std::to_string(kBytes), "--exit-after-flood"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path, /*flush=*/false);
    ASSERT_TRUE(port);

    pollfd p {port.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "data before the port was flushed";
    ASSERT_EQ(::tcflush(port.get(), TCIOFLUSH), 0);

    // Stop short of the end for a moment: the simulator has written the
    // last byte by then, and must not leave before the reader took it.
    Bytes got = read(port, kBytes - 5000);
    std::this_thread::sleep_for(300ms);
    const Bytes tail = read(port, 5000);
    got.insert(got.end(), tail.begin(), tail.end());
    ASSERT_EQ(got.size(), kBytes);
    EXPECT_EQ(firstPatternMismatch(got), kBytes);
    // The simulator hangs up once everything was taken; nothing else comes.
    EXPECT_EQ(read(port).size(), 0u);
    EXPECT_EQ(sim.wait(), 0) << sim.err();

    static const std::regex report(
        "\nflood: " + std::to_string(kBytes) + R"( bytes in [0-9]+\.[0-9]+ s, [0-9]+\.[0-9]+ MB/s\n)");
    EXPECT_TRUE(std::regex_search(sim.out(), report)) << sim.out();
}

// A text flood is whole lines of the chosen encoding (or of a colourised
// listing), one after another.
TEST(Flood, TextFloodsRepeatTheLineInTheEncoding)
{
    for (const char* encoding : {"utf-8", "gb18030", "ansi"}) {
        const bool ansi = std::string_view(encoding) == "ansi";
        const Bytes line = ansi ? comdebug::sim::floodAnsiLine()
                                : comdebug::sim::floodLine(*comdebug::text::encodingFromName(encoding));
        ASSERT_GT(line.size(), 40u);
        const std::size_t bytes = line.size() * 100 + 7;
        std::vector<std::string> args = {"--flood", std::to_string(bytes), "--flood-now"};
        if (ansi)
            args.emplace_back("--flood-ansi");
        else
            args.insert(args.end(), {"--flood-text", encoding});
        SimProcess sim(args);
        const std::string path = sim.devicePath();
        ASSERT_FALSE(path.empty()) << sim.err();
        const Fd port = openDevice(path, /*flush=*/false);
        ASSERT_TRUE(port);
        const Bytes got = read(port, bytes);
        ASSERT_EQ(got.size(), bytes) << encoding;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], line[i % line.size()]) << encoding << " byte " << i;
    }
}

TEST(Flood, ReopeningDuringAFloodDoesNotRestartIt)
{
    constexpr std::size_t kBytes = 1'000'000;
    constexpr std::size_t kFirst = 100'000;
    SimProcess sim({"--flood", std::to_string(kBytes), "--exit-after-flood"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);
    ASSERT_EQ(firstPatternMismatch(read(port, kFirst)), kFirst);

    ASSERT_EQ(::tcflush(port.get(), TCIOFLUSH), 0);
    // What follows is the tail of the same flood, ending at its last byte.
    const Bytes rest = read(port);
    ASSERT_LE(rest.size(), kBytes - kFirst);
    EXPECT_EQ(firstPatternMismatch(rest, kBytes - rest.size()), rest.size());
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_EQ(countFloodReports(sim.out()), 1u) << sim.out();
}

TEST(Flood, OpeningAfterAFinishedFloodStartsANewOne)
{
    constexpr std::size_t kBytes = 20'000;
    SimProcess sim({"--flood", std::to_string(kBytes)});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);

    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Bytes got = read(port, kBytes);
        ASSERT_EQ(got.size(), kBytes);
        EXPECT_EQ(firstPatternMismatch(got), kBytes);
        ASSERT_TRUE(sim.waitForOutput([&](const std::string& out) { return countFloodReports(out) == run; }))
            << sim.out();
        ASSERT_EQ(::tcflush(port.get(), TCIOFLUSH), 0); // as a re-open does
    }
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Flood, FloodNowStartsWithoutAnOpen)
{
    constexpr std::size_t kBytes = 1000;
    SimProcess sim({"--flood", std::to_string(kBytes), "--flood-now"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    ASSERT_TRUE(sim.waitForOutput([](const std::string& out) { return countFloodReports(out) == 1; }))
        << sim.out();
    // Small enough to wait whole in the device buffer for a reader that
    // does not flush.
    const Fd port = openDevice(path, /*flush=*/false);
    ASSERT_TRUE(port);
    const Bytes got = read(port, kBytes);
    ASSERT_EQ(got.size(), kBytes);
    EXPECT_EQ(firstPatternMismatch(got), kBytes);
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

TEST(Link, PointsAtTheDeviceUntilStopped)
{
    const auto dir = makeTempDir();
    struct Case {
        bool stale; // an old link is already there
        int signal;
    };
    for (const Case c : {Case {false, SIGTERM}, Case {true, SIGINT}}) {
        SCOPED_TRACE(c.stale ? "replacing a stale link" : "fresh");
        const auto link = dir / "ttySIM";
        if (c.stale)
            std::filesystem::create_symlink("/dev/null", link);

        SimProcess sim({"--link", link.string()});
        const std::string path = sim.devicePath();
        ASSERT_FALSE(path.empty()) << sim.err();
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), path);
        EXPECT_TRUE(openDevice(link.string()));

        EXPECT_EQ(sim.stop(c.signal), 0) << sim.err();
        EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
        std::error_code ec;
        std::filesystem::remove(link, ec);
    }
    std::filesystem::remove_all(dir);
}

TEST(Link, RefusesToReplaceAFile)
{
    const auto dir = makeTempDir();
    const auto file = dir / "precious";
    std::ofstream(file) << "keep me";

    SimProcess sim({"--link", file.string()});
    EXPECT_EQ(sim.wait(), 2);
    EXPECT_EQ(sim.out(), "");
    EXPECT_NE(sim.err(), "");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    std::filesystem::remove_all(dir);
}

TEST(CommandLine, RejectsBadUsageWithStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"stray"},
        {"--lines"},
        {"--link"},
        {"--flood"},
        {"--flood", "-1"},
        {"--flood", "0"},
        {"--flood", "12k"},
        {"--flood", "10", "--flood-text", "big5"},
        {"--flood-text", "utf-8"},
        {"--flood-ansi"},
        {"--flood", "10", "--flood-ansi", "--flood-text", "utf-8"},
        {"--lines", "x", "--interval", "abc"},
        {"--lines", "x", "--interval", "0"},
        {"--interval", "10"},
        {"--exit-after-flood"},
        {"--flood-now"},
        {"--echo=yes"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + ' ';
        SCOPED_TRACE(joined);
        SimProcess sim(args);
        EXPECT_EQ(sim.wait(), 2);
        EXPECT_EQ(sim.out(), "") << "started anyway";
        EXPECT_NE(sim.err(), "");
    }
}

TEST(CommandLine, VersionAndHelp)
{
    SimProcess version({"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "comdebug-sim " COMDEBUG_VERSION "\n");

    SimProcess help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("--exit-after-flood"), std::string::npos) << help.out();
}

TEST(CommandLine, ValuesMayBeJoinedWithEquals)
{
    SimProcess sim({"--lines=ping", "--interval=20"});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.err();
    const Fd port = openDevice(path);
    ASSERT_TRUE(port);
    const Bytes got = read(port, 6);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping\r\n");
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

} // namespace
