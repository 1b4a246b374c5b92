// Keys sent as typed (终端模式): how long from a key reaching the window to
// its bytes on the line. Key events are posted to the focus widget, the
// terminal view, from a thread of their own at moments the window does not
// choose, as the desktop's arrive; the window's event loop runs as the
// program's does, and a thread reading the device side of a pseudo-terminal
// notes when each key's last byte arrives. Measured on a quiet line and while
// the device sends text as fast as the line takes it (the view busy reading
// it in).
//
//   terminal_bench [KEYS]      (default 1000 of each kind; offscreen unless a
//                              platform is set)

#include "BenchSupport.h"
#include "Cycles.h"
#include "PtyDevice.h"

#include <QInputDevice>
#include <QKeyEvent>
#include <QPushButton>

#include <atomic>
#include <poll.h>
#include <random>
#include <thread>

namespace {

using namespace comdebug;
using comdebug::bench::fail;
using Clock = std::chrono::steady_clock;

// Reads what the window sends, noting how many bytes came and when the last
// one did.
class LineReader {
public:
    explicit LineReader(int fd)
        : thread_([this, fd](std::stop_token stop) { run(fd, stop); })
    {
    }
    [[nodiscard]] std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    [[nodiscard]] Clock::time_point last() const
    {
        return Clock::time_point(Clock::duration(last_.load(std::memory_order_acquire)));
    }

private:
    void run(int fd, const std::stop_token& stop)
    {
        std::uint8_t buffer[4096];
        while (!stop.stop_requested()) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            last_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            count_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_acq_rel);
        }
    }

    std::atomic<std::uint64_t> count_ {0};
    std::atomic<Clock::rep> last_ {0};
    std::jthread thread_;
};

// The device keeps sending lines of text until stopped.
class Talker {
public:
    explicit Talker(testing::PtyDevice& device)
        : thread_([&device](std::stop_token stop) {
            const std::string line = "[  12.345678] eth0: link up, 100Mbps, full-duplex, lpa 0x45E1\r\n";
            while (!stop.stop_requested())
                device.writeAll(line, std::chrono::milliseconds(100));
        })
    {
    }

private:
    std::jthread thread_;
};

struct Key {
    const char* name;
    Qt::Key key;
    const char* text;
    std::uint64_t bytes;
};

// Types `keys` of `key`, each once the last one's bytes are on the line and
// a random part of a frame later, so that a key may come while the window is
// busy, as a typist's do.
void measure(QWidget* target, const LineReader& reader, const Key& key, int keys, const char* state)
{
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(keys));
    std::atomic<bool> lost {false};
    std::atomic<bool> typed {false};
    std::jthread typist([&] {
        std::minstd_rand random(static_cast<std::uint32_t>(key.key));
        std::uniform_int_distribution<int> pauseUs(0, 16'000);
        const QString text = QString::fromLatin1(key.text);
        for (int i = 0; i < keys && !lost; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
            const std::uint64_t want = reader.count() + key.bytes;
            const Clock::time_point start = Clock::now();
            QCoreApplication::postEvent(
                target, new QKeyEvent(QEvent::KeyPress, key.key, Qt::NoModifier, text));
            QCoreApplication::postEvent(
                target, new QKeyEvent(QEvent::KeyRelease, key.key, Qt::NoModifier, text));
            while (reader.count() < want && !lost) {
                lost = Clock::now() - start > std::chrono::seconds(5);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ms.push_back(std::chrono::duration<double, std::milli>(reader.last() - start).count());
        }
        typed = true;
    });
    bench::runUntil([&] { return typed.load(); }, static_cast<qint64>(keys) * 6000);
    typist.join();
    if (lost)
        fail(std::string("the bytes of ") + key.name + " did not arrive");
    std::printf("  %-22s %-6s median %6.3f ms   99%% %6.3f ms   max %7.3f ms   (%d keys)\n", state, key.name,
        bench::percentile(ms, 0.5), bench::percentile(ms, 0.99), bench::percentile(ms, 1.0), keys);
}

} // namespace

int main(int argc, char** argv)
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const bench::ScratchSettings settings;
    const int keys = bench::cyclesFromArguments(argc, argv, 1000);
    std::printf(
        "terminal_bench: a key to its bytes on the line (%s)\n", qPrintable(QApplication::platformName()));

    testing::PtyDevice device;
    ui::StartOptions start;
    start.devices = {device.devicePath()};
    start.settings.give("--terminal").console.terminal = true;
    start.receiveHex = false;
    ui::Workspace workspace;
    ui::MainWindow window(workspace, start);
    window.setMessageHandler([](const QString& text, QMessageBox::Icon) { fail(text.toStdString()); });
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    if (!window.session().isOpen())
        fail("the port did not open");
    const LineReader reader(device.master());
    bench::runFor(200);
    // Where the desktop delivers keys: the terminal takes the focus as the
    // port opens.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->objectName() != QStringLiteral("terminalView"))
        fail("the terminal view does not have the focus");

    // Key events name the keyboard they came from, made on first use as the
    // application's child: made here, on its thread, not the typist's.
    QInputDevice::primaryKeyboard();

    const Key kinds[]
        = {{"a", Qt::Key_A, "a", 1}, {"Enter", Qt::Key_Return, "\r", 1}, {"Up", Qt::Key_Up, "", 3}};
    for (const Key& key : kinds)
        measure(focus, reader, key, keys, "quiet line");
    {
        const Talker talker(device);
        bench::runFor(500);
        for (const Key& key : kinds)
            measure(focus, reader, key, keys, "device sending text");
    }
    std::printf("  received while measuring: %llu bytes\n",
        static_cast<unsigned long long>(window.session().counters().receivedBytes));
    return 0;
}
