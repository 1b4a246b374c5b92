/*
 * Keeps capture bytes in a temporary file that has no name, or loses its name at once, in a folder
 * made as needed. Writes and reads go by offset through pwrite and pread, and release punches
 * holes to free space. Every failure comes back as an errno value; the constructor hands its value
 * out through `error`.
 */
#include "SpillFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace comdebug::capture {
namespace {

// Makes `folder` and the folders above it that are missing; 0 or an errno.
int makeFolders(const std::string& folder)
{
    // The search starts at index 1 so that a leading slash gives no empty part: "/a/b" makes "/a",
    // then "/a/b", because substr with npos takes the whole string.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

} // namespace

SpillFile::SpillFile(const std::string& folder, int& error)
{
    error = makeFolders(folder);
    if (error != 0)
        return;
    // With O_TMPFILE the file has no name in the folder and goes away on close.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return;
    error = errno;
    // Where the file system has no unnamed files, a named one is unlinked at
    // once: only a crash in between could leave it.
    if (error != EOPNOTSUPP && error != EISDIR)
        return;
    std::vector<char> name(folder.begin(), folder.end());
    for (char c : std::string_view("/capture-XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    // mkostemp replaces the six X's in place, so `name` then holds the real path for unlink.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = errno;
        return;
    }
    ::unlink(name.data());
    error = 0;
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int SpillFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const
{
    while (!bytes.empty()) {
        // pwrite may write fewer bytes than asked, so the loop moves both the span and the offset
        // past what was written.
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int SpillFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    while (!into.empty()) {
        const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A read of zero bytes means the file ends before the wanted range, which is reported as
        // EIO.
        if (n == 0)
            return EIO;
        into = into.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

void SpillFile::release(std::uint64_t offset, std::uint64_t length) const
{
    // Best effort: a file system without holes keeps the space until exit.
    (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
        static_cast<off_t>(length));
}

std::string SpillFile::defaultFolder()
{
    // Only an absolute XDG_CACHE_HOME is used, as the XDG base directory rules require.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/comdebug";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.cache/comdebug";
}

} // namespace comdebug::capture
