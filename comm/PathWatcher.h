#pragma once

#include <filesystem>
#include <string>

namespace comdebug::comm {

// Tells when one path may have come (back): its folder is watched for that
// entry being created, moved in or given new permissions, so a symbolic link
// made anywhere (a stable name in /tmp) or a pseudo-terminal in /dev/pts is
// seen as well as a node in /dev. No thread and no polling: the owner waits
// for descriptor() to be readable, then calls drain().
//
// Threads: one object is used from one thread at a time.
class PathWatcher {
public:
    // Watches the folder of `path` (made absolute against the current folder)
    // for its last component. When the folder is not there or cannot be
    // watched, nothing is told: descriptor() is -1 and error() says why.
    explicit PathWatcher(const std::filesystem::path& path);
    ~PathWatcher();
    PathWatcher(const PathWatcher&) = delete;
    PathWatcher& operator=(const PathWatcher&) = delete;

    // Readable when events wait; -1 when nothing is watched.
    [[nodiscard]] int descriptor() const noexcept { return inotify_; }
    // The errno of setting up the watch; 0 while watching.
    [[nodiscard]] int error() const noexcept { return error_; }

    // Consumes every waiting event without blocking, a storm included, and
    // tells whether any was the entry appearing or changing its permissions
    // (or whether events were lost, when one of them may have been that).
    bool drain();

private:
    std::string name_;
    int inotify_ = -1;
    int error_ = 0;
};

} // namespace comdebug::comm
