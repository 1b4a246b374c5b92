/*
 * Bounded I/O on the pseudo-terminal master. Each routine loops over read or write and retries on
 * EINTR. On EAGAIN it waits in poll for no longer than what is left of its own deadline, so a
 * stalled device side ends the call instead of hanging the test. readUntilQuiet has no overall
 * deadline, only the quiet gap between reads.
 */
#include "PtyDevice.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace comdebug::testing {
namespace {

// Milliseconds left until the deadline, as a poll timeout. The value is clamped at 0 once the
// deadline has passed, so callers can read 0 as "time is up" and never hand poll a negative,
// endless wait.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

bool PtyDevice::writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Any error other than EAGAIN means the device side cannot take bytes. A write of zero
        // bytes falls through to poll, the same as EAGAIN.
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p {master(), POLLOUT, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0)
            return false;
        if (::poll(&p, 1, ms) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool PtyDevice::writeAll(std::string_view text, std::chrono::milliseconds timeout)
{
    return writeAll(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
}

std::vector<std::uint8_t> PtyDevice::readExactly(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> got;
    got.reserve(count);
    std::uint8_t buf[4096];
    while (got.size() < count) {
        const std::size_t want = std::min(sizeof buf, count - got.size());
        const ssize_t n = ::read(master(), buf, want);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            break; // device side closed
        pollfd p {master(), POLLIN, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0 || (::poll(&p, 1, ms) < 0 && errno != EINTR))
            break;
        // A hangup or error reported by poll ends the read with what came so far, instead of
        // spinning until the deadline.
        if (p.revents & (POLLHUP | POLLERR))
            break;
    }
    return got;
}

std::vector<std::uint8_t> PtyDevice::readUntilQuiet(std::chrono::milliseconds quiet)
{
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    for (;;) {
        pollfd p {master(), POLLIN, 0};
        // Each poll restarts the quiet window. With quiet at 50 ms, bytes arriving every 30 ms
        // keep the loop going indefinitely, and the first 50 ms gap ends it.
        const int r = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = ::read(master(), buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return got;
}

} // namespace comdebug::testing
