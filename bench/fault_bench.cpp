// Hang-ups in the real window: cycles of open, stream, hang-up on pseudo-
// terminals reached through one stable path (as a re-plugged adapter keeps its
// name). Prints how soon after the hang-up the window is in the closed state
// with its message, the CPU the process uses in the second after, the
// descriptors and threads before and after, and how many cycles came through;
// then the same for a hang-up while a megabyte waits to be sent.
//
//   fault_bench [CYCLES]      (default 200; offscreen unless a platform is set)

#include "BenchSupport.h"
#include "frmMain.h"

#include "proc/ProcessCounts.h"
#include "pty/PseudoTerminal.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using comdebug::bench::Fail;
using comdebug::bench::PaneOf;
using comdebug::bench::RunFor;
using comdebug::bench::RunUntil;
using comdebug::pty::PseudoTerminal;
using comdebug::ui::frmMain;
using Clock = std::chrono::steady_clock;

constexpr double kLatencyGoalMs = 100;
constexpr double kCpuGoalPercent = 5;
constexpr int kCpuSamples = 5;
constexpr int kSendCycles = 5;
constexpr qint64 kLimitMs = 20000;

double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core the whole process uses while its event loop runs for a
// second, as the program sits after a hang-up.
double CpuPercentOverASecond()
{
    const double before = CpuSeconds();
    const auto start = Clock::now();
    RunFor(1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (CpuSeconds() - before) / wall * 100;
}

struct Figures {
    std::vector<double> latencyMs;
    std::vector<double> cpuPercent;
    int survived = 0;
};

void PrintFigures(const Figures& f, int cycles)
{
    if (!f.latencyMs.empty()) {
        std::vector<double> sorted = f.latencyMs;
        std::sort(sorted.begin(), sorted.end());
        const double mean
            = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
        std::printf("  hang-up -> closed state + message   mean %.2f ms, median %.2f ms, worst %.2f ms "
                    "(goal %.0f ms: %s)\n",
            mean, sorted[sorted.size() / 2], sorted.back(), kLatencyGoalMs,
            sorted.back() <= kLatencyGoalMs ? "met" : "NOT MET");
    }
    if (!f.cpuPercent.empty()) {
        const double worst = *std::max_element(f.cpuPercent.begin(), f.cpuPercent.end());
        const double mean = std::accumulate(f.cpuPercent.begin(), f.cpuPercent.end(), 0.0)
            / static_cast<double>(f.cpuPercent.size());
        std::printf("  CPU in the second after (%zu samples)  mean %.2f %%, worst %.2f %% of one core "
                    "(goal under %.0f %%: %s)\n",
            f.cpuPercent.size(), mean, worst, kCpuGoalPercent, worst < kCpuGoalPercent ? "met" : "NOT MET");
    }
    std::printf("  cycles survived                     %d of %d\n", f.survived, cycles);
}

class Bench {
public:
    Bench()
        : link_(folder_.filePath(QStringLiteral("port")))
        , window_(QStringList {link_})
    {
        if (!folder_.isValid())
            Fail("no temporary folder");
        window_.SetMessageHandler([this](const QString& text, QMessageBox::Icon) {
            messageAt_ = Clock::now();
            ++messages_;
            lastMessage_ = text;
            closedAtMessage_ = Caption() == QStringLiteral(u"打开串行口") && !window_.HasWorker();
        });
    }

    int Descriptors() const { return comdebug::proc::OpenDescriptors(); }
    int Threads() const { return comdebug::proc::Threads(); }

    // Open, stream, hang up; the figures of one cycle go into `f`.
    bool Cycle(Figures& f, bool sampleCpu, bool longSend)
    {
        Plug();
        Click("cmdPorts");
        if (!window_.HasWorker())
            return Report("the port did not open: " + lastMessage_.toStdString());
        const QByteArray bytes(4096, '\x5A');
        if (!device_->WriteAll(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))))
            return Report("the device could not write");
        streamed_ += static_cast<std::uint64_t>(bytes.size());
        if (!RunUntil([&] { return PaneOf(window_)->View().Consumed() == streamed_; }, kLimitMs))
            return Report("the pane did not take in the stream");
        if (longSend) {
            auto* entry = window_.findChild<QComboBox*>(QStringLiteral("cmbSendData"));
            entry->setEditText(QString(1 << 20, QLatin1Char('a')));
            Click("cmdSend");
            if (window_.PendingSendBytes() == 0)
                return Report("the device took a megabyte without reading");
            RunFor(50); // the writer thread waits for room
        }

        const int before = messages_;
        const auto hungUp = Clock::now();
        device_->HangUp();
        if (!RunUntil([&] { return messages_ > before; }, kLimitMs))
            return Report("no message after the hang-up");
        f.latencyMs.push_back(std::chrono::duration<double, std::milli>(messageAt_ - hungUp).count());
        if (lastMessage_ != QStringLiteral(u"端口 ") + link_ + QStringLiteral(u" 已断开！"))
            return Report("an unexpected message: " + lastMessage_.toStdString());
        if (!closedAtMessage_)
            return Report("the message came before the closed state");
        if (sampleCpu)
            f.cpuPercent.push_back(CpuPercentOverASecond());
        if (messages_ != before + 1)
            return Report("told " + std::to_string(messages_ - before) + " times");
        if (window_.PendingSendBytes() != 0)
            return Report("bytes still waiting to be sent after the hang-up");
        ++f.survived;
        return true;
    }

    void Unplug() { device_.reset(); }
    void AsciiEntry() { window_.findChild<QRadioButton*>(QStringLiteral("optSendDisp(1)"))->click(); }

private:
    void Plug()
    {
        device_.emplace();
        device_->HoldDevice();
        const QByteArray next = folder_.filePath(QStringLiteral("port.next")).toLocal8Bit();
        if (::symlink(device_->devicePath().c_str(), next.constData()) != 0
            || ::rename(next.constData(), link_.toLocal8Bit().constData()) != 0)
            Fail("cannot point the stable path at " + device_->devicePath());
    }
    void Click(const char* name) { window_.findChild<QPushButton*>(QString::fromLatin1(name))->click(); }
    QString Caption() const { return window_.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->text(); }
    static bool Report(const std::string& what)
    {
        std::printf("  cycle failed: %s\n", what.c_str());
        return false;
    }

    QTemporaryDir folder_;
    QString link_;
    frmMain window_;
    std::optional<PseudoTerminal> device_;
    std::uint64_t streamed_ = 0;
    int messages_ = 0;
    QString lastMessage_;
    Clock::time_point messageAt_;
    bool closedAtMessage_ = false;
};

int ParseCycles(int argc, char** argv)
{
    int cycles = 200;
    if (argc > 2)
        cycles = 0;
    if (argc == 2) {
        const std::string_view arg = argv[1];
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), cycles);
        if (ec != std::errc {} || end != arg.data() + arg.size())
            cycles = 0;
    }
    if (cycles <= 0) {
        std::fputs("usage: fault_bench [CYCLES]\n", stderr);
        std::exit(2);
    }
    return cycles;
}

void PrintCounts(const char* what, int before, int after)
{
    std::printf("  %-36s before %d, after %d%s\n", what, before, after, before == after ? "" : "  (CHANGED)");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cycles = ParseCycles(argc, argv);

    Bench bench;
    RunFor(100);
    const int descriptors = bench.Descriptors();
    const int threads = bench.Threads();

    std::printf("fault_bench: %d cycles of open, stream 4096 bytes, hang-up (%s)\n", cycles,
        QApplication::platformName().toUtf8().constData());
    Figures plain;
    const int every = std::max(1, cycles / kCpuSamples);
    const auto start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (!bench.Cycle(plain, cycle % every == every - 1, false))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bench.Unplug();
    PrintFigures(plain, cycles);
    PrintCounts("descriptors", descriptors, bench.Descriptors());
    PrintCounts("threads", threads, bench.Threads());
    std::printf("  run time                            %.2f s\n", seconds);

    std::printf("hang-up while a 1 MB send waits for a device that does not read (%d cycles)\n", kSendCycles);
    bench.AsciiEntry();
    Figures sending;
    for (int cycle = 0; cycle < kSendCycles; ++cycle) {
        if (!bench.Cycle(sending, true, true))
            break;
    }
    bench.Unplug();
    PrintFigures(sending, kSendCycles);
    PrintCounts("descriptors", descriptors, bench.Descriptors());
    PrintCounts("threads", threads, bench.Threads());
    return plain.survived == cycles && sending.survived == kSendCycles ? 0 : 1;
}
