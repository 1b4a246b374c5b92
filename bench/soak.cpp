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
#include "ReceivePane.h"
#include "frmMain.h"

#include "proc/ProcessCounts.h"
#include "pty/PseudoTerminal.h"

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

using comdebug::bench::Fail;
using comdebug::bench::PaneOf;
using comdebug::bench::ResidentBytes;
using comdebug::bench::RunFor;
using comdebug::bench::RunUntil;
using comdebug::bench::Seconds;
using comdebug::bench::StallMeter;
using comdebug::ui::frmMain;
using comdebug::ui::ReceivePane;
using Clock = std::chrono::steady_clock;

constexpr int kHexValuesPerLine = 16;

struct Options {
    std::uint64_t seconds = 60 * 60;
    std::uint64_t rate = 11520; // bytes a second
    std::uint64_t asciiEvery = 60; // seconds
    std::uint64_t asciiFor = 5; // seconds
};

[[noreturn]] void Usage()
{
    std::fputs("usage: soak [MINUTES] [--seconds N] [--rate BYTES_PER_SECOND] [--ascii-every SECONDS] "
               "[--ascii-for SECONDS]\n",
        stderr);
    std::exit(2);
}

bool ParseNumber(std::string_view text, std::uint64_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc {} && end == text.data() + text.size() && value > 0;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t value = 0;
        const auto next = [&](std::uint64_t& into) {
            if (i + 1 >= argc || !ParseNumber(argv[++i], into))
                Usage();
        };
        if (arg == "--seconds")
            next(options.seconds);
        else if (arg == "--rate")
            next(options.rate);
        else if (arg == "--ascii-every")
            next(options.asciiEvery);
        else if (arg == "--ascii-for")
            next(options.asciiFor);
        else if (ParseNumber(arg, value))
            options.seconds = value * 60;
        else
            Usage();
    }
    if (options.asciiFor >= options.asciiEvery)
        Usage();
    return options;
}

// The pattern: no short period, so that a byte lost, doubled or changed
// anywhere shows at that very byte.
std::uint8_t PatternByte(std::uint64_t index)
{
    std::uint64_t z = (index >> 3) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::uint8_t>(z >> ((index & 7) * 8));
}

std::string TextLine(std::uint64_t number)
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
        line_.HoldDevice();
        thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
    }

    [[nodiscard]] const std::string& Path() const { return line_.devicePath(); }

    // Paused takes effect between two writes, Text between two lines.
    void Request(Output output) { requested_.store(output); }
    [[nodiscard]] Output Current() const { return current_.load(); }

    // Bytes written to the line.
    [[nodiscard]] std::uint64_t Sent() const { return sent_.load(); }
    // At least what the window may have read by now: counts a write before it
    // is made.
    [[nodiscard]] std::uint64_t Announced() const { return announced_.load(); }
    [[nodiscard]] std::uint64_t PatternBytes() const { return patternBytes_.load(); }
    [[nodiscard]] std::uint64_t TextLines() const { return textLines_.load(); }
    [[nodiscard]] std::uint64_t TextBytes() const { return textBytes_.load(); }

    // An entry the window is about to send: its bytes must come next.
    void Expect(std::vector<std::uint8_t> bytes)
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
    [[nodiscard]] Received WhatCame() const
    {
        std::lock_guard lock(mutex_);
        Received copy = received_;
        copy.expectedBytes = expectedBytes_;
        return copy;
    }

private:
    void Run(const std::stop_token& stop)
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
                    pacedSince += Make(active, Due(since, pacedSince), pending);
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
                    LineError("write failed: " + std::string(std::strerror(errno)));
            }
            pollfd p {line_.master(), POLLIN, 0};
            if (written < pending.size())
                p.events |= POLLOUT;
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(line_.master(), buffer, sizeof buffer);
                if (n > 0)
                    Check(std::span(buffer, static_cast<std::size_t>(n)));
            } else if (p.revents & (POLLHUP | POLLERR)) {
                LineError("the line hung up");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    // Bytes the clock allows now; a backlog (the window not reading) is made
    // up in steps of at most 64 KiB.
    [[nodiscard]] std::uint64_t Due(Clock::time_point since, std::uint64_t made) const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
        const auto allowed = static_cast<std::uint64_t>(seconds * static_cast<double>(rate_));
        return allowed > made ? std::min<std::uint64_t>(allowed - made, 64 * 1024) : 0;
    }

    // Appends at least `due` bytes of `output` to `out` (whole text lines);
    // returns how many.
    std::uint64_t Make(Output output, std::uint64_t due, std::vector<std::uint8_t>& out)
    {
        if (due == 0)
            return 0;
        if (output == Output::Pattern) {
            const std::uint64_t first = patternBytes_.load();
            for (std::uint64_t i = 0; i < due; ++i)
                out.push_back(PatternByte(first + i));
            patternBytes_ += due;
            return due;
        }
        while (out.size() < due) {
            const std::string line = TextLine(textLines_.load() + 1) + "\r\n";
            out.insert(out.end(), line.begin(), line.end());
            textBytes_ += line.size();
            ++textLines_;
        }
        return out.size();
    }

    void Check(std::span<const std::uint8_t> bytes)
    {
        std::lock_guard lock(mutex_);
        for (const std::uint8_t byte : bytes) {
            ++received_.bytes;
            if (expected_.empty()) {
                Wrong("byte " + std::to_string(byte) + " came when no entry was sent");
                continue;
            }
            const std::vector<std::uint8_t>& entry = expected_.front();
            if (byte != entry[at_]) {
                Wrong("entry " + std::to_string(received_.entriesVerified + 1) + ", byte "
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
    void Wrong(const std::string& what)
    {
        if (received_.wrongBytes++ == 0)
            received_.firstWrong = what;
    }

    void LineError(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        if (received_.lineError.empty())
            received_.lineError = what;
    }

    const std::uint64_t rate_;
    comdebug::pty::PseudoTerminal line_;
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

    void Line(std::int64_t number, std::u16string_view text)
    {
        line_ = number;
        bool parsed = hex_ && ParseHex(text);
        if (number > 0) {
            // The break that ended the line before this one.
            if (hex_ && parsed && !values_.empty() && column_ >= kHexValuesPerLine) {
                column_ = 0;
                ++hexBreaks_;
            } else if (hex_ || !previousWasText_) {
                ModeBreak();
                if (hex_ && !parsed)
                    parsed = ParseHex(text);
            }
        }
        if (hex_)
            HexLine(text, parsed);
        else
            TextLineIn(text);
    }

    void Finish()
    {
        if (!suspect_.empty())
            Resync();
        if (!hex_)
            Error("the pane ends in ASCII mode");
        if (nextBreak_ < breaks_.size())
            Error(std::to_string(breaks_.size() - nextBreak_) + " mode changes without their break");
    }

    [[nodiscard]] std::uint64_t Position() const { return position_; }
    [[nodiscard]] std::uint64_t PatternNext() const { return patternNext_; }
    [[nodiscard]] std::uint64_t PatternMatched() const { return patternMatched_; }
    [[nodiscard]] std::uint64_t Changed() const { return changed_; }
    [[nodiscard]] std::uint64_t Extra() const { return extra_; }
    [[nodiscard]] std::uint64_t Missing() const { return missing_; }
    [[nodiscard]] std::uint64_t TextLines() const { return textLines_; }
    [[nodiscard]] std::uint64_t TextMatched() const { return textMatched_; }
    [[nodiscard]] std::uint64_t HexBreaks() const { return hexBreaks_; }
    [[nodiscard]] std::uint64_t ModeBreaks() const { return modeBreaks_; }
    [[nodiscard]] std::uint64_t BreaksInPlace() const { return breaksInPlace_; }
    [[nodiscard]] std::uint64_t Errors() const { return errors_; }
    [[nodiscard]] const std::string& FirstError() const { return firstError_; }

private:
    bool ParseHex(std::u16string_view text)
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

    void ModeBreak()
    {
        ++modeBreaks_;
        if (nextBreak_ >= breaks_.size()) {
            Error("a break that no mode change made");
            return;
        }
        const ExpectedBreak& expected = breaks_[nextBreak_++];
        if (position_ >= expected.earliest && position_ <= expected.latest)
            ++breaksInPlace_;
        else
            Error("mode change " + std::to_string(nextBreak_) + ": its break after device byte "
                + std::to_string(position_) + ", expected from " + std::to_string(expected.earliest) + " to "
                + std::to_string(expected.latest));
        const bool toAscii = expected.kind == ExpectedBreak::Kind::ToAscii;
        if ((toAscii || expected.kind == ExpectedBreak::Kind::ToHex) && toAscii != hex_)
            Error("a receive mode change to the mode the pane was in");
        if (toAscii)
            hex_ = false;
        else if (expected.kind == ExpectedBreak::Kind::ToHex)
            hex_ = true;
        previousWasText_ = false;
    }

    void HexLine(std::u16string_view text, bool parsed)
    {
        if (!parsed) {
            Error("not a HEX line: \""
                + QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).left(80).toStdString()
                + "\"");
            return;
        }
        for (const std::uint8_t value : values_) {
            if (column_ >= kHexValuesPerLine)
                Error("more than 16 values on a line");
            ++column_;
            ++position_;
            if (suspect_.empty() && value == PatternByte(patternNext_)) {
                ++patternNext_;
                ++patternMatched_;
                continue;
            }
            if (suspect_.empty())
                suspectLine_ = line_;
            suspect_.push_back(value);
            if (suspect_.size() == kSuspectBytes)
                Resync();
        }
    }

    // After values that left the pattern: the fewest bytes to call extra
    // (received, not the pattern's) and missing (the pattern's, never shown)
    // after which the rest follows the pattern again. An extra and a missing
    // byte in one place make a changed one.
    void Resync()
    {
        const std::size_t n = suspect_.size();
        const auto follows = [&](std::size_t extra, std::uint64_t missing) {
            for (std::size_t j = extra; j < n; ++j) {
                if (suspect_[j] != PatternByte(patternNext_ + missing + (j - extra)))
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
        Error("pattern byte " + std::to_string(patternNext_) + ": " + std::to_string(changed) + " changed, "
                + std::to_string(extra - changed) + " extra, " + std::to_string(missing - changed)
                + " missing" + (found ? "" : " (no way back into the pattern found)"),
            suspectLine_);
        patternMatched_ += n - extra;
        patternNext_ += missing + (n - extra);
        suspect_.clear();
    }

    void TextLineIn(std::u16string_view text)
    {
        previousWasText_ = !text.empty();
        if (text.empty())
            return;
        const std::string expected = TextLine(textLines_ + 1);
        const QString got = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        ++textLines_;
        position_ += static_cast<std::uint64_t>(got.toUtf8().size()) + 2;
        if (got.toStdString() == expected)
            textMatched_ += expected.size() + 2;
        else
            Error("text line " + std::to_string(textLines_) + ": expected \"" + expected + "\", got \""
                + got.left(80).toStdString() + "\"");
    }

    void Error(const std::string& what, std::int64_t line = -1)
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
    User(frmMain& window, Device& device)
        : window_(window)
        , device_(device)
        , pane_(PaneOf(window))
        , entry_(window.findChild<QComboBox*>(QStringLiteral("cmbSendData")))
        , receiveHex_(window.findChild<QRadioButton*>(QStringLiteral("optRevDisp(0)")))
        , receiveAscii_(window.findChild<QRadioButton*>(QStringLiteral("optRevDisp(1)")))
        , sendHex_(window.findChild<QRadioButton*>(QStringLiteral("optSendDisp(0)")))
        , sendAscii_(window.findChild<QRadioButton*>(QStringLiteral("optSendDisp(1)")))
    {
        if (!pane_ || !entry_ || !receiveHex_ || !receiveAscii_ || !sendHex_ || !sendAscii_)
            Fail("the window lacks a control the soak uses");
    }

    // One entry: HEX ("55 AA 01 02" and the count) and ASCII in turn, the send
    // mode switched to suit it.
    void SendEntry()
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
            ChangeMode(hex ? sendHex_ : sendAscii_, ExpectedBreak::Kind::SendMode);
        entryBytes_ += bytes.size();
        device_.Expect(std::move(bytes));
        entry_->setEditText(text);
        window_.cmdSend_Click();
    }

    // The pane in ASCII for `ms` while the device sends text lines; entries go
    // on meanwhile, due at `nextEntryMs` on `clock`.
    void AsciiStretch(const QElapsedTimer& clock, qint64 ms, qint64& nextEntryMs)
    {
        ChangeMode(receiveAscii_, ExpectedBreak::Kind::ToAscii);
        const qint64 end = clock.elapsed() + ms;
        while (clock.elapsed() < end) {
            if (clock.elapsed() >= nextEntryMs) {
                SendEntry();
                nextEntryMs = NextEntry(clock, nextEntryMs);
            } else {
                const qint64 until = std::min(end, nextEntryMs);
                RunUntil([&] { return clock.elapsed() >= until; }, until - clock.elapsed() + 1000);
            }
        }
        ChangeMode(receiveHex_, ExpectedBreak::Kind::ToHex);
        ++asciiStretches_;
    }

    static qint64 NextEntry(const QElapsedTimer& clock, qint64 dueMs)
    {
        // Once a second; a second lost to a slow machine is not made up.
        return std::max(dueMs + 1000, clock.elapsed());
    }

    // The device paused and everything it sent taken in by the pane.
    void Quiesce()
    {
        device_.Request(Output::Paused);
        if (!RunUntil([&] { return device_.Current() == Output::Paused; }, 30'000))
            Fail("the device did not pause");
        const std::uint64_t sent = device_.Sent();
        if (!RunUntil([&] { return pane_->View().Consumed() >= sent; }, 120'000))
            Fail("the pane took in " + std::to_string(pane_->View().Consumed()) + " of "
                + std::to_string(sent) + " bytes within 2 minutes");
    }

    [[nodiscard]] const std::vector<ExpectedBreak>& Breaks() const { return breaks_; }
    [[nodiscard]] std::uint64_t EntriesSent() const { return entriesSent_; }
    [[nodiscard]] std::uint64_t HexEntries() const { return hexEntries_; }
    [[nodiscard]] std::uint64_t AsciiEntries() const { return asciiEntries_; }
    [[nodiscard]] std::uint64_t EntryBytes() const { return entryBytes_; }
    [[nodiscard]] std::uint64_t AsciiStretches() const { return asciiStretches_; }
    [[nodiscard]] std::uint64_t SendSwitches() const { return sendSwitches_; }
    [[nodiscard]] std::uint64_t ReceiveSwitches() const { return receiveSwitches_; }

private:
    // While the pane shows text, or when the receive mode changes, the line
    // is made quiet first: the break then lies between two whole text lines,
    // and at a known byte. In HEX the break lands wherever the log is, at or
    // after what the pane took in and before what the device sends next.
    void ChangeMode(QRadioButton* option, ExpectedBreak::Kind kind)
    {
        const bool quiet = paneAscii_ || kind != ExpectedBreak::Kind::SendMode;
        const Output resume = kind == ExpectedBreak::Kind::ToAscii ? Output::Text
            : kind == ExpectedBreak::Kind::ToHex                   ? Output::Pattern
            : paneAscii_                                           ? Output::Text
                                                                   : Output::Pattern;
        if (quiet)
            Quiesce();
        const std::uint64_t earliest = quiet ? device_.Sent() : pane_->View().Consumed();
        option->click();
        breaks_.push_back({kind, earliest, quiet ? device_.Sent() : device_.Announced()});
        if (!option->isChecked())
            Fail("a mode option did not take the click");
        if (kind == ExpectedBreak::Kind::SendMode) {
            ++sendSwitches_;
        } else {
            ++receiveSwitches_;
            paneAscii_ = kind == ExpectedBreak::Kind::ToAscii;
        }
        if (quiet)
            device_.Request(resume);
    }

    frmMain& window_;
    Device& device_;
    ReceivePane* pane_;
    QComboBox* entry_;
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

Census TakeCensus()
{
    return {comdebug::proc::Threads(), comdebug::proc::OpenDescriptors()};
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    std::printf("soak: %llu s of mixed traffic through the window, device at %llu bytes/s, ASCII for %llu s "
                "every %llu s, platform %s\n",
        static_cast<unsigned long long>(options.seconds), static_cast<unsigned long long>(options.rate),
        static_cast<unsigned long long>(options.asciiFor),
        static_cast<unsigned long long>(options.asciiEvery), qPrintable(QApplication::platformName()));
    std::fflush(stdout);

    Device device(options.rate);
    frmMain window({QString::fromStdString(device.Path())});
    std::vector<QString> messages;
    window.SetMessageHandler([&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
    window.show();
    ReceivePane* pane = PaneOf(window);
    User user(window, device);
    const std::uint8_t startColumn = pane->View().State().column;
    RunFor(200);

    const Census before = TakeCensus();
    const std::uint64_t residentBefore = ResidentBytes();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    window.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->click();
    if (!window.HasWorker())
        Fail("the port did not open");
    device.Request(Output::Pattern);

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
                user.AsciiStretch(clock, asciiMs, nextEntryMs);
            nextAsciiMs += everyMs;
        } else if (now >= nextEntryMs) {
            user.SendEntry();
            nextEntryMs = User::NextEntry(clock, nextEntryMs);
        } else if (now >= nextReportMs) {
            std::printf("  %5lld s: %llu device bytes sent, %llu taken in, %llu entries\n",
                static_cast<long long>(now / 1000), static_cast<unsigned long long>(device.Sent()),
                static_cast<unsigned long long>(pane->View().Consumed()),
                static_cast<unsigned long long>(user.EntriesSent()));
            std::fflush(stdout);
            nextReportMs += 60'000;
        } else {
            const qint64 until = std::min({nextEntryMs, nextAsciiMs, nextReportMs, durationMs});
            RunUntil([&] { return clock.elapsed() >= until; }, until - now + 1000);
        }
    }

    const double seconds = Seconds(clock);
    // Everything in: the device quiet and read, the window's sends written
    // and received.
    user.Quiesce();
    const bool sendsDone = RunUntil(
        [&] {
            const Device::Received came = device.WhatCame();
            return window.PendingSendBytes() == 0 && came.bytes >= came.expectedBytes;
        },
        60'000);
    stalls.Stop();
    window.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->click();
    const bool closed = !window.HasWorker();
    const bool caughtUp = RunUntil([&] { return pane->CaughtUp(); }, 60'000);
    RunFor(500); // threads that end with the port are gone
    const std::uint64_t residentAfter = ResidentBytes();
    const Census after = TakeCensus();
    const Device::Received came = device.WhatCame();

    PaneChecker checker(user.Breaks(), startColumn);
    pane->View().ForLines(0, pane->LineCount(), [&](std::int64_t line, std::u16string_view text) {
        checker.Line(line, text);
        return true;
    });
    checker.Finish();

    const std::uint64_t sent = device.Sent();
    const std::uint64_t accounted = checker.PatternMatched() + checker.TextMatched();
    const std::uint64_t lost = sent > accounted ? sent - accounted : 0;
    std::vector<std::string> failures;
    const auto require = [&](bool ok, const std::string& what) {
        if (!ok)
            failures.push_back(what);
    };
    require(sendsDone, "the window's sends did not all reach the device");
    require(closed, "a receive worker outlived the port");
    require(caughtUp, "the pane did not take in everything after the port closed");
    require(checker.Errors() == 0,
        std::to_string(checker.Errors()) + " faults in the pane's text, the first: " + checker.FirstError());
    require(checker.Position() == sent,
        "the pane holds " + std::to_string(checker.Position()) + " device bytes, the device sent "
            + std::to_string(sent));
    require(lost == 0, std::to_string(lost) + " device bytes lost or changed");
    require(checker.PatternNext() == device.PatternBytes() && checker.TextLines() == device.TextLines(),
        "pattern bytes or text lines differ from what the device sent");
    require(came.wrongBytes == 0,
        std::to_string(came.wrongBytes) + " wrong bytes from the window, the first: " + came.firstWrong);
    require(came.bytes == user.EntryBytes() && came.entriesVerified == user.EntriesSent(),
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
        u(sent), u(device.PatternBytes()), u(device.TextBytes()), u(device.TextLines()),
        static_cast<double>(sent) / seconds);
    std::printf("  accounted              %llu (in the pane: %llu)\n", u(accounted), u(checker.Position()));
    std::printf("  lost                   %llu (pattern: %llu missing, %llu extra, %llu changed)\n", u(lost),
        u(checker.Missing()), u(checker.Extra()), u(checker.Changed()));
    std::printf("window bytes sent        %llu (%llu entries: %llu HEX, %llu ASCII)\n", u(user.EntryBytes()),
        u(user.EntriesSent()), u(user.HexEntries()), u(user.AsciiEntries()));
    std::printf("  received by the device %llu (%llu wrong)\n", u(came.bytes), u(came.wrongBytes));
    std::printf("entries verified         %llu / %llu\n", u(came.entriesVerified), u(user.EntriesSent()));
    std::printf("mode switches            receive %llu (%llu ASCII stretches), send %llu\n",
        u(user.ReceiveSwitches()), u(user.AsciiStretches()), u(user.SendSwitches()));
    std::printf("  their breaks           %llu found, %llu where expected, of %zu\n", u(checker.ModeBreaks()),
        u(checker.BreaksInPlace()), user.Breaks().size());
    std::printf("pane                     %lld lines (%llu HEX line ends at 16 values)\n",
        static_cast<long long>(pane->LineCount()), u(checker.HexBreaks()));
    std::printf("memory growth            %.2f bytes resident per received byte (%.1f MB)\n",
        growth / static_cast<double>(std::max<std::uint64_t>(sent, 1)), growth / 1e6);
    std::printf("threads                  %d before, %d after\n", before.threads, after.threads);
    std::printf("descriptors              %d before, %d after\n", before.descriptors, after.descriptors);
    std::printf(
        "longest stall            %.1f ms (event loop, %.1f s in)\n", stalls.LongestMs(), stalls.LongestAt());
    if (failures.empty()) {
        std::printf("result                   PASS\n");
        return 0;
    }
    std::printf("result                   FAIL\n");
    for (const std::string& failure : failures)
        std::printf("  %s\n", failure.c_str());
    return 1;
}
