#include "SerialPort.h"

#include "BaudRate.h"
#include "DeviceHolders.h"
#include "PortName.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comdebug::comm {
namespace {

using Kind = OpenError::Kind;
using Step = OpenError::Step;
using Clock = std::chrono::steady_clock;

// How long a refused open waits to name who holds the device: the names
// come from every process's descriptors, which a stuck file system can hold.
constexpr std::chrono::milliseconds kHolderNaming {200};

OpenError failure(Kind kind, Step step, int error, std::string path = {})
{
    return OpenError {kind, step, error, std::move(path), 0, {}};
}

// The kind of a failure to open the node at `path`.
OpenError failureFromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
        return failure(Kind::NoSuchDevice, Step::Opening, error, path);
    case EACCES:
    case EPERM:
        return failure(Kind::PermissionDenied, Step::Opening, error, path);
    case EBUSY:
    case EWOULDBLOCK: {
        OpenError busy = failure(Kind::Busy, Step::Opening, error, path);
        busy.holders = deviceHolders(path, kHolderNaming);
        return busy;
    }
    case EISDIR:
    case ENOTTY:
        return failure(Kind::NotSerialDevice, Step::Opening, error, path);
    default:
        return failure(Kind::Other, Step::Opening, error, path);
    }
}

bool isGoneErrno(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A stop token's callback only pokes an eventfd that the blocked call polls;
// the token is the truth, so a poke left over from an earlier stop is drained
// and ignored.
struct Poke {
    int fd;
    void operator()() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t signalled = ::write(fd, &one, sizeof one);
    }
};

void drain(int eventFd) noexcept
{
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &drained, sizeof drained);
}

// Undoes the exclusive claim if an open fails half-way.
class ExclusiveClaim {
public:
    explicit ExclusiveClaim(int fd)
        : fd_(fd)
    {
        ::ioctl(fd_, TIOCEXCL);
    }
    ~ExclusiveClaim()
    {
        if (fd_ >= 0)
            ::ioctl(fd_, TIOCNXCL);
    }
    ExclusiveClaim(const ExclusiveClaim&) = delete;
    ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;
    void keep() noexcept { fd_ = -1; }

private:
    int fd_;
};

} // namespace

// A call's right to use the descriptor; Close waits until none is out.
class SerialPort::Lease {
public:
    explicit Lease(SerialPort& port)
        : port_(port)
    {
        std::lock_guard lock(port_.mutex_);
        if (port_.fd_ < 0 || port_.closing_)
            return;
        fd_ = port_.fd_;
        wakeFd_ = port_.wakeFd_;
        ++port_.users_;
    }
    ~Lease()
    {
        if (fd_ < 0)
            return;
        std::lock_guard lock(port_.mutex_);
        if (--port_.users_ == 0 && port_.closing_)
            port_.idle_.notify_all();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] int wakeFd() const noexcept { return wakeFd_; }

private:
    SerialPort& port_;
    int fd_ = -1;
    int wakeFd_ = -1;
};

SerialPort::SerialPort()
    : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , writeStopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without them a stopped reader still ends, only at its time-out, and a
    // stopped writer only when the device takes bytes again or the port closes.
}

SerialPort::~SerialPort()
{
    close();
    for (const int fd : {stopFd_, writeStopFd_})
        if (fd >= 0)
            ::close(fd);
}

bool SerialPort::open(std::string_view portName, const PortSettings& settings)
{
    close();
    openError_ = {};
    report_ = {};

    const std::optional<std::string> maybePath = devicePathFor(portName);
    if (!maybePath) {
        openError_ = failure(Kind::NoSuchDevice, Step::Naming, ENOENT, std::string(portName));
        return false;
    }
    const std::string& path = *maybePath;
    if (!isValid(settings)) {
        openError_ = failure(Kind::InvalidSettings, Step::Checking, EINVAL, path);
        return false;
    }

    // Refuse files, folders and pipes before opening them: opening is not
    // harmless for every node.
    struct stat node { };
    if (::stat(path.c_str(), &node) != 0) {
        openError_ = failureFromErrno(errno, path);
        return false;
    }
    if (!S_ISCHR(node.st_mode)) {
        openError_ = failureFromErrno(S_ISDIR(node.st_mode) ? EISDIR : ENOTTY, path);
        return false;
    }

    // O_NOCTTY: the port must never become our controlling terminal, or its
    // hang-up would send us SIGHUP.
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        openError_ = failureFromErrno(errno, path);
        return false;
    }
    if (!::isatty(fd.get())) {
        openError_ = failureFromErrno(ENOTTY, path);
        return false;
    }
    // flock keeps out every other cooperating program, root included;
    // TIOCEXCL keeps out other users' plain opens.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        openError_ = failureFromErrno(errno == EWOULDBLOCK ? EBUSY : errno, path);
        return false;
    }
    ExclusiveClaim claim(fd.get());

    termios original {};
    if (::tcgetattr(fd.get(), &original) != 0) {
        openError_ = failureFromErrno(errno, path);
        return false;
    }
    const std::uint32_t originalRate = baudRateOf(fd.get()).value_or(0);

    const termios wanted = withLineSettings(original, settings);
    if (::tcsetattr(fd.get(), TCSANOW, &wanted) != 0) {
        const int error = errno;
        openError_ = isGoneErrno(error) ? failureFromErrno(error, path)
                                        : failure(Kind::SettingsRefused, Step::Setting, error, path);
        return false;
    }
    if (const int error = setBaudRate(fd.get(), settings.baudRate); error != 0) {
        ::tcsetattr(fd.get(), TCSANOW, &original);
        openError_ = isGoneErrno(error) ? failureFromErrno(error, path)
                                        : failure(Kind::SettingsRefused, Step::SettingRate, error, path);
        openError_.baudRate = settings.baudRate;
        return false;
    }

    // tcsetattr succeeds when any part of the request took: read back what
    // the device really keeps. Without the read-back there is nothing to
    // compare against, so it is as much a failure as the setting itself.
    termios actual {};
    std::optional<std::uint32_t> rate;
    if (::tcgetattr(fd.get(), &actual) != 0 || !(rate = baudRateOf(fd.get()))) {
        const int error = errno;
        ::tcsetattr(fd.get(), TCSANOW, &original);
        openError_ = isGoneErrno(error) ? failureFromErrno(error, path)
                                        : failure(Kind::Other, Step::ReadingBack, error, path);
        return false;
    }
    report_.asked = settings;
    report_.kept = lineSettingsOf(actual, *rate);

    ::tcflush(fd.get(), TCIOFLUSH);

    base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        const int error = errno;
        ::tcsetattr(fd.get(), TCSANOW, &original);
        openError_ = failure(Kind::Other, Step::Preparing, error, path);
        return false;
    }

    claim.keep();
    publish(fd.release(), wake.release(), original, originalRate);
    return true;
}

void SerialPort::publish(int fd, int wakeFd, const termios& original, std::uint32_t originalRate)
{
    std::lock_guard lock(mutex_);
    fd_ = fd;
    wakeFd_ = wakeFd;
    original_ = original;
    originalRate_ = originalRate;
    gone_.store(false, std::memory_order_release);
    writeError_.store(0, std::memory_order_relaxed);
    descriptor_.store(fd, std::memory_order_release);
}

void SerialPort::close()
{
    std::unique_lock lock(mutex_);
    if (fd_ < 0 || closing_)
        return;
    closing_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t signalled = ::write(wakeFd_, &one, sizeof one);
    for (;;) {
        for (const auto* interrupt : interrupts_)
            (*interrupt)();
        if (idle_.wait_for(lock, std::chrono::milliseconds(2), [this] { return users_ == 0; }))
            break;
    }

    // Drop what is still queued for sending: closing a tty otherwise waits
    // (up to half a minute) for it to drain to a device that may never take it.
    ::tcflush(fd_, TCOFLUSH);
    ::tcsetattr(fd_, TCSANOW, &original_);
    if (originalRate_ != 0 && baudRateOf(fd_) != originalRate_)
        setBaudRate(fd_, originalRate_);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
    closing_ = false;
    gone_.store(false, std::memory_order_release);
    descriptor_.store(-1, std::memory_order_release);
}

ReadResult SerialPort::read(
    std::span<std::uint8_t> out, std::chrono::milliseconds timeout, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return {ReadStatus::Stopped, 0};
    if (out.empty())
        return {ReadStatus::Data, 0};
    const Lease lease(*this);
    if (!lease)
        return {ReadStatus::Closed, 0};
    if (isGone())
        return waitWhileGone(lease.wakeFd(), timeout, stop);
    return readFromDevice(lease.fd(), lease.wakeFd(), out, timeout, stop);
}

SerialPort::Wake SerialPort::waitForInput(
    int fd, int wakeFd, Clock::time_point deadline, const std::stop_token& stop, short& revents)
{
    const int stopFd = stopFd_;
    std::optional<std::stop_callback<Poke>> onStop;
    if (stop.stop_possible() && stopFd >= 0)
        onStop.emplace(stop, Poke {stopFd});
    for (;;) {
        if (stop.stop_requested())
            return Wake::Stopped;
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const nfds_t count = fd >= 0 ? 3 : 2;
        const int ready = ::poll(fds, count, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wake::TimedOut;
        }
        if (fds[0].revents != 0)
            return Wake::Closed;
        if (fds[1].revents != 0) {
            drain(stopFd);
            continue; // the check at the top decides
        }
        if (ready == 0)
            return Wake::TimedOut;
        revents = fds[2].revents;
        return Wake::Port;
    }
}

ReadResult SerialPort::readFromDevice(int fd, int wakeFd, std::span<std::uint8_t> out,
    std::chrono::milliseconds timeout, const std::stop_token& stop)
{
    const auto deadline = Clock::now() + timeout;
    // Told at once, so the owner can react; only later calls wait it out.
    const auto gone = [this] {
        markGone();
        return ReadResult {ReadStatus::Gone, 0};
    };
    bool hangUpReported = false;
    for (;;) {
        // Try first: a stream keeps data waiting, and then no poll is needed.
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n > 0)
            return {ReadStatus::Data, static_cast<std::size_t>(n)};
        if (n == 0) // VMIN is 1: only a hung-up tty reads 0
            return gone();
        if (errno == EINTR)
            continue;
        // Nothing to read while poll reports a hang-up: polling again would
        // only spin.
        if (errno != EAGAIN || hangUpReported)
            return gone();

        short revents = 0;
        switch (waitForInput(fd, wakeFd, deadline, stop, revents)) {
        case Wake::Closed:
            return {ReadStatus::Closed, 0};
        case Wake::Stopped:
            return {ReadStatus::Stopped, 0};
        case Wake::TimedOut:
            return {ReadStatus::TimedOut, 0};
        case Wake::Port:
            hangUpReported = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            break;
        }
    }
}

ReadResult SerialPort::waitWhileGone(
    int wakeFd, std::chrono::milliseconds timeout, const std::stop_token& stop)
{
    short revents = 0;
    switch (waitForInput(-1, wakeFd, Clock::now() + timeout, stop, revents)) {
    case Wake::Closed:
        return {ReadStatus::Closed, 0};
    case Wake::Stopped:
        return {ReadStatus::Stopped, 0};
    case Wake::TimedOut:
    case Wake::Port:
        break;
    }
    return {ReadStatus::Gone, 0};
}

bool SerialPort::useDescriptor(
    const std::function<void(int fd)>& call, const std::function<void()>& interrupt)
{
    const Lease lease(*this);
    if (!lease)
        return false;
    if (!interrupt) {
        call(lease.fd());
        return true;
    }
    {
        const std::lock_guard lock(mutex_);
        interrupts_.push_back(&interrupt);
    }
    call(lease.fd());
    const std::lock_guard lock(mutex_);
    std::erase(interrupts_, &interrupt);
    return true;
}

WriteResult SerialPort::write(std::span<const std::uint8_t> bytes, const std::stop_token& stop)
{
    return writeToDevice(bytes, true, stop);
}

WriteResult SerialPort::writeAvailable(std::span<const std::uint8_t> bytes)
{
    return writeToDevice(bytes, false, std::stop_token {});
}

WriteResult SerialPort::writeToDevice(
    std::span<const std::uint8_t> bytes, bool wait, const std::stop_token& stop)
{
    WriteResult result;
    if (stop.stop_requested()) {
        result.status = WriteStatus::Stopped;
        return result;
    }
    const Lease lease(*this);
    if (!lease)
        return result;
    const int stopFd = writeStopFd_;
    std::optional<std::stop_callback<Poke>> onStop;
    if (stop.stop_possible() && stopFd >= 0)
        onStop.emplace(stop, Poke {stopFd});
    const auto finish = [&result](WriteStatus status) {
        result.status = status;
        return result;
    };
    while (result.count < bytes.size()) {
        if (isGone())
            return finish(WriteStatus::Gone);
        if (stop.stop_requested())
            return finish(WriteStatus::Stopped);
        const ssize_t n = ::write(lease.fd(), bytes.data() + result.count, bytes.size() - result.count);
        if (n > 0) {
            result.count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const int error = errno;
            writeError_.store(error, std::memory_order_relaxed);
            if (isGoneErrno(error)) {
                markGone();
                return finish(WriteStatus::Gone);
            }
            return finish(WriteStatus::Failed);
        }
        if (!wait)
            break;
        pollfd fds[3] = {{lease.fd(), POLLOUT, 0}, {lease.wakeFd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, stopFd >= 0 ? 3 : 2, -1) < 0 && errno != EINTR)
            return finish(WriteStatus::Failed);
        if (fds[1].revents != 0)
            return finish(WriteStatus::Closed);
        if (fds[2].revents != 0)
            drain(stopFd); // the check at the top decides
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT)) {
            markGone();
            return finish(WriteStatus::Gone);
        }
    }
    return finish(WriteStatus::Ok);
}

} // namespace comdebug::comm
