#include "Workspace.h"

namespace comdebug::ui {

Workspace::Workspace()
{
    // An overrun is a mark in the log, where the bytes around it are.
    portLine.noteOverrunsIn(log);
}

} // namespace comdebug::ui
