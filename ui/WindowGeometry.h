#pragma once
// Where the window goes when it grows (the panel shown, the size kept from
// an earlier run): it stays on its screen, moved as little as needed.

#include <QRect>

namespace comdebug::ui {

// Where `frame` (the window with its frame) goes to stay within `available`
// (the screen less its panels): moved left or up as far as needed, never
// right or down. A window larger than the screen keeps its left or top edge on
// the screen's, so that its title and menus stay in reach.
QRect keepOnScreen(const QRect& frame, const QRect& available);

} // namespace comdebug::ui
