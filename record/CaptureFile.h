#pragma once
// What writing the capture to a file takes, for a save and for a log alike:
// a file written through a buffer that remembers its first error, and the
// pane's text read out of a view, lines joined by LF, as UTF-8.
//
// Threads: one object per thread.

#include "ReceiveView.h"
#include "TextPlace.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace comdebug::record {

// How the capture goes to a file.
enum class CaptureFormat : std::uint8_t {
    Text, // as the pane shows it, lines joined by LF, UTF-8
    Raw, // the received bytes as they came
};

// An open file written through a buffer. The first error (an errno) stops
// every write after it and stays.
class OutputFile {
public:
    OutputFile() = default;
    // Takes `fd`, open for writing; closes it when it goes.
    explicit OutputFile(int fd);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    // Appends `text` as UTF-8 (U+FFFD for a lone surrogate).
    void writeUtf16(std::u16string_view text);
    // Hands what is buffered to the system; false on an error.
    bool flush();
    // flush(), then the data to the medium (fdatasync).
    bool sync();
    // Closes the file (what is buffered goes first); false on an error.
    bool close();
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] int descriptor() const { return fd_; }
    // Bytes written, the buffered ones among them.
    [[nodiscard]] std::uint64_t written() const { return written_; }

private:
    // Every byte to the file, unless an error came first.
    void writeOut(std::string_view bytes);

    static constexpr std::size_t kBufferBytes = std::size_t {1} << 20;
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t written_ = 0;
    // Filled without being cleared first: text goes in at the speed of a copy.
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// Writes the text of `view` from `from` up to `to` (not included) to `out`,
// a LF after each line that ends before `to`, reading a long line a
// stretch at a time. Returns where it stopped: `to`, or earlier when `out`
// failed or `stop` was asked for. `to.column` must be at most the units of
// `to.line` that view.settledLength gives. `done` (when given) counts the
// lines passed.
capture::TextPlace writeText(const capture::ReceiveView& view, capture::TextPlace from, capture::TextPlace to,
    OutputFile& out, const std::stop_token& stop = {}, std::int64_t* done = nullptr);

} // namespace comdebug::record
