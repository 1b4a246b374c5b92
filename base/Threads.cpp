/*
 * Starts `body` on a new jthread, turns a refused thread into false rather than an exception, and
 * names the thread only once it is running.
 */
#include "Threads.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace comdebug::base {

bool startThread(std::jthread& thread, const char* name, std::function<void(std::stop_token)> body)
{
    try {
        thread = std::jthread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    ::pthread_setname_np(thread.native_handle(), name);
    return true;
}

} // namespace comdebug::base
