/*
 * Holds the fault switches shared between the arming functions and the wrappers the linker puts in
 * place of mmap, tcgetattr, operator new and new[], write and stat. Each wrapper checks its
 * switch, then either sets errno and fails the way the system would, or passes through to the real
 * call. The mmap, tcgetattr and write switches are process-wide atomics, while allocation counting
 * is per thread. The write and stat switches keep their strings under a mutex.
 */
#include "SystemFaults.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

// The linker sends the program's calls here (--wrap) and the real ones to
// __real_*.
extern "C" {
void* __real_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __real_tcgetattr(int fd, termios* settings);
void* __real__Znwm(std::size_t bytes);
void* __real__Znam(std::size_t bytes);
ssize_t __real_write(int fd, const void* data, std::size_t bytes);
void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __wrap_tcgetattr(int fd, termios* settings);
void* __wrap__Znwm(std::size_t bytes);
void* __wrap__Znam(std::size_t bytes);
ssize_t __wrap_write(int fd, const void* data, std::size_t bytes);
int __real_stat(const char* path, struct stat* status);
int __wrap_stat(const char* path, struct stat* status);
}

namespace {

// Length of the mapping to fail. 0 turns the fault off, so a zero-length mapping is never failed.
std::atomic<std::size_t> failingMapping {0};
std::atomic<int> settingsReadsToPass {-1}; // -1: none to fail
std::atomic<int> settingsReadError {0};
thread_local int allocationsToPass = -1; // -1: none to fail
thread_local bool allocationWasFailed = false;
std::atomic<bool> writesFailing {false};
std::mutex writeFaultMutex;
std::string writeFaultFolder; // guarded
int writeFaultError = 0; // guarded

// The post-decrement makes the count one-shot. With passing 2, the calls see 2, 1 and 0, the third
// one throws, and the counter is left at -1 so later allocations pass.
void countAllocation()
{
    if (allocationsToPass < 0)
        return;
    if (allocationsToPass-- == 0) {
        allocationWasFailed = true;
        throw std::bad_alloc();
    }
}

// The error a write to `fd` gets, 0 for none.
int writeFault(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0)
        return 0;
    const std::string_view path(target, static_cast<std::size_t>(size));
    const std::lock_guard lock(writeFaultMutex);
    // The path must continue past the folder with a slash. With folder /tmp/f, a write to
    // /tmp/f/log fails, but writes to /tmp/fx/log or /tmp/f itself do not.
    const bool under = path.size() > writeFaultFolder.size() && path.starts_with(writeFaultFolder)
        && path[writeFaultFolder.size()] == '/';
    return under ? writeFaultError : 0;
}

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
    // The error is stored before the count, so a tcgetattr that sees the new count reads an error
    // that is already set.
    settingsReadsToPass = passing;
}

void failAllocation(int passing)
{
    allocationWasFailed = false;
    allocationsToPass = passing;
}

bool allocationFailed()
{
    allocationsToPass = -1;
    return std::exchange(allocationWasFailed, false);
}

void failWritesUnder(const char* folder, int error)
{
    const std::lock_guard lock(writeFaultMutex);
    writeFaultFolder = folder;
    writeFaultError = error;
    // writesFailing lets write skip the /proc lookup and the lock entirely while no folder is set.
    writesFailing = !writeFaultFolder.empty();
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
    // The compare-exchange loop claims one pass atomically. Only the thread that moves the count
    // from 0 to -1 is failed, and at -1 the count stops decrementing.
    while (left >= 0 && !settingsReadsToPass.compare_exchange_weak(left, left - 1)) { }
    if (left == 0) {
        errno = settingsReadError.load();
        return -1;
    }
    return __real_tcgetattr(fd, settings);
}

extern "C" void* __wrap__Znwm(std::size_t bytes)
{
    countAllocation();
    return __real__Znwm(bytes);
}

extern "C" void* __wrap__Znam(std::size_t bytes)
{
    countAllocation();
    return __real__Znam(bytes);
}

extern "C" ssize_t __wrap_write(int fd, const void* data, std::size_t bytes)
{
    if (writesFailing.load()) {
        if (const int error = writeFault(fd); error != 0) {
            errno = error;
            return -1;
        }
    }
    return __real_write(fd, data, bytes);
}

extern "C" int __wrap_stat(const char* path, struct stat* status)
{
    {
        std::unique_lock lock(statMutex);
        // Matching is by substring anywhere in the path. statsHeld lets a test see that a stat is
        // actually blocked before it releases it.
        if (!heldStatPart.empty() && std::strstr(path, heldStatPart.c_str()) != nullptr) {
            ++statsHeld;
            statReleased.wait(lock, [] { return heldStatPart.empty(); });
            --statsHeld;
        }
    }
    return __real_stat(path, status);
}
