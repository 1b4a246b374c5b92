/*
 * Maps a port name to a device path: a name starting with '/' is returned as it is, and "COMn" in
 * any case becomes /dev/ttyS(n-1).
 */
#include "PortName.h"

#include <charconv>

namespace comdebug::comm {

std::optional<std::string> devicePathFor(std::string_view portName)
{
    if (!portName.empty() && portName.front() == '/')
        return std::string(portName);
    // Needs "COM" plus at least one digit.
    if (portName.size() < 4)
        return std::nullopt;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(portName[0]) != 'C' || upper(portName[1]) != 'O' || upper(portName[2]) != 'M')
        return std::nullopt;
    const std::string_view digits = portName.substr(3);
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Refuses trailing characters and 0. For example, "COM1a" stops early and is refused, while
    // "COM01" parses as 1.
    if (ec != std::errc() || end != digits.data() + digits.size() || number == 0 || digits.front() == '+')
        return std::nullopt;
    // For example, COM3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(number - 1);
}

} // namespace comdebug::comm
