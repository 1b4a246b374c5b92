/*
 * Creates a pseudo-terminal pair and owns its master descriptor, plus the device side once
 * holdDevice opens the path the constructor stored. Construction opens, grants, unlocks and names
 * the pair, then makes the master raw; on each failure the master is closed before rethrowing.
 * hangUp closes whatever is open and sets it to -1, so the destructor, move-assignment and
 * repeated calls can all share it; moves leave -1 in the source.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace comdebug::comm {
namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd)
{
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        throwErrno("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throwErrno("tcsetattr");
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        throwErrno("posix_openpt");
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        // errno is saved first because close may overwrite it.
        const int saved = errno;
        ::close(master_);
        throw std::system_error(saved, std::generic_category(), "pseudo-terminal setup");
    }
    path_ = name;
    try {
        makeRaw(master_);
    } catch (...) {
        ::close(master_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1))
    , heldDevice_(std::exchange(other.heldDevice_, -1))
    , path_(std::move(other.path_))
{
}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept
{
    // Self-move guard: otherwise hangUp would close the descriptors that are about to be kept.
    if (this != &other) {
        hangUp();
        master_ = std::exchange(other.master_, -1);
        heldDevice_ = std::exchange(other.heldDevice_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void PseudoTerminal::holdDevice()
{
    // A second call keeps the first descriptor.
    if (heldDevice_ >= 0)
        return;
    heldDevice_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (heldDevice_ < 0)
        throwErrno("open device side");
    makeRaw(heldDevice_);
}

void PseudoTerminal::hangUp() noexcept
{
    if (heldDevice_ >= 0)
        ::close(std::exchange(heldDevice_, -1));
    if (master_ >= 0)
        ::close(std::exchange(master_, -1));
}

} // namespace comdebug::comm
