#include "DeviceWatcher.h"

#include "InotifyEvents.h"
#include "PortDiscovery.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace comdebug::comm {

namespace {

// udevd creates it as it starts and removes it as it stops.
constexpr const char* kUdevControl = "/run/udev/control";

bool udevDaemonRuns()
{
    std::error_code ec;
    return std::filesystem::exists(kUdevControl, ec);
}

} // namespace

DeviceWatcher::DeviceWatcher(Source source, const std::filesystem::path& devFolder)
{
    // The monitor listens to udev's netlink group, to which only the udev
    // daemon sends, once its rules have run (so a device's by-id link is
    // there by the time it is told). Without the daemon (containers, CI)
    // nothing ever arrives there, yet the kernel still makes and removes the
    // nodes in /dev; so the folder is watched instead. The kernel's own group
    // would tell too early, before the node has its permissions.
    const bool automatic = source == Source::Automatic;
    if (automatic)
        source = udevDaemonRuns() ? Source::Udev : Source::DevFolder;
    if (source == Source::Udev && watchUdev())
        source_ = Source::Udev;
    else if ((source == Source::DevFolder || automatic) && watchFolder(devFolder))
        source_ = Source::DevFolder;
}

DeviceWatcher::~DeviceWatcher()
{
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
    if (inotify_ >= 0)
        ::close(inotify_);
}

int DeviceWatcher::descriptor() const
{
    switch (source_) {
    case Source::Udev:
        return udev_monitor_get_fd(monitor_);
    case Source::DevFolder:
        return inotify_;
    case Source::Automatic:
    case Source::None:
        break;
    }
    return -1;
}

bool DeviceWatcher::drain()
{
    switch (source_) {
    case Source::Udev:
        return drainUdev();
    case Source::DevFolder:
        return drainFolder();
    case Source::Automatic:
    case Source::None:
        break;
    }
    return false;
}

bool DeviceWatcher::watchUdev()
{
    udev_ = udev_new();
    if (udev_ != nullptr)
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // The monitor's socket is non-blocking, which drain() relies on.
    if (monitor_ != nullptr && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) >= 0
        && udev_monitor_enable_receiving(monitor_) >= 0)
        return true;
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
    return false;
}

bool DeviceWatcher::watchFolder(const std::filesystem::path& devFolder)
{
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0)
        return false;
    // IN_ATTRIB: udev (when there is one) hands the node to its group after
    // the kernel made it; the device becomes usable only then.
    if (::inotify_add_watch(inotify_, devFolder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR) >= 0)
        return true;
    ::close(inotify_);
    inotify_ = -1;
    return false;
}

bool DeviceWatcher::drainUdev()
{
    bool relevant = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const std::string_view what = action != nullptr ? action : "";
        relevant = relevant || what == "add" || what == "remove";
        udev_device_unref(device);
    }
    return relevant;
}

bool DeviceWatcher::drainFolder()
{
    return drainInotify(inotify_, [](std::string_view entry) { return isSerialDeviceName(entry); });
}

} // namespace comdebug::comm
