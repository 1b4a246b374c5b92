#pragma once
// What the window shows and drives, and what lives across the port's
// openings: the received log, the port's session, its line controls,
// reconnecting, the repeated send, and the capture's save and log. Made
// before the window and gone after it, so nothing here has to outlive a
// widget by hand; the members' order is the order they go in reverse: the
// threads that read the log end before it.
//
// Threads: the window's thread only.

#include "CaptureLogger.h"
#include "CaptureSave.h"
#include "PortLine.h"
#include "PortSession.h"
#include "ReceiveLog.h"
#include "Reconnect.h"
#include "RepeatSender.h"

namespace comdebug::ui {

class Workspace {
public:
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    capture::ReceiveLog log;
    session::PortSession session {log};
    session::PortLine portLine {session.lineControl()};
    session::Reconnect reconnect {session};
    session::RepeatSender repeat {session};
    record::CaptureSave saver {log};
    record::CaptureLogger logger {log};
};

} // namespace comdebug::ui
