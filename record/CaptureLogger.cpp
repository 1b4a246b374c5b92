#include "CaptureLogger.h"

#include "Threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace comdebug::record {
namespace {

// How often the file is asked whether it still has a name: a log written to
// a file that was deleted, or whose folder was, would be lost.
constexpr auto kNameCheck = std::chrono::seconds(1);
// A text view takes in for this long before what it has goes to the file.
constexpr auto kTakeInSlice = std::chrono::milliseconds(200);

bool unlinked(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

} // namespace

CaptureLogger::CaptureLogger(capture::ReceiveLog& log)
    : log_(log)
{
}

CaptureLogger::~CaptureLogger()
{
    stop();
    wait();
}

bool CaptureLogger::start(const Request& request, Failed failed, int& error)
{
    stop();
    wait();
    error = 0;
    const int fd = ::open(request.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Held from now: a clear meanwhile takes nothing the file still needs.
    // (Shared: the thread's body is copied.)
    auto hold = std::make_shared<capture::ReceiveLog::Hold>(log_.hold(request.from.offset));
    auto out = std::make_shared<OutputFile>(fd);
    path_ = request.path;
    written_.store(0);
    active_.store(true);
    const bool started = base::startThread(thread_, "comdebug-log",
        [this, request, failed = std::move(failed), out = std::move(out), hold = std::move(hold)](
            std::stop_token stop) { follow(stop, *out, *hold, request, failed); });
    if (!started) {
        active_.store(false);
        error = EAGAIN;
    }
    return started;
}

void CaptureLogger::stop()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
    }
}

void CaptureLogger::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void CaptureLogger::follow(const std::stop_token& stop, OutputFile& out, capture::ReceiveLog::Hold& hold,
    const Request& request, const Failed& failed)
{
    std::uint64_t offset = request.from.offset; // raw: the next byte to write
    std::unique_ptr<capture::ReceiveView> view;
    capture::TextPlace at; // text: the next unit to write
    if (request.format == CaptureFormat::Text)
        view = std::make_unique<capture::ReceiveView>(
            log_, request.options, request.from, capture::ReceiveView::Reading {.keepAll = true});
    int error = 0;

    // Writes what the log holds now; false once nothing was left to write.
    const auto step = [&] {
        bool more = false;
        if (view == nullptr) {
            const std::uint64_t end = log_.size();
            while (offset < end && out.error() == 0) {
                const capture::ReceiveLog::Piece piece = log_.piece(offset, end);
                if (piece.empty()) {
                    error = EIO; // not read back from the log's file
                    return false;
                }
                out.write(piece.bytes());
                offset += piece.size();
            }
            out.flush();
            hold.moveTo(offset);
        } else {
            more = !view->update(kTakeInSlice);
            const std::int64_t last = view->lineCount() - 1;
            const capture::TextPlace to {last, view->settledLength(last)};
            if (at < to)
                at = writeText(*view, at, to, out);
            out.flush();
            const std::uint64_t from = view->readsFrom(at.line, at.column);
            // The byte before too: a character given up there takes its time.
            hold.moveTo(from > 0 ? from - 1 : 0);
        }
        written_.store(out.written(), std::memory_order_relaxed);
        if (error == 0)
            error = out.error();
        return more && error == 0;
    };

    auto checked = std::chrono::steady_clock::now();
    while (!stop.stop_requested() && error == 0) {
        while (step() && !stop.stop_requested()) { }
        if (error != 0)
            break;
        if (const auto now = std::chrono::steady_clock::now(); now - checked >= kNameCheck) {
            checked = now;
            if (unlinked(out.descriptor()))
                error = ENOENT;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, kInterval, [] { return false; });
    }
    // What arrived up to the stop goes in too.
    if (error == 0) {
        while (step()) { }
    }
    if (!out.close() && error == 0)
        error = out.error();
    written_.store(out.written(), std::memory_order_relaxed);
    active_.store(false);
    if (error != 0 && failed)
        failed(error);
}

} // namespace comdebug::record
