#include "CommandLine.h"

#include "PortName.h"

#include <filesystem>
#include <string_view>

namespace comdebug::ui {

CommandLine parseCommandLine(std::span<const char* const> args, const std::string& workingDirectory)
{
    CommandLine result;
    bool optionsEnded = false;
    for (const char* raw : args) {
        const std::string_view arg(raw);
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            return {CommandLine::Action::Help, {}, {}};
        } else if (!optionsEnded && arg == "--version") {
            return {CommandLine::Action::Version, {}, {}};
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            return {CommandLine::Action::UsageError, {}, "unknown option: " + std::string(arg)};
        } else if (arg.empty()) {
            return {CommandLine::Action::UsageError, {}, "empty device name"};
        } else if (comm::devicePathFor(arg)) {
            result.devices.emplace_back(arg);
        } else {
            result.devices.push_back(
                (std::filesystem::path(workingDirectory) / arg).lexically_normal().string());
        }
    }
    return result;
}

std::string helpText()
{
    return "Usage: comdebug [DEVICE...]\n"
           "A serial-port debugging terminal: pick a port and its line settings, open it,\n"
           "watch every byte that arrives (as HEX or as text) and type bytes to send.\n"
           "\n"
           "  DEVICE     a serial device to add to the port list, e.g. /dev/ttyUSB0;\n"
           "             the first one given is selected. COM1..COM6 stand for\n"
           "             /dev/ttyS0../dev/ttyS5.\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "Opening a device needs read and write access to it, usually membership of\n"
           "the dialout group: sudo usermod -aG dialout $USER (then log in again).\n"
           "comdebug-sim provides a simulated device for trying the program without\n"
           "hardware.\n";
}

std::string versionText()
{
    return "comdebug " COMDEBUG_VERSION "\n";
}

} // namespace comdebug::ui
