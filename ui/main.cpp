// comdebug: parse the command line (so --help needs no display), make sure a
// display is there, then show the one window until it is closed.

#include "CommandLine.h"
#include "frmMain.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

int main(int argc, char* argv[])
{
    using comdebug::ui::CommandLine;
    const CommandLine commandLine = comdebug::ui::ParseCommandLine(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
        std::filesystem::current_path().string());
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(comdebug::ui::HelpText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::Version:
        std::fputs(comdebug::ui::VersionText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "comdebug: %s\nTry 'comdebug --help'.\n", commandLine.error.c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    // Qt would abort with a core dump; say plainly what is missing instead.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fputs("comdebug: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or under a virtual display, e.g.:\n"
                   "  xvfb-run -a comdebug\n",
            stderr);
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    QStringList devices;
    for (const std::string& device : commandLine.devices)
        devices << QString::fromStdString(device);

    comdebug::ui::frmMain window(devices);
    window.show();
    return app.exec();
}
