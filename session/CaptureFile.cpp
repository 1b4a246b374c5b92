/*
 * Writes a save's bytes to an open descriptor through a buffer, turning a view's UTF-16 text into
 * UTF-8 on the way, and copies a range of a view's text out line by line. OutputFile keeps the
 * first failing errno in error_. Once it is set, writeOut sends nothing more, and flush, sync and
 * close report false, so a caller can write on and check once. written_ counts the bytes given,
 * whether or not they reached the file. A save writes, then sync()s, then close()s; the destructor
 * closes only a descriptor close() has not.
 */
#include "CaptureFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace comdebug::session {
namespace {

// Units read of a long line at a time: the text of a line of any length
// never has to be held whole.
constexpr std::size_t kStretchUnits = std::size_t {1} << 20;

bool isHigh(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLow(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Encodes one code point in one to four bytes: U+00E9 gives 0xC3 0xA9 (0xC0 | 3, then 0x80 |
// 0x29).
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

OutputFile::OutputFile(int fd)
    : fd_(fd)
{
    // Four bytes over the limit: writeUtf16 flushes only once the buffer reaches kBufferBytes, so
    // one more UTF-8 character of at most four bytes can land past it without the buffer growing.
    buffer_.reserve(kBufferBytes + 4);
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
    // A piece that fits stays buffered; otherwise the buffer goes out first, and a piece smaller
    // than the buffer then starts the new one.
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.append(bytes);
        return;
    }
    if (!flush())
        return;
    if (bytes.size() < kBufferBytes) {
        buffer_.append(bytes);
        return;
    }
    // Large pieces go straight from the log's chunk.
    writeOut(bytes);
}

void OutputFile::writeOut(std::string_view bytes)
{
    // Loops because write may take only part of the bytes; EINTR is retried, and any other errno
    // stops the loop and stays in error_.
    while (!bytes.empty() && error_ == 0) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EINTR)
                error_ = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::writeUtf16(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (buffer_.size() >= kBufferBytes && !flush())
            return;
        // A run of ASCII at a time, as much as the buffer takes.
        const std::size_t room = kBufferBytes - std::min(buffer_.size(), kBufferBytes);
        const std::size_t runEnd = std::min(text.size(), i + std::max<std::size_t>(room, 1));
        std::size_t j = i;
        // The run is bounded by the buffer's room, so this path never takes the buffer past
        // kBufferBytes; each ASCII unit becomes one byte.
        while (j < runEnd && text[j] < 0x80)
            ++j;
        if (j > i) {
            const std::size_t before = buffer_.size();
            buffer_.resize(before + (j - i));
            std::transform(text.begin() + static_cast<std::ptrdiff_t>(i),
                text.begin() + static_cast<std::ptrdiff_t>(j),
                buffer_.begin() + static_cast<std::ptrdiff_t>(before),
                [](char16_t u) { return static_cast<char>(u); });
            written_ += j - i;
            i = j;
            continue;
        }
        char32_t c = text[i++];
        // A high unit followed by a low one makes one code point: 0xD83D then 0xDE00 give 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. A unit of a pair standing alone becomes U+FFFD.
        if (isHigh(static_cast<char16_t>(c)) && i < text.size() && isLow(text[i]))
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        else if (isHigh(static_cast<char16_t>(c)) || isLow(static_cast<char16_t>(c)))
            c = 0xFFFD;
        const std::size_t before = buffer_.size();
        appendUtf8(buffer_, c);
        written_ += buffer_.size() - before;
    }
}

bool OutputFile::flush()
{
    writeOut(buffer_);
    buffer_.clear();
    return error_ == 0;
}

bool OutputFile::sync()
{
    // fdatasync runs only once everything buffered is out; a failed flush leaves its own errno.
    if (flush() && ::fdatasync(fd_) != 0)
        error_ = errno;
    return error_ == 0;
}

bool OutputFile::close()
{
    flush();
    // The first error is kept. fd_ goes to -1 so that the destructor does not close it again.
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0)
        error_ = errno;
    fd_ = -1;
    return error_ == 0;
}

// Returns the place reached: `to` when everything went out, earlier when the output failed, a stop
// was asked or the view ran out. `done` counts the newlines written.
TextPlace writeText(const capture::ReceiveView& view, TextPlace from, TextPlace to, OutputFile& out,
    const std::stop_token& stop, std::int64_t* done)
{
    TextPlace at = from;
    const auto lineDone = [&] {
        out.write(std::string_view("\n"));
        ++at.line;
        at.unit = 0;
        if (done != nullptr)
            ++*done;
    };
    while (at < to && out.error() == 0 && !stop.stop_requested()) {
        // At a line's start, with whole lines before to.line, forLines hands them over and each
        // one gets its newline.
        if (at.unit == 0 && at.line < to.line) {
            // Whole lines in one pass over the log.
            const TextPlace before = at;
            view.forLines(
                at.line, to.line - at.line,
                [&](std::int64_t line, std::u16string_view text) {
                    if (text.size() >= kStretchUnits) {
                        // Cut: the rest a stretch at a time, from the whole
                        // characters written.
                        const std::size_t units = isHigh(text.back()) ? text.size() - 1 : text.size();
                        out.writeUtf16(text.substr(0, units));
                        at = {line, units};
                        return false;
                    }
                    out.writeUtf16(text);
                    lineDone();
                    return out.error() == 0 && !stop.stop_requested();
                },
                kStretchUnits);
            if (at == before)
                break; // the view holds no such lines
            continue;
        }
        // Before the last line a stretch asks for up to kStretchUnits; on the last line it asks
        // only for the units up to to.unit.
        const std::size_t want
            = at.line < to.line ? kStretchUnits : std::min(kStretchUnits, to.unit - at.unit);
        const capture::ReceiveView::Stretch stretch = view.stretch(at.line, at.unit, want);
        std::u16string_view text = stretch.text;
        // The stretch may start before at.unit; the units before it were written already and are
        // skipped.
        if (stretch.unit < at.unit)
            text.remove_prefix(std::min(at.unit - stretch.unit, text.size()));
        out.writeUtf16(text);
        at.unit += text.size();
        // Fewer units than asked means the line ended; on to's own line the copy stops there
        // without a newline.
        if (text.size() < want) {
            // The line ended.
            if (at.line >= to.line)
                break;
            lineDone();
        }
    }
    return at;
}

} // namespace comdebug::session
