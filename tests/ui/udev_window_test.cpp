// The port list against adapters umockdev emulates (their sysfs attributes,
// udev properties and uevents): two of one model told apart, plugged and
// unplugged while the window runs, the user's pick kept.
// Before Qt's headers: glib's own headers use `signals` as a name.
#include <umockdev.h>

#include "WindowFixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace comdebug::ui::testing {
namespace {

class UdevWindow : public WindowTest {
protected:
    void SetUp() override
    {
        bed = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run through umockdev-wrapper";
        gchar* root = umockdev_testbed_get_root_dir(bed);
        dev = std::filesystem::path(root) / "dev";
        g_free(root);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        for (gchar* path : paths)
            g_free(path);
        g_object_unref(bed);
    }

    struct Adapter {
        std::string usb;
        std::string tty;
        std::string node;
    };

    // An FT232R as udev's rules describe it, its node (a plain file the
    // preload library shows under /dev) and the kernel's add event.
    Adapter plug(const char* usbName, const char* ttyName, const char* numbers, const std::string& serial)
    {
        std::filesystem::create_directories(dev);
        std::ofstream(dev / ttyName).put('\0');
        const std::string usb = keep(umockdev_testbed_add_device(bed, "usb", usbName, nullptr, "idVendor",
            "0403", "idProduct", "6001", "serial", serial.c_str(), nullptr, nullptr));
        const std::string link = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
        const std::string node = std::string("/dev/") + ttyName;
        const std::string tty = keep(
            umockdev_testbed_add_device(bed, "tty", ttyName, usb.c_str(), "dev", numbers, nullptr, "DEVNAME",
                node.c_str(), "ID_MODEL", "FT232R_USB_UART", "ID_MODEL_ID", "6001", "ID_SERIAL_SHORT",
                serial.c_str(), "ID_USB_DRIVER", "ftdi_sio", "DEVLINKS", link.c_str(), nullptr));
        umockdev_testbed_uevent(bed, tty.c_str(), "add");
        return {usb, tty, node};
    }
    void unplug(const Adapter& adapter)
    {
        umockdev_testbed_uevent(bed, adapter.tty.c_str(), "remove");
        umockdev_testbed_remove_device(bed, adapter.tty.c_str());
        umockdev_testbed_remove_device(bed, adapter.usb.c_str());
        std::filesystem::remove(dev / std::filesystem::path(adapter.node).filename());
    }

    int row(const std::string& node) const
    {
        return comboBox("portList")->findText(QString::fromStdString(node));
    }
    QString descriptionOf(const std::string& node) const
    {
        return comboBox("portList")->itemData(row(node), Qt::ToolTipRole).toString();
    }

    std::string keep(gchar* path)
    {
        EXPECT_NE(path, nullptr);
        paths.push_back(path);
        return path == nullptr ? std::string() : std::string(path);
    }

    UMockdevTestbed* bed = nullptr;
    std::vector<gchar*> paths;
    std::filesystem::path dev;
};

TEST_F(UdevWindow, TheListFollowsPlugAndUnplugAndKeepsThePick)
{
    const Adapter first = plug("1-1", "ttyUSB0", "188:0", "A50285BI");
    plug("1-2", "ttyUSB1", "188:1", "A6008isP");
    makeWindow();
    ASSERT_GE(row("/dev/ttyUSB0"), 0);
    ASSERT_GE(row("/dev/ttyUSB1"), 0);
    // Two of one model, told apart by their serial numbers.
    EXPECT_EQ(descriptionOf("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART (A50285BI)"));
    EXPECT_EQ(descriptionOf("/dev/ttyUSB1"), QStringLiteral("FT232R USB UART (A6008isP)"));
    comboBox("portList")->setCurrentIndex(row("/dev/ttyUSB1"));

    unplug(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row("/dev/ttyUSB0") < 0; }, 5000));
    EXPECT_EQ(comboBox("portList")->currentText(), QStringLiteral("/dev/ttyUSB1"));

    // Replugged, the adapter takes the next free name.
    plug("1-1", "ttyUSB2", "188:2", "A50285BI");
    EXPECT_TRUE(QTest::qWaitFor([&] { return row("/dev/ttyUSB2") >= 0; }, 5000));
    EXPECT_EQ(descriptionOf("/dev/ttyUSB2"), QStringLiteral("FT232R USB UART (A50285BI)"));
    EXPECT_EQ(comboBox("portList")->currentText(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace comdebug::ui::testing
