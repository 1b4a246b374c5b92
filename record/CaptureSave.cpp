#include "CaptureSave.h"

#include "Threads.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <new>
#include <random>
#include <string_view>
#include <utility>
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

// The temporary file beside `path`, created for writing: hidden, short
// enough for the folder whenever the name itself is, and made with 0666 so
// that the umask (or the folder's default ACL) decides who may read it, as
// for any file the user makes. Sets `temporary` to its name.
base::UniqueFd createTemporary(const std::string& path, std::string& temporary, int& error)
{
    constexpr std::size_t kKept = NAME_MAX - 16;
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kTries = 100;
    const std::string stem = folderOf(path) + "/." + nameOf(path).substr(0, kKept) + ".";
    // Not for secrecy: a name taken only costs another try.
    thread_local std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
        ^ std::hash<std::thread::id> {}(std::this_thread::get_id()));
    error = EEXIST;
    for (int i = 0; i < kTries && error == EEXIST; ++i) {
        temporary = stem;
        for (int letter = 0; letter < 6; ++letter)
            temporary += kLetters[random() % kLetters.size()];
        base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd)
            return fd;
        error = errno;
    }
    temporary.clear();
    return {};
}

// Removes the temporary file on every way out but the one that gave it its
// name.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path)
        : path_(path)
    {
    }
    ~TemporaryFile()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void keep() { kept_ = true; }

private:
    const std::string& path_;
    bool kept_ = false;
};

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

void syncFolder(const std::string& folder)
{
    const base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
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
    // Its end was told before it stopped being active: this is quick.
    wait();
    fraction_.store(0);
    active_.store(true);
    bool started = false;
    try {
        // Held from now: a clear meanwhile takes nothing the save needs.
        // (Shared: the thread's body is copied.)
        auto hold = std::make_shared<capture::ReceiveLog::Hold>(
            log_.hold(request.format == CaptureFormat::Raw ? request.begin : request.from.offset));
        started = base::startThread(thread_, "comdebug-save",
            [this, request = std::move(request), ended = std::move(ended), hold = std::move(hold)](
                std::stop_token stop) mutable {
                int error = 0;
                const SaveEnd end = run(log_, request, stop, fraction_, error);
                hold.reset();
                // Told before the next save may start, so that no end
                // is taken for the next one's.
                if (ended)
                    ended(end, error);
                active_.store(false);
            });
    } catch (const std::bad_alloc&) {
        started = false;
    }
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
    try {
        const std::string name = nameOf(request.path);
        if (name.empty() || name.size() > NAME_MAX || request.path.size() >= PATH_MAX) {
            error = name.empty() ? EISDIR : ENAMETOOLONG;
            return SaveEnd::Failed;
        }
        if (!request.replace && exists(request.path))
            return SaveEnd::Exists;
        // Made now: nothing that can fail comes after the rename.
        const std::string folder = folderOf(request.path);
        std::string temporary;
        base::UniqueFd fd = createTemporary(request.path, temporary, error);
        if (!fd)
            return SaveEnd::Failed;
        TemporaryFile cleanup(temporary);
        OutputFile out(std::move(fd));
        const bool complete = request.format == CaptureFormat::Raw
            ? writeRaw(log, request, out, stop, fraction)
            : writeTextOf(log, request, out, stop, fraction);
        if (!complete && out.error() == 0 && !stop.stop_requested()) {
            // Bytes the log could not read back from its file; the window
            // hears the log's own reason.
            error = EIO;
            return SaveEnd::Failed;
        }
        if (stop.stop_requested())
            return SaveEnd::Cancelled;
        if (!out.sync() || !out.close()) {
            error = out.error();
            return SaveEnd::Failed;
        }
        if (const int failed = rename(temporary, request.path, request.replace); failed != 0) {
            if (failed == EEXIST)
                return SaveEnd::Exists;
            error = failed;
            return SaveEnd::Failed;
        }
        cleanup.keep();
        syncFolder(folder);
        fraction.store(1);
        return SaveEnd::Done;
    } catch (const std::bad_alloc&) {
        // What was made is gone with the stack: the file and its descriptor.
        error = ENOMEM;
        return SaveEnd::Failed;
    }
}

} // namespace comdebug::record
