#pragma once
// A file sent as it is, byte for byte: the open file the send queue reads it
// from piece by piece, how such a send ends, and how far it has come.

#include <chrono>
#include <cstdint>
#include <string>

namespace comdebug::session {

enum class FileSendEnd : std::uint8_t {
    Done, // every byte of the file's size at the opening went out
    Cancelled, // ended on request; what followed it still goes out
    ReadFailed, // the file could not be read to its size (an I/O error, or it shrank)
    WriteFailed, // the port refused a write; what followed it is dropped
    PortClosed, // the device went away or the port closed under it
};

struct FileProgress {
    // From the send until its end is reported.
    bool active = false;
    // Bytes the device took, and the file's size at the opening. Both stay
    // after the end, until the next file.
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    // Since the first byte went out (zero while earlier sends wait), to the
    // end once it ended: the rate is sent / elapsed.
    std::chrono::nanoseconds elapsed {0};
};

// An open regular file and its size at the opening. Move-only; closes the
// file when it goes.
class FileSource {
public:
    FileSource() = default;
    // Opens `path` for reading. On failure the source is empty and `error`
    // holds the errno: EISDIR for a folder, EINVAL for anything else that is
    // not a regular file.
    static FileSource open(const std::string& path, int& error);

    ~FileSource() { reset(); }
    FileSource(FileSource&& other) noexcept
        : fd_(other.release())
        , size_(other.size_)
    {
    }
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return fd_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace comdebug::session
