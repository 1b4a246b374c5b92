#pragma once
// Reading an inotify descriptor to its end, for the watchers in this folder.

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace comdebug::comm {

// Consumes every event waiting on the non-blocking descriptor `inotify` and
// tells whether `matters(name)` held for any of them (name empty for
// events of the watched folder itself). An overflow always matters: the
// events it lost may have.
template <class Matters> bool drainInotify(int inotify, Matters matters)
{
    bool relevant = false;
    alignas(inotify_event) std::array<char, 4096> buffer {};
    for (;;) {
        const ssize_t got = ::read(inotify, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < got;) {
            inotify_event event {};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + static_cast<ssize_t>(sizeof event);
            const std::string_view entry(name, event.len > 0 ? ::strnlen(name, event.len) : 0);
            if ((event.mask & IN_Q_OVERFLOW) != 0 || matters(entry))
                relevant = true;
            at += static_cast<ssize_t>(sizeof event) + static_cast<ssize_t>(event.len);
        }
    }
    return relevant;
}

} // namespace comdebug::comm
