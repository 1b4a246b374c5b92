#pragma once
// USB serial adapters as umockdev emulates them: their sysfs attributes, the
// properties udev's rules give them, a node under /dev and their uevents.
// For programs run under the umockdev preload library (umockdev.sh wrapper),
// which points /sys, /dev and udev's netlink socket at the bed.
//
// Include it before any Qt header: glib's headers use `signals` as a name.

#include <umockdev.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace comdebug::testing {

class EmulatedAdapters {
public:
    struct Adapter {
        const char* usb;
        const char* tty;
    };

    EmulatedAdapters()
        : bed_(umockdev_testbed_new())
    {
        gchar* root = umockdev_testbed_get_root_dir(bed_);
        dev_ = std::filesystem::path(root) / "dev";
        g_free(root);
    }
    ~EmulatedAdapters()
    {
        for (gchar* path : paths_)
            g_free(path);
        g_object_unref(bed_);
    }
    EmulatedAdapters(const EmulatedAdapters&) = delete;
    EmulatedAdapters& operator=(const EmulatedAdapters&) = delete;

    // Without the preload library the bed is not what the program sees.
    static bool active() { return umockdev_in_mock_environment(); }

    static std::string byId(const std::string& serial)
    {
        return "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
    }

    // The preload library shows the bed's dev folder as /dev; a plain file
    // stands in for the node the kernel would make.
    void addNode(const std::string& name)
    {
        std::filesystem::create_directories(dev_);
        std::ofstream(dev_ / name).put('\0');
    }

    // An FT232R adapter as udev's rules describe it: the product name and
    // serial number from the device, the chip's name from the ID database.
    Adapter addFtdi(const char* usbName, const char* ttyName, const char* numbers, const std::string& serial,
        bool withNode = true)
    {
        if (withNode)
            addNode(ttyName);
        const char* usb = keep(umockdev_testbed_add_device(bed_, "usb", usbName, nullptr, "idVendor", "0403",
            "idProduct", "6001", "serial", serial.c_str(), nullptr, nullptr));
        const std::string links = byId(serial) + " /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
        return {usb,
            keep(umockdev_testbed_add_device(bed_, "tty", ttyName, usb, "dev", numbers, nullptr, "DEVNAME",
                (std::string("/dev/") + ttyName).c_str(), "ID_MODEL", "FT232R_USB_UART", "ID_MODEL_ID",
                "6001", "ID_MODEL_FROM_DATABASE", "FT232 Serial (UART) IC", "ID_SERIAL_SHORT", serial.c_str(),
                "ID_USB_DRIVER", "ftdi_sio", "DEVLINKS", links.c_str(), nullptr))};
    }

    // Plugged in while a program watches: added, and the kernel's event.
    Adapter plug(const char* usbName, const char* ttyName, const char* numbers, const std::string& serial)
    {
        const Adapter adapter = addFtdi(usbName, ttyName, numbers, serial);
        umockdev_testbed_uevent(bed_, adapter.tty, "add");
        return adapter;
    }
    // Pulled out: the kernel's event, the devices and the node gone.
    void unplug(const Adapter& adapter)
    {
        umockdev_testbed_uevent(bed_, adapter.tty, "remove");
        const std::string node = std::filesystem::path(adapter.tty).filename();
        umockdev_testbed_remove_device(bed_, adapter.tty);
        umockdev_testbed_remove_device(bed_, adapter.usb);
        std::filesystem::remove(dev_ / node);
    }

    [[nodiscard]] UMockdevTestbed* bed() const { return bed_; }
    [[nodiscard]] const std::filesystem::path& dev() const { return dev_; }

    // Keeps a path the bed handed out for as long as the bed lives.
    const char* keep(gchar* path)
    {
        paths_.push_back(path);
        return path;
    }

private:
    UMockdevTestbed* bed_;
    std::filesystem::path dev_;
    std::vector<gchar*> paths_;
};

} // namespace comdebug::testing
