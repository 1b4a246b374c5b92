#include "CommRevProc.h"

#include "mdlComm.h"

#include <array>
#include <span>
#include <string>

namespace mdlUtils {

using comdebug::comm::ReadStatus;

ReceiveFormatter& ReceiveText()
{
    static ReceiveFormatter formatter(bytColumn);
    return formatter;
}

void CommRevProc(WorkerControl& control, WindowState& window, std::uint64_t session)
{
    auto& port = mdlComm::Channel();
    ReceiveFormatter& formatter = ReceiveText();
    std::array<std::uint8_t, 4096> chunk {};
    std::u16string text;

    // The stream ends here: nothing received may stay unseen.
    const auto endOfStream = [&] {
        text.clear();
        formatter.Finish(text);
        window.PostText(text);
    };
    while (control.Proceed()) {
        const auto result = port.Read(chunk, comdebug::comm::kReadTimeout, control.stopToken());
        switch (result.status) {
        case ReadStatus::Data:
            text.clear();
            formatter.Format(std::span(chunk).first(result.count), window.HexMode(), text);
            window.PostText(text);
            break;
        case ReadStatus::TimedOut:
            break;
        case ReadStatus::Stopped:
            // Retired for a send: the stream goes on with the next worker.
            return;
        case ReadStatus::Closed:
            endOfStream();
            return;
        case ReadStatus::Gone:
            endOfStream();
            window.PostPortLost(session);
            return;
        }
        if (!window.PortOpen()) {
            endOfStream();
            return;
        }
    }
}

} // namespace mdlUtils
