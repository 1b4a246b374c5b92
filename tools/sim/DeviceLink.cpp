/*
 * Points a symbolic link at a target path and later removes it, replacing any existing link in one
 * step by making a temporary link and renaming it over the path. The path and target are recorded
 * only when create succeeds. remove, also run by the destructor, deletes the link only while it
 * still points at that target, then forgets it so later calls do nothing.
 */
#include "DeviceLink.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace comdebug::sim {
namespace {

bool linksTo(const std::string& path, const std::string& target) noexcept
{
    // readlink does not add a terminator, so the comparison uses the returned length; a failed
    // readlink or another target compares unequal.
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n >= 0 && std::string_view(buf, static_cast<std::size_t>(n)) == target;
}

} // namespace

DeviceLink::~DeviceLink()
{
    remove();
}

DeviceLink::Result DeviceLink::create(const std::string& path, const std::string& target, std::string& error)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return Result::NotALink;
    }
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str()); // left over from a killed run with the same pid
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return Result::Failed;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return Result::Failed;
    }
    path_ = path;
    target_ = target;
    return Result::Ok;
}

void DeviceLink::remove() noexcept
{
    if (path_.empty())
        return;
    if (linksTo(path_, target_))
        ::unlink(path_.c_str());
    path_.clear();
}

} // namespace comdebug::sim
