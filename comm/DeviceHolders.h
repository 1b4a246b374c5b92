#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace comdebug::comm {

// A process that holds a device: its name as the system keeps it (at most 15
// bytes, "?" when it cannot be read) and its id.
struct DeviceHolder {
    std::string name;
    pid_t pid = 0;

    friend bool operator==(const DeviceHolder&, const DeviceHolder&) = default;
};

// The other processes that lock, or else hold open, the character device at
// `path`, by process id; empty when none can be seen. /proc/locks names a
// locker whoever owns it; open descriptors are found only in the processes
// this user may look into.
std::vector<DeviceHolder> deviceHolders(const std::string& path);

} // namespace comdebug::comm
