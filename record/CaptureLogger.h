#pragma once
// Logging the capture to a file as it arrives, on a thread of its own: the
// received bytes as they came, the pane's text (sends among it when the
// pane shows them), or a terminal's history. It follows the log, not an opening of the port, so it
// goes on across hang-ups and reopenings, and across clears: the file keeps
// everything. What arrives is written within kInterval (the line being
// filled too, as far as it is settled), so a killed program loses at most
// that; the data are left to the system's cache, which outlives the
// program (no fdatasync: a crash of the machine is not what this is for).
//
// Threads: start, stop, written and the destructor on one thread (the
// window's); the file is written on the logger's. A logger stopped (or
// replaced by the next start) finishes on its own thread: no call but wait
// and the destructor waits for it, and they do so before the log goes.

#include "CaptureFile.h"
#include "ReceiveLog.h"
#include "ReceiveView.h"
#include "ViewOptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace comdebug::record {

class CaptureLogger {
public:
    static constexpr std::chrono::milliseconds kInterval {100};

    struct Request {
        std::string path;
        CaptureFormat format = CaptureFormat::Raw;
        // Where the file starts: a view's end point (the pane's), the log's
        // bytes from its offset on; text as shown with `options`.
        capture::ReceiveView::Point from;
        capture::ViewOptions options;
        // Text as a terminal of this size shows it (terminal mode): each
        // line as it scrolls off the top, then the screen when the log
        // ends, so the file reads as the terminal's history. The bytes from
        // `from.offset` on, in the options' encoding.
        struct Terminal {
            int rows = 24;
            int columns = 80;
        };
        std::optional<Terminal> terminal;
    };
    // Called on the logger's thread when writing failed (the errno); the
    // logger has stopped and closed the file.
    using Failed = std::function<void(int error)>;

    explicit CaptureLogger(capture::ReceiveLog& log);
    ~CaptureLogger();
    CaptureLogger(const CaptureLogger&) = delete;
    CaptureLogger& operator=(const CaptureLogger&) = delete;

    // Opens `request.path` (created, or appended to) and starts following the
    // log from the request's point. False with `error` (an errno) when the
    // file cannot be opened or no thread (or no memory) can be had; nothing
    // runs then. A logger under way is stopped first, without waiting for it.
    bool start(const Request& request, Failed failed, int& error);
    // Writes what arrived so far, closes the file and stops, without waiting
    // for it: a slow medium never holds the caller.
    void stop();
    // Waits for the threads of this logger, the stopped ones too, to end
    // (tests, and before the log goes).
    void wait();
    // Until stop, or until writing failed.
    [[nodiscard]] bool active() const { return run_ != nullptr && run_->active.load(); }
    // Bytes in the file since start.
    [[nodiscard]] std::uint64_t written() const
    {
        return run_ != nullptr ? run_->written.load(std::memory_order_relaxed) : 0;
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    // One start's file on its thread, which may go on after the next start.
    struct Run {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::atomic<bool> active {false};
        std::atomic<bool> finished {false}; // its thread has nothing left to do
        std::atomic<std::uint64_t> written {0};
        // Last: joined before what it uses goes.
        std::jthread thread;
    };

    void follow(const std::stop_token& stop, Run& run, OutputFile& out, capture::ReceiveLog::Hold& hold,
        const Request& request, const Failed& failed);
    // Joins the stopped threads that have finished, which takes no time.
    void reap();

    capture::ReceiveLog& log_;
    std::string path_;
    std::unique_ptr<Run> run_; // the last started
    std::vector<std::unique_ptr<Run>> stopped_; // earlier ones, perhaps still writing
};

} // namespace comdebug::record
