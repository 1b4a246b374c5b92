#pragma once
// A terminal's screen, as a device on the line draws it: the bytes it sends
// are read as a VT220/xterm reads them (cursor movement, erasing, scroll
// regions, the alternate screen, colours), the lines that scroll off the top
// are kept, and what the terminal sends back (its answers to the device's
// queries, the keys typed, a paste) goes out through one function. The
// emulation is libvterm's; this class keeps it behind plain types.
//
// Threads: one at a time.

#include "Cell.h"
#include "Intake.h"
#include "Scrollback.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace comdebug::terminal {

// The keys a terminal sends sequences for, beside the characters.
enum class Key : std::uint8_t {
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    KeypadEnter,
};

// Held with a key: a set of these.
enum Modifier : unsigned { kNoModifier = 0, kShift = 1, kAlt = 2, kCtrl = 4 };

struct Cursor {
    enum class Shape : std::uint8_t { Block, Underline, Bar };
    int row = 0; // on the screen, not counting the scrollback
    int column = 0;
    bool visible = true;
    bool blinking = true;
    Shape shape = Shape::Block;
};

class Screen {
public:
    // At least one row and two columns (a wide character's), however few
    // are asked for; `scrollbackLines` may be 0.
    Screen(int rows, int columns, std::size_t scrollbackLines);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Where what the terminal sends to the device goes.
    void setOutput(std::function<void(std::string_view bytes)> output);
    // Each line as it leaves the screen for the scrollback.
    void setScrolledOff(std::function<void(const Line& line)> scrolledOff);

    // Bytes from the device, text in the encoding set with control
    // functions in it. A sequence or a character cut short waits for the
    // rest in the next call.
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    // The encoding of the device's text, UTF-8 at first. A character cut
    // short is dropped: its bytes meant something else.
    void setEncoding(text::Encoding encoding) { intake_.setEncoding(encoding); }
    [[nodiscard]] text::Encoding encoding() const { return intake_.encoding(); }

    // The device is told nothing (a serial line cannot be): the screen only
    // reflows its own picture, as a terminal window does.
    void resize(int rows, int columns);
    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int columns() const { return columns_; }

    // Every line the view can show: the scrollback's, oldest first, then the
    // screen's rows.
    [[nodiscard]] std::size_t scrollbackSize() const { return scrollback_.size(); }
    // The most lines the scrollback keeps; fewer drops the oldest.
    void setScrollbackLines(std::size_t lines);
    // Lines let go from the scrollback's top since the last clear (see
    // Scrollback::dropped).
    [[nodiscard]] std::uint64_t linesDropped() const { return scrollback_.dropped(); }
    [[nodiscard]] std::size_t lineCount() const
    {
        return scrollback_.size() + static_cast<std::size_t>(rows_);
    }
    void line(std::size_t index, Line& out) const;

    [[nodiscard]] Cursor cursor() const;
    // True while a full-screen program has the alternate screen.
    [[nodiscard]] bool alternateScreen() const { return alternate_; }
    [[nodiscard]] const std::string& title() const { return title_; }
    // Counts the changes: a view that saw the same number draws the same.
    [[nodiscard]] std::uint64_t changes() const { return changes_; }

    // Typing, as a terminal sends it in the modes the device set
    // (application cursor keys, keypad).
    void typeCharacter(char32_t character, unsigned modifiers = kNoModifier);
    void typeKey(Key key, unsigned modifiers = kNoModifier);
    // `text` (UTF-8) as pasted: bracketed when the device asked for it.
    void paste(std::string_view text);

    // Back to a blank screen and no scrollback, the modes reset.
    void clear();

private:
    struct Emulator;
    friend struct Emulator;

    std::unique_ptr<Emulator> emulator_;
    Intake intake_;
    Scrollback scrollback_;
    std::function<void(std::string_view)> output_;
    std::function<void(const Line&)> scrolledOff_;
    int rows_;
    int columns_;
    bool alternate_ = false;
    bool cursorVisible_ = true;
    bool cursorBlinking_ = true;
    Cursor::Shape cursorShape_ = Cursor::Shape::Block;
    std::string title_;
    std::uint64_t changes_ = 0;
};

} // namespace comdebug::terminal
