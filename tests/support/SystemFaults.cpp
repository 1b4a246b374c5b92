#include "SystemFaults.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

// The linker sends the program's calls here (--wrap) and the real ones to
// __real_*.
extern "C" {
void* __real_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __real_tcgetattr(int fd, termios* settings);
int __real_stat(const char* path, struct stat* status);
void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __wrap_tcgetattr(int fd, termios* settings);
int __wrap_stat(const char* path, struct stat* status);
}

namespace {

std::atomic<std::size_t> failingMapping {0};
std::atomic<int> settingsReadsToPass {-1}; // -1: none to fail
std::atomic<int> settingsReadError {0};

std::mutex statMutex;
std::condition_variable statReleased;
std::string heldStatPart; // under statMutex; empty: none held
int statsHeld = 0; // under statMutex

} // namespace

namespace comdebug::testing {

void failMappingsOf(std::size_t bytes, bool on)
{
    failingMapping = on ? bytes : 0;
}

void failTerminalSettingsRead(int passing, int error)
{
    settingsReadError = error;
    settingsReadsToPass = passing;
}

void holdStats(const char* part)
{
    const std::lock_guard lock(statMutex);
    heldStatPart = part;
}

void releaseStats()
{
    const std::lock_guard lock(statMutex);
    heldStatPart.clear();
    statReleased.notify_all();
}

int heldStats()
{
    const std::lock_guard lock(statMutex);
    return statsHeld;
}

} // namespace comdebug::testing

extern "C" void* __wrap_mmap(
    void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    const std::size_t failing = failingMapping.load();
    if (failing != 0 && length == failing) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}

extern "C" int __wrap_tcgetattr(int fd, termios* settings)
{
    int left = settingsReadsToPass.load();
    while (left >= 0 && !settingsReadsToPass.compare_exchange_weak(left, left - 1)) { }
    if (left == 0) {
        errno = settingsReadError.load();
        return -1;
    }
    return __real_tcgetattr(fd, settings);
}

extern "C" int __wrap_stat(const char* path, struct stat* status)
{
    {
        std::unique_lock lock(statMutex);
        if (!heldStatPart.empty() && std::strstr(path, heldStatPart.c_str()) != nullptr) {
            ++statsHeld;
            statReleased.wait(lock, [] { return heldStatPart.empty(); });
            --statsHeld;
        }
    }
    return __real_stat(path, status);
}
