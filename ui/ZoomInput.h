#pragma once
// The text's size by keys and the wheel, as the receive pane and the
// terminal both take them: Ctrl with = or + a step larger, with - a step
// smaller, with 0 the usual size; Ctrl with the wheel a step per notch.
//
// The window's thread only.

#include <optional>

class QKeyEvent;
class QWheelEvent;

namespace comdebug::ui {

// The steps `event` asks for, 0 for the usual size; nothing for another key.
std::optional<int> zoomKeySteps(const QKeyEvent& event);

// Whole notches of the wheel, however finely a touchpad reports them: what
// is left of a notch waits for the next event.
class WheelNotches {
public:
    int take(const QWheelEvent& event);

private:
    int angle_ = 0;
};

} // namespace comdebug::ui
