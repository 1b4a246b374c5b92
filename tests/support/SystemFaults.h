#pragma once
// Faults the system can hand the program at any time, on demand: the
// program's own calls to the system (linked into a test binary with the
// comdebug_system_faults library) fail as the kernel would make them fail.
// Calls made inside the system's and Qt's libraries are not affected.
//
// Threads: arm and disarm from the test's thread; the calls may come from any.

#include <cstddef>

namespace comdebug::testing {

// While on, every mapping of `bytes` (the receive log's chunk size) fails
// with ENOMEM, as when memory has run out.
void failMappingsOf(std::size_t bytes, bool on);

// Lets `passing` reads of terminal settings (tcgetattr) through, then fails
// the next one with `error`; each arming fails one call.
void failTerminalSettingsRead(int passing, int error);

// Lets `passing` allocations (operator new and new[]) that the program's own
// code makes on the calling thread through, then throws std::bad_alloc from
// the next one, as when memory has run out. Each arming fails one.
void failAllocation(int passing);
// Disarms it; true when the allocation was failed.
bool allocationFailed();

// While `folder` is not empty, every write to a file under it fails with
// `error`, as a medium that gives way does.
void failWritesUnder(const char* folder, int error);

// While held, every stat of a path containing `part` blocks until
// releaseStats(), as on a network mount that stopped answering.
void holdStats(const char* part);
void releaseStats();
// How many stats are blocked now.
int heldStats();

} // namespace comdebug::testing
