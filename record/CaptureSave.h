#pragma once
// Saving the capture, or part of it, to a file on a thread of its own: the
// received bytes as they came, or the pane's text. The file appears under
// its name only once it is complete: it is written beside it under a
// temporary name, synced, and renamed. A save that fails or is cancelled
// leaves neither.
//
// Threads: start, cancel, progress and the destructor on one thread (the
// window's); the save reads the log on its own, holding what it reads.

#include "CaptureFile.h"
#include "ReceiveLog.h"
#include "ReceiveView.h"
#include "ViewOptions.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace comdebug::record {

enum class SaveEnd : std::uint8_t {
    Done,
    Cancelled,
    Exists, // the file is there and was not to be replaced
    Failed, // a system call failed: the error says why
};

struct SaveRequest {
    std::string path;
    CaptureFormat format = CaptureFormat::Text;
    // An existing file at `path` may be replaced: the user said so.
    bool replace = false;

    // Raw: the bytes [begin, end) of the log.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    // Text: a view from `from` with `options` up to `end` and the first
    // `endMarks` marks (counted before `end` was read), its text from
    // `first` up to `last`, or all of it when `last` is not given.
    capture::ReceiveView::Point from;
    capture::ViewOptions options;
    std::size_t endMarks = 0;
    capture::TextPlace first;
    std::optional<capture::TextPlace> last;
};

// A request for the whole capture as `view` (the pane's) shows it, up to what
// the log holds now: its text, or the bytes since its last clear.
SaveRequest wholeCapture(
    const capture::ReceiveLog& log, const capture::ReceiveView& view, std::string path, CaptureFormat format);

class CaptureSave {
public:
    struct Progress {
        bool active = false;
        double fraction = 0; // 0 to 1
    };
    // Called on the save's thread when it ends; `error` the errno for Failed.
    using Ended = std::function<void(SaveEnd end, int error)>;

    explicit CaptureSave(capture::ReceiveLog& log);
    ~CaptureSave();
    CaptureSave(const CaptureSave&) = delete;
    CaptureSave& operator=(const CaptureSave&) = delete;

    // Starts saving; false when a save is under way or no thread could be
    // started (nothing is written then).
    bool start(SaveRequest request, Ended ended);
    // Asks the save under way to stop; it ends as Cancelled and leaves no
    // file behind, unless it had already completed.
    void cancel();
    [[nodiscard]] Progress progress() const;
    // Waits for the save under way to end (tests).
    void wait();

    // Runs `request` on the calling thread (what start runs); `fraction`
    // follows its progress. Returns how it ended, with `error`.
    static SaveEnd run(capture::ReceiveLog& log, const SaveRequest& request, const std::stop_token& stop,
        std::atomic<double>& fraction, int& error);

private:
    capture::ReceiveLog& log_;
    std::jthread thread_;
    std::atomic<bool> active_ {false};
    std::atomic<double> fraction_ {0};
};

} // namespace comdebug::record
