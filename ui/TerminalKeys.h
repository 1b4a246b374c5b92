#pragma once
// Keys sent as typed (终端模式): what each key the user presses in the receive
// pane becomes on the line, as a VT100-style terminal sends it. Printable keys
// go out in the text encoding; Enter as the chosen line ending; the editing and
// cursor keys as their escape sequences; Ctrl+A…Ctrl+Z as 0x01…0x1A. A few
// keys stay the pane's or the window's, as in terminal emulators:
// Ctrl+Shift+letter (Ctrl+Shift+C copies, Ctrl+Shift+V pastes, the others
// reach the window's actions), Page Up/Down scroll, F1, F12 and the window's
// Ctrl+digit keys keep their meaning.
//
// Pure; the window's thread only (it reads Qt's key events).

#include "Encoding.h"
#include "SendFraming.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class QKeyEvent;

namespace comdebug::ui {

// What the Backspace key sends.
enum class BackspaceKey : std::uint8_t {
    Delete, // 0x7F, what a Linux tty takes as erase (stty erase ^?)
    BackSpace, // 0x08, what some boot loaders and small shells expect
};

// Their names and labels: kChoices<BackspaceKey> (Choices.h).

struct TerminalKeyOptions {
    text::Encoding encoding = text::Encoding::Utf8;
    text::LineEnding enter = text::LineEnding::Cr; // never None
    BackspaceKey backspace = BackspaceKey::Delete;
};

struct KeyAction {
    enum class Kind : std::uint8_t {
        NotTerminal, // the pane or a shortcut keeps the key
        Send, // `bytes` go out
        Copy, // the pane's selection to the clipboard
        Paste, // the clipboard's text goes out (pasteBytes)
        Unrepresentable, // printable, but `character` has no bytes in the encoding
    };
    Kind kind = Kind::NotTerminal;
    std::vector<std::uint8_t> bytes;
    char32_t character = 0;
};

// What `event` does in terminal mode.
KeyAction keyAction(const QKeyEvent& event, const TerminalKeyOptions& options);

// What Enter sends: the line ending, CR for none.
std::vector<std::uint8_t> enterBytes(text::LineEnding enter);

// Pasted `text` as it goes out: its line breaks (CR LF, LF or CR) as Enter,
// the rest in the encoding. Send, or Unrepresentable naming the character.
KeyAction pasteAction(const QString& text, const TerminalKeyOptions& options);

} // namespace comdebug::ui
