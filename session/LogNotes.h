#pragma once
// The notes the session writes into the receive log, among the bytes at the
// place they belong: the session decides when, the window gives the words.
//
// Threads: called on the session's thread only.

#include "FileSend.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace comdebug::session {

class LogNotes {
public:
    virtual ~LogNotes() = default;

    // Data were lost before they could be read: `overruns` overruns since the
    // port opened.
    [[nodiscard]] virtual std::string overrun(std::uint64_t overruns) const = 0;
    // A file goes out in place of its bytes: `name` without its folder, as
    // the file system spells it, and `size` bytes.
    [[nodiscard]] virtual std::string fileSent(std::string_view name, std::uint64_t size) const = 0;
    // A file send ended other than Done, with `sent` of `total` bytes gone.
    [[nodiscard]] virtual std::string fileSendEnded(
        FileSendEnd end, std::uint64_t sent, std::uint64_t total) const = 0;
};

} // namespace comdebug::session
