/*
 * Owns one file descriptor and closes it on destruction or reset; a move hands it over through
 * release(), leaving the source at -1, so only one owner ever closes it.
 */
#pragma once
// A file descriptor that closes itself, so no early return leaks one.

#include <unistd.h>
#include <utility>

namespace comdebug::base {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept
        : fd_(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release())
    {
    }
    // A self-move keeps the descriptor: release() sets fd_ to -1 before reset() runs, so reset()
    // closes nothing.
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace comdebug::base
