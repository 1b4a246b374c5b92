#include "DeviceHolders.h"

#include "Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace comdebug::comm {
namespace {

std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// Lines look like "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"; the file id
// is the node's filesystem device (hex major:minor) and inode.
void addLockers(const struct stat& node, std::set<pid_t>& pids)
{
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, type, mode, access, fileId;
        long pid = 0;
        if (!(fields >> index >> type >> mode >> access >> pid >> fileId))
            continue;
        if (type == "->") // a waiter, not a holder
            continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(fileId.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
            continue;
        if (makedev(major, minor) == node.st_dev && inode == node.st_ino && pid > 0)
            pids.insert(static_cast<pid_t>(pid));
    }
}

void addOpeners(const struct stat& node, std::set<pid_t>& pids)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // another user's process
        while (const dirent* fd = ::readdir(fds)) {
            struct stat target { };
            if (fd->d_name[0] == '.' || ::stat((fdDir + "/" + fd->d_name).c_str(), &target) != 0)
                continue;
            if (S_ISCHR(target.st_mode) && target.st_rdev == node.st_rdev) {
                pids.insert(static_cast<pid_t>(pid));
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

// What a naming thread hands back; shared, as the caller may have gone.
struct Naming {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<DeviceHolder> holders;
};

// Set while a naming thread runs.
std::atomic<bool> namingUnderWay {false};

} // namespace

std::vector<DeviceHolder> deviceHolders(const std::string& path, std::chrono::milliseconds within)
{
    if (namingUnderWay.exchange(true))
        return {};
    auto naming = std::make_shared<Naming>();
    std::jthread thread;
    // Detached, not joined: a stat stuck in the kernel cannot be woken, and
    // waiting for it is what this avoids.
    const bool started = base::startThread(thread, "comdebug-holder", [naming, path](const std::stop_token&) {
        std::vector<DeviceHolder> holders;
        try {
            holders = deviceHolders(path);
        } catch (const std::bad_alloc&) {
            // Then no names: the failure is told without them.
        }
        const std::lock_guard lock(naming->mutex);
        naming->holders = std::move(holders);
        naming->done = true;
        // Before the caller wakes, so that its next call may name again.
        namingUnderWay.store(false);
        naming->ended.notify_one();
    });
    if (!started) {
        namingUnderWay.store(false);
        return {};
    }
    thread.detach();
    std::unique_lock lock(naming->mutex);
    if (!naming->ended.wait_for(lock, within, [&naming] { return naming->done; }))
        return {};
    return std::move(naming->holders);
}

std::vector<DeviceHolder> deviceHolders(const std::string& path)
{
    struct stat node { };
    if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    std::set<pid_t> pids;
    addLockers(node, pids);
    // With no lock on it, whoever has it open is the best guess; a lock of our
    // own means another channel of this process holds it, and nobody else.
    if (pids.empty())
        addOpeners(node, pids);
    pids.erase(::getpid());

    std::vector<DeviceHolder> holders;
    holders.reserve(pids.size());
    for (const pid_t pid : pids)
        holders.push_back({processName(pid), pid});
    return holders;
}

} // namespace comdebug::comm
