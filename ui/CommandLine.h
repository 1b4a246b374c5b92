#pragma once
// comdebug [OPTION...] [DEVICE...]: device paths to add to the port list, the
// first one selected; how the window starts (line settings, display modes,
// receive options, opening the port); --help, --version and --list. Parsed
// before any window exists, so that these work without a display.

#include "PortDiscovery.h"
#include "SettingTable.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace comdebug::ui {

// What the command line asks of the window for this run. What is not given
// stays as the window would start anyway; what is given is not saved as a
// setting.
struct StartOptions {
    std::vector<std::string> devices; // as the port list shows them

    // Kept settings given for this run (receive, line, send and console
    // options), over the saved ones. With `open`, a repeated send given
    // (--repeat) starts once the port is open.
    GivenSettings settings;

    // The classic settings, as positions of their lists (parity and stop
    // bits) or values (baud rate, data bits).
    std::optional<std::uint32_t> baudRate;
    std::optional<int> dataBits;
    std::optional<int> parity; // none, odd, even, mark, space
    std::optional<int> stopBits; // 1, 1.5, 2
    std::optional<bool> receiveHex;
    std::optional<bool> sendHex;

    // What the send entry holds at start.
    std::optional<std::string> entry;

    // Open the first device given once the window is up.
    bool open = false;

    // Log what arrives to this file from the start (appended to it), as raw
    // bytes (true) or as the pane's text.
    std::optional<std::string> logPath;
    std::optional<bool> logRaw;

    friend bool operator==(const StartOptions&, const StartOptions&) = default;
};

struct CommandLine {
    enum class Action { Run, Help, Version, List, UsageError };
    Action action = Action::Run;
    StartOptions start;
    std::string error; // for UsageError, naming the option
};

// `args` excludes the program name. Options take their value as the next
// argument or after '=' (`--baud 9600`, `--baud=9600`, `-b 9600`, `-b9600`).
// "COMn" is kept as a port name; any other device is made an absolute path
// (relative to `workingDirectory`), because the port channel takes only COMn
// and absolute paths.
CommandLine parseCommandLine(std::span<const char* const> args, const std::string& workingDirectory);

std::string helpText();
std::string versionText();

// What --list prints: a line per device, its path, stable name and
// description separated by TABs, '-' standing for an empty field.
std::string deviceListText(const std::vector<comm::SerialDevice>& devices);

} // namespace comdebug::ui
