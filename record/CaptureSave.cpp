#include "CaptureSave.h"

#include "Threads.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace comdebug::record {
namespace {

using namespace std::chrono_literals;

// Lines written between two looks at the progress and a cancel.
constexpr std::int64_t kLinesPerSlice = 4096;
// Of a text save's progress, the part that taking the text in counts for.
constexpr double kTakeInShare = 0.3;

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file beside `path`: hidden, and short enough for the folder
// whenever the name itself is.
std::string temporaryTemplate(const std::string& path)
{
    constexpr std::size_t kKept = NAME_MAX - 16;
    return folderOf(path) + "/." + nameOf(path).substr(0, kKept) + ".XXXXXX";
}

bool exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// The temporary file's name becomes `path`; without `replace` only when no
// file is there, decided by the system at the moment of the rename.
int rename(const std::string& temporary, const std::string& path, bool replace)
{
    if (replace)
        return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A filesystem without it: a link fails on an existing name too.
    if (::link(temporary.c_str(), path.c_str()) != 0)
        return errno;
    ::unlink(temporary.c_str());
    return 0;
}

void syncFolder(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeRaw(capture::ReceiveLog& log, const SaveRequest& request, OutputFile& out,
    const std::stop_token& stop, std::atomic<double>& fraction)
{
    const std::uint64_t total = request.end - std::min(request.begin, request.end);
    for (std::uint64_t at = request.begin; at < request.end && out.error() == 0;) {
        if (stop.stop_requested())
            return false;
        const capture::ReceiveLog::Piece piece = log.piece(at, request.end);
        if (piece.empty()) {
            // Not read back from the disk: the log's problem tells why.
            out.flush();
            return false;
        }
        out.write(piece.bytes());
        at += piece.size();
        fraction.store(
            static_cast<double>(at - request.begin) / static_cast<double>(total), std::memory_order_relaxed);
    }
    return true;
}

bool writeTextOf(capture::ReceiveLog& log, const SaveRequest& request, OutputFile& out,
    const std::stop_token& stop, std::atomic<double>& fraction)
{
    capture::ReceiveView view(log, request.options, request.from, {request.end, request.endMarks, false});
    const double total = static_cast<double>(std::max<std::uint64_t>(request.end - request.from.offset, 1));
    while (!view.update(50ms)) {
        if (stop.stop_requested())
            return false;
        fraction.store(kTakeInShare * static_cast<double>(view.consumed() - request.from.offset) / total,
            std::memory_order_relaxed);
    }
    const std::int64_t lastLine = view.lineCount() - 1;
    const capture::TextPlace to
        = request.last.value_or(capture::TextPlace {lastLine, view.lineLength(lastLine)});
    const double lines = static_cast<double>(std::max<std::int64_t>(to.line - request.first.line, 1));
    capture::TextPlace at = request.first;
    while (at < to && out.error() == 0) {
        if (stop.stop_requested())
            return false;
        const capture::TextPlace sliceEnd
            = at.line + kLinesPerSlice < to.line ? capture::TextPlace {at.line + kLinesPerSlice, 0} : to;
        const capture::TextPlace reached = writeText(view, at, sliceEnd, out, stop);
        if (reached < sliceEnd && out.error() == 0 && !stop.stop_requested())
            break; // the view holds no more
        at = reached;
        fraction.store(
            kTakeInShare + (1 - kTakeInShare) * static_cast<double>(at.line - request.first.line) / lines,
            std::memory_order_relaxed);
    }
    return !stop.stop_requested();
}

} // namespace

SaveRequest wholeCapture(
    const capture::ReceiveLog& log, const capture::ReceiveView& view, std::string path, CaptureFormat format)
{
    SaveRequest request;
    request.path = std::move(path);
    request.format = format;
    request.from = view.startPoint();
    request.options = view.options();
    // The marks first: every one counted then lies before the size read next.
    std::vector<capture::ReceiveLog::Event> none;
    request.endMarks = log.marksSince(SIZE_MAX, none);
    request.end = log.size();
    request.begin = request.from.offset;
    return request;
}

CaptureSave::CaptureSave(capture::ReceiveLog& log)
    : log_(log)
{
}

CaptureSave::~CaptureSave()
{
    cancel();
    wait();
}

bool CaptureSave::start(SaveRequest request, Ended ended)
{
    if (active_.load())
        return false;
    wait();
    // Held from now: a clear meanwhile takes nothing the save needs.
    // (Shared: the thread's body is copied.)
    auto hold = std::make_shared<capture::ReceiveLog::Hold>(
        log_.hold(request.format == CaptureFormat::Raw ? request.begin : request.from.offset));
    fraction_.store(0);
    active_.store(true);
    const bool started = base::startThread(thread_, "comdebug-save",
        [this, request = std::move(request), ended = std::move(ended), hold = std::move(hold)](
            std::stop_token stop) mutable {
            int error = 0;
            const SaveEnd end = run(log_, request, stop, fraction_, error);
            hold.reset();
            active_.store(false);
            if (ended)
                ended(end, error);
        });
    if (!started)
        active_.store(false);
    return started;
}

void CaptureSave::cancel()
{
    if (thread_.joinable())
        thread_.request_stop();
}

void CaptureSave::wait()
{
    if (thread_.joinable())
        thread_.join();
}

CaptureSave::Progress CaptureSave::progress() const
{
    return {active_.load(), fraction_.load(std::memory_order_relaxed)};
}

SaveEnd CaptureSave::run(capture::ReceiveLog& log, const SaveRequest& request, const std::stop_token& stop,
    std::atomic<double>& fraction, int& error)
{
    error = 0;
    const std::string name = nameOf(request.path);
    if (name.empty() || name.size() > NAME_MAX || request.path.size() >= PATH_MAX) {
        error = name.empty() ? EISDIR : ENAMETOOLONG;
        return SaveEnd::Failed;
    }
    if (!request.replace && exists(request.path))
        return SaveEnd::Exists;
    std::string temporary = temporaryTemplate(request.path);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return SaveEnd::Failed;
    }
    // mkostemp makes it private; a saved file is as any other the user makes.
    ::fchmod(fd, 0644);
    const auto abandon = [&](SaveEnd end) {
        ::unlink(temporary.c_str());
        return end;
    };
    OutputFile out(fd);
    const bool complete = request.format == CaptureFormat::Raw
        ? writeRaw(log, request, out, stop, fraction)
        : writeTextOf(log, request, out, stop, fraction);
    if (!complete && out.error() == 0 && !stop.stop_requested()) {
        // Bytes the log could not read back from its file; the window
        // hears the log's own reason.
        error = EIO;
        out.close();
        return abandon(SaveEnd::Failed);
    }
    if (stop.stop_requested()) {
        out.close();
        return abandon(SaveEnd::Cancelled);
    }
    if (!out.sync() || !out.close()) {
        error = out.error();
        return abandon(SaveEnd::Failed);
    }
    if (const int failed = rename(temporary, request.path, request.replace); failed != 0) {
        if (failed == EEXIST)
            return abandon(SaveEnd::Exists);
        error = failed;
        return abandon(SaveEnd::Failed);
    }
    syncFolder(request.path);
    fraction.store(1);
    return SaveEnd::Done;
}

} // namespace comdebug::record
