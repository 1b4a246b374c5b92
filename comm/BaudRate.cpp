#include "BaudRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace comdebug::comm {

int setBaudRate(int fd, std::uint32_t rate)
{
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Input rate follows the output rate: clear both speed fields, then ask
    // for the rate as a number.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

std::optional<std::uint32_t> baudRateOf(int fd)
{
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    return t.c_ospeed;
}

} // namespace comdebug::comm
