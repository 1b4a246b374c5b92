#pragma once

#include "DeviceHolders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace comdebug::comm {

// Why a port did not open: a kind for the program, and the values the window
// words it from (the step that failed, the errno, the device's path).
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
    // Where the opening stopped.
    enum class Step {
        None,
        Naming, // the name leads to no device; `path` is the name as given
        Checking, // the settings asked for are not valid
        Opening, // the node: looked at, opened, locked, or its settings read
        Setting, // the device refused the line settings
        SettingRate, // the device refused `baudRate`
        ReadingBack, // what the device took could not be read back
        Preparing, // the system gave nothing to wake blocked calls with
    };

    Kind kind = Kind::None;
    Step step = Step::None;
    int error = 0; // the errno behind it, 0 when there is none
    std::string path; // the device's path (the name asked for at Naming)
    std::uint32_t baudRate = 0; // the rate asked for, at SettingRate
    // Who holds a Busy device, when that can be seen.
    std::vector<DeviceHolder> holders;
};

} // namespace comdebug::comm
