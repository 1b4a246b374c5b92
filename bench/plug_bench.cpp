// How soon the window's port list follows an adapter plugged in and pulled
// out, with the port closed: cycles of an FT232R that umockdev emulates (its
// sysfs attributes, udev properties, node and uevents) added and removed,
// timed from the event to the list showing it. Run it through umockdev's
// preload library:
//
//   tests/umockdev.sh wrapper build/release/bench/plug_bench [CYCLES]   (default 50)

#include "EmulatedAdapters.h" // before Qt's headers

#include "BenchSupport.h"
#include "Cycles.h"

#include <QComboBox>

#include <vector>

namespace {

using namespace comdebug;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void printFigures(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("  %-28s median %7.2f ms   worst %7.2f ms\n", what, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const bench::ScratchSettings settings;
    testing::EmulatedAdapters adapters;
    if (!testing::EmulatedAdapters::active())
        bench::fail("run it through tests/umockdev.sh wrapper");
    const int cycles = bench::cyclesFromArguments(argc, argv, 50);
    // A machine's /dev is there before the program starts, whatever watches it.
    std::filesystem::create_directories(adapters.dev());

    ui::Workspace workspace;
    ui::MainWindow window(workspace);
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) { bench::fail(text.toStdString()); });
    window.show();
    auto* list = window.findChild<QComboBox*>(QStringLiteral("portList"));
    const QString node = QStringLiteral("/dev/ttyUSB0");
    bench::runFor(200);

    std::printf("plug_bench: %d cycles of an adapter plugged and pulled out (%s)\n", cycles,
        QApplication::platformName().toUtf8().constData());
    std::vector<double> plugged;
    std::vector<double> pulled;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        auto start = Clock::now();
        const testing::EmulatedAdapters::Adapter adapter
            = adapters.plug("1-1", "ttyUSB0", "188:0", "A50285BI");
        if (!bench::runUntil([&] { return list->findText(node) >= 0; }, 5000))
            bench::fail("the plugged adapter was not listed within 5 s");
        plugged.push_back(millisecondsSince(start));
        start = Clock::now();
        adapters.unplug(adapter);
        if (!bench::runUntil([&] { return list->findText(node) < 0; }, 5000))
            bench::fail("the pulled adapter was still listed after 5 s");
        pulled.push_back(millisecondsSince(start));
    }
    printFigures("plugged to listed", plugged);
    printFigures("pulled out to gone", pulled);
    return 0;
}
