#pragma once
// The receive loop: the routine the receive worker runs while the port is open.

#include "ReceiveFormatter.h"
#include "WindowState.h"
#include "clsThreads.h"

#include <cstdint>

namespace mdlUtils {

// The HEX column counter: values written on the pane's current line since the
// last break the receive loop wrote. It lives as long as the program and is
// shared by every worker; clearing the pane, opening or closing the port and
// switching modes leave it alone. Only the one running worker touches it
// (workers hand over by a join).
inline std::uint8_t bytColumn = 0;

// The text state of received bytes (the HEX column above, a character or CR
// waiting for its next byte), carried from one worker to the next so that a
// send in the middle of a character breaks nothing.
ReceiveFormatter& ReceiveText();

// Reads the open port and posts its bytes, as text, to `window` until the port
// state reads closed, the port is closed or hangs up, or `control` asks for a
// stop. A hang-up is posted once (PostPortLost with `session`) and ends the
// loop. Never spins: every pass either got bytes or waited a read time-out.
void CommRevProc(WorkerControl& control, WindowState& window, std::uint64_t session);

} // namespace mdlUtils
