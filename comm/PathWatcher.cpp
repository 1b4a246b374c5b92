#include "PathWatcher.h"

#include "InotifyEvents.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace comdebug::comm {

PathWatcher::PathWatcher(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec || !full.has_filename()) {
        error_ = ec ? ec.value() : EISDIR;
        return;
    }
    name_ = full.filename().string();
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        error_ = errno;
        return;
    }
    // IN_MOVED_TO: links are replaced by a rename so that they are never
    // missing. IN_ATTRIB: a node becomes usable only once udev has handed it
    // to its group.
    if (::inotify_add_watch(
            inotify_, full.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR)
        < 0) {
        error_ = errno;
        ::close(inotify_);
        inotify_ = -1;
    }
}

PathWatcher::~PathWatcher()
{
    if (inotify_ >= 0)
        ::close(inotify_);
}

bool PathWatcher::drain()
{
    if (inotify_ < 0)
        return false;
    return drainInotify(inotify_, [this](std::string_view entry) { return entry == name_; });
}

} // namespace comdebug::comm
