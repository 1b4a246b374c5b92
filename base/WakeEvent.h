#pragma once
// The wake that other threads give an event loop: an eventfd, readable from
// the first signal until the woken thread drains it; watch it with a socket
// notifier. Not a posted event: what is handed over travels through atomics
// or a mutex of the owner's, which a thread sanitizer sees.
//
// Threads: signal from any thread, never blocking or allocating; drain on
// the woken thread.

#include "UniqueFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace comdebug::base {

class WakeEvent {
public:
    // Throws std::system_error when the system has no eventfd to give.
    WakeEvent()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!fd_)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }

    void signal() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
    }

    // Takes the wake down. Call it before taking what was handed over: a
    // signal after it wakes again.
    void drain() const noexcept
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(fd_.get(), &count, sizeof count);
    }

private:
    UniqueFd fd_;
};

} // namespace comdebug::base
