#include "CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace comdebug::ui {
namespace {

TEST(CommandLine, DevicesOptionsAndErrors)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<const char*> args;
        Action action;
        std::vector<std::string> devices;
    };
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"/dev/ttyUSB0", "COM3", "com4"}, Action::Run, {"/dev/ttyUSB0", "COM3", "com4"}},
        // Relative paths become absolute: the channel opens only those.
        {{"ttyUSB0", "./pts/../link"}, Action::Run, {"/home/u/ttyUSB0", "/home/u/link"}},
        {{"--", "-odd-name"}, Action::Run, {"/home/u/-odd-name"}},
        {{"/dev/ttyS0", "--help"}, Action::Help, {}},
        {{"-h"}, Action::Help, {}},
        {{"--version"}, Action::Version, {}},
        {{"--verbose"}, Action::UsageError, {}},
        {{""}, Action::UsageError, {}},
    };
    for (const Case& c : cases) {
        const CommandLine result = parseCommandLine(c.args, "/home/u");
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(result.action, c.action) << what;
        EXPECT_EQ(result.devices, c.devices) << what;
        EXPECT_EQ(result.error.empty(), c.action != Action::UsageError) << what;
    }
}

} // namespace
} // namespace comdebug::ui
