// The window's receive path end to end, drained from a comdebug-sim flood in
// HEX mode, against a plain read() loop on the same kind of pseudo-terminal:
// the drain rate (overall and per stretch), the resident memory per received
// byte, the event loop's longest stall while the flood runs, what the full
// pane costs to scroll, select and copy, and how soon one byte on an idle line
// is painted. With --screenshots, pictures of the full pane as it shows; with
// --ascii, the same in ASCII mode (every byte value, as the flood sends them).
// With --text ENC, a flood of text lines in that encoding (utf-8, gb18030)
// read in ASCII mode with the pane's encoding set to it. With --ansi, a flood
// of colourised listing lines (a colour change every 8 characters) read in
// ASCII mode with ANSI sequences read. With --all-options,
// every view option on (time stamps, 20 ms frames, sends shown while an entry
// goes out every 100 ms, the HEX character column); after any flood, how long
// switching each option takes to show the new picture of the full pane.
// With --no-break, instead: a device that never ends a line (printable ASCII,
// no CR or LF, in ASCII mode), and what each key and click on that one line
// costs, from the event until the event loop is idle again, the paint
// included. With --byte-frames SECONDS, instead: a device sending one byte
// every millisecond, each its own frame (1 ms gap, stamps and characters on),
// and the memory each frame costs. With --log raw|text, the flood is logged
// to a file meanwhile (记录到文件), and the file is checked against what was
// sent; with --save, the full pane is then saved as bytes and as text, each
// timed with the event loop's longest stall.
//
//   receive_bench [MEGABYTES] [--ascii | --text ENC | --ansi] [--all-options] [--screenshots DIR]
//                 [--log raw|text] [--save]
//   receive_bench --no-break MEGABYTES
//   receive_bench --byte-frames SECONDS
//       (default 1000 MB; offscreen unless a platform is set; grabbing the
//       window needs a real display, e.g. scripts/with-display)

#include "BenchSupport.h"
#include "MainWindow.h"
#include "ReceivePane.h"
#include "Recorder.h"
#include "Workspace.h"

#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "SimProcess.h"
#include "sim/FloodPattern.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using comdebug::bench::elapsedSeconds;
using comdebug::bench::fail;
using comdebug::bench::paneOf;
using comdebug::bench::residentBytes;
using comdebug::bench::runFor;
using comdebug::bench::runUntil;
using comdebug::bench::StallMeter;
using comdebug::ui::MainWindow;
using comdebug::ui::ReceivePane;
using comdebug::ui::Workspace;

constexpr std::uint64_t kMegabyte = 1000 * 1000;
constexpr qint64 kFloodLimitMs = 15 * 60 * 1000;

struct Options {
    std::uint64_t megabytes = 1000;
    QString screenshots; // empty: none
    bool ascii = false;
    std::string text; // a text flood in this encoding; empty: the byte pattern
    bool ansi = false; // a colourised flood, read with ANSI on
    bool allOptions = false;
    std::uint64_t noBreakMegabytes = 0; // 0: the flood instead
    std::uint64_t byteFrameSeconds = 0; // 0: the flood instead
    std::string log; // "raw" or "text": the flood logged to a file; empty: not
    bool save = false;
};

bool parseCount(std::string_view arg, std::uint64_t& value)
{
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    return ec == std::errc {} && end == arg.data() + arg.size() && value > 0;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t value = 0;
        if (arg == "--ascii") {
            options.ascii = true;
        } else if (arg == "--text" && i + 1 < argc) {
            options.text = argv[++i];
            options.ascii = true;
        } else if (arg == "--ansi") {
            options.ansi = true;
            options.ascii = true;
        } else if (arg == "--log" && i + 1 < argc
            && (std::string_view(argv[i + 1]) == "raw" || std::string_view(argv[i + 1]) == "text")) {
            options.log = argv[++i];
        } else if (arg == "--save") {
            options.save = true;
        } else if (arg == "--all-options") {
            options.allOptions = true;
        } else if (arg == "--byte-frames" && i + 1 < argc && parseCount(argv[i + 1], value)) {
            options.byteFrameSeconds = value;
            ++i;
        } else if (arg == "--screenshots" && i + 1 < argc) {
            options.screenshots = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--no-break" && i + 1 < argc && parseCount(argv[i + 1], value)) {
            options.noBreakMegabytes = value;
            ++i;
        } else if (parseCount(arg, value)) {
            options.megabytes = value;
        } else {
            std::fputs("usage: receive_bench [MEGABYTES] [--ascii | --text ENC | --ansi] [--all-options] "
                       "[--screenshots DIR] [--log raw|text] [--save]\n"
                       "       receive_bench --no-break MEGABYTES\n"
                       "       receive_bench --byte-frames SECONDS\n",
                stderr);
            std::exit(2);
        }
    }
    return options;
}

std::string mode(const Options& options)
{
    std::string text = options.ascii ? "ASCII" : "HEX";
    if (!options.text.empty())
        text += ", " + options.text + " text";
    if (options.ansi)
        text += ", ANSI colour text";
    if (options.allOptions)
        text += ", every option on";
    if (!options.log.empty())
        text += ", logged as " + options.log;
    return text;
}

std::vector<std::string> floodArguments(std::uint64_t bytes, const Options& options)
{
    std::vector<std::string> arguments {"--flood", std::to_string(bytes)};
    if (!options.text.empty())
        arguments.insert(arguments.end(), {"--flood-text", options.text});
    if (options.ansi)
        arguments.emplace_back("--flood-ansi");
    return arguments;
}

comdebug::capture::ViewOptions viewOptionsFor(const Options& options)
{
    comdebug::capture::ViewOptions view;
    if (!options.text.empty())
        view.encoding = *comdebug::text::encodingFromName(options.text);
    view.ansi = options.ansi;
    if (options.allOptions) {
        view.timestamps = true;
        view.frameGapMs = 20;
        view.showSent = true;
        view.hexChars = true;
    }
    return view;
}

double megabytesPerSecond(std::uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

std::string deviceOf(comdebug::testing::SimProcess& sim)
{
    std::string path = sim.devicePath();
    if (path.empty())
        fail("comdebug-sim did not start: " + sim.err());
    return path;
}

double milliseconds(const std::function<void()>& action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The limit: the simulator's device read raw into a large buffer by blocking
// reads, nothing done with the bytes.
double plainReadSeconds(std::uint64_t bytes, const Options& options)
{
    comdebug::testing::SimProcess sim(floodArguments(bytes, options));
    const int fd = ::open(deviceOf(sim).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the simulator's device");
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH); // the simulator starts the flood on this, as at the program's open
    std::vector<char> buffer(1 << 20);
    std::uint64_t got = 0;
    QElapsedTimer clock;
    clock.start();
    while (got < bytes) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0)
            got += static_cast<std::uint64_t>(n);
        else if (n == 0 || errno != EINTR) // the simulator is gone
            fail("plain flood stopped after " + std::to_string(got) + " bytes");
    }
    const double seconds = elapsedSeconds(clock);
    ::close(fd);
    return seconds;
}

void pressPortButton(MainWindow& window)
{
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    if (!window.session().hasReader())
        fail("the port did not open");
}

// Time and bytes on screen each time another stretch of the flood was painted.
struct Progress {
    double seconds;
    std::uint64_t shown;
};

void printStretchRates(const std::vector<Progress>& progress, std::uint64_t stretch)
{
    double slowest = 1e300;
    double fastest = 0;
    for (std::size_t i = 1; i < progress.size(); ++i) {
        const double rate = megabytesPerSecond(
            progress[i].shown - progress[i - 1].shown, progress[i].seconds - progress[i - 1].seconds);
        slowest = std::min(slowest, rate);
        fastest = std::max(fastest, rate);
    }
    std::printf("  per %g MB stretch   min %.2f MB/s, max %.2f MB/s (%zu stretches)\n",
        static_cast<double>(stretch) / 1e6, slowest, fastest, progress.size() - 1);
}

void scroll(ReceivePane* pane, int value)
{
    pane->verticalScrollBar()->setValue(value);
    pane->viewport()->repaint();
}

int middle(ReceivePane* pane)
{
    return pane->verticalScrollBar()->maximum() / 2;
}

// Scrolling, selecting and copying once the whole capture is in.
// `lastMessage`: where the window's message handler puts what it is given.
void measureBigPane(ReceivePane* pane, QString& lastMessage)
{
    std::printf("big pane (%lld lines)\n", static_cast<long long>(pane->lineCount()));
    std::printf("  scroll to top + paint      %8.2f ms\n", milliseconds([&] { scroll(pane, 0); }));
    std::printf("  select all + paint         %8.2f ms\n", milliseconds([&] {
        pane->selectAll();
        pane->viewport()->repaint();
    }));
    // A clipboard left as it was tells a refusal from a copy, whatever the message.
    const QString untouched = QStringLiteral("receive_bench: not copied");
    QApplication::clipboard()->setText(untouched);
    lastMessage.clear();
    const double copyMs = milliseconds([&] { pane->copy(); });
    const bool refused = QApplication::clipboard()->text() == untouched;
    std::printf("  copy                       %8.2f ms, %s, message: \"%s\"\n", copyMs,
        refused ? "refused" : "COPIED", QString(lastMessage).replace(u'\n', u' ').toUtf8().constData());
    std::printf("  scroll to middle + paint   %8.2f ms\n", milliseconds([&] { scroll(pane, middle(pane)); }));
}

void sendMouse(
    QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void dragAcross(QWidget* target, QPoint from, QPoint to)
{
    sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step)
        sendMouse(
            target, QEvent::MouseMove, from + (to - from) * step / kSteps, Qt::NoButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void saveScreenshot(MainWindow& window, const QString& directory, const QString& name)
{
    runFor(200); // the paint done and on the screen
    const QString path = QDir(directory).filePath(name);
    // The platform window's id: the widget's own stays the first X window's
    // when the window is re-created (as for its window flags).
    const QPixmap picture = window.screen()->grabWindow(window.windowHandle()->winId());
    if (picture.isNull() || !picture.save(path))
        fail("cannot grab the window into " + path.toStdString());
    std::printf("  saved %s\n", path.toUtf8().constData());
}

void saveScreenshots(MainWindow& window, ReceivePane* pane, const QString& directory)
{
    if (!QDir().mkpath(directory))
        fail("cannot create " + directory.toStdString());
    std::printf("screenshots\n");
    window.raise();
    window.activateWindow();
    pane->setSelection({}, {});
    scroll(pane, pane->verticalScrollBar()->maximum());
    saveScreenshot(window, directory, QStringLiteral("1-bottom.png"));
    scroll(pane, 0);
    saveScreenshot(window, directory, QStringLiteral("2-top.png"));
    pane->selectAll();
    saveScreenshot(window, directory, QStringLiteral("3-top-all-selected.png"));
    pane->setSelection({}, {});
    scroll(pane, middle(pane));
    const QSize size = pane->viewport()->size();
    dragAcross(pane->viewport(), QPoint(size.width() / 5, size.height() / 4),
        QPoint(size.width() * 3 / 5, size.height() * 3 / 4));
    const auto anchor = pane->selectionAnchor();
    const auto position = pane->selectionPosition();
    std::printf("  drag selected line %lld column %lld to line %lld column %lld\n",
        static_cast<long long>(anchor.line), static_cast<long long>(anchor.column),
        static_cast<long long>(position.line), static_cast<long long>(position.column));
    saveScreenshot(window, directory, QStringLiteral("4-middle-drag.png"));
}

// Each option switched on the full pane (and back): until the new picture is
// painted, and until everything received is taken in again.
void measureOptionSwitches(ReceivePane* pane, const comdebug::capture::ViewOptions& start)
{
    using comdebug::capture::ViewOptions;
    std::printf("switching an option on the full pane (picture painted / all taken in again)\n");
    scroll(pane, pane->verticalScrollBar()->maximum());
    const auto measure = [&](const char* what, const ViewOptions& options) {
        QElapsedTimer clock;
        clock.start();
        pane->setOptions(options);
        pane->viewport()->repaint();
        const double pictureMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        runUntil([&] { return pane->isCaughtUp(); }, kFloodLimitMs);
        const double allMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        std::printf("  %-26s %8.2f ms / %9.2f ms (%lld lines)\n", what, pictureMs, allMs,
            static_cast<long long>(pane->lineCount()));
    };
    ViewOptions options = start;
    options.timestamps = !start.timestamps;
    measure(start.timestamps ? "time stamps off" : "time stamps on", options);
    measure("time stamps back", start);
    options = start;
    options.frameGapMs = start.frameGapMs > 0 ? 0 : 20;
    measure(start.frameGapMs > 0 ? "frames off" : "20 ms frames on", options);
    measure("frames back", start);
    options = start;
    options.showSent = !start.showSent;
    measure(start.showSent ? "sends hidden" : "sends shown", options);
    measure("sends back", start);
    options = start;
    options.hexChars = !start.hexChars;
    measure(start.hexChars ? "character column off" : "character column on", options);
    measure("character column back", start);
    options = start;
    options.encoding = start.encoding == comdebug::text::Encoding::Gb18030
        ? comdebug::text::Encoding::Utf8
        : comdebug::text::Encoding::Gb18030;
    measure("other encoding", options);
    measure("encoding back", start);
}

// One byte every millisecond, each its own frame, for `seconds`: the memory
// each frame costs with stamps and characters on.
void byteFrames(std::uint64_t seconds)
{
    comdebug::testing::PtyDevice device;
    device.holdDevice();
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(device.devicePath())});
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
    window.show();
    ReceivePane* pane = paneOf(window);
    comdebug::capture::ViewOptions options;
    options.timestamps = true;
    options.frameGapMs = 1;
    options.hexChars = true;
    pane->setOptions(options);
    pressPortButton(window);
    runFor(200);
    const std::uint64_t residentBefore = residentBytes();
    const std::uint64_t linesBefore = static_cast<std::uint64_t>(pane->lineCount());
    std::atomic<bool> done {false};
    std::uint64_t written = 0;
    std::thread writer([&] {
        timespec next {};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        const std::uint64_t total = seconds * 1000;
        for (; written < total; ++written) {
            next.tv_nsec += 1'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const auto byte = static_cast<char>(written % 256);
            if (!device.writeAll(std::string_view(&byte, 1)))
                break;
        }
        done = true;
    });
    StallMeter stalls;
    stalls.start();
    runUntil([&] { return done.load(); }, static_cast<qint64>(seconds + 60) * 1000);
    runFor(500);
    stalls.stop();
    writer.join();
    const std::uint64_t residentAfter = residentBytes();
    const auto frames = static_cast<std::uint64_t>(pane->lineCount()) - linesBefore;
    const double growth = static_cast<double>(residentAfter) - static_cast<double>(residentBefore);
    std::printf("one byte a millisecond for %llu s (%llu bytes written)\n",
        static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(written));
    std::printf("  frames (lines)        %8llu (%.1f%% of the bytes)\n",
        static_cast<unsigned long long>(frames),
        100.0 * static_cast<double>(frames) / static_cast<double>(std::max<std::uint64_t>(written, 1)));
    std::printf("  memory growth         %8.2f bytes resident per frame (%.2f MB)\n",
        growth / static_cast<double>(std::max<std::uint64_t>(frames, 1)), growth / 1e6);
    std::printf("  longest stall         %8.1f ms\n", stalls.longestMs());
}

// Returns the seconds the flood took to be on screen.
// Whether the file at `path` holds the byte flood's first `bytes` bytes, and
// nothing more.
bool holdsFlood(const std::string& path, std::uint64_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t at = 0;
    bool same = true;
    for (ssize_t n = 0; same && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t i = 0; same && i < n; ++i)
            same = comdebug::sim::floodByte(at + static_cast<std::uint64_t>(i))
                == buffer[static_cast<std::size_t>(i)];
        at += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return same && at == bytes;
}

// After the flood: how soon the log held all of it, and whether it is what
// was received.
void reportLog(MainWindow& window, const std::string& path, std::uint64_t bytes, const Options& options)
{
    const comdebug::record::CaptureLogger& logger = window.recorder().logger();
    QElapsedTimer clock;
    clock.start();
    std::uint64_t last = 0;
    QElapsedTimer still;
    still.start();
    // Raw holds every byte; text is done once it grows no more.
    runUntil(
        [&] {
            const std::uint64_t written = logger.written();
            if (written != last) {
                last = written;
                still.restart();
            }
            return (options.log == "raw" && written >= bytes) || still.elapsed() > 1000;
        },
        kFloodLimitMs);
    std::printf("log to a file (%s)\n", options.log.c_str());
    std::printf("  written               %llu bytes, all of it %.2f s after the pane had the flood\n",
        static_cast<unsigned long long>(logger.written()),
        elapsedSeconds(clock) - (options.log == "raw" ? 0 : 1));
    if (options.log == "raw" && options.text.empty())
        std::printf("  file equals the bytes %s\n", holdsFlood(path, bytes) ? "yes" : "NO");
    window.recorder().stopLog();
    std::remove(path.c_str());
}

// The full pane saved as bytes and as text, each timed with the event loop's
// stalls meanwhile.
void measureSaves(MainWindow& window, const QString& folder, std::uint64_t bytes, const Options& options)
{
    comdebug::ui::Recorder& recorder = window.recorder();
    for (const bool raw : {true, false}) {
        const QString path = folder + (raw ? QStringLiteral("/saved.bin") : QStringLiteral("/saved.txt"));
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        if (!recorder.save(path, raw, true))
            fail("the save did not start");
        runUntil([&] { return !recorder.saver().progress().active; }, kFloodLimitMs);
        const double seconds = elapsedSeconds(clock);
        stalls.stop();
        const auto size = static_cast<std::uint64_t>(QFileInfo(path).size());
        std::printf("save the full pane (%s)\n", raw ? "raw bytes" : "text");
        std::printf("  time                  %8.2f s, %.0f MB/s of file (%llu bytes)\n", seconds,
            megabytesPerSecond(size, seconds), static_cast<unsigned long long>(size));
        std::printf("  longest stall         %8.1f ms (event loop, while it saved)\n", stalls.longestMs());
        std::printf(
            "  the window's own      %s\n", comdebug::bench::describeStalls(stalls.worstOwn()).c_str());
        if (raw && options.text.empty())
            std::printf("  file equals the bytes %s\n",
                holdsFlood(QFile::encodeName(path).toStdString(), bytes) ? "yes" : "NO");
        std::fflush(stdout);
        QFile::remove(path);
    }
}

double receivePath(std::uint64_t bytes, const Options& options)
{
    QTemporaryDir files; // the log and the saves
    comdebug::testing::SimProcess sim(floodArguments(bytes, options));
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(deviceOf(sim))});
    QString lastMessage;
    window.setMessageHandler([&](const QString& text, QMessageBox::Icon) { lastMessage = text; });
    window.show();
    ReceivePane* pane = paneOf(window);
    if (pane == nullptr)
        fail("the window has no receive pane");
    if (options.ascii)
        window.findChild<QRadioButton*>(QStringLiteral("receiveText"))->click();
    pane->setOptions(viewOptionsFor(options));
    runFor(100);

    // Sends among what arrives, as a user repeating a command would.
    QTimer sender;
    std::uint64_t sends = 0;
    if (options.allOptions) {
        window.findChild<QRadioButton*>(QStringLiteral("sendHex"))->click();
        auto* entry = window.findChild<QComboBox*>(QStringLiteral("sendEntry"));
        auto* sendButton = window.findChild<QPushButton*>(QStringLiteral("sendButton"));
        if (entry == nullptr || sendButton == nullptr)
            fail("the window has no send entry");
        QObject::connect(&sender, &QTimer::timeout, [entry, sendButton, &sends] {
            entry->setEditText(QStringLiteral("01 03 00 00 00 0A C5 CD"));
            sendButton->click();
            ++sends;
        });
        sender.start(100);
    }

    const std::uint64_t residentBefore = residentBytes();
    const pid_t windowThread = static_cast<pid_t>(::gettid());
    const double windowCpuBefore = comdebug::testing::threadCpuSeconds(windowThread);
    // Stretches of 100 MB, or a tenth of a smaller flood so a short run shows some.
    const std::uint64_t stretch = std::min(100 * kMegabyte, std::max<std::uint64_t>(bytes / 10, 1));
    std::vector<Progress> progress {{0, 0}};
    std::uint64_t nextMark = std::min(bytes, stretch);
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    const std::string logPath = QFile::encodeName(files.filePath(QStringLiteral("flood.log"))).toStdString();
    if (!options.log.empty()
        && !window.recorder().startLog(files.filePath(QStringLiteral("flood.log")), options.log == "raw"))
        fail("the log did not start");
    pressPortButton(window);
    const bool done = runUntil(
        [&] {
            const std::uint64_t shown = pane->shownBytes();
            if (shown >= nextMark) {
                progress.push_back({elapsedSeconds(clock), shown});
                nextMark = std::min(bytes, (shown / stretch + 1) * stretch);
            }
            return shown >= bytes;
        },
        kFloodLimitMs);
    const double seconds = elapsedSeconds(clock);
    const double windowCpu = comdebug::testing::threadCpuSeconds(windowThread) - windowCpuBefore;
    double readerCpu = 0;
    for (const pid_t reader : comdebug::testing::threadsNamed("comdebug-reader"))
        readerCpu += comdebug::testing::threadCpuSeconds(reader);
    stalls.stop();
    sender.stop();
    if (!done)
        fail("gave up after 15 minutes with " + std::to_string(pane->shownBytes()) + " bytes on screen");
    const std::uint64_t residentAfter = residentBytes();

    std::printf("receive path (the window, %s mode)\n", mode(options).c_str());
    if (options.allOptions)
        std::printf("  sends meanwhile       %8llu (%lld lines in the pane)\n",
            static_cast<unsigned long long>(sends), static_cast<long long>(pane->lineCount()));
    std::printf("  drain rate            %8.2f MB/s (%.1f s)\n", megabytesPerSecond(bytes, seconds), seconds);
    printStretchRates(progress, stretch);
    std::printf("  CPU while it ran      window thread %.1f s, reader %.1f s (of %.1f s)\n", windowCpu,
        readerCpu, seconds);
    const double growth = static_cast<double>(residentAfter) - static_cast<double>(residentBefore);
    std::printf("  memory growth         %8.2f bytes resident per received byte (%.1f MB)\n",
        growth / static_cast<double>(bytes), growth / 1e6);
    std::printf("  resident at the end   %8.1f MB, of the capture %.1f MB in memory, %.1f MB on disk\n",
        static_cast<double>(residentAfter) / 1e6,
        static_cast<double>(window.receiveLog().chunkMemory()) / 1e6,
        static_cast<double>(window.receiveLog().bytesOnDisk()) / 1e6);
    std::printf("  longest stall         %8.1f ms (event loop, while the flood ran)\n", stalls.longestMs());
    std::printf("  longest stalls        %s\n", comdebug::bench::describeStalls(stalls.worst()).c_str());
    std::printf("  the window's own      %s (less a sleeping thread's delay at the time)\n",
        comdebug::bench::describeStalls(stalls.worstOwn()).c_str());
    std::printf("  taken in / on screen  %llu / %llu bytes\n",
        static_cast<unsigned long long>(pane->view().consumed()),
        static_cast<unsigned long long>(pane->shownBytes()));

    if (!options.log.empty())
        reportLog(window, logPath, bytes, options);
    if (options.save)
        measureSaves(window, files.path(), bytes, options);
    measureBigPane(pane, lastMessage);
    measureOptionSwitches(pane, viewOptionsFor(options));
    if (!options.screenshots.isEmpty())
        saveScreenshots(window, pane, options.screenshots);
    return seconds;
}

// What the window says goes to the error output instead of a box.
void printMessages(MainWindow& window)
{
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
}

// One byte on an idle line: from the moment it is written on the device side
// until the pane has painted it.
void idleLineLatency()
{
    comdebug::testing::PtyDevice device;
    device.holdDevice();
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(device.devicePath())});
    printMessages(window);
    window.show();
    ReceivePane* pane = paneOf(window);
    pressPortButton(window);

    constexpr int kSamples = 20;
    double sumMs = 0;
    double worstMs = 0;
    for (int sample = 0; sample < kSamples; ++sample) {
        runFor(100); // the reader back waiting in its read
        const std::uint64_t before = pane->shownBytes();
        QElapsedTimer clock;
        clock.start();
        if (!device.writeAll(std::string_view("\x5A")))
            fail("cannot write to the pseudo-terminal");
        if (!runUntil([&] { return pane->shownBytes() > before; }, 5000))
            fail("a byte on an idle line was not painted within 5 s");
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        sumMs += ms;
        worstMs = std::max(worstMs, ms);
    }
    std::printf("idle-line latency (%d single bytes, written until painted)\n", kSamples);
    std::printf("  mean %.2f ms, worst %.2f ms\n", sumMs / kSamples, worstMs);
}

// Counts the paints of a widget, to show an action's time includes one.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void sendClick(QWidget* target, QPoint at, Qt::KeyboardModifiers modifiers, bool twice)
{
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (twice) {
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
}

// Opens the pane's context menu at `at` and closes it as soon as it shows.
void openContextMenu(ReceivePane* pane, QPoint at)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = true;
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    if (!shown)
        fail("the context menu did not show");
}

// A device that never ends a line: `bytes` of printable ASCII (a space every
// 95 bytes, no CR or LF), received in ASCII mode through the window; then
// each key and click on that line, timed from the event until the event loop
// is idle again, the paint it asks for included.
void noBreakLine(std::uint64_t bytes)
{
    comdebug::testing::PtyDevice device;
    device.holdDevice();
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(device.devicePath())});
    printMessages(window);
    window.show();
    ReceivePane* pane = paneOf(window);
    if (pane == nullptr)
        fail("the window has no receive pane");
    window.findChild<QRadioButton*>(QStringLiteral("receiveText"))->click();
    pressPortButton(window);
    // Without the mode change's break: the line is the pane's first.
    window.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    runFor(100);

    const std::uint64_t residentBefore = residentBytes();
    std::atomic<bool> writeFailed {false};
    QElapsedTimer clock;
    clock.start();
    std::jthread writer([&] {
        std::vector<std::uint8_t> block(1 << 20);
        for (std::uint64_t sent = 0; sent < bytes && !writeFailed;) {
            const std::size_t size
                = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - sent));
            for (std::size_t i = 0; i < size; ++i)
                block[i] = static_cast<std::uint8_t>(0x20 + (sent + i) % 95);
            if (!device.writeAll(std::span(block.data(), size), std::chrono::seconds(60)))
                writeFailed = true;
            sent += size;
        }
    });
    const bool in = runUntil([&] { return writeFailed || pane->shownBytes() >= bytes; }, kFloodLimitMs);
    writer.join();
    if (writeFailed || !in)
        fail("the line did not arrive: " + std::to_string(pane->shownBytes()) + " bytes on screen");
    std::printf("one line without a break (%llu MB of printable ASCII, ASCII mode)\n",
        static_cast<unsigned long long>(bytes / kMegabyte));
    std::printf("  received and on screen in %.1f s, %lld line(s)\n", elapsedSeconds(clock),
        static_cast<long long>(pane->lineCount()));
    const double growth = static_cast<double>(residentBytes()) - static_cast<double>(residentBefore);
    std::printf("  memory growth %.2f bytes resident per received byte (%.1f MB)\n",
        growth / static_cast<double>(bytes), growth / 1e6);

    pane->setFocus();
    runFor(100);
    QWidget* surface = pane->viewport();
    PaintCounter counter(surface);
    // On the line itself, the pane's last.
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane->font()).height()));
    const auto shownLine = pane->lineCount() - 1 - pane->verticalScrollBar()->value();
    const int y = 4 + static_cast<int>(shownLine) * lineHeight + lineHeight / 2;
    const QPoint nearStart(40, y);
    const QPoint nearEnd(surface->width() - 40, y);
    const auto time = [&](const char* name, const std::function<void()>& action) {
        const int paintsBefore = counter.paints;
        QElapsedTimer timer;
        timer.start();
        action();
        QApplication::processEvents();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const auto caret = pane->selectionPosition();
        const auto anchor = pane->selectionAnchor();
        std::printf("  %-28s %9.2f ms  (%d paint%s; selection %lld:%lld to %lld:%lld, scrolled to x %d)\n",
            name, ms, counter.paints - paintsBefore, counter.paints - paintsBefore == 1 ? "" : "s",
            static_cast<long long>(anchor.line), static_cast<long long>(anchor.column),
            static_cast<long long>(caret.line), static_cast<long long>(caret.column),
            pane->horizontalScrollBar()->value());
        std::fflush(stdout);
    };
    const auto key = [&](int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [=] { sendKey(pane, k, modifiers); };
    };
    time("click near the start", [&] { sendClick(surface, nearStart, Qt::NoModifier, false); });
    time("Shift+Right", key(Qt::Key_Right, Qt::ShiftModifier));
    time("Shift+Left", key(Qt::Key_Left, Qt::ShiftModifier));
    time("double-click near the start", [&] { sendClick(surface, nearStart, Qt::NoModifier, true); });
    time("context menu", [&] { openContextMenu(pane, nearStart); });
    time("End (scrolls to the end)", key(Qt::Key_End));
    time("click near the end", [&] { sendClick(surface, nearEnd, Qt::NoModifier, false); });
    time("double-click near the end", [&] { sendClick(surface, nearEnd, Qt::NoModifier, true); });
    time("Home (scrolls to the start)", key(Qt::Key_Home));
    time("Shift+End", key(Qt::Key_End, Qt::ShiftModifier));
    time("Shift+Right at the end", key(Qt::Key_Right, Qt::ShiftModifier));
    time("Shift+Left at the end", key(Qt::Key_Left, Qt::ShiftModifier));
    time("Shift+Home", key(Qt::Key_Home, Qt::ShiftModifier));
    time("Ctrl+End", key(Qt::Key_End, Qt::ControlModifier));
    time("Ctrl+Shift+End", key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier));
    time("Ctrl+Shift+Home", key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier));
    time("Ctrl+A", key(Qt::Key_A, Qt::ControlModifier));
    time("context menu, all selected", [&] { openContextMenu(pane, nearStart); });
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    runFor(100);
}
} // namespace

int main(int argc, char* argv[])
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    const comdebug::bench::ScratchSettings settings;
    if (options.byteFrameSeconds > 0) {
        byteFrames(options.byteFrameSeconds);
        return 0;
    }
    if (options.noBreakMegabytes > 0) {
        std::printf("receive_bench: --no-break %llu MB, platform %s\n",
            static_cast<unsigned long long>(options.noBreakMegabytes),
            qPrintable(QApplication::platformName()));
        noBreakLine(options.noBreakMegabytes * kMegabyte);
        return 0;
    }
    const std::uint64_t bytes = options.megabytes * kMegabyte;

    std::printf("receive_bench: %llu MB from comdebug-sim --flood, %s mode, platform %s\n",
        static_cast<unsigned long long>(options.megabytes), mode(options).c_str(),
        qPrintable(QApplication::platformName()));
    // The plain loop before and after the window: on a shared machine either
    // alone can be far off.
    const double plainBefore = plainReadSeconds(bytes, options);
    std::printf("plain read() loop\n");
    std::printf(
        "  drain rate before     %8.2f MB/s (%.1f s)\n", megabytesPerSecond(bytes, plainBefore), plainBefore);
    std::fflush(stdout);

    const double windowSeconds = receivePath(bytes, options);
    const double plainAfter = plainReadSeconds(bytes, options);
    const double plainMean = (plainBefore + plainAfter) / 2;
    std::printf("plain read() loop\n");
    std::printf(
        "  drain rate after      %8.2f MB/s (%.1f s)\n", megabytesPerSecond(bytes, plainAfter), plainAfter);
    std::printf("window / plain loop     %8.2f (against the mean of both plain runs, %.2f MB/s)\n",
        plainMean / windowSeconds, megabytesPerSecond(bytes, plainMean));
    std::fflush(stdout);
    idleLineLatency();
    return 0;
}
