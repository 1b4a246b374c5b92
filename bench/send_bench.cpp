// The window's send path with a pasted HEX dump of megabytes: the paste into
// the entry, the send command (the window is frozen while it runs), the
// background drain into comdebug-sim, and the history drop-down holding such
// entries. Prints the times, the drain rate, the window's longest event-loop
// stall, the resident memory each step leaves behind, and the Qt calls inside
// the slow steps timed on their own.
//
//   send_bench [MEGABYTES]      (megabytes of entry text, default 1; offscreen
//                                unless a platform is set)
//
// With --file it measures a file send instead, without the window: a file of
// MEGABYTES written by a plain read/write loop to a pseudo-terminal whose
// other end a thread reads, then sent by the session's sendFile to another;
// prints both rates, their ratio and the resident memory the send added.
//
//   send_bench --file MEGABYTES

#include "BenchSupport.h"
#include "MainWindow.h"
#include "PortSession.h"
#include "SendEncoding.h"
#include "Workspace.h"

#include "PtyDevice.h"
#include "SimProcess.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Live memory, not what the allocator keeps for later: freed blocks go back
// first, so a buffer that was released does not count as growth.
double residentMegabytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// A different entry per round, so that each history item holds text of its
// own rather than sharing the entry's.
std::vector<std::uint8_t> pattern(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761U + 1;
    for (auto& b : bytes) {
        state = state * 1664525U + 1013904223U;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// "HH " per byte, as a dump copied from another tool looks.
QString hexText(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    QString text(static_cast<qsizetype>(bytes.size() * 3), Qt::Uninitialized);
    QChar* out = text.data();
    for (const std::uint8_t b : bytes) {
        *out++ = QChar(kHex[b >> 4]);
        *out++ = QChar(kHex[b & 0x0F]);
        *out++ = QChar(u' ');
    }
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The complete lines of the simulator's dump from `pos` on. Anything that is
// not two hex digits becomes 0xEE, which the comparison then catches.
void parseDump(const std::string& out, std::size_t& pos, std::vector<std::uint8_t>& bytes)
{
    const std::size_t end = out.rfind('\n');
    if (end == std::string::npos || end < pos)
        return;
    while (pos < end) {
        if (out[pos] == ' ' || out[pos] == '\n') {
            ++pos;
            continue;
        }
        const int high = hexValue(out[pos]);
        const int low = pos + 1 < end ? hexValue(out[pos + 1]) : -1;
        bytes.push_back(static_cast<std::uint8_t>(high < 0 || low < 0 ? 0xEE : high << 4 | low));
        pos += 2;
    }
    pos = end + 1;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return -1;
}

// A cheap running digest of a byte stream, to tell whether what arrived is
// what the file holds.
struct Digest {
    std::uint64_t value = 1469598103934665603ULL;
    std::uint64_t count = 0;
    void add(const std::uint8_t* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ULL;
        count += size;
    }
    friend bool operator==(const Digest&, const Digest&) = default;
};

// Reads the device's end of `pty` until `want` bytes came (or a minute of
// silence), digesting them; the time the last one came.
class DeviceReader {
public:
    DeviceReader(const comdebug::testing::PtyDevice& pty, std::uint64_t want)
        : thread_([this, fd = pty.master(), want] { run(fd, want); })
    {
    }
    ~DeviceReader() { thread_.join(); }
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    [[nodiscard]] bool done() const { return done_.load(std::memory_order_acquire); }
    // After done().
    [[nodiscard]] const Digest& digest() const { return digest_; }
    [[nodiscard]] Clock::time_point lastAt() const { return lastAt_; }

private:
    void run(int fd, std::uint64_t want)
    {
        std::vector<std::uint8_t> buffer(std::size_t {64} << 10);
        while (digest_.count < want) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                digest_.add(buffer.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                break;
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) == 0)
                break;
        }
        lastAt_ = Clock::now();
        done_.store(true, std::memory_order_release);
    }

    Digest digest_;
    Clock::time_point lastAt_ {};
    std::atomic<bool> done_ {false};
    std::thread thread_;
};

int fileBench(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double megabytes = argc > 2 ? std::strtod(argv[2], nullptr) : 0;
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "usage: send_bench --file MEGABYTES\n");
        return 2;
    }
    const auto size = static_cast<std::uint64_t>(megabytes * 1e6);
    QTemporaryDir folder;
    if (!folder.isValid())
        comdebug::bench::fail("no temporary folder");
    const std::string path = folder.filePath(QStringLiteral("send.bin")).toStdString();

    // Written a piece at a time: the benchmark's own peak stays small.
    constexpr std::size_t kPiece = std::size_t {64} << 10;
    Digest fileDigest;
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<std::uint8_t> piece;
        for (std::uint64_t at = 0; at < size; at += kPiece) {
            piece = pattern(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at)),
                static_cast<std::uint32_t>(at / kPiece));
            fileDigest.add(piece.data(), piece.size());
            out.write(
                reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        }
        if (!out)
            comdebug::bench::fail("cannot write " + path);
    }

    // (a) A plain loop: read a piece of the file, write it to the device
    // side in raw mode, blocking.
    double plainSeconds = 0;
    bool plainMatch = false;
    {
        comdebug::testing::PtyDevice pty;
        const int device = ::open(pty.devicePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (device < 0 || file < 0)
            comdebug::bench::fail("cannot open the device side or the file");
        termios raw {};
        ::tcgetattr(device, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(device, TCSANOW, &raw);
        std::vector<std::uint8_t> piece(kPiece);
        const DeviceReader reader(pty, size);
        const Clock::time_point start = Clock::now();
        for (;;) {
            const ssize_t got = ::read(file, piece.data(), piece.size());
            if (got <= 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t n = ::write(device, piece.data() + done, static_cast<std::size_t>(got - done));
                if (n < 0 && errno != EINTR)
                    comdebug::bench::fail(std::string("write: ") + std::strerror(errno));
                done += std::max<ssize_t>(n, 0);
            }
        }
        while (!reader.done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        plainSeconds = std::chrono::duration<double>(reader.lastAt() - start).count();
        plainMatch = reader.digest() == fileDigest;
        ::close(file);
        ::close(device);
    }

    // (b) The session's file send, its event loop running as the window's.
    double sessionSeconds = 0;
    bool sessionMatch = false;
    long rssBeforeKb = 0;
    long rssAfterKb = 0;
    long peakKb = 0;
    comdebug::session::FileSendEnd end = comdebug::session::FileSendEnd::Cancelled;
    {
        comdebug::testing::PtyDevice pty;
        comdebug::capture::ReceiveLog log;
        comdebug::session::PortSession session(log);
        if (!session.open(pty.devicePath(), comdebug::comm::PortSettings {115200}))
            comdebug::bench::fail(
                "the port did not open: " + std::string(std::strerror(session.openError().error)));
        bool ended = false;
        QObject::connect(&session, &comdebug::session::PortSession::fileSendEnded,
            [&](comdebug::session::FileSendEnd how, int) {
                ended = true;
                end = how;
            });
        const DeviceReader reader(pty, size);
        QCoreApplication::processEvents();
        malloc_trim(0);
        rssBeforeKb = statusKb("VmRSS");
        // The peak from here on: writing 5 to clear_refs resets VmHWM.
        std::ofstream("/proc/self/clear_refs") << "5";
        const Clock::time_point start = Clock::now();
        const comdebug::session::PortSession::FileSendOutcome outcome = session.sendFile(path);
        if (outcome.status != comdebug::comm::WriteStatus::Ok)
            comdebug::bench::fail(std::string("sendFile refused: ") + std::strerror(outcome.error));
        comdebug::bench::runUntil([&] { return ended && reader.done(); }, 600000);
        sessionSeconds = std::chrono::duration<double>(reader.lastAt() - start).count();
        sessionMatch = reader.done() && reader.digest() == fileDigest;
        peakKb = statusKb("VmHWM");
        rssAfterKb = statusKb("VmRSS");
        session.close();
    }

    const double plainRate = megabytes / plainSeconds;
    const double sessionRate = megabytes / sessionSeconds;
    std::printf(
        "file send, %.0f MB (%llu bytes), read 64 KiB at a time; the plain loop writes each read whole,"
        " the session %zu KiB at a time\n",
        megabytes, static_cast<unsigned long long>(size), comdebug::session::SendQueue::kFileStep >> 10);
    std::printf("  plain write() loop  %8.1f MB/s  (%.2f s)  bytes %s\n", plainRate, plainSeconds,
        plainMatch ? "OK" : "MISMATCH");
    std::printf("  session sendFile    %8.1f MB/s  (%.2f s)  bytes %s, ended %s\n", sessionRate,
        sessionSeconds, sessionMatch ? "OK" : "MISMATCH",
        end == comdebug::session::FileSendEnd::Done ? "Done" : "not Done");
    std::printf("  ratio               %8.2f x the plain loop\n", sessionRate / plainRate);
    std::printf("  resident memory     VmRSS %+.1f MB after, VmHWM %+.1f MB at most during the send"
                " (from %.1f MB)\n",
        static_cast<double>(rssAfterKb - rssBeforeKb) / 1024.0,
        static_cast<double>(peakKb - rssBeforeKb) / 1024.0, static_cast<double>(rssBeforeKb) / 1024.0);
    return plainMatch && sessionMatch && end == comdebug::session::FileSendEnd::Done ? 0 : 1;
}

struct Round {
    double selectAllMs = 0;
    double pasteMs = 0;
    double pastePaintMs = 0;
    qsizetype entryLength = 0;
    double pasteGrowthMb = 0;
    double sendMs = 0;
    std::size_t queuedAfterSend = 0;
    double drainMs = 0; // from the press until the simulator had every byte
    double pendingZeroMs = 0; // from the press until the window saw nothing pending
    qint64 stallMs = 0;
    bool complete = false;
    bool match = false;
    double sendGrowthMb = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--file") == 0)
        return fileBench(argc, argv);
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const comdebug::bench::ScratchSettings settings;
    const double megabytes = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "usage: send_bench [MEGABYTES]\n");
        return 2;
    }
    const auto count = static_cast<std::size_t>(megabytes * 1e6 / 3);
    constexpr int kRounds = 3;

    comdebug::testing::SimProcess sim({"--dump"});
    const std::string devicePath = sim.devicePath();
    comdebug::ui::Workspace workspace;
    comdebug::ui::MainWindow window(workspace, {QString::fromStdString(devicePath)});
    int messages = 0;
    window.setMessageHandler([&messages](const QString& text, QMessageBox::Icon) {
        ++messages;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    window.show();
    auto* entry = window.findChild<QComboBox*>(QStringLiteral("sendEntry"));
    auto* portButton = window.findChild<QPushButton*>(QStringLiteral("portButton"));
    auto* sendButton = window.findChild<QPushButton*>(QStringLiteral("sendButton"));
    QApplication::processEvents();
    portButton->click();
    QApplication::processEvents();
    if (!entry->isEnabled()) {
        std::fprintf(stderr, "send_bench: the port did not open\n");
        return 1;
    }
    entry->setFocus();

    // A timer that measures its own lateness: how long the window could not
    // answer.
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        longestStallMs = std::max(longestStallMs, sinceTick.restart() - 5);
    });

    std::size_t dumpPos = devicePath.size() + 1;
    std::vector<std::uint8_t> received;
    std::vector<Round> rounds;
    const double residentStart = residentMegabytes();

    for (int round = 0; round < kRounds; ++round) {
        Round r;
        const std::vector<std::uint8_t> expected = pattern(count, static_cast<std::uint32_t>(round + 1));
        {
            QApplication::clipboard()->setText(hexText(expected));
            QApplication::processEvents();
            const double before = residentMegabytes();
            // As Ctrl+A, Ctrl+V would: the new dump replaces the last one.
            QElapsedTimer paste;
            paste.start();
            entry->lineEdit()->selectAll();
            r.selectAllMs = ms(paste);
            paste.restart();
            entry->lineEdit()->paste();
            r.pasteMs = ms(paste);
            paste.restart();
            QApplication::processEvents();
            r.pastePaintMs = ms(paste);
            QApplication::clipboard()->clear();
            QApplication::processEvents();
            r.entryLength = entry->lineEdit()->text().size();
            r.pasteGrowthMb = residentMegabytes() - before;
        }
        const double beforeSend = residentMegabytes();

        // The simulator's stdout is read all along, or its pipe would fill
        // and it would stop reading the device.
        const std::size_t want = received.size() + count;
        std::atomic<bool> dumped {false};
        Clock::time_point dumpedAt {};
        bool complete = false;
        std::thread reader([&] {
            complete = sim.waitForOutput([&](const std::string& out) {
                parseDump(out, dumpPos, received);
                return received.size() >= want;
            });
            dumpedAt = Clock::now();
            dumped = true;
        });

        longestStallMs = 0;
        sinceTick.start();
        ticker.start();
        const Clock::time_point pressed = Clock::now();
        QElapsedTimer send;
        send.start();
        sendButton->click();
        r.sendMs = ms(send);
        r.queuedAfterSend = window.session().pendingSendBytes();
        bool pendingSeenZero = false;
        while (!dumped || window.session().pendingSendBytes() > 0) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (!pendingSeenZero && window.session().pendingSendBytes() == 0) {
                pendingSeenZero = true;
                r.pendingZeroMs = ms(Clock::now() - pressed);
            }
            if (Clock::now() - pressed > std::chrono::minutes(10)) {
                std::fprintf(stderr, "send_bench: %zu bytes still pending after 10 minutes\n",
                    window.session().pendingSendBytes());
                std::_Exit(1); // the reader thread may still be waiting
            }
        }
        // A stall at the very end shows only at the tick after it.
        for (const int seen = ticks; ticks < seen + 2;)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ticker.stop();
        reader.join();
        r.stallMs = longestStallMs;
        r.complete = complete;
        r.drainMs = ms(dumpedAt - pressed);
        r.match = complete && received.size() == want
            && std::equal(
                expected.begin(), expected.end(), received.end() - static_cast<std::ptrdiff_t>(count));
        r.sendGrowthMb = residentMegabytes() - beforeSend;
        rounds.push_back(r);
        if (!complete)
            std::fprintf(
                stderr, "send_bench: the simulator dumped %zu of %zu bytes\n", received.size(), want);
    }
    const double residentRounds = residentMegabytes();

    // The window left alone with such an entry, first with the focus in it
    // (its cursor blinks), then on the send button.
    const auto idleStall = [&](QWidget* focus, qint64& stalledMs) {
        focus->setFocus();
        QApplication::processEvents();
        qint64 longest = 0;
        stalledMs = 0;
        QElapsedTimer idle;
        QElapsedTimer tick;
        QTimer sampler;
        sampler.setInterval(5);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 late = tick.restart() - 5;
            longest = std::max(longest, late);
            stalledMs += std::max<qint64>(late, 0);
        });
        idle.start();
        tick.start();
        sampler.start();
        while (idle.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return longest;
    };
    qint64 idleFocusedTotalMs = 0;
    qint64 idleElsewhereTotalMs = 0;
    const qint64 idleFocusedMs = idleStall(entry->lineEdit(), idleFocusedTotalMs);
    const qint64 idleElsewhereMs = idleStall(sendButton, idleElsewhereTotalMs);
    entry->setFocus();

    // The history drop-down with those entries in it.
    double popupShowMs[2] {};
    double popupPaintMs[2] {};
    double popupHideMs[2] {};
    for (int open = 0; open < 2; ++open) {
        QElapsedTimer popup;
        popup.start();
        entry->showPopup();
        popupShowMs[open] = ms(popup);
        popup.restart();
        QApplication::processEvents();
        popupPaintMs[open] = ms(popup);
        popup.restart();
        entry->hidePopup();
        QApplication::processEvents();
        popupHideMs[open] = ms(popup);
    }
    const double residentPopup = residentMegabytes();

    // The Qt calls inside those steps, one at a time, on entries of the same
    // length.
    const auto freshText = [count](std::uint32_t seed) { return hexText(pattern(count, seed)); };
    QElapsedTimer piece;
    const QString text = entry->lineEdit()->text();
    piece.start();
    const comdebug::text::EncodedEntry encoded
        = comdebug::text::encodeEntry(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<std::size_t>(text.size())),
            true);
    const double encodeMs = ms(piece);

    // The line edit lays the whole line out again on every change and draws
    // from that layout; an insert (what a paste does) also records an undo
    // step per character, replaced characters included.
    const auto lineEdit = [&entry] {
        auto edit = std::make_unique<QLineEdit>();
        edit->setMaxLength(entry->lineEdit()->maxLength());
        edit->setFont(entry->font());
        return edit;
    };
    QString next = freshText(100);
    const auto bySetText = lineEdit();
    double resident = residentMegabytes();
    piece.restart();
    bySetText->setText(next);
    const double setTextMs = ms(piece);
    const double setTextMb = residentMegabytes() - resident;
    next = freshText(101);
    const auto byInsert = lineEdit();
    resident = residentMegabytes();
    piece.restart();
    byInsert->insert(next);
    const double insertMs = ms(piece);
    const double insertMb = residentMegabytes() - resident;
    next = freshText(102);
    piece.restart();
    byInsert->selectAll();
    const double selectAllMs = ms(piece);
    resident = residentMegabytes();
    piece.restart();
    byInsert->insert(next);
    const double insertOverMs = ms(piece);
    const double insertOverMb = residentMegabytes() - resident;
    next.clear();
    piece.restart();
    entry->lineEdit()->repaint();
    const double entryPaintMs = ms(piece);

    // The drop-down list measures and draws each item with its whole text.
    piece.restart();
    const int rowHint = entry->view()->sizeHintForRow(0);
    const double rowHintMs = ms(piece);
    piece.restart();
    const int columnHint = entry->view()->sizeHintForColumn(0);
    const double columnHintMs = ms(piece);
    const QFontMetrics metrics(entry->font());
    piece.restart();
    const int advance = metrics.horizontalAdvance(text);
    const double advanceMs = ms(piece);
    piece.restart();
    const QString elided = metrics.elidedText(text, Qt::ElideRight, entry->width());
    const double elideMs = ms(piece);

    // History items on a combo box of their own: the first one also becomes
    // the edit text; the others are only stored.
    QComboBox scratch;
    scratch.setEditable(true);
    scratch.setInsertPolicy(QComboBox::NoInsert);
    scratch.setCompleter(nullptr);
    scratch.lineEdit()->setMaxLength(entry->lineEdit()->maxLength());
    scratch.setFont(entry->font());
    next = freshText(103);
    piece.restart();
    scratch.addItem(next);
    const double addFirstMs = ms(piece);
    constexpr int kLater = 3;
    double addLaterMs = 0;
    const double beforeItems = residentMegabytes();
    for (int i = 0; i < kLater; ++i) {
        next = freshText(static_cast<std::uint32_t>(104 + i));
        piece.restart();
        scratch.addItem(next);
        addLaterMs += ms(piece);
    }
    next.clear();
    const double perItemMb = (residentMegabytes() - beforeItems) / kLater;

    std::printf("send path, HEX mode, %.2f MB of entry text (%zu bytes as \"HH \"), %d sends\n", megabytes,
        count, kRounds);
    std::printf("  entry maxLength   %d characters\n", entry->lineEdit()->maxLength());
    for (int i = 0; i < kRounds; ++i) {
        const Round& r = rounds[static_cast<std::size_t>(i)];
        std::printf("  send %d\n", i + 1);
        std::printf(
            "    paste           %9.1f ms (Ctrl+A %.1f ms before, %.1f ms to paint after), entry holds"
            " %lld of %zu characters%s, %+.1f MB resident\n",
            r.pasteMs, r.selectAllMs, r.pastePaintMs, static_cast<long long>(r.entryLength), count * 3,
            static_cast<std::size_t>(r.entryLength) == count * 3 ? "" : " (CUT)", r.pasteGrowthMb);
        std::printf("    send command    %9.1f ms frozen, %zu of %zu bytes left for the background writer\n",
            r.sendMs, r.queuedAfterSend, count);
        std::printf(
            "    drain           %9.1f ms to the simulator (%.2f MB/s), nothing pending seen after %.1f ms\n",
            r.drainMs, static_cast<double>(count) / 1e3 / r.drainMs, r.pendingZeroMs);
        std::printf("    longest stall   %9lld ms (event loop, press to drained)\n",
            static_cast<long long>(r.stallMs));
        std::printf(
            "    received bytes  %s\n", r.match ? "OK" : (r.complete ? "MISMATCH" : "MISMATCH (incomplete)"));
        std::printf("    memory          %+9.1f MB resident from the press to drained\n", r.sendGrowthMb);
    }
    std::printf("  idle 3 s, focus in the entry: longest stall %lld ms, %lld ms stalled in all\n",
        static_cast<long long>(idleFocusedMs), static_cast<long long>(idleFocusedTotalMs));
    std::printf("  idle 3 s, focus on the button: longest stall %lld ms, %lld ms stalled in all\n",
        static_cast<long long>(idleElsewhereMs), static_cast<long long>(idleElsewhereTotalMs));
    std::printf("  history (%d items of %zu characters)\n", entry->count(), count * 3);
    for (int open = 0; open < 2; ++open)
        std::printf("    drop-down %d     %9.1f ms showPopup, %.1f ms events, %.1f ms hidePopup\n", open + 1,
            popupShowMs[open], popupPaintMs[open], popupHideMs[open]);
    std::printf("    memory          %+9.1f MB resident per send (paste + send + drain), %+.1f MB for the "
                "drop-down\n",
        (residentRounds - residentStart) / kRounds, residentPopup - residentRounds);
    std::printf("  pieces, on %lld characters\n", static_cast<long long>(text.size()));
    std::printf(
        "    encodeEntry                          %9.1f ms (%zu bytes)\n", encodeMs, encoded.bytes.size());
    std::printf(
        "    QLineEdit::setText, empty edit       %9.1f ms, %+.1f MB resident\n", setTextMs, setTextMb);
    std::printf("    QLineEdit::insert, empty edit        %9.1f ms, %+.1f MB resident\n", insertMs, insertMb);
    std::printf("    QLineEdit::selectAll                 %9.1f ms\n", selectAllMs);
    std::printf(
        "    QLineEdit::insert over all of it     %9.1f ms, %+.1f MB resident\n", insertOverMs, insertOverMb);
    std::printf("    entry repaint                        %9.1f ms\n", entryPaintMs);
    std::printf("    view sizeHintForRow(0)               %9.1f ms (one delegate sizeHint, %d px)\n",
        rowHintMs, rowHint);
    std::printf("    view sizeHintForColumn(0)            %9.1f ms (%d items, %d px)\n", columnHintMs,
        entry->count(), columnHint);
    std::printf("    QFontMetrics::horizontalAdvance      %9.1f ms (%d px)\n", advanceMs, advance);
    std::printf("    QFontMetrics::elidedText             %9.1f ms (to %lld characters)\n", elideMs,
        static_cast<long long>(elided.size()));
    std::printf("    QComboBox::addItem, first item       %9.1f ms\n", addFirstMs);
    std::printf("    QComboBox::addItem, later item       %9.1f ms, %+.1f MB resident each\n",
        addLaterMs / kLater, perItemMb);
    std::printf("  messages          %d\n", messages);
    // Slow is a figure; bytes lost or changed on the way are a fault.
    const bool allMatched = std::all_of(rounds.begin(), rounds.end(), [](const Round& r) { return r.match; });
    return allMatched ? 0 : 1;
}
