#pragma once
// What the port's threads tell the owner's thread, and the wake that makes it
// look. The reader and the background writer post; the owner takes
// everything posted since its last take at once. A wake goes out only when
// nothing was waiting: however many reads a flood is made of, the owner is
// woken once per take.
//
// Threads: the post calls from any thread, never blocking or allocating; take
// and drainWake on the owner's thread.

#include "FileSend.h"
#include "WakeEvent.h"

#include <atomic>
#include <cstdint>

namespace comdebug::session {

class Handoff {
public:
    // Throws std::system_error when the system has no eventfd to give.
    Handoff() = default;
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Readable while a wake is out; watch it with a socket notifier.
    [[nodiscard]] int wakeDescriptor() const noexcept { return wake_.descriptor(); }
    // Takes the wake down. Call it when the descriptor turns readable, before
    // take: a post after it wakes again.
    void drainWake() noexcept { wake_.drain(); }

    // The log gained bytes or marks.
    void postReceived() noexcept { post(kReceived); }
    // The device hung up or vanished; reception ended after everything
    // before, with the log's last marks: one wake for both.
    void postLost() noexcept { post(kReceived | kLost); }
    // Reception ended: the log could not grow. What it holds is handed over.
    void postOutOfMemory() noexcept { post(kReceived | kOutOfMemory); }
    // A background write failed with `error` (an errno).
    void postSendFailed(int error) noexcept;
    // A file send ended (one at a time: the owner starts the next only after
    // it took this one).
    void postFileEnded(FileSendEnd end, int error) noexcept;

    struct Batch {
        bool received = false;
        bool lost = false;
        bool outOfMemory = false;
        int sendError = 0; // 0 when no send failed
        bool fileEnded = false;
        FileSendEnd fileEnd = FileSendEnd::Done;
        int fileError = 0;
    };
    // Everything posted since the last take.
    Batch take() noexcept;

private:
    static constexpr unsigned kReceived = 1;
    static constexpr unsigned kLost = 2;
    static constexpr unsigned kOutOfMemory = 4;
    static constexpr unsigned kSendFailed = 8;
    static constexpr unsigned kFileEnded = 16;

    void post(unsigned what) noexcept;

    base::WakeEvent wake_;
    std::atomic<unsigned> pending_ {0};
    std::atomic<int> sendError_ {0};
    std::atomic<FileSendEnd> fileEnd_ {FileSendEnd::Done};
    std::atomic<int> fileError_ {0};
};

} // namespace comdebug::session
