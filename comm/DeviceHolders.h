#pragma once

#include <chrono>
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
// Looking into another process's descriptors can block for as long as a
// file system does not answer (a dead network mount): call it on a thread
// that may wait, or use the form below.
std::vector<DeviceHolder> deviceHolders(const std::string& path);

// The same, on a thread of its own, waited for at most `within`; empty when
// it did not end by then. A naming given up on goes on by itself, and while
// it does no other starts (empty at once): a stuck file system holds one
// thread, not one per call. Any thread may call it.
std::vector<DeviceHolder> deviceHolders(const std::string& path, std::chrono::milliseconds within);

} // namespace comdebug::comm
