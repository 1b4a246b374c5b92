#pragma once
// What a process has open or running, for the tests and benchmarks that check
// nothing is left behind or spinning.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace comdebug::testing {

// Entries of a folder such as /proc/self/fd or /proc/self/task.
inline int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

inline int openDescriptors()
{
    return countEntries("/proc/self/fd");
}

inline int threads()
{
    return countEntries("/proc/self/task");
}

// The ids of this process's threads called `name` (the program names its
// reader "comdebug-reader" and its writer "comdebug-writer").
inline std::vector<pid_t> threadsNamed(const std::string& name)
{
    std::vector<pid_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string threadName;
            std::getline(comm, threadName);
            if (threadName == name)
                ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        }
        ::closedir(dir);
    }
    return ids;
}

// CPU time thread `id` of this process has used so far, in seconds (to the
// kernel's clock tick); 0 once it has ended.
inline double threadCpuSeconds(pid_t id)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // Fields after the name, which is in parentheses and may hold spaces.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        else if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace comdebug::testing
