#pragma once

#include <string>
#include <sys/types.h>

namespace comdebug::comm {

// The other processes that lock, or else hold open, the character device at
// `path`, as "name（进程 1234）" joined by "、"; empty when none can be seen.
// /proc/locks names a locker whoever owns it; open descriptors are found only
// in the processes this user may look into.
std::string describeDeviceHolders(const std::string& path);

} // namespace comdebug::comm
