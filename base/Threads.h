#pragma once
// The threads of an opening of the port, started the one way.

#include <functional>
#include <stop_token>
#include <thread>

namespace comdebug::base {

// Starts `body` on a new thread in `thread` (which must hold none), named
// `name` so that it can be told apart in a debugger, in top -H and by the
// tests (15 characters at most). False when the system refuses a thread;
// `thread` then stays empty.
bool startThread(std::jthread& thread, const char* name, std::function<void(std::stop_token)> body);

} // namespace comdebug::base
