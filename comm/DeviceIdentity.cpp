/*
 * Finds the device a port name leads to now and, after an unplug, finds that device again among
 * those present. identifyDevice records the path, the node it resolves to and udev's serial number
 * for that node. locateDevice matches by serial number, preferring the entry at the node the old
 * path now leads to, and trusts the path alone when no number was recorded.
 */
#include "DeviceIdentity.h"

#include "PortName.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace comdebug::comm {

std::optional<DeviceIdentity> identifyDevice(std::string_view portName)
{
    std::optional<std::string> path = devicePathFor(portName);
    if (!path)
        return std::nullopt;
    std::error_code ec;
    std::string canonical = std::filesystem::canonical(*path, ec).string();
    // The path leads nowhere, so it stands as its own canonical path and no serial number is
    // looked up.
    if (ec)
        return DeviceIdentity {*path, *path, {}};
    std::string serialNumber = serialNumberOf(canonical);
    return DeviceIdentity {std::move(*path), std::move(canonical), std::move(serialNumber)};
}

std::optional<std::string> locateDevice(
    const DeviceIdentity& lost, const std::vector<SerialDevice>& present, std::string_view pathLeadsTo)
{
    if (lost.serialNumber.empty()) {
        if (pathLeadsTo.empty())
            return std::nullopt;
        return lost.path;
    }
    // Cheap adapters may share one number: the one at the old place first.
    const auto same = [&](const SerialDevice& d) { return d.serialNumber == lost.serialNumber; };
    auto found = std::find_if(present.begin(), present.end(),
        [&](const SerialDevice& d) { return same(d) && d.path == pathLeadsTo; });
    if (found == present.end())
        found = std::find_if(present.begin(), present.end(), same);
    if (found == present.end())
        return std::nullopt;
    // Returning the old path keeps the user's name for it, perhaps a symbolic link, when it still
    // leads to the found device.
    if (found->path == pathLeadsTo)
        return lost.path;
    return found->path;
}

} // namespace comdebug::comm
