// How fast the serial channel drains a flood, read in 4 KiB chunks as the
// port's reader does, against the limit of the same kind of pseudo-terminal
// read with plain read() calls; and how long a pasted megabyte of HEX takes to
// check and send.
//
//   comm_bench [MEGABYTES] [ROUNDS]      (defaults: 256 MB, 3 rounds)

#include "SendEncoding.h"
#include "SerialPort.h"
#include "SimProcess.h"
#include "sim/FloodPattern.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using comdebug::comm::ReadStatus;
using comdebug::comm::SerialPort;
using comdebug::comm::WriteStatus;
using comdebug::sim::floodByte;
using comdebug::testing::SimProcess;

// 115200 8N1, as the window opens a port by default.
const comdebug::comm::PortSettings kSettings {
    115200, 8, comdebug::comm::Parity::None, comdebug::comm::StopBits::One};

struct Drain {
    double seconds = 0;
    double cpuSeconds = 0; // the reader's own, user and system
    std::uint64_t mismatches = 0;
};

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Follows the flood pattern one byte at a time without a division per byte,
// so that checking costs both readers the same little.
class PatternCheck {
public:
    void operator()(std::span<const std::uint8_t> bytes, Drain& drain)
    {
        for (const std::uint8_t b : bytes) {
            drain.mismatches += b != expected_;
            expected_ = expected_ + 1U == comdebug::sim::kFloodPeriod
                ? 0
                : static_cast<std::uint8_t>(expected_ + 1);
        }
    }

private:
    std::uint8_t expected_ = floodByte(0);
};

double megabytesPerSecond(std::uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// The simulator's device path; the benchmark cannot go on without one.
std::string deviceOf(SimProcess& sim)
{
    std::string path = sim.devicePath();
    if (path.empty()) {
        std::fprintf(stderr, "comdebug-sim did not start: %s\n", sim.err().c_str());
        std::exit(1);
    }
    return path;
}

// The channel as the port's reader uses it: reads of up to 4 KiB, each
// returning what the device has.
Drain drainWithPortRead(std::uint64_t bytes)
{
    SimProcess sim({"--flood", std::to_string(bytes)});
    Drain result;
    SerialPort port;
    if (!port.open(deviceOf(sim), kSettings)) {
        std::fprintf(stderr, "open failed: %s\n", std::strerror(port.lastOpenError().error));
        std::exit(1);
    }
    std::array<std::uint8_t, 4096> chunk {};
    std::uint64_t got = 0;
    PatternCheck check;
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    while (got < bytes) {
        const auto read = port.read(chunk);
        if (read.status != ReadStatus::Data) {
            std::fprintf(stderr, "flood stopped after %llu bytes\n", static_cast<unsigned long long>(got));
            std::exit(1);
        }
        check(std::span(chunk).first(read.count), result);
        got += read.count;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    port.close();
    return result;
}

// The limit: the same pseudo-terminal, raw, read in 4 KiB chunks.
Drain drainWithPlainRead(std::uint64_t bytes)
{
    SimProcess sim({"--flood", std::to_string(bytes)});
    Drain result;
    const int fd = ::open(deviceOf(sim).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH); // the simulator's start signal, as at a real open
    std::vector<std::uint8_t> buf(4096);
    std::uint64_t got = 0;
    PatternCheck check;
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    while (got < bytes) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            check(std::span(buf).first(static_cast<std::size_t>(n)), result);
            got += static_cast<std::uint64_t>(n);
            continue;
        }
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            std::fprintf(
                stderr, "plain flood stopped after %llu bytes\n", static_cast<unsigned long long>(got));
            std::exit(1);
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    ::close(fd);
    return result;
}

std::u16string hexDump(std::size_t characters)
{
    std::u16string dump;
    dump.reserve(characters + 3);
    const char16_t* digits = u"0123456789ABCDEF";
    for (std::size_t i = 0; dump.size() < characters; ++i) {
        const auto value = static_cast<unsigned>(i * 131 % 256);
        dump += digits[value >> 4];
        dump += digits[value & 15];
        dump += u' ';
    }
    return dump;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (megabytes == 0 || rounds <= 0) {
        std::fputs("usage: comm_bench [MEGABYTES] [ROUNDS]\n", stderr);
        return 2;
    }
    const std::uint64_t bytes = megabytes * 1'000'000;

    std::printf("Receive: %llu MB flood from comdebug-sim, %d rounds, best round shown\n",
        static_cast<unsigned long long>(megabytes), rounds);
    double bestPlain = 1e300, bestPort = 1e300, cpuPlain = 1e300, cpuPort = 1e300;
    std::uint64_t mismatches = 0;
    for (int round = 0; round < rounds; ++round) {
        const Drain plain = drainWithPlainRead(bytes);
        const Drain port = drainWithPortRead(bytes);
        bestPlain = std::min(bestPlain, plain.seconds);
        bestPort = std::min(bestPort, port.seconds);
        cpuPlain = std::min(cpuPlain, plain.cpuSeconds);
        cpuPort = std::min(cpuPort, port.cpuSeconds);
        mismatches += plain.mismatches + port.mismatches;
        std::printf("  round %d: plain read() %.1f MB/s, SerialPort::read %.1f MB/s\n", round + 1,
            megabytesPerSecond(bytes, plain.seconds), megabytesPerSecond(bytes, port.seconds));
    }
    std::printf("  plain read() loop  : %8.1f MB/s\n", megabytesPerSecond(bytes, bestPlain));
    std::printf("  SerialPort::read   : %8.1f MB/s\n", megabytesPerSecond(bytes, bestPort));
    std::printf("  ratio              : %8.2f   (goal >= 0.80)\n", bestPlain / bestPort);
    // The simulator's writing side sets the pace; the reader's CPU time per
    // megabyte shows what the channel itself costs.
    std::printf("  reader CPU per MB  : plain %.2f ms, SerialPort::read %.2f ms\n",
        cpuPlain * 1e3 / static_cast<double>(megabytes), cpuPort * 1e3 / static_cast<double>(megabytes));
    std::printf("  bytes not matching the pattern: %llu\n", static_cast<unsigned long long>(mismatches));

    const std::u16string entry = hexDump(1'000'000);
    auto start = Clock::now();
    const auto encoded = comdebug::text::encodeEntry(entry, true);
    const double encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (encoded.error != comdebug::text::EntryError::None) {
        std::fputs("the HEX dump was refused\n", stderr);
        return 1;
    }

    SimProcess sink({});
    SerialPort port;
    if (!port.open(deviceOf(sink), kSettings)) {
        std::fprintf(stderr, "open failed: %s\n", std::strerror(port.lastOpenError().error));
        return 1;
    }
    start = Clock::now();
    const auto sendEncoded = comdebug::text::encodeEntry(entry, true);
    const auto written = port.write(sendEncoded.bytes);
    const double sendMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    port.close();
    const bool sent = written.status == WriteStatus::Ok && written.count == encoded.bytes.size();
    std::printf("Send: a 1 MB HEX entry (%zu characters, %zu bytes)\n", entry.size(), encoded.bytes.size());
    std::printf("  check and encode   : %8.1f ms\n", encodeMs);
    std::printf("  encode and write   : %8.1f ms (%s; the simulator drains the pseudo-terminal)\n", sendMs,
        sent ? "sent" : "NOT sent");
    return mismatches == 0 && sent ? 0 : 1;
}
