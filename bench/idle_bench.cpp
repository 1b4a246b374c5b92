// What the window costs while nothing happens: CPU time and wake-ups over a
// span, in each state a user leaves it in for long: the port closed, open on
// a silent device (a pseudo-terminal, whose modem lines are watched as far as
// it has any), the same with the extension panel shown (its counts and lamps
// on screen), and waiting for a device that went, with reconnecting on.
// Wake-ups are the voluntary context switches of all the process's threads,
// ended ones too (getrusage); CPU time is the process's, user and system.
//
//   idle_bench [SECONDS]      (default 60 for each state)

#include "BenchSupport.h"
#include "PtyDevice.h"
#include "SimProcess.h"

#include <QAction>
#include <QEventLoop>
#include <QPushButton>

#include <sys/resource.h>

namespace {

using namespace comdebug;
using comdebug::bench::fail;

constexpr int kSettleMs = 500;

// Voluntary context switches of every thread of this process so far, those
// that ended among them.
std::uint64_t wakeUps()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

// Lets the event loop sleep between events, as the program's does, for
// `ms`: no guard timer of the benchmark's own wakes it.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const char* state, int seconds)
{
    idle(kSettleMs);
    const std::uint64_t wakesBefore = wakeUps();
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    idle(seconds * 1000);
    const double span = bench::elapsedSeconds(clock);
    const double cpu = bench::cpuSeconds() - cpuBefore;
    const std::uint64_t wakes = wakeUps() - wakesBefore;
    std::printf("  %-40s CPU %7.3f %%  (%6.1f ms in %.1f s)   wake-ups %7.1f /s\n", state, 100 * cpu / span,
        cpu * 1000, span, static_cast<double>(wakes) / span);
}

template <class T> T* child(const ui::MainWindow& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        fail(std::string("the window has no ") + name);
    return found;
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        idle(10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const bench::ScratchSettings settings;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0)
        fail("usage: idle_bench [SECONDS]");
    std::printf(
        "idle_bench: %d s in each state (%s)\n", seconds, QApplication::platformName().toUtf8().constData());

    {
        testing::PtyDevice device;
        device.holdDevice();
        ui::Workspace workspace;
        ui::MainWindow window(workspace, QStringList {QString::fromStdString(device.devicePath())});
        window.setMessageHandler([](const QString& text, QMessageBox::Icon) { fail(text.toStdString()); });
        window.show();
        measure("port closed", seconds);
        child<QPushButton>(window, "portButton")->click();
        if (!window.session().isOpen())
            fail("the port did not open");
        measure("open, silent device", seconds);
        child<QAction>(window, "panelAction")->trigger();
        measure("open, silent device, panel shown", seconds);
        child<QAction>(window, "panelAction")->trigger();
    }

    QTemporaryDir folder;
    const std::string link = folder.filePath(QStringLiteral("port")).toStdString();
    testing::SimProcess sim({"--link", link, "--lines", "hello", "--interval", "1000"});
    if (sim.devicePath().empty())
        fail("the simulator did not start: " + sim.err());
    ui::StartOptions start;
    start.devices = {link};
    start.settings.give("--reconnect").line.reconnect = true;
    ui::Workspace workspace;
    ui::MainWindow window(workspace, start);
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) { fail(text.toStdString()); });
    window.show();
    auto* port = child<QPushButton>(window, "portButton");
    port->click();
    if (!window.session().isOpen())
        fail("the simulator's port did not open");
    sim.stop();
    if (!waitFor([&] { return port->text() == QStringLiteral(u"停止等待"); }))
        fail("the window did not wait for the device");
    measure("waiting for the device to come back", seconds);
    return 0;
}
