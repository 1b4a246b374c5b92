#pragma once
// A file with no name in a folder, for bytes moved out of memory: nothing is
// left behind by an exit or a crash, and no other process can open it.
//
// Threads: any, once made; reads and writes at given offsets never share a
// file position.

#include <cstdint>
#include <span>
#include <string>

namespace comdebug::capture {

class SpillFile {
public:
    // Opens a file with no name in `folder`, making the folder (for this user
    // only) when it is missing. Sets `error` (an errno) and leaves the file
    // closed when that fails.
    SpillFile(const std::string& folder, int& error);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    // Writes all of `bytes` at `offset`; 0 or the errno of the failure.
    [[nodiscard]] int write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    // Reads all of `into` from `offset`; 0 or the errno of the failure (EIO
    // for a file that ends short).
    [[nodiscard]] int read(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // Gives the disk space of [offset, offset + length) back.
    void release(std::uint64_t offset, std::uint64_t length) const;

    // The user's cache folder for captures: $XDG_CACHE_HOME/comdebug, or
    // ~/.cache/comdebug.
    [[nodiscard]] static std::string defaultFolder();

private:
    int fd_ = -1;
};

} // namespace comdebug::capture
