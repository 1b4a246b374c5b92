#include "FileSend.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comdebug::session {

namespace {

int notRegular(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

} // namespace

FileSource FileSource::open(const std::string& path, int& error)
{
    error = 0;
    // Looked at before it is opened: opening a FIFO would wait for a writer,
    // and opening a serial device raises its modem lines.
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegular(status.st_mode);
        return {};
    }
    // Non-blocking in case it was swapped for a FIFO meanwhile; reads of a
    // regular file do not heed the flag.
    FileSource source;
    source.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source.fd_ < 0) {
        error = errno;
        return {};
    }
    if (::fstat(source.fd_, &status) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegular(status.st_mode);
        return {};
    }
    source.size_ = static_cast<std::uint64_t>(status.st_size);
    // Read once from start to end: the kernel may read ahead further.
    ::posix_fadvise(source.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return source;
}

FileSource& FileSource::operator=(FileSource&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
        size_ = other.size_;
    }
    return *this;
}

void FileSource::reset() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

} // namespace comdebug::session
