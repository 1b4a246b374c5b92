#pragma once
// comdebug [OPTION...] [DEVICE...]: device paths to add to the port list, the
// first one selected; how the window starts (line settings, display modes,
// receive options, opening the port); --help, --version and --list. Parsed
// before any window exists, so that these work without a display.

#include "Checksum.h"
#include "Encoding.h"
#include "PortDiscovery.h"
#include "PortSettings.h"
#include "SendFraming.h"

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

    // Receive options; frameGapMs 0 switches frames off.
    std::optional<bool> timestamps;
    std::optional<int> frameGapMs;
    std::optional<bool> showSent;
    std::optional<text::Encoding> encoding;
    std::optional<bool> hexChars;
    std::optional<int> memoryBudgetMb;

    // The classic settings, as positions of their lists (parity and stop
    // bits) or values (baud rate, data bits).
    std::optional<std::uint32_t> baudRate;
    std::optional<int> dataBits;
    std::optional<int> parity; // none, odd, even, mark, space
    std::optional<int> stopBits; // 1, 1.5, 2
    std::optional<bool> receiveHex;
    std::optional<bool> sendHex;

    // Line options.
    std::optional<comm::FlowControl> flowControl;
    std::optional<bool> dtr;
    std::optional<bool> rts;
    std::optional<bool> reconnect;

    // Send options.
    std::optional<text::LineEnding> lineEnding;
    std::optional<text::Checksum> checksum;
    std::optional<text::ByteOrder> checksumOrder;
    std::optional<bool> keepSpaces;
    std::optional<bool> escapes;
    // Repeated send: its interval, and how many sends (0: until stopped).
    // With `open`, the repeated send starts once the port is open.
    std::optional<int> repeatMs;
    std::optional<int> repeatCount;
    // What the send entry holds at start.
    std::optional<std::string> entry;

    // Console options: keys sent as typed, a window that grows.
    std::optional<bool> terminal;
    std::optional<bool> resizable;

    // Open the first device given once the window is up.
    bool open = false;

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
