#pragma once

#include <filesystem>

struct udev;
struct udev_monitor;

namespace comdebug::comm {

// Tells when serial devices may have come or gone, so that the port list can
// be read again. No thread and no polling: the owner waits for descriptor()
// to be readable (a QSocketNotifier in the window) and then calls drain().
class DeviceWatcher {
public:
    enum class Source {
        Automatic, // udev when its daemon runs and lets us listen, else the dev folder
        Udev, // tty add and remove events from udev
        DevFolder, // nodes created, deleted or given new permissions
        None, // neither could be set up: nothing will be told
    };

    // `devFolder` is watched for the DevFolder source; tests point it into a
    // temporary folder.
    explicit DeviceWatcher(
        Source source = Source::Automatic, const std::filesystem::path& devFolder = "/dev");
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // What is watched: Udev, DevFolder or None, never Automatic.
    Source source() const { return source_; }

    // Readable when events wait; -1 with the None source.
    int descriptor() const;

    // Consumes every waiting event without blocking, a storm included, and
    // tells whether any was a serial device coming or going.
    bool drain();

private:
    bool watchUdev();
    bool watchFolder(const std::filesystem::path& devFolder);
    bool drainUdev();
    bool drainFolder();

    Source source_ = Source::None;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int inotify_ = -1;
};

} // namespace comdebug::comm
