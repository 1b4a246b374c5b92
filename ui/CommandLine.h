#pragma once
// comdebug [DEVICE...]: device paths to add to the port list, the first one
// selected; --help and --version. Parsed before any window exists, so that
// --help works without a display.

#include <span>
#include <string>
#include <vector>

namespace comdebug::ui {

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::vector<std::string> devices; // as the port list shows them
    std::string error; // for UsageError
};

// `args` excludes the program name. "COMn" is kept as a port name; any other
// device is made an absolute path (relative to `workingDirectory`), because
// the port channel takes only COMn and absolute paths.
CommandLine parseCommandLine(std::span<const char* const> args, const std::string& workingDirectory);

std::string helpText();
std::string versionText();

} // namespace comdebug::ui
