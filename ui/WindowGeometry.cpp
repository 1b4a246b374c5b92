#include "WindowGeometry.h"

#include <algorithm>

namespace comdebug::ui {
namespace {

// The start of a span of `length` from `start`, pulled back within
// [low, high] as far as needed, and never before `low`.
int keepWithin(int start, int length, int low, int high)
{
    return std::max(std::min(start, high - length + 1), low);
}

} // namespace

QRect keepOnScreen(const QRect& frame, const QRect& available)
{
    if (!available.isValid())
        return frame;
    return {keepWithin(frame.left(), frame.width(), available.left(), available.right()),
        keepWithin(frame.top(), frame.height(), available.top(), available.bottom()), frame.width(),
        frame.height()};
}

} // namespace comdebug::ui
