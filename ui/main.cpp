// comdebug: read the command line (so --help and --list need no display),
// make sure a display is there, then show the one window until it is closed.

#include "CommandLine.h"
#include "MainWindow.h"
#include "Wording.h"
#include "Workspace.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>

namespace {

bool hasDisplay()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    using comdebug::ui::CommandLine;
    const CommandLine commandLine = comdebug::ui::parseCommandLine(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
        std::filesystem::current_path().string());
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(comdebug::ui::helpText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::Version:
        std::fputs(comdebug::ui::versionText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::List:
        std::fputs(comdebug::ui::deviceListText(comdebug::comm::discoverSerialDevices()).c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "comdebug: %s\nTry 'comdebug --help'.\n", commandLine.error.c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    // Qt would abort with a core dump; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fputs("comdebug: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or under a virtual display, e.g.:\n"
                   "  xvfb-run -a comdebug\n",
            stderr);
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    // Without them the standard dialogs speak English; the window still works.
    comdebug::ui::wording::installQtTranslations();
    try {
        // The workspace outlives the window that shows it.
        comdebug::ui::Workspace workspace;
        comdebug::ui::MainWindow window(workspace, commandLine.start);
        window.show();
        return app.exec();
    } catch (const std::exception& error) {
        // Only start-up can fail this way: the system had no descriptor or
        // thread to give.
        std::fprintf(stderr, "comdebug: cannot start: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
