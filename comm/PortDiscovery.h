#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::comm {

// Where to look for devices; tests point these into a temporary folder.
struct DiscoveryRoots {
    std::filesystem::path dev = "/dev";
    std::filesystem::path sysTty = "/sys/class/tty";
};

// Serial devices present on the machine, as device paths (dev root + name), in
// natural order (ttyACM0, ttyACM2, ttyACM10: numbers compared as numbers) and
// grouped by kind in this order: ttyUSB*, ttyACM*, ttyAMA*, rfcomm*, then
// ttyS<n> with n >= 6 whose <sysTty>/ttyS<n>/type reads a number other than 0
// (a real UART behind it). ttyS0..ttyS5 are left out: they are COM1..COM6.
// A name is the prefix followed by one or more digits and nothing else.
// A node counts when it is a character device, or a regular file when the dev
// root is not /dev itself, so tests can use plain files as stand-ins.
// Never opens a device (opening some serial nodes blocks or toggles modem
// lines). Missing or unreadable roots give an empty list, never an exception.
std::vector<std::string> findSerialDevices(const DiscoveryRoots& roots = {});

// Whether `name` has the form of a node findSerialDevices may list (a known
// prefix and digits), whatever the hardware behind it.
bool isSerialDeviceName(std::string_view name);

// A serial device with what udev knows about it.
struct SerialDevice {
    std::string path; // the device node, e.g. /dev/ttyUSB0
    // /dev/serial/by-id/..., which survives a replug under another path;
    // empty when udev made none.
    std::string stableName;
    // The model and the USB serial number, e.g. "FT232R USB UART (A50285BI)";
    // the driver in place of a model that udev does not know; may be empty.
    std::string description;
    std::string serialNumber;
    std::string driver; // e.g. ftdi_sio, cdc_acm, serial8250
    friend bool operator==(const SerialDevice&, const SerialDevice&) = default;
};

// The serial devices udev lists under the tty subsystem that have hardware
// behind them (a parent device: USB serial, ACM, platform UARTs; consoles and
// pseudo-terminals have none) and whose node is there, with ttyS handled as
// findSerialDevices does.
// The nodes findSerialDevices finds in /dev that udev did not list are added
// with only their path, so that without /sys or udev data (containers) the
// list is what it was. Ordered as findSerialDevices orders its kinds, other
// names last, each group in natural order. Never opens a device.
std::vector<SerialDevice> discoverSerialDevices();

// The USB serial number udev lists for the tty whose node is `node` (links
// resolved already), as discoverSerialDevices gives it; empty when udev knows
// none. Asks about that one device only, so it is cheap enough for every open.
std::string serialNumberOf(const std::string& node);

} // namespace comdebug::comm
