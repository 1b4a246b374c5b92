#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace comdebug::comm {

// The other processes that lock, or else hold open, the character device at
// `path`, as "name（进程 1234）" joined by "、"; empty when none can be seen.
// /proc/locks names a locker whoever owns it; open descriptors are found only
// in the processes this user may look into.
// Looking into another process's descriptors can block for as long as a
// file system does not answer (a dead network mount): call it on a thread
// that may wait, or use the form below.
std::string describeDeviceHolders(const std::string& path);

// The same, on a thread of its own, waited for at most `within`; empty when
// it did not end by then. A naming given up on goes on by itself, and while
// it does no other starts (empty at once): a stuck file system holds one
// thread, not one per call. Any thread may call it.
std::string describeDeviceHolders(const std::string& path, std::chrono::milliseconds within);

} // namespace comdebug::comm
