// The terminal's screen under libFuzzer: whatever a device sends, in any of
// the text encodings, with the window resized, keys typed and the encoding
// changed between, leaves a screen whose every line holds together. The way
// the line cuts the stream changes nothing: the intake passes (or holds) the
// same bytes for libvterm whether it gets them at once or a byte at a time,
// and the screen draws the same when it is cut before each ASCII character
// outside a sequence or a string. (libvterm does not combine a mark that
// comes alone after a character at the right margin, nor read a string cut
// in two quite as one piece: the screen is cut where the intake keeps what it
// passes whole, judged on the text as UTF-8.)
//
// Input: byte 0 the rows (1-40) and, in its top two bits, the encoding to
// begin with; byte 1 the columns (1-100); then steps: a header byte whose top
// two bits say what (0: the device sends the next low-6 bits' count of bytes,
// 1: a resize to the next two bytes, 2: the next byte typed as a character or
// a key, 3: with 0x20 set the encoding changed to the low two bits' one, or
// else every line read and checked).

#include "FuzzSupport.h"
#include "Intake.h"
#include "Screen.h"
#include "Transcoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using comdebug::terminal::Cell;
using comdebug::terminal::Intake;
using comdebug::terminal::Key;
using comdebug::terminal::Line;
using comdebug::terminal::Screen;
using comdebug::terminal::Transcoder;
using comdebug::text::Encoding;
using comdebug::text::kEncodings;

constexpr std::size_t kScrollback = 50;

void checkLines(const Screen& screen)
{
    fuzz::check(screen.lineCount() == screen.scrollbackSize() + static_cast<std::size_t>(screen.rows()),
        "lines are the scrollback's and the screen's");
    fuzz::check(screen.scrollbackSize() <= kScrollback, "the scrollback keeps to its capacity");
    const auto cursor = screen.cursor();
    fuzz::check(cursor.row >= 0 && cursor.row < screen.rows() && cursor.column >= 0
            && cursor.column < screen.columns(),
        "the cursor is on the screen");
    Line line;
    for (std::size_t index = 0; index < screen.lineCount(); ++index) {
        screen.line(index, line);
        if (index >= screen.scrollbackSize())
            fuzz::check(
                line.size() == static_cast<std::size_t>(screen.columns()), "a row is as wide as the screen");
        for (std::size_t column = 0; column < line.size(); ++column) {
            const Cell& cell = line[column];
            fuzz::check(cell.width <= 2, "a cell is at most two columns");
            if (cell.width == 2 && column + 1 < line.size())
                fuzz::check(line[column + 1].width == 0, "a wide character's second column follows it");
            if (cell.width == 0)
                fuzz::check(
                    column > 0 && line[column - 1].width == 2, "a second column follows a wide character");
        }
    }
}

// Where the screen may be cut: between characters, not within a sequence or
// a string.
class Cuts {
public:
    [[nodiscard]] bool between() const { return state_ == State::Ground; }
    void see(unsigned char byte)
    {
        if (byte == 0x1B) {
            state_ = state_ == State::String ? State::StringEscape : State::Escape;
            return;
        }
        if (byte < 0x20 || byte == 0x7F) { // done within a sequence; BEL ends a string
            if (byte == 0x07 && state_ == State::String)
                state_ = State::Ground;
            return;
        }
        if (state_ == State::StringEscape) // as libvterm: ST, or an escape anew
            state_ = byte == '\\' ? State::Ground : State::Escape;
        switch (state_) {
        case State::Ground:
        case State::StringEscape:
            return;
        case State::Escape:
            if (byte == '[')
                state_ = State::Csi;
            else if (byte == ']' || byte == 'P')
                state_ = State::String;
            else if (byte >= 0x30 && byte <= 0x7E)
                state_ = State::Ground;
            return; // intermediates and others: still an escape
        case State::Csi:
            if (byte >= 0x40 && byte <= 0x7E)
                state_ = State::Ground;
            return;
        case State::String:
            return;
        }
    }

private:
    enum class State : std::uint8_t { Ground, Escape, Csi, String, StringEscape };
    State state_ = State::Ground;
};

// What the transcoder makes of text in another encoding: whole UTF-8
// characters, none of them a C1 control.
void checkTranscoded(std::string_view utf8)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = fuzz::decodeUtf8({data + at, utf8.size() - at});
        fuzz::check(decoded.has_value(), "the text read in another encoding is whole UTF-8");
        fuzz::check(decoded->codePoint < 0x80 || decoded->codePoint > 0x9F, "no C1 control is let through");
        at += decoded->length;
    }
}

std::vector<Line> rowsOf(const Screen& screen)
{
    std::vector<Line> rows(static_cast<std::size_t>(screen.rows()));
    for (std::size_t row = 0; row < rows.size(); ++row)
        screen.line(screen.scrollbackSize() + row, rows[row]);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int rows = 1 + data[0] % 40;
    const int columns = 1 + data[1] % 100;
    Screen whole(rows, columns, kScrollback);
    Screen bytewise(rows, columns, kScrollback);
    Intake intakeWhole;
    Intake intakeBytewise;
    std::string passedWhole;
    std::string passedBytewise;
    Cuts cuts;
    Transcoder reader; // the text as UTF-8, for the cuts
    const auto setEncoding = [&](Encoding encoding) {
        whole.setEncoding(encoding);
        bytewise.setEncoding(encoding);
        intakeWhole.setEncoding(encoding);
        intakeBytewise.setEncoding(encoding);
        reader.setEncoding(encoding);
    };
    setEncoding(kEncodings[data[0] >> 6]);
    std::string sent;
    whole.setOutput([&](std::string_view bytes) { sent.append(bytes.substr(0, 64)); });
    std::span<const std::uint8_t> input(data + 2, size - 2);
    while (!input.empty()) {
        const std::uint8_t header = input[0];
        input = input.subspan(1);
        switch (header >> 6) {
        case 0: {
            const std::size_t length = std::min<std::size_t>(header & 0x3F, input.size());
            const std::string_view bytes(reinterpret_cast<const char*>(input.data()), length);
            whole.write(bytes);
            intakeWhole.take(bytes, [&](std::string_view part) { passedWhole.append(part); });
            std::size_t start = 0;
            for (std::size_t i = 0; i < length; ++i) {
                intakeBytewise.take(
                    bytes.substr(i, 1), [&](std::string_view part) { passedBytewise.append(part); });
                if (i > start && static_cast<unsigned char>(bytes[i]) < 0x80 && reader.held().empty()
                    && cuts.between()) {
                    bytewise.write(bytes.substr(start, i - start));
                    start = i;
                }
                const std::string_view read = reader.take(bytes.substr(i, 1));
                if (reader.encoding() != Encoding::Utf8)
                    checkTranscoded(read);
                for (const char c : read)
                    cuts.see(static_cast<unsigned char>(c));
            }
            bytewise.write(bytes.substr(start));
            input = input.subspan(length);
            break;
        }
        case 1:
            if (input.size() >= 2) {
                whole.resize(input[0] % 60, input[1] % 130);
                bytewise.resize(input[0] % 60, input[1] % 130);
                input = input.subspan(2);
            }
            break;
        case 2:
            if (!input.empty()) {
                const std::uint8_t typed = input[0];
                input = input.subspan(1);
                if (typed & 0x80)
                    whole.typeKey(
                        static_cast<Key>(typed % (static_cast<int>(Key::KeypadEnter) + 1)), typed & 7);
                else
                    whole.typeCharacter(typed, (typed >> 5) & 3);
            }
            break;
        default:
            if (header & 0x20)
                setEncoding(kEncodings[header & 3]);
            else
                checkLines(whole);
            break;
        }
        if (sent.size() > 4096)
            sent.clear();
    }
    checkLines(whole);
    checkLines(bytewise);
    passedWhole += intakeWhole.held();
    passedBytewise += intakeBytewise.held();
    fuzz::check(
        passedWhole == passedBytewise, "the intake passes (or holds) the same bytes however they come");
    fuzz::check(rowsOf(whole) == rowsOf(bytewise), "cut before each ASCII byte, the stream draws the same");
    return 0;
}
