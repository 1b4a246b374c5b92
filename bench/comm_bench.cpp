// How fast the serial channel drains a flood, against the limit of the same
// kind of pseudo-terminal read with plain read() calls; and how long a pasted
// megabyte of HEX takes to check and send.
//
//   comm_bench [MEGABYTES] [ROUNDS]      (defaults: 256 MB, 3 rounds)

#include "SendEncoding.h"
#include "mdlComm.h"
#include "sim/FloodPattern.h"
#include "simproc/SimProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using comdebug::sim::FloodByte;
using comdebug::sim::SimProcess;

struct Drain {
    double seconds = 0;
    double cpuSeconds = 0; // the reader's own, user and system
    std::uint64_t mismatches = 0;
};

double ProcessCpuSeconds()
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
    void operator()(std::uint8_t b, Drain& drain)
    {
        drain.mismatches += b != expected_;
        expected_
            = expected_ + 1U == comdebug::sim::kFloodPeriod ? 0 : static_cast<std::uint8_t>(expected_ + 1);
    }

private:
    std::uint8_t expected_ = FloodByte(0);
};

double MegabytesPerSecond(std::uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// The simulator's device path; the benchmark cannot go on without one.
std::string DeviceOf(SimProcess& sim)
{
    std::string path = sim.DevicePath();
    if (path.empty()) {
        std::fprintf(stderr, "comdebug-sim did not start: %s\n", sim.err().c_str());
        std::exit(1);
    }
    return path;
}

// The channel as the receive worker uses it: one ReadByte per byte.
Drain DrainWithReadByte(std::uint64_t bytes)
{
    SimProcess sim({"--flood", std::to_string(bytes)});
    Drain result;
    if (!mdlComm::OpenPort(DeviceOf(sim), 115200, 8, 0, 0)) {
        std::fprintf(stderr, "open failed: %s\n", mdlComm::LastOpenError().reason.c_str());
        std::exit(1);
    }
    PatternCheck check;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < bytes; ++i) {
        const std::int16_t b = mdlComm::ReadByte();
        if (b < 0) {
            std::fprintf(stderr, "flood stopped after %llu bytes\n", static_cast<unsigned long long>(i));
            std::exit(1);
        }
        check(static_cast<std::uint8_t>(b), result);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    mdlComm::ClosePort();
    return result;
}

// The limit: the same pseudo-terminal, raw, read in 4 KiB chunks.
Drain DrainWithPlainRead(std::uint64_t bytes)
{
    SimProcess sim({"--flood", std::to_string(bytes)});
    Drain result;
    const int fd = ::open(DeviceOf(sim).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH); // the simulator's start signal, as at a real open
    std::vector<std::uint8_t> buf(4096);
    std::uint64_t got = 0;
    PatternCheck check;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    while (got < bytes) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            for (ssize_t k = 0; k < n; ++k)
                result.mismatches
                    += buf[static_cast<std::size_t>(k)] != FloodByte(got + static_cast<std::uint64_t>(k));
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
    result.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    ::close(fd);
    return result;
}

std::u16string HexDump(std::size_t characters)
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
    const std::uint64_t bytes = megabytes * 1'000'000;

    std::printf("Receive: %llu MB flood from comdebug-sim, %d rounds, best round shown\n",
        static_cast<unsigned long long>(megabytes), rounds);
    double bestPlain = 1e300, bestByte = 1e300, cpuPlain = 1e300, cpuByte = 1e300;
    std::uint64_t mismatches = 0;
    for (int round = 0; round < rounds; ++round) {
        const Drain plain = DrainWithPlainRead(bytes);
        const Drain byByte = DrainWithReadByte(bytes);
        bestPlain = std::min(bestPlain, plain.seconds);
        bestByte = std::min(bestByte, byByte.seconds);
        cpuPlain = std::min(cpuPlain, plain.cpuSeconds);
        cpuByte = std::min(cpuByte, byByte.cpuSeconds);
        mismatches += plain.mismatches + byByte.mismatches;
        std::printf("  round %d: plain read() %.1f MB/s, ReadByte %.1f MB/s\n", round + 1,
            MegabytesPerSecond(bytes, plain.seconds), MegabytesPerSecond(bytes, byByte.seconds));
    }
    std::printf("  plain read() loop : %8.1f MB/s\n", MegabytesPerSecond(bytes, bestPlain));
    std::printf("  ReadByte          : %8.1f MB/s\n", MegabytesPerSecond(bytes, bestByte));
    std::printf("  ratio             : %8.2f   (goal >= 0.80)\n", bestPlain / bestByte);
    // The simulator's writing side sets the pace; the reader's CPU time per
    // megabyte shows what the channel itself costs.
    std::printf("  reader CPU per MB : plain %.2f ms, ReadByte %.2f ms\n",
        cpuPlain * 1e3 / static_cast<double>(megabytes), cpuByte * 1e3 / static_cast<double>(megabytes));
    std::printf("  bytes not matching the pattern: %llu\n", static_cast<unsigned long long>(mismatches));

    const std::u16string entry = HexDump(1'000'000);
    auto start = Clock::now();
    const auto encoded = mdlUtils::EncodeEntry(entry, true);
    const double encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    SimProcess sink({});
    if (!mdlComm::OpenPort(DeviceOf(sink), 115200, 8, 0, 0))
        return 1;
    start = Clock::now();
    const auto result = mdlUtils::EncodeAndSend(entry, true, [](std::u16string_view) {});
    const double sendMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    mdlComm::ClosePort();
    std::printf("Send: a 1 MB HEX entry (%zu characters, %zu bytes)\n", entry.size(), encoded.bytes.size());
    std::printf("  check and encode  : %8.1f ms\n", encodeMs);
    std::printf("  encode and send   : %8.1f ms (%s; the simulator drains the pseudo-terminal)\n", sendMs,
        result == mdlUtils::SendResult::Sent ? "sent" : "NOT sent");
    return mismatches == 0 && result == mdlUtils::SendResult::Sent ? 0 : 1;
}
