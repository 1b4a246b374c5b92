#include "TerminalKeys.h"

#include <QKeyEvent>

#include <span>

namespace comdebug::ui {

std::vector<std::uint8_t> enterBytes(text::LineEnding enter)
{
    const std::span<const std::uint8_t> ending
        = text::bytesOf(enter == text::LineEnding::None ? text::LineEnding::Cr : enter);
    return {ending.begin(), ending.end()};
}

namespace {

constexpr std::uint8_t kEscape = 0x1B;

KeyAction sendBytes(std::vector<std::uint8_t> bytes)
{
    return {KeyAction::Kind::Send, std::move(bytes), 0};
}

// ESC [ and `tail`: the VT100 cursor and editing keys.
KeyAction sendSequence(std::string_view tail)
{
    std::vector<std::uint8_t> bytes {kEscape, '['};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return sendBytes(std::move(bytes));
}

std::u16string_view units(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Appends `text` in `encoding` to `action`'s bytes; false, with the action
// made Unrepresentable, when a character has no bytes there.
bool appendText(KeyAction& action, std::u16string_view text, text::Encoding encoding)
{
    if (text.empty())
        return true;
    const text::EncodedText encoded = text::encodeText(text, encoding);
    if (encoded.unrepresentable) {
        action = {KeyAction::Kind::Unrepresentable, {}, encoded.character};
        return false;
    }
    action.bytes.insert(action.bytes.end(), encoded.bytes.begin(), encoded.bytes.end());
    return true;
}

// Text a key types, as opposed to the control characters some keys carry.
bool printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return false;
    return true;
}

} // namespace

KeyAction keyAction(const QKeyEvent& event, const TerminalKeyOptions& options)
{
    // The keypad and a level switch (AltGr) say nothing about what is meant.
    const Qt::KeyboardModifiers modifiers
        = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    // Alt and Super belong to the desktop and the window's mnemonics.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return {};
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event.key();

    if (control) {
        // As in terminal emulators: Ctrl+letter is the device's (Ctrl+S is its
        // XOFF, Ctrl+C its interrupt), Ctrl+Shift+letter the window's.
        if (shift && key >= Qt::Key_A && key <= Qt::Key_Z) {
            if (key == Qt::Key_C)
                return {KeyAction::Kind::Copy, {}, 0};
            if (key == Qt::Key_V)
                return {KeyAction::Kind::Paste, {}, 0};
            return {};
        }
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return sendBytes({static_cast<std::uint8_t>(key - Qt::Key_A + 1)});
        switch (key) {
        case Qt::Key_BracketLeft:
            return sendBytes({kEscape});
        case Qt::Key_Backslash:
            return sendBytes({0x1C});
        case Qt::Key_BracketRight:
            return sendBytes({0x1D});
        default:
            // Zoom, the quick-send keys, Ctrl+Home and Ctrl+End scrolling.
            return {};
        }
    }

    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return sendBytes(enterBytes(options.enter));
    case Qt::Key_Backspace:
        return sendBytes(
            {options.backspace == BackspaceKey::Delete ? std::uint8_t {0x7F} : std::uint8_t {0x08}});
    case Qt::Key_Tab:
        return sendBytes({0x09});
    case Qt::Key_Backtab:
        return sendSequence("Z");
    case Qt::Key_Escape:
        return sendBytes({kEscape});
    case Qt::Key_Insert:
        if (shift)
            return {KeyAction::Kind::Paste, {}, 0};
        return sendSequence("2~");
    case Qt::Key_Delete:
        return sendSequence("3~");
    default:
        break;
    }
    // With Shift the cursor keys select in the pane, as they do without
    // terminal mode.
    if (!shift) {
        switch (key) {
        case Qt::Key_Up:
            return sendSequence("A");
        case Qt::Key_Down:
            return sendSequence("B");
        case Qt::Key_Right:
            return sendSequence("C");
        case Qt::Key_Left:
            return sendSequence("D");
        case Qt::Key_Home:
            return sendSequence("H");
        case Qt::Key_End:
            return sendSequence("F");
        default:
            break;
        }
    }
    if (!printable(event.text()))
        return {};
    KeyAction action {KeyAction::Kind::Send, {}, 0};
    appendText(action, units(event.text()), options.encoding);
    return action;
}

KeyAction pasteAction(const QString& text, const TerminalKeyOptions& options)
{
    // A pasted command runs as typed: its line breaks go out as Enter does.
    const std::vector<std::uint8_t> enter = enterBytes(options.enter);
    const std::u16string_view all = units(text);
    KeyAction action {KeyAction::Kind::Send, {}, 0};
    std::size_t from = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] != u'\r' && all[i] != u'\n')
            continue;
        if (!appendText(action, all.substr(from, i - from), options.encoding))
            return action;
        action.bytes.insert(action.bytes.end(), enter.begin(), enter.end());
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n')
            ++i;
        from = i + 1;
    }
    appendText(action, all.substr(from), options.encoding);
    return action;
}

} // namespace comdebug::ui
