#pragma once

#include "PortDiscovery.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::comm {

// Which device a port name led to when it was opened, so that the same one
// can be found again after it was unplugged. Taken while the device is there:
// once it is gone udev no longer knows its serial number.
struct DeviceIdentity {
    std::string path; // the device path as the user named it, perhaps a symbolic link
    std::string canonicalPath; // the node it led to, links resolved
    std::string serialNumber; // the USB serial number; empty when the device has none
    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The identity of what `portName` ("COMn" or a device path) leads to now,
// with the serial number udev lists for that node. Nullopt for a name that
// names no device. When the path leads nowhere, canonicalPath is the path
// itself and the serial number is empty. Never opens the device.
std::optional<DeviceIdentity> identifyDevice(std::string_view portName);

// Where the device `lost` is among `present` (as discoverSerialDevices lists
// them), given that its path leads to `pathLeadsTo` now (its canonical path,
// empty when it leads nowhere): the path to open, or nullopt while it is not
// back. With a serial number, only the device with that number counts,
// wherever it is: a different adapter that took the old node is not it; its
// own path is kept when it still leads there. Without one nothing tells two
// adapters apart, so whatever the path leads to is taken for it.
std::optional<std::string> locateDevice(
    const DeviceIdentity& lost, const std::vector<SerialDevice>& present, std::string_view pathLeadsTo);

} // namespace comdebug::comm
