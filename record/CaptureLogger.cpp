#include "CaptureLogger.h"

#include "LineText.h"
#include "Screen.h"

#include "Threads.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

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
    if (run_ != nullptr)
        stopped_.push_back(std::move(run_));
    error = 0;
    base::UniqueFd fd(::open(request.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) {
        error = errno;
        return false;
    }
    try {
        // Held from now: a clear meanwhile takes nothing the file still needs.
        // (Shared: the thread's body is copied.)
        auto hold = std::make_shared<capture::ReceiveLog::Hold>(log_.hold(request.from.offset));
        auto out = std::make_shared<OutputFile>(std::move(fd));
        auto run = std::make_unique<Run>();
        Run& started = *run;
        path_ = request.path;
        started.active.store(true);
        if (!base::startThread(started.thread, "comdebug-log",
                [this, &started, request, failed = std::move(failed), out = std::move(out),
                    hold = std::move(hold)](
                    std::stop_token stop) { follow(stop, started, *out, *hold, request, failed); })) {
            error = EAGAIN;
            return false;
        }
        run_ = std::move(run);
        return true;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return false;
    }
}

void CaptureLogger::stop()
{
    if (run_ != nullptr && run_->thread.joinable()) {
        run_->thread.request_stop();
        run_->wake.notify_all();
    }
    reap();
}

void CaptureLogger::wait()
{
    if (run_ != nullptr && run_->thread.joinable())
        run_->thread.join();
    stopped_.clear();
}

void CaptureLogger::reap()
{
    std::erase_if(stopped_, [](const std::unique_ptr<Run>& run) { return run->finished.load(); });
}

void CaptureLogger::follow(const std::stop_token& stop, Run& run, OutputFile& out,
    capture::ReceiveLog::Hold& hold, const Request& request, const Failed& failed)
{
    std::uint64_t offset = request.from.offset; // raw and terminal: the next byte to take
    std::unique_ptr<capture::ReceiveView> view;
    std::unique_ptr<terminal::Screen> screen;
    capture::TextPlace at; // text: the next unit to write
    int error = 0;
    std::string line;
    const auto writeLine = [&out, &line](const terminal::Line& cells) {
        line = terminal::lineText(cells);
        line += '\n';
        out.write(line);
    };
    try {
        if (request.format == CaptureFormat::Text && request.terminal) {
            // No scrollback: what leaves the screen goes to the file.
            screen = std::make_unique<terminal::Screen>(request.terminal->rows, request.terminal->columns, 0);
            screen->setEncoding(request.options.encoding);
            screen->setScrolledOff(writeLine);
        } else if (request.format == CaptureFormat::Text) {
            view = std::make_unique<capture::ReceiveView>(
                log_, request.options, request.from, capture::ReceiveView::Reading {.keepAll = true});
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }

    // Writes what the log holds now; false once nothing was left to write.
    const auto write = [&] {
        bool more = false;
        if (view == nullptr) {
            const std::uint64_t end = log_.size();
            while (offset < end && out.error() == 0) {
                const capture::ReceiveLog::Piece piece = log_.piece(offset, end);
                if (piece.empty()) {
                    error = EIO; // not read back from the log's file
                    return false;
                }
                if (screen != nullptr)
                    screen->write(piece.bytes());
                else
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
        run.written.store(out.written(), std::memory_order_relaxed);
        if (error == 0)
            error = out.error();
        return more && error == 0;
    };
    // Out of memory, the logger stops as on any other fault.
    const auto step = [&] {
        try {
            return write();
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
            return false;
        }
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
        std::unique_lock lock(run.mutex);
        run.wake.wait_for(lock, stop, kInterval, [] { return false; });
    }
    // What arrived up to the stop goes in too, and a terminal's screen
    // down to its last line with text.
    if (error == 0) {
        while (step()) { }
        if (screen != nullptr && error == 0) {
            terminal::Line cells;
            int rows = screen->rows();
            for (; rows > 0; --rows) {
                screen->line(static_cast<std::size_t>(rows - 1), cells);
                if (!terminal::lineText(cells).empty())
                    break;
            }
            for (int row = 0; row < rows; ++row) {
                screen->line(static_cast<std::size_t>(row), cells);
                writeLine(cells);
            }
            error = out.error();
        }
    }
    if (!out.close() && error == 0)
        error = out.error();
    run.written.store(out.written(), std::memory_order_relaxed);
    run.active.store(false);
    if (error != 0 && failed)
        failed(error);
    run.finished.store(true);
}

} // namespace comdebug::record
