#include "PortReader.h"

#include "Threads.h"

#include <array>
#include <new>

namespace comdebug::session {

using comm::ReadStatus;
using Mark = capture::ReceiveLog::Mark;

PortReader::PortReader(comm::Port& port, capture::ReceiveLog& log, Handoff& handoff, Traffic& traffic)
    : port_(port)
    , log_(log)
    , handoff_(handoff)
    , traffic_(traffic)
{
}

PortReader::~PortReader()
{
    stop();
}

bool PortReader::start()
{
    stop();
    return base::startThread(thread_, "comdebug-reader", [this](const std::stop_token& stop) { run(stop); });
}

void PortReader::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

void PortReader::run(const std::stop_token& stop)
{
    // A pseudo-terminal or a fast USB adapter hands over what has piled up
    // in one read when the buffer is big enough: fewer reads per megabyte.
    std::array<std::uint8_t, 64 * 1024> chunk {};
    try {
        for (;;) {
            const comm::ReadResult result = port_.read(chunk, comm::kReadTimeout, stop);
            if (result.status == ReadStatus::Data) {
                const capture::ReceiveLog::Millis now = capture::ReceiveLog::now();
                log_.append(std::span(chunk).first(result.count), now);
                traffic_.received(result.count, now);
                handoff_.postReceived();
                continue;
            }
            if (result.status == ReadStatus::TimedOut)
                continue;
            // The stream ends here: a character still waiting for its last
            // bytes is shown as it is, after every byte before it.
            log_.addMark(Mark::EndOfStream);
            if (result.status == ReadStatus::Gone)
                handoff_.postLost();
            else
                handoff_.postReceived();
            return;
        }
    } catch (const std::bad_alloc&) {
        // What is in the log stays; the owner closes the port and says why.
        try {
            log_.addMark(Mark::EndOfStream);
        } catch (const std::bad_alloc&) {
            // Then a character under way stays unshown; nothing else is lost.
        }
        handoff_.postOutOfMemory();
    }
}

} // namespace comdebug::session
