/*
 * Turns Ctrl key presses into zoom steps and sums wheel angles into whole notches, carrying the
 * remainder to the next event.
 */
#include "ZoomInput.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace comdebug::ui {

std::optional<int> zoomKeySteps(const QKeyEvent& event)
{
    if (!event.modifiers().testFlag(Qt::ControlModifier))
        return std::nullopt;
    switch (event.key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 1;
    case Qt::Key_Minus:
        return -1;
    case Qt::Key_0:
        return 0;
    default:
        return std::nullopt;
    }
}

int WheelNotches::take(const QWheelEvent& event)
{
    angle_ += event.angleDelta().y();
    // Division truncates toward zero, so the sign holds: with 120 per step, -200 gives -1 notch
    // and leaves -80 waiting.
    const int notches = angle_ / QWheelEvent::DefaultDeltasPerStep;
    angle_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    return notches;
}

} // namespace comdebug::ui
