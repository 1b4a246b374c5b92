/*
 * Writes capture text to a file through a 1 MiB buffer that keeps its first errno, encoding UTF-16
 * to UTF-8 directly into that buffer. writeText drives an OutputFile: whole lines pass through
 * view.forText in one call, and partial or long lines through view.stretch, with the file's error
 * and the stop token checked between pieces.
 */
#include "CaptureFile.h"

#include "Encoding.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace comdebug::record {
namespace {

// Units read of a long line at a time: the text of a line of any length
// never has to be held whole.
constexpr std::size_t kStretchUnits = std::size_t {1} << 20;

} // namespace

OutputFile::OutputFile(int fd)
    : fd_(fd)
    , buffer_(new char[kBufferBytes + 4])
{
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void OutputFile::write(std::string_view bytes)
{
    written_ += bytes.size();
    // Flushing first keeps buffered bytes ahead of this piece, whether it is then copied or
    // written directly.
    if (used_ + bytes.size() > kBufferBytes && !flush())
        return;
    if (bytes.size() >= kBufferBytes) {
        // Large pieces go straight from the log's chunk.
        writeOut(bytes);
        return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void OutputFile::writeOut(std::string_view bytes)
{
    while (!bytes.empty() && error_ == 0) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            // EINTR is retried; any other errno is kept and ends the loop through its condition.
            if (errno != EINTR)
                error_ = errno;
            continue;
        }
        // A short write only advances the view, and the rest goes on the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::writeUtf16(std::u16string_view text)
{
    char* const out = buffer_.get();
    const std::size_t before = used_;
    for (std::size_t i = 0; i < text.size();) {
        // Counts what went in so far, then restarts on the rest so `before` is measured against an
        // empty buffer and nothing is counted twice.
        if (used_ >= kBufferBytes) {
            written_ += used_ - before;
            if (!flush())
                return;
            writeUtf16(text.substr(i));
            return;
        }
        // ASCII, the most of any text, as fast as the buffer takes it.
        const std::size_t run = std::min(text.size() - i, kBufferBytes - used_);
        std::size_t j = 0;
        for (; j < run && text[i + j] < 0x80; ++j)
            out[used_ + j] = static_cast<char>(text[i + j]);
        used_ += j;
        i += j;
        if (j == run)
            continue;
        // One unit, or two for a surrogate pair.
        const auto [c, units] = text::characterAt(text, i);
        i += units;
        used_ += text::putUtf8(c, out + used_);
    }
    written_ += used_ - before;
}

bool OutputFile::flush()
{
    writeOut({buffer_.get(), used_});
    used_ = 0;
    return error_ == 0;
}

bool OutputFile::sync()
{
    if (flush() && ::fdatasync(fd_) != 0)
        error_ = errno;
    return error_ == 0;
}

bool OutputFile::close()
{
    flush();
    // A close failure is kept only when no earlier error is, so error() stays the first one.
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0)
        error_ = errno;
    // Cleared even on failure, so the destructor never closes it again.
    fd_ = -1;
    return error_ == 0;
}

capture::TextPlace writeText(const capture::ReceiveView& view, capture::TextPlace from, capture::TextPlace to,
    OutputFile& out, const std::stop_token& stop, std::int64_t* done)
{
    capture::TextPlace at = from;
    const auto lineDone = [&] {
        out.write(std::string_view("\n"));
        ++at.line;
        at.column = 0;
        if (done != nullptr)
            ++*done;
    };
    while (at < to && out.error() == 0 && !stop.stop_requested()) {
        if (at.column == 0 && at.line < to.line) {
            // Whole lines in one pass over the log.
            bool complete = true;
            view.forText(at.line, to.line - at.line, u"\n", [&](std::u16string_view text) {
                out.writeUtf16(text);
                complete = out.error() == 0 && !stop.stop_requested();
                return complete;
            });
            if (!complete)
                break;
            out.write(std::string_view("\n"));
            if (done != nullptr)
                *done += to.line - at.line;
            at = {to.line, 0};
            continue;
        }
        const std::size_t want
            = at.line < to.line ? kStretchUnits : std::min(kStretchUnits, to.column - at.column);
        const capture::ReceiveView::Stretch stretch = view.stretch(at.line, at.column, want);
        std::u16string_view text = stretch.text;
        // A stretch may start before the column asked for; its earlier units were already written.
        if (stretch.unit < at.column)
            text.remove_prefix(std::min(at.column - stretch.unit, text.size()));
        out.writeUtf16(text);
        at.column += text.size();
        if (text.size() < want) {
            // The line ended.
            if (at.line >= to.line)
                break;
            lineDone();
        }
    }
    return at;
}

} // namespace comdebug::record
