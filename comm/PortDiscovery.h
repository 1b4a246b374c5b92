#pragma once

#include <filesystem>
#include <string>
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

} // namespace comdebug::comm
