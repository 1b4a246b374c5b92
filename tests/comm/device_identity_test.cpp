// Which device to wait for, and where it is once back.
#include "DeviceIdentity.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace comdebug::comm;
namespace fs = std::filesystem;

// Every adapter here shares one model string and driver, so only its path and serial number tell
// two of them apart.
SerialDevice adapter(const std::string& path, const std::string& serial)
{
    return {path, {}, "FT232R USB UART", serial, "ftdi_sio"};
}

// Each case gives the identity that was lost, the devices present now, and the node the old name
// now resolves to (empty when it leads nowhere); the expected value is the name to reopen, or
// nullopt to keep waiting.
TEST(LocateDevice, FindsTheSameDeviceAndNoOther)
{
    const DeviceIdentity ftdi {"/dev/ttyUSB0", "/dev/ttyUSB0", "A50285BI"};
    const DeviceIdentity byLink {"/tmp/port", "/dev/ttyUSB0", "A50285BI"};
    const DeviceIdentity noSerial {"/tmp/port", "/dev/pts/3", ""};
    const DeviceIdentity byId {"/dev/serial/by-id/usb-FTDI_A50285BI", "/dev/ttyUSB0", "A50285BI"};
    struct Case {
        const char* what;
        DeviceIdentity lost;
        std::vector<SerialDevice> present;
        std::string leadsTo;
        std::optional<std::string> expected;
    };
    // A known serial must match, so a different adapter at the old path, or a node whose serial is
    // not yet known, yields nothing; among clones with one serial, the node the name leads to
    // wins.
    const std::vector<Case> cases = {
        {"back at its path", ftdi, {adapter("/dev/ttyUSB0", "A50285BI")}, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"not back yet", ftdi, {}, "", std::nullopt},
        {"same serial at a new path", ftdi, {adapter("/dev/ttyUSB1", "A50285BI")}, "", "/dev/ttyUSB1"},
        {"a different adapter took its path", ftdi, {adapter("/dev/ttyUSB0", "A50285BJ")}, "/dev/ttyUSB0",
            std::nullopt},
        {"two of one model told apart by serial", ftdi,
            {adapter("/dev/ttyUSB0", "A50285BJ"), adapter("/dev/ttyUSB1", "A50285BI")}, "/dev/ttyUSB0",
            "/dev/ttyUSB1"},
        {"its node, not yet named by udev", ftdi, {adapter("/dev/ttyUSB0", "")}, "/dev/ttyUSB0",
            std::nullopt},
        {"a link still leading to it keeps its name", byLink, {adapter("/dev/ttyUSB0", "A50285BI")},
            "/dev/ttyUSB0", "/tmp/port"},
        {"a link left leading to another adapter", byLink,
            {adapter("/dev/ttyUSB0", "A50285BI"), adapter("/dev/ttyUSB1", "A50285BJ")}, "/dev/ttyUSB1",
            "/dev/ttyUSB0"},
        {"its stable name made again for a new node", byId, {adapter("/dev/ttyUSB3", "A50285BI")},
            "/dev/ttyUSB3", "/dev/serial/by-id/usb-FTDI_A50285BI"},
        {"clones sharing a serial: the one at its place", ftdi,
            {adapter("/dev/ttyUSB1", "A50285BI"), adapter("/dev/ttyUSB0", "A50285BI")}, "/dev/ttyUSB0",
            "/dev/ttyUSB0"},
        {"no serial known: whatever the path leads to", noSerial, {}, "/dev/pts/5", "/tmp/port"},
        {"no serial known, path leads nowhere", noSerial, {adapter("/dev/ttyUSB0", "A50285BI")}, "",
            std::nullopt},
    };
    // The case name is printed on failure, since all cases run in one test.
    for (const Case& c : cases)
        EXPECT_EQ(locateDevice(c.lost, c.present, c.leadsTo), c.expected) << c.what;
}

TEST(IdentifyDevice, ResolvesLinksAndNamesNoDeviceForOtherNames)
{
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the string is passed as
    // writable data and then used as the folder.
    std::string pattern = (fs::temp_directory_path() / "device_identity_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    const fs::path folder = pattern;
    const PseudoTerminal pty;
    // The link stands in for a user-chosen name that leads to a real terminal node.
    fs::create_symlink(pty.devicePath(), folder / "port");

    // A pseudo-terminal has no hardware behind it, so no serial number.
    const DeviceIdentity expected {(folder / "port").string(), pty.devicePath(), ""};
    EXPECT_EQ(identifyDevice((folder / "port").string()), expected);
    // A name that resolves to nothing still gets an identity, with itself as its device path.
    const DeviceIdentity dangling {(folder / "none").string(), (folder / "none").string(), ""};
    EXPECT_EQ(identifyDevice((folder / "none").string()), dangling);
    // A Windows-style port name maps to the matching Linux serial node.
    EXPECT_EQ(identifyDevice("COM1")->path, "/dev/ttyS0");
    // A bare node name without its folder is not taken as a device.
    EXPECT_EQ(identifyDevice("ttyUSB0"), std::nullopt);
    fs::remove_all(folder);
}

} // namespace
