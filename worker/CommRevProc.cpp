#include "CommRevProc.h"

#include "mdlComm.h"

#include <array>
#include <span>

namespace mdlUtils {

using comdebug::comm::ReadStatus;

void CommRevProc(WorkerControl& control, WindowState& window, std::uint64_t session)
{
    auto& port = mdlComm::Channel();
    std::array<std::uint8_t, 4096> chunk {};
    while (control.Proceed()) {
        const auto result = port.Read(chunk, comdebug::comm::kReadTimeout, control.stopToken());
        switch (result.status) {
        case ReadStatus::Data:
            window.PostReceived(std::span(chunk).first(result.count));
            break;
        case ReadStatus::TimedOut:
            break;
        case ReadStatus::Stopped:
            // Retired for a send: the stream goes on with the next worker.
            return;
        case ReadStatus::Closed:
            window.PostEndOfStream();
            return;
        case ReadStatus::Gone:
            window.PostEndOfStream();
            window.PostPortLost(session);
            return;
        }
        if (!window.PortOpen()) {
            // The stream ends here: nothing received may stay unseen.
            window.PostEndOfStream();
            return;
        }
    }
}

} // namespace mdlUtils
