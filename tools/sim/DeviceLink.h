#pragma once
// A symbolic link to the device, so scripts and saved settings can use a
// stable name while the pts number changes from run to run.

#include <string>

namespace comdebug::sim {

class DeviceLink {
public:
    enum class Result { Ok, NotALink, Failed };

    DeviceLink() = default;
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Points `path` at `target`, replacing an existing link in one step so a
    // program opening `path` never finds it missing. Refuses to replace
    // anything that is not a link. On failure `error` says why.
    Result create(const std::string& path, const std::string& target, std::string& error);

    // Removes the link unless someone has repointed it meanwhile.
    void remove() noexcept;

private:
    std::string path_;
    std::string target_;
};

} // namespace comdebug::sim
