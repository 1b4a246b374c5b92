#pragma once

#include <string>

namespace comdebug::comm {

// Why a port did not open, as a kind for the program and as words for the
// user (simplified Chinese, UTF-8, one or two sentences, no trailing break).
struct OpenError {
    enum class Kind {
        None,
        NoSuchDevice, // no node, or no hardware behind it
        Busy, // another program (or channel) holds it
        PermissionDenied, // the user may not open it
        NotSerialDevice, // not a tty
        SettingsRefused, // the device rejected the line settings outright
        InvalidSettings, // values no serial line can take
        Other,
    };

    Kind kind = Kind::None;
    int error = 0; // the errno behind it, 0 when there is none
    std::string reason;
};

} // namespace comdebug::comm
