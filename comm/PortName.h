#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comdebug::comm {

// The device a port name stands for: "COM1".."COMn" (any case) are the
// on-board UARTs /dev/ttyS0../dev/ttyS(n-1); a name starting with '/' is a
// device path as it is. Anything else names no device: nullopt.
std::optional<std::string> devicePathFor(std::string_view portName);

} // namespace comdebug::comm
