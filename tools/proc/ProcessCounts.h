#pragma once
// What a process has open or running, for the tests and benchmarks that check
// nothing is left behind.

#include <dirent.h>

namespace comdebug::proc {

// Entries of a folder such as /proc/self/fd or /proc/self/task.
inline int CountEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

inline int OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

inline int Threads()
{
    return CountEntries("/proc/self/task");
}

} // namespace comdebug::proc
