#pragma once
// Where the quick-send list is kept between runs: quick-send.txt beside the
// settings file, in the format of an export, so the user can read, back up
// and edit it. As with the settings, a file that is not as this program
// writes it is not half-trusted: the list starts empty and the file is moved
// aside, so nothing of it is lost.
//
// Threads: any one at a time.

#include "QuickSendList.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

namespace comdebug::ui {

class QuickSendStore {
public:
    // quick-send.txt in the folder of Settings::defaultPath().
    static QString defaultPath();

    explicit QuickSendStore(QString path = defaultPath());

    // The kept list; empty when there is no file. A file that cannot be read
    // or holds a wrong line gives an empty list, is moved to a backup beside
    // it, and problem() says so.
    std::vector<text::QuickSendItem> load();
    // For the user; empty when the last load went well.
    [[nodiscard]] const QString& problem() const { return problem_; }
    // Where the last load moved a broken file; empty when it did not.
    [[nodiscard]] const QString& backupPath() const { return backupPath_; }

    // Replaces the file with `items` at once: a reader, or a crash halfway,
    // sees the old list or the new one. False, with saveError(), when it could
    // not be written. Does nothing when a broken file could not be moved
    // aside: it is not overwritten.
    bool save(std::span<const text::QuickSendItem> items);
    [[nodiscard]] const QString& saveError() const { return saveError_; }

    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
    QString problem_;
    QString backupPath_;
    QString saveError_;
    bool writable_ = true;
};

// Writes `items` to `path` in the list format, headed by the comment that
// explains it, replacing the file at once (a link's target, keeping its
// permissions); the reason when that failed, empty when it went well.
QString writeQuickSendFile(const QString& path, std::span<const text::QuickSendItem> items);
// Reads the whole of the file at `path` into `contents`; the reason when that
// failed, empty when it went well.
QString readQuickSendFile(const QString& path, QByteArray& contents);

} // namespace comdebug::ui
