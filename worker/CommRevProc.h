#pragma once
// The receive loop: the routine the receive worker runs while the port is open.

#include "WindowState.h"
#include "clsThreads.h"

#include <cstdint>

namespace mdlUtils {

// The HEX column counter: values written on the pane's current line since the
// last break. It lives as long as the program; clearing the pane, opening or
// closing the port and switching modes leave it alone. The window's thread
// keeps it, as it takes received bytes in.
inline std::uint8_t bytColumn = 0;

// Reads the open port and posts its bytes to `window`, whole reads at a time,
// until the port state reads closed, the port is closed or hangs up, or
// `control` asks for a stop. A hang-up is posted once (PostPortLost with
// `session`) and ends the loop. Never spins: every pass either got bytes or
// waited a read time-out. The text state of the stream (a character or CR
// waiting for its next byte) is the window's, so a worker retired for a send
// breaks nothing.
void CommRevProc(WorkerControl& control, WindowState& window, std::uint64_t session);

} // namespace mdlUtils
