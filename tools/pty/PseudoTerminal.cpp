/*
 * Opens a raw, non-blocking pseudo-terminal master and drives it with deadline-bound loops. Each
 * read or write is tried first, and on EAGAIN poll waits for the time left. HangUp closes the
 * master and any held device side, and the destructor and move assignment both call it.
 */
#include "PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace comdebug::pty {
namespace {

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd)
{
    termios t {};
    if (tcgetattr(fd, &t) != 0)
        ThrowErrno("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        ThrowErrno("tcsetattr");
}

// Returns the time left, clamped at 0. Callers treat 0 as the deadline having passed, because poll
// with 0 would not wait.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    // Non-blocking, so read and write return EAGAIN instead of stalling, and every wait goes
    // through poll with a deadline.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        ThrowErrno("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        // Saved before close, which may change errno.
        const int saved = errno;
        ::close(master_);
        throw std::system_error(saved, std::generic_category(), "pseudo-terminal setup");
    }
    path_ = name;
    MakeRaw(master_);
}

PseudoTerminal::~PseudoTerminal()
{
    HangUp();
}

// The source is left at -1, so its destructor closes nothing.
PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1))
    , heldDevice_(std::exchange(other.heldDevice_, -1))
    , path_(std::move(other.path_))
{
}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept
{
    if (this != &other) {
        // Closes its own descriptors first so they do not leak. The self-check stops it from
        // closing the very descriptors it would take.
        HangUp();
        master_ = std::exchange(other.master_, -1);
        heldDevice_ = std::exchange(other.heldDevice_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void PseudoTerminal::HoldDevice()
{
    // A second call keeps the descriptor that is already open.
    if (heldDevice_ >= 0)
        return;
    heldDevice_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (heldDevice_ < 0)
        ThrowErrno("open device side");
    MakeRaw(heldDevice_);
}

bool PseudoTerminal::WriteAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write and EAGAIN both wait below for room. Any other error ends the write
        // with false.
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p {master_, POLLOUT, 0};
        const int ms = RemainingMs(deadline);
        if (ms == 0)
            return false;
        if (::poll(&p, 1, ms) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool PseudoTerminal::WriteAll(std::string_view text, std::chrono::milliseconds timeout)
{
    return WriteAll(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
}

std::vector<std::uint8_t> PseudoTerminal::ReadExactly(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> got;
    got.reserve(count);
    std::uint8_t buf[4096];
    while (got.size() < count) {
        const std::size_t want = std::min(sizeof buf, count - got.size());
        const ssize_t n = ::read(master_, buf, want);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 is tested first, so errno is read only after a failed read.
        if (n == 0 || errno != EAGAIN)
            break; // device side closed
        pollfd p {master_, POLLIN, 0};
        const int ms = RemainingMs(deadline);
        if (ms == 0 || (::poll(&p, 1, ms) < 0 && errno != EINTR))
            break;
        // A hang-up or error on the master ends the read with what came so far, rather than
        // polling again.
        if (p.revents & (POLLHUP | POLLERR))
            break;
    }
    return got;
}

std::vector<std::uint8_t> PseudoTerminal::ReadUntilQuiet(std::chrono::milliseconds quiet)
{
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    for (;;) {
        pollfd p {master_, POLLIN, 0};
        // Each poll waits a full `quiet` again, so data arriving in gaps shorter than `quiet`
        // keeps the loop reading.
        const int r = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout, an error, or a wake-up without POLLIN, such as a hang-up alone, ends the
        // read.
        if (r <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return got;
}

void PseudoTerminal::HangUp() noexcept
{
    // exchange sets each descriptor to -1 as it closes it, so a later call, such as the destructor
    // after an explicit HangUp, closes nothing.
    if (heldDevice_ >= 0)
        ::close(std::exchange(heldDevice_, -1));
    if (master_ >= 0)
        ::close(std::exchange(master_, -1));
}

} // namespace comdebug::pty
