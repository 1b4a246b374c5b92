// The window's receive path end to end: the channel, the worker, the hand-over
// to the window and the receive pane, drained from a comdebug-sim flood in
// HEX mode. Prints the drain rate, the window's longest event-loop stall while
// the flood runs, the resident memory the pane gained per received byte, and
// how soon one byte on an idle line is in the pane.
//
//   receive_bench [MEGABYTES]      (default 16; offscreen unless a platform is set)

#include "frmMain.h"

#include "pty/PseudoTerminal.h"
#include "simproc/SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

double ResidentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Characters the pane holds for `bytes` HEX values from a fresh counter
// (QTextDocument counts one per line break and one at the end).
qint64 HexCharacters(qint64 bytes)
{
    return bytes * 3 + (bytes - 1) / 16 + 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 16;
    const qint64 total = megabytes * 1000 * 1000;

    comdebug::sim::SimProcess sim({"--flood", std::to_string(total)});
    const QString device = QString::fromStdString(sim.DevicePath());
    comdebug::ui::frmMain window({device});
    window.SetMessageHandler([](const QString& text, QMessageBox::Icon) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    window.show();
    auto* pane = window.findChild<QPlainTextEdit*>(QStringLiteral("txtRev"));
    auto* portButton = window.findChild<QPushButton*>(QStringLiteral("cmdPorts"));
    QApplication::processEvents();

    const double residentBefore = ResidentMegabytes();
    // A timer that measures its own lateness: how long the window could not
    // answer.
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
        [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart() - 5); });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticker.start();
    portButton->click();
    const qint64 expected = HexCharacters(total);
    while (pane->document()->characterCount() < expected) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (clock.elapsed() > 600'000) {
            std::fprintf(stderr, "receive_bench: gave up after 10 minutes\n");
            return 1;
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    const double residentAfter = ResidentMegabytes();

    // One byte on an idle line: from the moment it is written on the device
    // side until the pane holds it.
    portButton->click(); // close
    comdebug::pty::PseudoTerminal device2;
    device2.HoldDevice();
    comdebug::ui::frmMain idle({QString::fromStdString(device2.devicePath())});
    auto* idlePane = idle.findChild<QPlainTextEdit*>(QStringLiteral("txtRev"));
    idle.show();
    idle.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->click();
    qint64 worstLatencyUs = 0;
    double sumLatencyUs = 0;
    constexpr int kSamples = 20;
    for (int sample = 0; sample < kSamples; ++sample) {
        QElapsedTimer quiet; // let the line go idle: the worker waits in its read
        quiet.start();
        while (quiet.elapsed() < 100)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const int before = idlePane->document()->characterCount();
        QElapsedTimer wait;
        wait.start();
        device2.WriteAll(std::string_view("\x5A"));
        while (idlePane->document()->characterCount() == before && wait.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 us = wait.nsecsElapsed() / 1000;
        worstLatencyUs = std::max(worstLatencyUs, us);
        sumLatencyUs += static_cast<double>(us);
    }

    std::printf("receive path, HEX mode, %ld MB from comdebug-sim --flood\n", megabytes);
    std::printf(
        "  drain rate        %8.2f MB/s (%.1f s)\n", static_cast<double>(total) / 1e6 / seconds, seconds);
    std::printf("  longest stall     %8lld ms (event loop, while the flood ran)\n",
        static_cast<long long>(longestStallMs));
    std::printf("  memory growth     %8.2f bytes resident per received byte\n",
        (residentAfter - residentBefore) * 1e6 / static_cast<double>(total));
    std::printf("  idle-line latency %8.2f ms mean, %.2f ms worst (%d single bytes)\n",
        sumLatencyUs / kSamples / 1000.0, static_cast<double>(worstLatencyUs) / 1000.0, kSamples);
    return 0;
}
