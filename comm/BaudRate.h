#pragma once
// Any whole baud rate, through termios2 (BOTHER). Kept apart because the
// kernel's termios2 header cannot share a file with <termios.h>.

#include <cstdint>
#include <optional>

namespace comdebug::comm {

// Sets the input and output rate of the tty on `fd`. Returns 0, or the errno
// of the failing call.
int setBaudRate(int fd, std::uint32_t rate);

// The output rate the tty on `fd` holds now, or nullopt when it cannot be read.
std::optional<std::uint32_t> baudRateOf(int fd);

} // namespace comdebug::comm
