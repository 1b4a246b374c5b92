#pragma once
// What the window keeps between runs: whether the extension panel is shown,
// how the receive pane shows what arrives, what every send gets appended and
// how the line is driven. The classic lists and modes are not kept: they
// start at their defaults every time.
//
// An INI file at $XDG_CONFIG_HOME/comdebug/comdebug.conf (~/.config/... when
// that is unset). A file that cannot be read or holds anything but what this
// program writes is not half-trusted: the defaults are used and the file is
// moved aside, so that nothing of it is lost and the next save starts afresh.

#include "PortSettings.h"
#include "SendFraming.h"
#include "TerminalKeys.h"
#include "ViewOptions.h"

#include <QString>

namespace comdebug::ui {

// How sends are made, beyond the classic rules; see text::SendOptions.
struct SendSettings {
    text::LineEnding lineEnding = text::LineEnding::None;
    text::Checksum checksum = text::Checksum::None;
    // Follows the checksum's usual order when the user picks another one.
    text::ByteOrder checksumOrder = text::ByteOrder::LowFirst;
    bool keepSpaces = false;
    bool escapes = false;
    int repeatMs = 1000;
    int repeatCount = 0; // 0: until stopped

    friend bool operator==(const SendSettings&, const SendSettings&) = default;
};

// How the line is driven beyond the classic settings.
struct LineSettings {
    comm::FlowControl flowControl = comm::FlowControl::None;
    // Asserted at open, as Linux does.
    bool dtr = true;
    bool rts = true;
    // A hang-up waits for the device to come back instead of closing.
    bool reconnect = false;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

inline constexpr int kDefaultMemoryBudgetMb = 512;
inline constexpr int kMaxMemoryBudgetMb = 1024 * 1024;
// The console: keys sent as typed from the receive pane, and a window that
// grows.
// Lines a terminal keeps above its screen, by default and at most.
inline constexpr int kDefaultScrollbackLines = 100'000;
inline constexpr int kMaxScrollbackLines = 10'000'000;

struct ConsoleSettings {
    bool terminal = false;
    text::LineEnding enter = text::LineEnding::Cr; // never None
    BackspaceKey backspace = BackspaceKey::Delete;
    int scrollbackLines = kDefaultScrollbackLines;
    bool resizable = false;
    // The classic part's size in pixels while it may grow, the panel left
    // out; 0 until the user resized it.
    int width = 0;
    int height = 0;

    friend bool operator==(const ConsoleSettings&, const ConsoleSettings&) = default;
};

// Logging what arrives to a file (记录到文件): where new logs go and in
// what form. Whether a log runs is not kept: a run never starts one by itself.
struct RecordSettings {
    // Empty: the user's documents folder.
    QString folder;
    bool logRaw = true;

    friend bool operator==(const RecordSettings&, const RecordSettings&) = default;
};

struct KeptSettings {
    bool panelShown = false;
    // frameGapMs 0: no frames.
    capture::ViewOptions view;
    // The gap frames get when they are switched on; kept while they are off.
    int lastFrameGapMs = capture::kDefaultFrameGapMs;
    // The receive pane's font size, in steps (ReceivePane::setZoom).
    int zoom = 0;
    SendSettings send;
    LineSettings line;
    // Memory the capture takes before its oldest bytes move to the disk.
    int memoryBudgetMb = kDefaultMemoryBudgetMb;
    ConsoleSettings console;
    RecordSettings record;

    // The send settings with the text encoding the receive pane uses: one
    // encoding for both ways.
    [[nodiscard]] text::SendOptions sendOptions() const;

    friend bool operator==(const KeptSettings&, const KeptSettings&) = default;
};

// Into `saved`, each setting that differs between `before` and `after`: what
// the user changed goes to the file, what only the command line set does not.
void carryChanges(const KeptSettings& before, const KeptSettings& after, KeptSettings& saved);

// Moves the broken file at `path` to `path.bad` (`.bad.2`, … when an older
// backup is there) and returns where; empty when it could not be moved.
QString moveAside(const QString& path);

class Settings {
public:
    // The file in the user's configuration folder.
    static QString defaultPath();

    explicit Settings(QString path = defaultPath());

    // Reads the file; a missing file or key gives its default. A file that is
    // unreadable, malformed or holds a value of the wrong kind or range gives
    // all defaults, is moved to a backup beside it, and problem() says so.
    KeptSettings load();
    // For the user, in Chinese; empty when the last load went well.
    [[nodiscard]] const QString& problem() const { return problem_; }
    // Where the last load moved a broken file; empty when it did not.
    [[nodiscard]] const QString& backupPath() const { return backupPath_; }

    // Writes all of `settings` to the file at once. Does nothing when a broken
    // file could not be moved aside: it is not overwritten.
    void save(const KeptSettings& settings);

    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
    QString problem_;
    QString backupPath_;
    bool writable_ = true;
};

} // namespace comdebug::ui
