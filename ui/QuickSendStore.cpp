/*
 * Keeps the quick-send list on disk and provides the whole-file reading and writing that import
 * and export also use. A save goes through replaceFile: it writes a temporary file with a unique
 * name beside the target, syncs it and renames it over the target, so the target holds either the
 * old content or the new. load parses the file and, on any failure, moves it aside with moveAside.
 * If that move fails, writable_ turns off and later saves skip writing.
 */
#include "QuickSendStore.h"

#include "Settings.h"
#include "Wording.h"

#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace comdebug::ui {
namespace {

// Every byte to `fd`; an errno when that failed.
int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // A partial write loops on with the bytes not yet written.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Replaces the file at `path` with `contents` at once: written beside it
// under another name, then renamed over it. Through POSIX calls rather than
// QSaveFile, for the errno the user is told. An errno when that failed.
int replaceFile(const QString& path, std::string_view contents)
{
    // A link stays a link: its target is what is replaced.
    const QFileInfo info(path);
    // canonicalFilePath resolves links, so the rename replaces the link's target and leaves the
    // link itself in place; a path that does not exist yet is used as given.
    const QByteArray target = QFile::encodeName(info.exists() ? info.canonicalFilePath() : path);
    struct stat old { };
    // The old mode, when there is a file, is copied onto the temporary so the replacement keeps
    // its permissions.
    const bool existed = ::stat(target.constData(), &old) == 0;
    QByteArray temporary;
    base::UniqueFd fd;
    for (int attempt = 0; !fd && attempt < 100; ++attempt) {
        // For target q.txt and pid 42, the names tried are q.txt.new42-0, then q.txt.new42-1, and
        // so on up to -99; O_EXCL makes a clash fail with EEXIST instead of opening an existing
        // file.
        temporary = target + ".new" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        // 0666: the umask decides for a new file, as for any other.
        fd = base::UniqueFd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Any error other than a name clash ends the attempt at once.
        if (!fd && errno != EEXIST)
            return errno;
    }
    if (!fd)
        return EEXIST;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    int error = existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0 ? errno : 0;
    if (error == 0)
        error = writeAll(fd.get(), contents);
    // The data reaches the disk before the rename makes it visible under the target's name.
    if (error == 0 && ::fdatasync(fd.get()) != 0)
        error = errno;
    // release() hands the descriptor over so UniqueFd does not close it a second time; an error
    // from close counts as a failed write.
    if (error == 0 && ::close(fd.release()) != 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    // On any failure the temporary file is removed, and the target is left as it was.
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

} // namespace

QString QuickSendStore::defaultPath()
{
    return QFileInfo(Settings::defaultPath()).path() + QStringLiteral("/quick-send.txt");
}

QuickSendStore::QuickSendStore(QString path)
    : path_(std::move(path))
{
}

std::vector<text::QuickSendItem> QuickSendStore::load()
{
    problem_.clear();
    backupPath_.clear();
    const QFileInfo info(path_);
    // A dangling link reports exists() as false but isSymLink() as true, so it is read, fails and
    // is moved aside rather than treated as no file.
    if (!info.exists() && !info.isSymLink())
        return {};

    QString reason;
    QByteArray contents;
    if (const QString error = readQuickSendFile(path_, contents); !error.isEmpty()) {
        reason = Words::tr("无法读取：") + error;
    } else {
        text::QuickSendFile parsed = text::parseQuickSendList(
            std::string_view(contents.constData(), static_cast<std::size_t>(contents.size())));
        if (!parsed.error)
            return std::move(parsed.items);
        reason
            = Words::tr("第 %1 行有误：%2")
                  .arg(QString::number(parsed.error->line), wording::quickSendProblem(parsed.error->problem));
    }

    // Reached only after a read or parse failure.
    backupPath_ = moveAside(path_);
    // Without a backup the broken file stays where it is, and writable_ being false makes save()
    // leave it untouched for the rest of this run.
    writable_ = !backupPath_.isEmpty();
    problem_ = Words::tr("快捷发送列表文件 %1 %2，快捷发送列表为空。\n")
                   .arg(QDir::toNativeSeparators(path_), reason)
        + (writable_ ? Words::tr("原文件已另存为：%1").arg(QDir::toNativeSeparators(backupPath_))
                     : Words::tr("原文件无法另存，本次运行对快捷发送列表的修改将不会保存。"));
    return {};
}

bool QuickSendStore::save(std::span<const text::QuickSendItem> items)
{
    // Returns true so callers do not warn about a save that was skipped on purpose.
    if (!writable_)
        return true;
    // Creates the folder on the first save.
    QDir().mkpath(QFileInfo(path_).path());
    saveError_ = writeQuickSendFile(path_, items);
    return saveError_.isEmpty();
}

QString writeQuickSendFile(const QString& path, std::span<const text::QuickSendItem> items)
{
    const std::string contents = text::formatQuickSendList(items, wording::quickSendFileHeader());
    const int error = replaceFile(path, contents);
    return error == 0 ? QString() : wording::systemError(error);
}

QString readQuickSendFile(const QString& path, QByteArray& contents)
{
    contents.clear();
    const base::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return wording::systemError(errno);
    // Reads in 64 KiB chunks until end of file; a read interrupted by EINTR is retried.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0)
            contents.append(buffer, n);
        else if (n == 0)
            return {};
        else if (errno != EINTR)
            return wording::systemError(errno);
    }
}

} // namespace comdebug::ui
