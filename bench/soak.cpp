// Soak: mixed traffic through the real window for an hour (by default), with
// every byte accounted for. This process plays the device on a
// pseudo-terminal: a thread of its own sends a known pattern at a steady rate
// and checks what the window sends. The user side, on the window's thread,
// sends an entry every second (HEX and ASCII in turn, switching the send mode
// for each) and now and then shows the pane in ASCII for a few seconds, while
// the device sends numbered text lines instead of the pattern. At the end the
// pane's text is read back line by line: every pattern byte in order, every
// text line, every mode change's break where it may lie; and every byte the
// window sent, in order. Prints the figures; exits 1 on any mismatch.
//
//   soak [MINUTES] [--seconds N] [--rate BYTES_PER_SECOND]
//        [--ascii-every SECONDS] [--ascii-for SECONDS]
//       (default 60 minutes at 11520 bytes/s, a 115200-baud line; ASCII for
//       5 s every 60 s; offscreen unless a platform is set)

#include "BenchSupport.h"
#include "MainWindow.h"
#include "ReceivePane.h"
#include "Workspace.h"

#include "ProcessCounts.h"
#include "PtyDevice.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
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
using Clock = std::chrono::steady_clock;

constexpr int kHexValuesPerLine = 16;

struct Options {
    std::uint64_t seconds = 60 * 60;
    std::uint64_t rate = 11520; // bytes a second
    std::uint64_t asciiEvery = 60; // seconds
    std::uint64_t asciiFor = 5; // seconds
};

[[noreturn]] void usage()
{
    std::fputs("usage: soak [MINUTES] [--seconds N] [--rate BYTES_PER_SECOND] [--ascii-every SECONDS] "
               "[--ascii-for SECONDS]\n",
        stderr);
    std::exit(2);
}

bool parseNumber(std::string_view text, std::uint64_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc {} && end == text.data() + text.size() && value > 0;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t value = 0;
        const auto next = [&](std::uint64_t& into) {
            if (i + 1 >= argc || !parseNumber(argv[++i], into))
                usage();
        };
        if (arg == "--seconds")
            next(options.seconds);
        else if (arg == "--rate")
            next(options.rate);
        else if (arg == "--ascii-every")
            next(options.asciiEvery);
        else if (arg == "--ascii-for")
            next(options.asciiFor);
        else if (parseNumber(arg, value))
            options.seconds = value * 60;
        else
            usage();
    }
    if (options.asciiFor >= options.asciiEvery)
        usage();
    return options;
}

// The pattern: no short period, so that a byte lost, doubled or changed
// anywhere shows at that very byte.
std::uint8_t patternByte(std::uint64_t index)
{
    std::uint64_t z = (index >> 3) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::uint8_t>(z >> ((index & 7) * 8));
}

std::string textLine(std::uint64_t number)
{
    return "soak line " + std::to_string(number);
}

// What the device sends while it runs.
enum class Output { Paused, Pattern, Text };

// The device end of the line, on a thread of its own: sends what it is asked
// to at the rate, paced by the clock, and checks every byte that comes from
// the window against the entries it was told of.
class Device {
public:
    explicit Device(std::uint64_t rate)
        : rate_(rate)
    {
        // Held open so that the port's closing is no hang-up for the master.
        line_.holdDevice();
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }

    [[nodiscard]] const std::string& path() const { return line_.devicePath(); }

    // Paused takes effect between two writes, Text between two lines.
    void request(Output output) { requested_.store(output); }
    [[nodiscard]] Output current() const { return current_.load(); }

    // Bytes written to the line.
    [[nodiscard]] std::uint64_t sent() const { return sent_.load(); }
    // At least what the window may have read by now: counts a write before it
    // is made.
    [[nodiscard]] std::uint64_t announced() const { return announced_.load(); }
    [[nodiscard]] std::uint64_t patternBytes() const { return patternBytes_.load(); }
    [[nodiscard]] std::uint64_t textLines() const { return textLines_.load(); }
    [[nodiscard]] std::uint64_t textBytes() const { return textBytes_.load(); }

    // An entry the window is about to send: its bytes must come next.
    void expect(std::vector<std::uint8_t> bytes)
    {
        std::lock_guard lock(mutex_);
        expectedBytes_ += bytes.size();
        expected_.push_back(std::move(bytes));
    }

    struct Received {
        std::uint64_t bytes = 0;
        std::uint64_t expectedBytes = 0;
        std::uint64_t entriesVerified = 0;
        std::uint64_t wrongBytes = 0;
        std::string firstWrong;
        std::string lineError;
    };
    [[nodiscard]] Received whatCame() const
    {
        std::lock_guard lock(mutex_);
        Received copy = received_;
        copy.expectedBytes = expectedBytes_;
        return copy;
    }

private:
    void run(const std::stop_token& stop)
    {
        std::vector<std::uint8_t> pending;
        std::size_t written = 0;
        Output active = Output::Paused;
        Clock::time_point since = Clock::now();
        std::uint64_t pacedSince = 0; // bytes made since `since`
        std::uint8_t buffer[4096];
        while (!stop.stop_requested()) {
            if (written == pending.size()) {
                pending.clear();
                written = 0;
                if (const Output wanted = requested_.load(); wanted != active) {
                    active = wanted;
                    since = Clock::now();
                    pacedSince = 0;
                    current_.store(active);
                }
                if (active != Output::Paused)
                    pacedSince += make(active, due(since, pacedSince), pending);
            }
            if (written < pending.size()) {
                const std::size_t left = pending.size() - written;
                announced_ += left;
                const ssize_t n = ::write(line_.master(), pending.data() + written, left);
                const std::size_t took = n > 0 ? static_cast<std::size_t>(n) : 0;
                sent_ += took;
                announced_ -= left - took;
                written += took;
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    lineError("write failed: " + std::string(std::strerror(errno)));
            }
            pollfd p {line_.master(), POLLIN, 0};
            if (written < pending.size())
                p.events |= POLLOUT;
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(line_.master(), buffer, sizeof buffer);
                if (n > 0)
                    check(std::span(buffer, static_cast<std::size_t>(n)));
            } else if (p.revents & (POLLHUP | POLLERR)) {
                lineError("the line hung up");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    // Bytes the clock allows now; a backlog (the window not reading) is made
    // up in steps of at most 64 KiB.
    [[nodiscard]] std::uint64_t due(Clock::time_point since, std::uint64_t made) const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
        const auto allowed = static_cast<std::uint64_t>(seconds * static_cast<double>(rate_));
        return allowed > made ? std::min<std::uint64_t>(allowed - made, 64 * 1024) : 0;
    }

    // Appends at least `due` bytes of `output` to `out` (whole text lines);
    // returns how many.
    std::uint64_t make(Output output, std::uint64_t due, std::vector<std::uint8_t>& out)
    {
        if (due == 0)
            return 0;
        if (output == Output::Pattern) {
            const std::uint64_t first = patternBytes_.load();
            for (std::uint64_t i = 0; i < due; ++i)
                out.push_back(patternByte(first + i));
            patternBytes_ += due;
            return due;
        }
        while (out.size() < due) {
            const std::string line = textLine(textLines_.load() + 1) + "\r\n";
            out.insert(out.end(), line.begin(), line.end());
            textBytes_ += line.size();
            ++textLines_;
        }
        return out.size();
    }

    void check(std::span<const std::uint8_t> bytes)
    {
        std::lock_guard lock(mutex_);
        for (const std::uint8_t byte : bytes) {
            ++received_.bytes;
            if (expected_.empty()) {
                wrong("byte " + std::to_string(byte) + " came when no entry was sent");
                continue;
            }
            const std::vector<std::uint8_t>& entry = expected_.front();
            if (byte != entry[at_]) {
                wrong("entry " + std::to_string(received_.entriesVerified + 1) + ", byte "
                    + std::to_string(at_) + ": expected " + std::to_string(entry[at_]) + ", got "
                    + std::to_string(byte));
                entryOk_ = false;
            }
            if (++at_ == entry.size()) {
                if (entryOk_)
                    ++received_.entriesVerified;
                expected_.pop_front();
                at_ = 0;
                entryOk_ = true;
            }
        }
    }

    // With mutex_ held.
    void wrong(const std::string& what)
    {
        if (received_.wrongBytes++ == 0)
            received_.firstWrong = what;
    }

    void lineError(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        if (received_.lineError.empty())
            received_.lineError = what;
    }

    const std::uint64_t rate_;
    comdebug::testing::PtyDevice line_;
    std::atomic<Output> requested_ {Output::Paused};
    std::atomic<Output> current_ {Output::Paused};
    std::atomic<std::uint64_t> sent_ {0};
    std::atomic<std::uint64_t> announced_ {0};
    std::atomic<std::uint64_t> patternBytes_ {0};
    std::atomic<std::uint64_t> textLines_ {0};
    std::atomic<std::uint64_t> textBytes_ {0};

    mutable std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> expected_; // guarded by mutex_
    std::uint64_t expectedBytes_ = 0; // guarded by mutex_
    std::size_t at_ = 0; // guarded by mutex_: the next byte of the front entry
    bool entryOk_ = true; // guarded by mutex_
    Received received_; // guarded by mutex_

    std::jthread thread_; // last: stopped and joined first
};

// A mode change's break: where in the device's bytes it may lie. Exact when
// the change was made with the line quiet.
struct ExpectedBreak {
    enum class Kind { SendMode, ToAscii, ToHex } kind;
    std::uint64_t earliest;
    std::uint64_t latest;
};

// Reads the pane back one line at a time, as the formatter wrote it: HEX
// values against the pattern, the column carried across breaks, text lines in
// number order, and every break that is not the HEX line's own (before a
// seventeenth value) or a text line's CR LF against the mode changes.
class PaneChecker {
public:
    PaneChecker(const std::vector<ExpectedBreak>& breaks, std::uint8_t column)
        : breaks_(breaks)
        , column_(column)
    {
    }

    void line(std::int64_t number, std::u16string_view text)
    {
        line_ = number;
        bool parsed = hex_ && parseHex(text);
        if (number > 0) {
            // The break that ended the line before this one.
            if (hex_ && parsed && !values_.empty() && column_ >= kHexValuesPerLine) {
                column_ = 0;
                ++hexBreaks_;
            } else if (hex_ || !previousWasText_) {
                modeBreak();
                if (hex_ && !parsed)
                    parsed = parseHex(text);
            }
        }
        if (hex_)
            hexLine(text, parsed);
        else
            textLineIn(text);
    }

    void finish()
    {
        if (!suspect_.empty())
            resync();
        if (!hex_)
            error("the pane ends in ASCII mode");
        if (nextBreak_ < breaks_.size())
            error(std::to_string(breaks_.size() - nextBreak_) + " mode changes without their break");
    }

    [[nodiscard]] std::uint64_t position() const { return position_; }
    [[nodiscard]] std::uint64_t patternNext() const { return patternNext_; }
    [[nodiscard]] std::uint64_t patternMatched() const { return patternMatched_; }
    [[nodiscard]] std::uint64_t changed() const { return changed_; }
    [[nodiscard]] std::uint64_t extra() const { return extra_; }
    [[nodiscard]] std::uint64_t missing() const { return missing_; }
    [[nodiscard]] std::uint64_t textLines() const { return textLines_; }
    [[nodiscard]] std::uint64_t textMatched() const { return textMatched_; }
    [[nodiscard]] std::uint64_t hexBreaks() const { return hexBreaks_; }
    [[nodiscard]] std::uint64_t modeBreaks() const { return modeBreaks_; }
    [[nodiscard]] std::uint64_t breaksInPlace() const { return breaksInPlace_; }
    [[nodiscard]] std::uint64_t errors() const { return errors_; }
    [[nodiscard]] const std::string& firstError() const { return firstError_; }

private:
    bool parseHex(std::u16string_view text)
    {
        values_.clear();
        if (text.size() % 3 != 0)
            return false;
        const auto digit = [](char16_t c) {
            return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        };
        for (std::size_t i = 0; i < text.size(); i += 3) {
            const int high = digit(text[i]);
            const int low = digit(text[i + 1]);
            if (high < 0 || low < 0 || text[i + 2] != u' ')
                return false;
            values_.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return true;
    }

    void modeBreak()
    {
        ++modeBreaks_;
        if (nextBreak_ >= breaks_.size()) {
            error("a break that no mode change made");
            return;
        }
        const ExpectedBreak& expected = breaks_[nextBreak_++];
        if (position_ >= expected.earliest && position_ <= expected.latest)
            ++breaksInPlace_;
        else
            error("mode change " + std::to_string(nextBreak_) + ": its break after device byte "
                + std::to_string(position_) + ", expected from " + std::to_string(expected.earliest) + " to "
                + std::to_string(expected.latest));
        const bool toAscii = expected.kind == ExpectedBreak::Kind::ToAscii;
        if ((toAscii || expected.kind == ExpectedBreak::Kind::ToHex) && toAscii != hex_)
            error("a receive mode change to the mode the pane was in");
        if (toAscii)
            hex_ = false;
        else if (expected.kind == ExpectedBreak::Kind::ToHex)
            hex_ = true;
        previousWasText_ = false;
    }

    void hexLine(std::u16string_view text, bool parsed)
    {
        if (!parsed) {
            error("not a HEX line: \""
                + QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).left(80).toStdString()
                + "\"");
            return;
        }
        for (const std::uint8_t value : values_) {
            if (column_ >= kHexValuesPerLine)
                error("more than 16 values on a line");
            ++column_;
            ++position_;
            if (suspect_.empty() && value == patternByte(patternNext_)) {
                ++patternNext_;
                ++patternMatched_;
                continue;
            }
            if (suspect_.empty())
                suspectLine_ = line_;
            suspect_.push_back(value);
            if (suspect_.size() == kSuspectBytes)
                resync();
        }
    }

    // After values that left the pattern: the fewest bytes to call extra
    // (received, not the pattern's) and missing (the pattern's, never shown)
    // after which the rest follows the pattern again. An extra and a missing
    // byte in one place make a changed one.
    void resync()
    {
        const std::size_t n = suspect_.size();
        const auto follows = [&](std::size_t extra, std::uint64_t missing) {
            for (std::size_t j = extra; j < n; ++j) {
                if (suspect_[j] != patternByte(patternNext_ + missing + (j - extra)))
                    return false;
            }
            return true;
        };
        const std::size_t sure = std::min(kSureBytes, n);
        std::size_t extra = n;
        std::uint64_t missing = n;
        bool found = false;
        for (std::size_t e = 0; e + sure <= n && disturbances_ < kMostDisturbances; ++e) {
            for (std::uint64_t m = 0; m <= kMostMissing && (!found || e + m < extra + missing); ++m) {
                if (follows(e, m)) {
                    found = true;
                    extra = e;
                    missing = m;
                    break;
                }
            }
        }
        ++disturbances_;
        const std::uint64_t changed = std::min<std::uint64_t>(extra, missing);
        changed_ += changed;
        extra_ += extra - changed;
        missing_ += missing - changed;
        error("pattern byte " + std::to_string(patternNext_) + ": " + std::to_string(changed) + " changed, "
                + std::to_string(extra - changed) + " extra, " + std::to_string(missing - changed)
                + " missing" + (found ? "" : " (no way back into the pattern found)"),
            suspectLine_);
        patternMatched_ += n - extra;
        patternNext_ += missing + (n - extra);
        suspect_.clear();
    }

    void textLineIn(std::u16string_view text)
    {
        previousWasText_ = !text.empty();
        if (text.empty())
            return;
        const std::string expected = textLine(textLines_ + 1);
        const QString got = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        ++textLines_;
        position_ += static_cast<std::uint64_t>(got.toUtf8().size()) + 2;
        if (got.toStdString() == expected)
            textMatched_ += expected.size() + 2;
        else
            error("text line " + std::to_string(textLines_) + ": expected \"" + expected + "\", got \""
                + got.left(80).toStdString() + "\"");
    }

    void error(const std::string& what, std::int64_t line = -1)
    {
        if (errors_++ == 0)
            firstError_ = "pane line " + std::to_string((line < 0 ? line_ : line) + 1) + ": " + what;
    }

    const std::vector<ExpectedBreak>& breaks_;
    std::size_t nextBreak_ = 0;
    bool hex_ = true;
    int column_;
    bool previousWasText_ = false; // the line before ended with the device's own CR LF
    std::vector<std::uint8_t> values_;
    std::int64_t line_ = 0;
    std::uint64_t position_ = 0; // device bytes read back so far
    // Values that left the pattern, gathered until it can be told how.
    static constexpr std::size_t kSuspectBytes = 48;
    static constexpr std::size_t kSureBytes = 16;
    static constexpr std::uint64_t kMostMissing = 64 * 1024;
    static constexpr std::uint64_t kMostDisturbances = 1000; // then only counted
    std::vector<std::uint8_t> suspect_;
    std::int64_t suspectLine_ = 0;
    std::uint64_t disturbances_ = 0;
    std::uint64_t patternNext_ = 0; // the pattern's index of the next value
    std::uint64_t patternMatched_ = 0;
    std::uint64_t changed_ = 0;
    std::uint64_t extra_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t textLines_ = 0;
    std::uint64_t textMatched_ = 0;
    std::uint64_t hexBreaks_ = 0;
    std::uint64_t modeBreaks_ = 0;
    std::uint64_t breaksInPlace_ = 0;
    std::uint64_t errors_ = 0;
    std::string firstError_;
};

// The user at the window, on its thread.
class User {
public:
    User(MainWindow& window, Device& device)
        : window_(window)
        , device_(device)
        , pane_(paneOf(window))
        , entry_(window.findChild<QComboBox*>(QStringLiteral("sendEntry")))
        , sendButton_(window.findChild<QPushButton*>(QStringLiteral("sendButton")))
        , receiveHex_(window.findChild<QRadioButton*>(QStringLiteral("receiveHex")))
        , receiveAscii_(window.findChild<QRadioButton*>(QStringLiteral("receiveText")))
        , sendHex_(window.findChild<QRadioButton*>(QStringLiteral("sendHex")))
        , sendAscii_(window.findChild<QRadioButton*>(QStringLiteral("sendText")))
    {
        if (!pane_ || !entry_ || !sendButton_ || !receiveHex_ || !receiveAscii_ || !sendHex_ || !sendAscii_)
            fail("the window lacks a control the soak uses");
    }

    // One entry: HEX ("55 AA 01 02" and the count) and ASCII in turn, the send
    // mode switched to suit it.
    void sendEntry()
    {
        const std::uint64_t number = ++entriesSent_;
        const bool hex = number % 2 == 1;
        QString text;
        std::vector<std::uint8_t> bytes;
        if (hex) {
            bytes = {0x55, 0xAA, 0x01, 0x02};
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<std::uint8_t>(number >> shift));
            QStringList cells;
            for (const std::uint8_t byte : bytes)
                cells << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            text = cells.join(u' ');
            ++hexEntries_;
        } else {
            // No blanks: the window never sends them.
            text = QStringLiteral("soak-entry-%1").arg(number);
            const QByteArray utf8 = text.toUtf8();
            bytes.assign(utf8.begin(), utf8.end());
            ++asciiEntries_;
        }
        if (sendHex_->isChecked() != hex)
            changeMode(hex ? sendHex_ : sendAscii_, ExpectedBreak::Kind::SendMode);
        entryBytes_ += bytes.size();
        device_.expect(std::move(bytes));
        entry_->setEditText(text);
        sendButton_->click();
    }

    // The pane in ASCII for `ms` while the device sends text lines; entries go
    // on meanwhile, due at `nextEntryMs` on `clock`.
    void asciiStretch(const QElapsedTimer& clock, qint64 ms, qint64& nextEntryMs)
    {
        changeMode(receiveAscii_, ExpectedBreak::Kind::ToAscii);
        const qint64 end = clock.elapsed() + ms;
        while (clock.elapsed() < end) {
            if (clock.elapsed() >= nextEntryMs) {
                sendEntry();
                nextEntryMs = nextEntry(clock, nextEntryMs);
            } else {
                const qint64 until = std::min(end, nextEntryMs);
                runUntil([&] { return clock.elapsed() >= until; }, until - clock.elapsed() + 1000);
            }
        }
        changeMode(receiveHex_, ExpectedBreak::Kind::ToHex);
        ++asciiStretches_;
    }

    static qint64 nextEntry(const QElapsedTimer& clock, qint64 dueMs)
    {
        // Once a second; a second lost to a slow machine is not made up.
        return std::max(dueMs + 1000, clock.elapsed());
    }

    // The device paused and everything it sent taken in by the pane.
    void quiesce()
    {
        device_.request(Output::Paused);
        if (!runUntil([&] { return device_.current() == Output::Paused; }, 30'000))
            fail("the device did not pause");
        const std::uint64_t sent = device_.sent();
        if (!runUntil([&] { return pane_->view().consumed() >= sent; }, 120'000))
            fail("the pane took in " + std::to_string(pane_->view().consumed()) + " of "
                + std::to_string(sent) + " bytes within 2 minutes");
    }

    [[nodiscard]] const std::vector<ExpectedBreak>& breaks() const { return breaks_; }
    [[nodiscard]] std::uint64_t entriesSent() const { return entriesSent_; }
    [[nodiscard]] std::uint64_t hexEntries() const { return hexEntries_; }
    [[nodiscard]] std::uint64_t asciiEntries() const { return asciiEntries_; }
    [[nodiscard]] std::uint64_t entryBytes() const { return entryBytes_; }
    [[nodiscard]] std::uint64_t asciiStretches() const { return asciiStretches_; }
    [[nodiscard]] std::uint64_t sendSwitches() const { return sendSwitches_; }
    [[nodiscard]] std::uint64_t receiveSwitches() const { return receiveSwitches_; }

private:
    // While the pane shows text, or when the receive mode changes, the line
    // is made quiet first: the break then lies between two whole text lines,
    // and at a known byte. In HEX the break lands wherever the log is, at or
    // after what the pane took in and before what the device sends next.
    void changeMode(QRadioButton* option, ExpectedBreak::Kind kind)
    {
        const bool quiet = paneAscii_ || kind != ExpectedBreak::Kind::SendMode;
        const Output resume = kind == ExpectedBreak::Kind::ToAscii ? Output::Text
            : kind == ExpectedBreak::Kind::ToHex                   ? Output::Pattern
            : paneAscii_                                           ? Output::Text
                                                                   : Output::Pattern;
        if (quiet)
            quiesce();
        const std::uint64_t earliest = quiet ? device_.sent() : pane_->view().consumed();
        option->click();
        breaks_.push_back({kind, earliest, quiet ? device_.sent() : device_.announced()});
        if (!option->isChecked())
            fail("a mode option did not take the click");
        if (kind == ExpectedBreak::Kind::SendMode) {
            ++sendSwitches_;
        } else {
            ++receiveSwitches_;
            paneAscii_ = kind == ExpectedBreak::Kind::ToAscii;
        }
        if (quiet)
            device_.request(resume);
    }

    MainWindow& window_;
    Device& device_;
    ReceivePane* pane_;
    QComboBox* entry_;
    QPushButton* sendButton_;
    QRadioButton* receiveHex_;
    QRadioButton* receiveAscii_;
    QRadioButton* sendHex_;
    QRadioButton* sendAscii_;
    bool paneAscii_ = false;
    std::vector<ExpectedBreak> breaks_;
    std::uint64_t entriesSent_ = 0;
    std::uint64_t hexEntries_ = 0;
    std::uint64_t asciiEntries_ = 0;
    std::uint64_t entryBytes_ = 0;
    std::uint64_t asciiStretches_ = 0;
    std::uint64_t sendSwitches_ = 0;
    std::uint64_t receiveSwitches_ = 0;
};

struct Census {
    int threads;
    int descriptors;
};

Census takeCensus()
{
    return {comdebug::testing::threads(), comdebug::testing::openDescriptors()};
}

} // namespace

int main(int argc, char* argv[])
{
    comdebug::bench::preferOffscreen();
    QApplication app(argc, argv);
    const comdebug::bench::ScratchSettings settings;
    const Options options = parseOptions(argc, argv);
    std::printf("soak: %llu s of mixed traffic through the window, device at %llu bytes/s, ASCII for %llu s "
                "every %llu s, platform %s\n",
        static_cast<unsigned long long>(options.seconds), static_cast<unsigned long long>(options.rate),
        static_cast<unsigned long long>(options.asciiFor),
        static_cast<unsigned long long>(options.asciiEvery), qPrintable(QApplication::platformName()));
    std::fflush(stdout);

    Device device(options.rate);
    Workspace workspace;
    MainWindow window(workspace, {QString::fromStdString(device.path())});
    std::vector<QString> messages;
    window.setMessageHandler([&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
    window.show();
    ReceivePane* pane = paneOf(window);
    User user(window, device);
    const std::uint8_t startColumn = pane->view().state().column;
    runFor(200);

    const Census before = takeCensus();
    const std::uint64_t residentBefore = residentBytes();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    if (!window.session().hasReader())
        fail("the port did not open");
    device.request(Output::Pattern);

    const auto durationMs = static_cast<qint64>(options.seconds * 1000);
    const auto everyMs = static_cast<qint64>(options.asciiEvery * 1000);
    const auto asciiMs = static_cast<qint64>(options.asciiFor * 1000);
    qint64 nextEntryMs = 1000;
    qint64 nextAsciiMs = everyMs / 2;
    qint64 nextReportMs = 60'000;
    while (clock.elapsed() < durationMs) {
        const qint64 now = clock.elapsed();
        if (now >= nextAsciiMs) {
            if (now + asciiMs < durationMs)
                user.asciiStretch(clock, asciiMs, nextEntryMs);
            nextAsciiMs += everyMs;
        } else if (now >= nextEntryMs) {
            user.sendEntry();
            nextEntryMs = User::nextEntry(clock, nextEntryMs);
        } else if (now >= nextReportMs) {
            std::printf("  %5lld s: %llu device bytes sent, %llu taken in, %llu entries\n",
                static_cast<long long>(now / 1000), static_cast<unsigned long long>(device.sent()),
                static_cast<unsigned long long>(pane->view().consumed()),
                static_cast<unsigned long long>(user.entriesSent()));
            std::fflush(stdout);
            nextReportMs += 60'000;
        } else {
            const qint64 until = std::min({nextEntryMs, nextAsciiMs, nextReportMs, durationMs});
            runUntil([&] { return clock.elapsed() >= until; }, until - now + 1000);
        }
    }

    const double seconds = elapsedSeconds(clock);
    // Everything in: the device quiet and read, the window's sends written
    // and received.
    user.quiesce();
    const bool sendsDone = runUntil(
        [&] {
            const Device::Received came = device.whatCame();
            return window.session().pendingSendBytes() == 0 && came.bytes >= came.expectedBytes;
        },
        60'000);
    stalls.stop();
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    const bool closed = !window.session().hasReader() && window.session().descriptor() < 0;
    const bool caughtUp = runUntil([&] { return pane->isCaughtUp(); }, 60'000);
    runFor(500); // threads that end with the port are gone
    const std::uint64_t residentAfter = residentBytes();
    const Census after = takeCensus();
    const Device::Received came = device.whatCame();

    PaneChecker checker(user.breaks(), startColumn);
    pane->view().forLines(0, pane->lineCount(), [&](std::int64_t line, std::u16string_view text) {
        checker.line(line, text);
        return true;
    });
    checker.finish();

    const std::uint64_t sent = device.sent();
    const std::uint64_t accounted = checker.patternMatched() + checker.textMatched();
    const std::uint64_t lost = sent > accounted ? sent - accounted : 0;
    std::vector<std::string> failures;
    const auto require = [&](bool ok, const std::string& what) {
        if (!ok)
            failures.push_back(what);
    };
    require(sendsDone, "the window's sends did not all reach the device");
    require(closed, "the port's reader or descriptor outlived its closing");
    require(caughtUp, "the pane did not take in everything after the port closed");
    require(checker.errors() == 0,
        std::to_string(checker.errors()) + " faults in the pane's text, the first: " + checker.firstError());
    require(checker.position() == sent,
        "the pane holds " + std::to_string(checker.position()) + " device bytes, the device sent "
            + std::to_string(sent));
    require(lost == 0, std::to_string(lost) + " device bytes lost or changed");
    require(checker.patternNext() == device.patternBytes() && checker.textLines() == device.textLines(),
        "pattern bytes or text lines differ from what the device sent");
    require(came.wrongBytes == 0,
        std::to_string(came.wrongBytes) + " wrong bytes from the window, the first: " + came.firstWrong);
    require(came.bytes == user.entryBytes() && came.entriesVerified == user.entriesSent(),
        "the device received " + std::to_string(came.bytes) + " bytes and "
            + std::to_string(came.entriesVerified) + " whole entries");
    require(came.lineError.empty(), "the device's line: " + came.lineError);
    require(after.threads <= before.threads, "threads left over");
    require(after.descriptors <= before.descriptors, "descriptors left over");
    for (const QString& message : messages)
        failures.push_back("the window said: " + QString(message).replace(u'\n', u' ').toStdString());

    const double growth = static_cast<double>(residentAfter) - static_cast<double>(residentBefore);
    const auto u = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    std::printf("duration                 %.1f s\n", seconds);
    std::printf("device bytes sent        %llu (pattern %llu, text %llu in %llu lines; %.0f bytes/s on "
                "average)\n",
        u(sent), u(device.patternBytes()), u(device.textBytes()), u(device.textLines()),
        static_cast<double>(sent) / seconds);
    std::printf("  accounted              %llu (in the pane: %llu)\n", u(accounted), u(checker.position()));
    std::printf("  lost                   %llu (pattern: %llu missing, %llu extra, %llu changed)\n", u(lost),
        u(checker.missing()), u(checker.extra()), u(checker.changed()));
    std::printf("window bytes sent        %llu (%llu entries: %llu HEX, %llu ASCII)\n", u(user.entryBytes()),
        u(user.entriesSent()), u(user.hexEntries()), u(user.asciiEntries()));
    std::printf("  received by the device %llu (%llu wrong)\n", u(came.bytes), u(came.wrongBytes));
    std::printf("entries verified         %llu / %llu\n", u(came.entriesVerified), u(user.entriesSent()));
    std::printf("mode switches            receive %llu (%llu ASCII stretches), send %llu\n",
        u(user.receiveSwitches()), u(user.asciiStretches()), u(user.sendSwitches()));
    std::printf("  their breaks           %llu found, %llu where expected, of %zu\n", u(checker.modeBreaks()),
        u(checker.breaksInPlace()), user.breaks().size());
    std::printf("pane                     %lld lines (%llu HEX line ends at 16 values)\n",
        static_cast<long long>(pane->lineCount()), u(checker.hexBreaks()));
    std::printf("memory growth            %.2f bytes resident per received byte (%.1f MB)\n",
        growth / static_cast<double>(std::max<std::uint64_t>(sent, 1)), growth / 1e6);
    std::printf("threads                  %d before, %d after\n", before.threads, after.threads);
    std::printf("descriptors              %d before, %d after\n", before.descriptors, after.descriptors);
    std::printf(
        "longest stall            %.1f ms (event loop, %.1f s in)\n", stalls.longestMs(), stalls.longestAt());
    std::printf("  event loop, longest    %s\n", comdebug::bench::describeStalls(stalls.worst()).c_str());
    std::printf(
        "  a sleeping thread      %s\n", comdebug::bench::describeStalls(stalls.sleeperWorst()).c_str());
    std::printf("  the window's own       %s (each less the sleeping thread's hold-up then)\n",
        comdebug::bench::describeStalls(stalls.worstOwn()).c_str());
    if (failures.empty()) {
        std::printf("result                   PASS\n");
        return 0;
    }
    std::printf("result                   FAIL\n");
    for (const std::string& failure : failures)
        std::printf("  %s\n", failure.c_str());
    return 1;
}
