#include "PortSettings.h"

#include <algorithm>

namespace comdebug::comm {

PortSettings settingsFromCodes(
    std::int32_t baudRate, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits)
{
    return PortSettings {baudRate > 0 ? static_cast<std::uint32_t>(baudRate) : 0U, dataBits,
        static_cast<Parity>(parity), static_cast<StopBits>(stopBits)};
}

bool isValid(const PortSettings& settings)
{
    return settings.baudRate > 0 && settings.dataBits >= 5 && settings.dataBits <= 8
        && static_cast<unsigned>(settings.parity) <= static_cast<unsigned>(Parity::Space)
        && static_cast<unsigned>(settings.stopBits) <= static_cast<unsigned>(StopBits::Two)
        && static_cast<unsigned>(settings.flowControl) <= static_cast<unsigned>(FlowControl::XonXoff);
}

termios withLineSettings(const termios& current, const PortSettings& wanted)
{
    termios t = current;
    cfmakeraw(&t);
    // cfmakeraw leaves the parity checks as the last program set them: with
    // INPCK a byte with a parity or framing error turns into 00 (or is
    // dropped, with IGNPAR). Every byte is shown as it arrived.
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
    t.c_cflag |= CLOCAL | CREAD;

    // A flag left on by the last program would stall the line or swallow
    // DC1/DC3 bytes of a binary stream, so all of them are set each time.
    // IXANY would let any received byte restart output, not only XON.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    switch (wanted.flowControl) {
    case FlowControl::None:
        break;
    case FlowControl::RtsCts:
        t.c_cflag |= CRTSCTS;
        break;
    case FlowControl::XonXoff:
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        break;
    }

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (wanted.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }

    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (wanted.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }

    // A UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 otherwise;
    // termios has no other way to ask for 1.5.
    if (wanted.stopBits == StopBits::One)
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else
        t.c_cflag |= CSTOPB;

    t.c_cc[VMIN] = 1; // a read of 0 bytes then only ever means a hang-up
    t.c_cc[VTIME] = 0;
    return t;
}

PortSettings lineSettingsOf(const termios& t, std::uint32_t baudRate)
{
    PortSettings s;
    s.baudRate = baudRate;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        s.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    if (!(t.c_cflag & CSTOPB))
        s.stopBits = StopBits::One;
    else
        s.stopBits = s.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    if (t.c_cflag & CRTSCTS)
        s.flowControl = FlowControl::RtsCts;
    else if (t.c_iflag & (IXON | IXOFF))
        s.flowControl = FlowControl::XonXoff;
    else
        s.flowControl = FlowControl::None;
    return s;
}

const char* nameOf(FlowControl flowControl)
{
    switch (flowControl) {
    case FlowControl::None:
        return "none";
    case FlowControl::RtsCts:
        return "rtscts";
    case FlowControl::XonXoff:
        return "xonxoff";
    }
    return "?";
}

std::optional<FlowControl> flowControlFromName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const FlowControl f : kFlowControls)
        if (lower == nameOf(f))
            return f;
    return std::nullopt;
}

} // namespace comdebug::comm
