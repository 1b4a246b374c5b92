// Discovery and watching against emulated sysfs, udev data and uevents.
// Runs under the umockdev preload library (CTest starts it through
// umockdev-wrapper), which points /sys, /dev and udev's netlink socket at a
// test bed; no udev daemon is needed.

#include "EmulatedAdapters.h"

#include "DeviceIdentity.h"
#include "DeviceWatcher.h"
#include "PortDiscovery.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <string>
#include <vector>

namespace {

using namespace comdebug::comm;

bool readable(int descriptor, int timeoutMs)
{
    pollfd wanted {descriptor, POLLIN, 0};
    return ::poll(&wanted, 1, timeoutMs) == 1 && (wanted.revents & POLLIN) != 0;
}

using comdebug::testing::EmulatedAdapters;

class Udev : public ::testing::Test, protected EmulatedAdapters {
protected:
    void SetUp() override
    {
        // Without the preload library the tests would read the real system.
        ASSERT_TRUE(active()) << "run through umockdev-wrapper";
    }
};

TEST_F(Udev, NamesAdaptersAndLeavesOutWhatIsNoSerialPort)
{
    // Added in the opposite of the listing order.
    const char* uarts
        = keep(umockdev_testbed_add_device(bed(), "platform", "serial8250", nullptr, nullptr, nullptr));
    umockdev_testbed_set_attribute_link(bed(), uarts, "driver", "../../bus/platform/drivers/serial8250");
    keep(umockdev_testbed_add_device(
        bed(), "tty", "ttyS7", uarts, "dev", "4:71", "type", "4", nullptr, "DEVNAME", "/dev/ttyS7", nullptr));
    keep(umockdev_testbed_add_device(
        bed(), "tty", "ttyS6", uarts, "dev", "4:70", "type", "0", nullptr, "DEVNAME", "/dev/ttyS6", nullptr));
    keep(umockdev_testbed_add_device(
        bed(), "tty", "ttyS0", uarts, "dev", "4:64", "type", "4", nullptr, "DEVNAME", "/dev/ttyS0", nullptr));
    keep(umockdev_testbed_add_device(
        bed(), "tty", "tty1", nullptr, "dev", "4:1", nullptr, "DEVNAME", "/dev/tty1", nullptr));
    for (const char* node : {"ttyS7", "ttyS6", "ttyS0", "tty1", "ttyACM0"})
        addNode(node);
    // A board that names no product: the ID database's name stands in.
    const char* board = keep(
        umockdev_testbed_add_device(bed(), "usb", "1-3", nullptr, "idVendor", "2341", nullptr, nullptr));
    keep(umockdev_testbed_add_device(bed(), "tty", "ttyACM0", board, "dev", "166:0", nullptr, "DEVNAME",
        "/dev/ttyACM0", "ID_MODEL", "0043", "ID_MODEL_ID", "0043", "ID_MODEL_FROM_DATABASE",
        "Uno R3 (CDC ACM)", "ID_USB_DRIVER", "cdc_acm", nullptr));
    // Two of one model, told apart by their serial numbers.
    addFtdi("1-2", "ttyUSB1", "188:1", "A50285BJ");
    addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI");
    // Seen in /sys, not given to us (a container's view of the host).
    addFtdi("1-4", "ttyUSB2", "188:2", "A50285BK", false);

    const std::vector<SerialDevice> expected = {
        {"/dev/ttyUSB0", byId("A50285BI"), "FT232R USB UART (A50285BI)", "A50285BI", "ftdi_sio"},
        {"/dev/ttyUSB1", byId("A50285BJ"), "FT232R USB UART (A50285BJ)", "A50285BJ", "ftdi_sio"},
        {"/dev/ttyACM0", "", "Uno R3 (CDC ACM)", "", "cdc_acm"},
        {"/dev/ttyS7", "", "serial8250", "", "serial8250"},
    };
    EXPECT_EQ(discoverSerialDevices(), expected);
}

TEST_F(Udev, NodesUdevDoesNotKnowAreListedByPathOnce)
{
    // In /dev the search of the folder counts only character devices, which
    // only root may make.
    addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI", false);
    for (const auto& [name, minor] : {std::pair {"ttyUSB0", 0U}, std::pair {"ttyACM5", 5U}}) {
        if (::mknod((dev() / name).c_str(), S_IFCHR | 0600, makedev(188U, minor)) != 0)
            GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
    }

    const std::vector<SerialDevice> expected = {
        {"/dev/ttyUSB0", byId("A50285BI"), "FT232R USB UART (A50285BI)", "A50285BI", "ftdi_sio"},
        {"/dev/ttyACM5", "", "", "", ""},
    };
    EXPECT_EQ(discoverSerialDevices(), expected);
}

TEST_F(Udev, AReplugUnderAnotherPathKeepsItsStableName)
{
    const Adapter first = addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI");
    ASSERT_EQ(discoverSerialDevices().size(), 1U);
    EXPECT_EQ(discoverSerialDevices().front().path, "/dev/ttyUSB0");

    umockdev_testbed_remove_device(bed(), first.usb);
    std::filesystem::remove(dev() / "ttyUSB0");
    EXPECT_TRUE(discoverSerialDevices().empty());
    // Replugged before the old path was released.
    addFtdi("1-1", "ttyUSB1", "188:1", "A50285BI");
    const std::vector<SerialDevice> found = discoverSerialDevices();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found.front().path, "/dev/ttyUSB1");
    EXPECT_EQ(found.front().stableName, byId("A50285BI"));
    EXPECT_EQ(found.front().serialNumber, "A50285BI");
}

TEST_F(Udev, AnOpenedAdapterIsKnownByItsSerialNumber)
{
    addFtdi("1-2", "ttyUSB1", "188:1", "A50285BJ");
    addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI");
    const std::optional<DeviceIdentity> identity = identifyDevice("/dev/ttyUSB0");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->serialNumber, "A50285BI");
}

TEST_F(Udev, WatcherTellsOfAddAndRemoveOnly)
{
    DeviceWatcher watcher(DeviceWatcher::Source::Udev);
    ASSERT_EQ(watcher.source(), DeviceWatcher::Source::Udev);
    EXPECT_FALSE(readable(watcher.descriptor(), 0));

    const char* tty = addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI").tty;
    umockdev_testbed_uevent(bed(), tty, "add");
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    EXPECT_TRUE(watcher.drain());

    umockdev_testbed_uevent(bed(), tty, "change");
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    EXPECT_FALSE(watcher.drain());

    umockdev_testbed_uevent(bed(), tty, "remove");
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    EXPECT_TRUE(watcher.drain());
}

TEST_F(Udev, WatcherDrainsAllWaitingEventsAtOnce)
{
    DeviceWatcher watcher(DeviceWatcher::Source::Udev);
    const char* tty = addFtdi("1-1", "ttyUSB0", "188:0", "A50285BI").tty;
    // The emulated socket holds only as many datagrams as the system's
    // net.unix.max_dgram_qlen (10 by default); the storm of a hundred is
    // the dev folder's test.
    for (int n = 0; n < 4; ++n) {
        umockdev_testbed_uevent(bed(), tty, "remove");
        umockdev_testbed_uevent(bed(), tty, "add");
    }
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    EXPECT_TRUE(watcher.drain());
    EXPECT_FALSE(readable(watcher.descriptor(), 0));
    EXPECT_FALSE(watcher.drain());
}

} // namespace
