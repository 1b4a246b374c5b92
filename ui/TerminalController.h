#pragma once
// Terminal mode: the keys pressed in the receive pane go to the device as a
// terminal sends them, a paste goes as typed, and the device's cursor
// queries are answered as the pane reads them. Ctrl+letter is the device's;
// Ctrl+Shift+letter stays the window's.
//
// Threads: the window's thread only.

#include "WindowParts.h"

#include <QObject>

class QKeyEvent;

namespace comdebug::ui {

struct KeyAction;
struct TerminalKeyOptions;

class TerminalController : public QObject {
    Q_OBJECT

public:
    explicit TerminalController(const WindowParts& parts);

    // A key no control took: with the port closed in terminal mode it was
    // meant for the device, and the user is told to open it. True when it
    // was the terminal's.
    bool windowKey(const QKeyEvent& event);
    // The port's state as the window shows it changed.
    void portShown(bool open);

private:
    // A key pressed in the pane, or asked about as a shortcut there; true
    // when it is the terminal's.
    bool paneKey(const QKeyEvent& event);
    // The clipboard's text (or the X selection's) sent as typed.
    bool paste(int clipboardMode);
    void sendTyped(const KeyAction& action);
    [[nodiscard]] TerminalKeyOptions keyOptions() const;
    void applyConsole(const KeptSettings& before);

    WindowParts parts_;
    // Keys typed with the port closed are told of once, not once per key.
    bool toldPortClosed_ = false;
};

} // namespace comdebug::ui
