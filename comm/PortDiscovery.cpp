/*
 * Lists serial devices in two ways. findSerialDevices scans a dev folder by name.
 * discoverSerialDevices asks udev for tty devices that have a parent, adds the names the scan
 * finds that udev missed, and sorts the merged list. Both drop ttyS0 to ttyS5 and any ttyS whose
 * type is not a nonzero number. Candidate keys order the lists: first the index in kKinds, then
 * the prefix of an unknown name, then the trailing number compared as a number, then the whole
 * name.
 */
#include "PortDiscovery.h"

#include <libudev.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>

namespace comdebug::comm {

namespace {

namespace fs = std::filesystem;

// In listing order; ttyS comes last and only with a UART behind it.
constexpr std::array<std::string_view, 5> kKinds {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};
// Index of "ttyS" in kKinds; the two must change together.
constexpr std::size_t kOnBoardKind = 4;
// ttyS0..ttyS5 are already offered as COM1..COM6.
constexpr unsigned long long kFirstExtraOnBoard = 6;

// Names of no known kind sort after the known ones, by prefix and number.
constexpr std::size_t kOtherKind = kKinds.size();

struct Candidate {
    std::size_t kind;
    std::string prefix; // only for kOtherKind
    unsigned long long number;
    std::string name;

    // Compares as a tuple: ttyACM2 (kind 1, number 2) sorts before ttyACM10 (kind 1, number 10),
    // and every known kind sorts before kOtherKind. The name breaks ties such as ttyUSB01 against
    // ttyUSB1, which share the number 1.
    friend bool operator<(const Candidate& a, const Candidate& b)
    {
        return std::tie(a.kind, a.prefix, a.number, a.name) < std::tie(b.kind, b.prefix, b.number, b.name);
    }
};

std::optional<unsigned long long> numberAfter(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    // An empty rest, as for the bare prefix "ttyS", fails from_chars and gives nullopt.
    const std::string_view digits = name.substr(prefix.size());
    // Unsigned from_chars takes digits only (no sign, no space, no "0x").
    unsigned long long number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Trailing characters, as in "ttyUSB0a", or a number beyond the range fail here.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::optional<Candidate> candidateFor(std::string_view name)
{
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
        // "ttyS" is a prefix of none of the others, so the first match is the kind.
        if (const auto number = numberAfter(name, kKinds[kind]))
            return Candidate {kind, {}, *number, std::string(name)};
    }
    return std::nullopt;
}

Candidate sortKeyFor(std::string_view name)
{
    if (auto candidate = candidateFor(name))
        return std::move(*candidate);
    // An all-digit name gives npos, and npos + 1 wraps to 0, so the whole name is the number. For
    // "ttyXR12" the split is at 5, giving the prefix "ttyXR" and the number 12. With no trailing
    // digits, or too many to fit, the number stays 0.
    const std::size_t digits = name.find_last_not_of("0123456789") + 1;
    unsigned long long number = 0;
    std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return Candidate {kOtherKind, std::string(name.substr(0, digits)), number, std::string(name)};
}

bool isDeviceNode(const fs::path& node, bool plainFilesCount)
{
    std::error_code ec;
    // fs::status follows symbolic links, so a link to a character device counts, while a broken
    // link gives an error and is skipped.
    const fs::file_status status = fs::status(node, ec);
    if (ec)
        return false;
    return fs::is_character_file(status) || (plainFilesCount && fs::is_regular_file(status));
}

// The serial core registers ttyS nodes for every possible UART slot and
// reports type 0 (unknown) where no UART answered.
bool namesAUart(std::istream& type)
{
    int number = 0;
    return (type >> number) && number != 0;
}

bool hasUartBehind(const fs::path& sysTty, const std::string& name)
{
    std::ifstream in(sysTty / name / "type");
    return namesAUart(in);
}

// Deleter that calls the given libudev unref function, so each handle drops its reference when its
// unique_ptr goes.
template <class T, T* (*release)(T*)> struct Unref {
    void operator()(T* object) const { release(object); }
};
using Udev = std::unique_ptr<udev, Unref<udev, udev_unref>>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, Unref<udev_enumerate, udev_enumerate_unref>>;
using UdevDevice = std::unique_ptr<udev_device, Unref<udev_device, udev_device_unref>>;

std::string property(udev_device* device, const char* key)
{
    const char* value = udev_device_get_property_value(device, key);
    // A missing property reads as an empty string, so callers test empty() rather than null.
    return value != nullptr ? value : "";
}

std::string modelOf(udev_device* tty)
{
    // udev falls back to the product ID when the device names no product;
    // the USB ID database's name says more then.
    std::string model = property(tty, "ID_MODEL");
    if (model.empty() || model == property(tty, "ID_MODEL_ID")) {
        if (std::string known = property(tty, "ID_MODEL_FROM_DATABASE"); !known.empty())
            model = std::move(known);
    }
    // Every underscore becomes a space, whether the name came from ID_MODEL or from the database.
    std::replace(model.begin(), model.end(), '_', ' ');
    return model;
}

std::string driverOf(udev_device* tty)
{
    if (std::string driver = property(tty, "ID_USB_DRIVER"); !driver.empty())
        return driver;
    // The tty itself has no driver; the nearest ancestor with one drives it.
    for (udev_device* up = udev_device_get_parent(tty); up != nullptr; up = udev_device_get_parent(up)) {
        if (const char* driver = udev_device_get_driver(up))
            return driver;
    }
    return {};
}

std::string stableNameOf(udev_device* tty)
{
    std::istringstream links(property(tty, "DEVLINKS"));
    // DEVLINKS is split at whitespace; the first by-id link wins, and all other links are ignored.
    for (std::string link; links >> link;) {
        if (link.starts_with("/dev/serial/by-id/"))
            return link;
    }
    return {};
}

std::optional<SerialDevice> serialDeviceFor(udev_device* tty)
{
    const char* node = udev_device_get_devnode(tty);
    const char* sysName = udev_device_get_sysname(tty);
    // A tty with no node or no sysname could be neither listed nor named.
    if (node == nullptr || sysName == nullptr || udev_device_get_parent(tty) == nullptr)
        return std::nullopt;
    // A container may see the host's /sys without being given its nodes.
    std::error_code ec;
    if (!fs::exists(node, ec))
        return std::nullopt;
    // The same ttyS filter as findSerialDevices, but the type comes from udev's sysattr rather
    // than a file under roots.sysTty.
    if (const auto number = numberAfter(sysName, kKinds[kOnBoardKind])) {
        const char* type = udev_device_get_sysattr_value(tty, "type");
        std::istringstream in(type != nullptr ? type : "");
        // ttyS3 is dropped for its number; ttyS7 with a missing or zero type is dropped for having
        // no UART.
        if (*number < kFirstExtraOnBoard || !namesAUart(in))
            return std::nullopt;
    }
    SerialDevice device {
        node, stableNameOf(tty), modelOf(tty), property(tty, "ID_SERIAL_SHORT"), driverOf(tty)};
    // Without a model the driver stands in; with neither, the serial number is not appended and
    // the description stays empty.
    if (device.description.empty())
        device.description = device.driver;
    if (!device.serialNumber.empty() && !device.description.empty())
        device.description.append(" (").append(device.serialNumber).append(")");
    return device;
}

std::vector<SerialDevice> serialDevicesFromUdev()
{
    std::vector<SerialDevice> devices;
    // A udev failure at any step returns the list built so far, empty here, and
    // discoverSerialDevices still adds the scanned names.
    const Udev context(udev_new());
    if (!context)
        return devices;
    const UdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const UdevDevice tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        if (auto device = serialDeviceFor(tty.get()))
            devices.push_back(std::move(*device));
    }
    return devices;
}

} // namespace

bool isSerialDeviceName(std::string_view name)
{
    return candidateFor(name).has_value();
}

std::vector<std::string> findSerialDevices(const DiscoveryRoots& roots)
{
    std::error_code ec;
    // An error in the comparison, such as a missing dev root, leaves plainFilesCount false; the
    // iterator below then fails too and the list is empty.
    const bool isRealDev = fs::equivalent(roots.dev, "/dev", ec);
    const bool plainFilesCount = !ec && !isRealDev;

    std::vector<Candidate> found;
    fs::directory_iterator it(roots.dev, ec);
    // increment(ec) ends the loop at the first error instead of throwing, keeping what was found
    // so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto candidate = candidateFor(name);
        if (!candidate || !isDeviceNode(it->path(), plainFilesCount))
            continue;
        // ttyS numbers below 6 are skipped before the sysfs read, so no type file is opened for
        // them.
        if (candidate->kind == kOnBoardKind
            && (candidate->number < kFirstExtraOnBoard || !hasUartBehind(roots.sysTty, name)))
            continue;
        found.push_back(std::move(*candidate));
    }

    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const Candidate& candidate : found)
        paths.push_back((roots.dev / candidate.name).string());
    return paths;
}

std::string serialNumberOf(const std::string& node)
{
    const Udev context(udev_new());
    if (!context)
        return {};
    const UdevDevice tty(
        udev_device_new_from_subsystem_sysname(context.get(), "tty", fs::path(node).filename().c_str()));
    // The name alone could be another node's (a pseudo-terminal's "3").
    const char* devnode = tty ? udev_device_get_devnode(tty.get()) : nullptr;
    if (devnode == nullptr || node != devnode)
        return {};
    return property(tty.get(), "ID_SERIAL_SHORT");
}

std::vector<SerialDevice> discoverSerialDevices()
{
    std::vector<SerialDevice> devices = serialDevicesFromUdev();
    // A path that udev already listed keeps its udev data and is not added a second time.
    for (std::string& path : findSerialDevices()) {
        if (std::none_of(
                devices.begin(), devices.end(), [&](const SerialDevice& d) { return d.path == path; }))
            devices.push_back(SerialDevice {std::move(path), {}, {}, {}, {}});
    }
    std::vector<std::pair<Candidate, SerialDevice>> keyed;
    keyed.reserve(devices.size());
    for (SerialDevice& device : devices) {
        // Names outside the scan's kinds get kOtherKind and sort after every known kind, grouped
        // by prefix.
        Candidate key = sortKeyFor(fs::path(device.path).filename().string());
        keyed.emplace_back(std::move(key), std::move(device));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    devices.clear();
    for (auto& [key, device] : keyed)
        devices.push_back(std::move(device));
    return devices;
}

} // namespace comdebug::comm
