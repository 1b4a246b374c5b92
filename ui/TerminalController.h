#pragma once
// Terminal mode: the receive pane's place shows the device's screen as a
// terminal draws it (TerminalView), keys typed there go to the device as a
// terminal sends them, and its answers to the device's queries go out
// through the session. Ctrl+letter is the device's; Ctrl+Shift+letter stays
// the window's. With terminal mode off the classic pane is back, as it was.
//
// Threads: the window's thread only.

#include "WindowParts.h"

#include <QObject>

class QKeyEvent;

namespace comdebug::ui {

class TerminalView;
class WindowActions;

class TerminalController : public QObject {
    Q_OBJECT

public:
    TerminalController(const WindowParts& parts, const WindowActions& actions);

    // A key no control took: with the port closed in terminal mode it was
    // meant for the device, and the user is told to open it. True when it
    // was the terminal's.
    bool windowKey(const QKeyEvent& event);
    // The port's state as the window shows it changed.
    void portShown(bool open);
    // Takes in what the capture gained (a clear among it).
    void refresh();

    // The view takes the pane's place and size, however the window grows
    // (a hidden pane is placed too, but tells no one).
    void place();

    [[nodiscard]] TerminalView& view() const { return *view_; }

private:
    // Bytes the terminal sends: typed, pasted, or its answers.
    void send(std::vector<std::uint8_t> bytes);
    void applyConsole(const KeptSettings& before);

    WindowParts parts_;
    TerminalView* view_;
    // Keys typed with the port closed are told of once, not once per key.
    bool toldPortClosed_ = false;
};

} // namespace comdebug::ui
