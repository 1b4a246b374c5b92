#include "Workspace.h"

#include "Wording.h"

namespace comdebug::ui {

Workspace::Workspace()
{
    // An overrun is a mark in the log, where the bytes around it are; the
    // notes' words are the window's.
    portLine.noteOverrunsIn(log, wording::logNotes());
    session.setNotes(wording::logNotes());
}

} // namespace comdebug::ui
