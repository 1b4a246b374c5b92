#include "Simulator.h"

#include "FloodPattern.h"
#include "PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace comdebug::sim {
namespace {

// Echoed bytes the reader has not taken yet. Past this we stop reading, so a
// writer that never reads back is held up by the pty's flow control instead
// of growing our memory.
constexpr std::size_t kBacklogLimit = std::size_t {1} << 20;

// How long the device side must stay empty before a finished flood counts
// as taken. The kernel moves bytes into the reader's buffer asynchronously,
// so a single empty look may fall between two such moves.
constexpr std::chrono::milliseconds kDrainQuiet {20};

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void report(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void closeFd(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

void blockStopSignals()
{
    const sigset_t set = stopSignals();
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throwErrno("sigprocmask");
}

void Simulator::ByteQueue::append(std::span<const std::uint8_t> more)
{
    if (head_ > 0 && head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    }
    bytes_.insert(bytes_.end(), more.begin(), more.end());
}

void Simulator::ByteQueue::consume(std::size_t n) noexcept
{
    head_ += n;
    // Keep the vector from creeping forward forever under steady traffic.
    if (head_ >= bytes_.size() / 2 && head_ >= 4096) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void Simulator::ByteQueue::clear() noexcept
{
    bytes_.clear();
    head_ = 0;
}

Simulator::Simulator(const Options& opts, comm::PseudoTerminal& pty)
    : opts_(opts)
    , master_(pty.master())
{
    // Packet mode is how we learn that the reader opened the port: its
    // tcflush() arrives as a status byte in front of the data.
    int one = 1;
    if (::ioctl(master_, TIOCPKT, &one) != 0)
        throwErrno("TIOCPKT");

    const sigset_t set = stopSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0)
        throwErrno("signalfd");

    try {
        if (opts_.lines) {
            line_.assign(opts_.lines->begin(), opts_.lines->end());
            line_.push_back('\r');
            line_.push_back('\n');
            timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            if (timerFd_ < 0)
                throwErrno("timerfd_create");
            const auto ms = opts_.interval.count();
            itimerspec spec {};
            spec.it_interval.tv_sec = static_cast<time_t>(ms / 1000);
            spec.it_interval.tv_nsec = static_cast<long>(ms % 1000 * 1'000'000);
            spec.it_value = spec.it_interval;
            if (::timerfd_settime(timerFd_, 0, &spec, nullptr) != 0)
                throwErrno("timerfd_settime");
        }
        if (opts_.flood) {
            // Whole periods, so any offset into the block continues the pattern.
            if (opts_.floodText || opts_.floodAnsi) {
                const std::vector<std::uint8_t> line
                    = opts_.floodAnsi ? floodAnsiLine() : floodLine(*opts_.floodText);
                floodPeriod_ = line.size();
                for (int i = 0; i < 256; ++i)
                    floodBlock_.insert(floodBlock_.end(), line.begin(), line.end());
            } else {
                floodPeriod_ = kFloodPeriod;
                floodBlock_.resize(kFloodPeriod * 64);
                for (std::size_t i = 0; i < floodBlock_.size(); ++i)
                    floodBlock_[i] = floodByte(i);
            }
            if (opts_.exitAfterFlood) {
                probeFd_ = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (probeFd_ < 0)
                    throwErrno("open device side");
            }
        }
    } catch (...) {
        closeFd(signalFd_);
        closeFd(timerFd_);
        closeFd(probeFd_);
        throw;
    }
}

Simulator::~Simulator()
{
    closeFd(signalFd_);
    closeFd(timerFd_);
    closeFd(probeFd_);
}

short Simulator::masterEvents() const noexcept
{
    short events = 0;
    if (pending_.size() < kBacklogLimit)
        events |= POLLIN;
    if (!pending_.empty() || flood_ == Flood::Running)
        events |= POLLOUT;
    return events;
}

int Simulator::run()
{
    if (opts_.flood && opts_.floodNow)
        startFlood();
    if (!writePending())
        return 1;

    for (;;) {
        pollfd fds[3] = {
            {master_, masterEvents(), 0}, {signalFd_, POLLIN, 0},
            {timerFd_, POLLIN, 0}, // ignored by poll() while -1
        };
        const int timeout = draining_ ? static_cast<int>(kDrainQuiet.count()) : -1;
        if (::poll(fds, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "comdebug-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[1].revents & POLLIN)
            return 0;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[0].revents & POLLIN)) {
            // Cannot happen while we hold the device side; leave rather than
            // spin on a master that stays readable-by-error.
            std::fprintf(stderr, "comdebug-sim: the pseudo-terminal hung up\n");
            return 1;
        }
        if ((fds[0].revents & POLLIN) && !readMaster())
            return 1;
        if (fds[2].revents & POLLIN)
            onTick();
        if (!writePending())
            return 1;
        if (draining_ && drainedAfterFlood())
            return 0;
    }
}

bool Simulator::readMaster()
{
    std::uint8_t buf[1 + 4096];
    // Bounded so a chatty reader cannot starve our own output.
    for (int round = 0; round < 16 && pending_.size() < kBacklogLimit; ++round) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n < 0) {
            std::fprintf(stderr, "comdebug-sim: read: %s\n", std::strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & TIOCPKT_FLUSHREAD)
                onPortFlushed();
            continue;
        }
        const std::span<const std::uint8_t> data(buf + 1, static_cast<std::size_t>(n - 1));
        if (opts_.dump && !data.empty()) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string line;
            line.reserve(data.size() * 3);
            for (const std::uint8_t b : data) {
                if (!line.empty())
                    line += ' ';
                line += kHex[b >> 4];
                line += kHex[b & 0x0F];
            }
            line += '\n';
            report(line);
        }
        if (opts_.echo)
            pending_.append(data);
    }
    return true;
}

bool Simulator::writePending()
{
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!pending_.empty()) {
            data = pending_.data();
            size = pending_.size();
        } else if (flood_ == Flood::Running) {
            const std::size_t offset = static_cast<std::size_t>(floodSent_ % floodPeriod_);
            const std::uint64_t left = *opts_.flood - floodSent_;
            data = floodBlock_.data() + offset;
            size = static_cast<std::size_t>(std::min<std::uint64_t>(floodBlock_.size() - offset, left));
        } else {
            return true;
        }

        const ssize_t n = ::write(master_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true; // POLLOUT brings us back
        if (n < 0) {
            std::fprintf(stderr, "comdebug-sim: write: %s\n", std::strerror(errno));
            return false;
        }
        if (!pending_.empty()) {
            pending_.consume(static_cast<std::size_t>(n));
        } else {
            floodSent_ += static_cast<std::uint64_t>(n);
            if (floodSent_ == *opts_.flood)
                finishFlood();
        }
    }
}

void Simulator::onPortFlushed()
{
    // The reader has just thrown away what was waiting for it; what we still
    // hold back is just as stale, like bytes in a UART's FIFO.
    pending_.clear();
    if (!opts_.flood || flood_ == Flood::Running)
        return;
    if (flood_ == Flood::Done && opts_.exitAfterFlood)
        return;
    startFlood();
}

void Simulator::onTick()
{
    std::uint64_t expirations = 0;
    if (::read(timerFd_, &expirations, sizeof expirations) < 0)
        return;
    // One line per tick even after a stall, and none while older output is
    // still waiting: a backlog of lines is exactly what must not build up.
    // Lines also stay out of a running flood so its pattern can be checked.
    if (flood_ == Flood::Running || !pending_.empty())
        return;
    ssize_t n = -1;
    do {
        n = ::write(master_, line_.data(), line_.size());
    } while (n < 0 && errno == EINTR);
    // A full device buffer drops the line; a partial write keeps the rest so
    // the reader never sees half a line followed by the next one.
    if (n > 0 && static_cast<std::size_t>(n) < line_.size())
        pending_.append(std::span(line_).subspan(static_cast<std::size_t>(n)));
}

void Simulator::startFlood()
{
    flood_ = Flood::Running;
    floodSent_ = 0;
    floodStart_ = std::chrono::steady_clock::now();
}

void Simulator::finishFlood()
{
    flood_ = Flood::Done;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - floodStart_;
    const double seconds = std::max(elapsed.count(), 1e-9);
    const double bytes = static_cast<double>(floodSent_);
    char line[128];
    std::snprintf(line, sizeof line, "flood: %llu bytes in %.6f s, %.2f MB/s\n",
        static_cast<unsigned long long>(floodSent_), seconds, bytes / 1e6 / seconds);
    report(line);
    if (opts_.exitAfterFlood)
        draining_ = true;
}

bool Simulator::drainedAfterFlood()
{
    // Leaving closes the master, and the hang-up that follows discards
    // whatever the reader has not taken yet.
    int waiting = 0;
    if (::ioctl(probeFd_, TIOCINQ, &waiting) != 0 || waiting > 0) {
        quietSince_.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!quietSince_) {
        quietSince_ = now;
        return false;
    }
    return now - *quietSince_ >= kDrainQuiet;
}

} // namespace comdebug::sim
