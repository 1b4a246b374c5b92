#include "PortSettings.h"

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
        && static_cast<unsigned>(settings.stopBits) <= static_cast<unsigned>(StopBits::Two);
}

termios withLineSettings(const termios& current, const PortSettings& wanted)
{
    termios t = current;
    cfmakeraw(&t);
    // cfmakeraw leaves input flow control on; it would put XOFF/XON bytes
    // into a binary stream. It also leaves the parity checks as the last
    // program set them: with INPCK a byte with a parity or framing error
    // turns into 00 (or is dropped, with IGNPAR). Every byte is shown as it
    // arrived.
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    t.c_cflag |= CLOCAL | CREAD;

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
    return s;
}

const char* parityName(Parity parity)
{
    switch (parity) {
    case Parity::None:
        return "无校验";
    case Parity::Odd:
        return "奇校验";
    case Parity::Even:
        return "偶校验";
    case Parity::Mark:
        return "标志校验";
    case Parity::Space:
        return "空格校验";
    }
    return "?";
}

const char* stopBitsName(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::One:
        return "1";
    case StopBits::OneAndHalf:
        return "1.5";
    case StopBits::Two:
        return "2";
    }
    return "?";
}

std::string describeNotTaken(const SettingsReport& report)
{
    std::string text;
    const auto line = [&text](const char* what, const std::string& asked, const std::string& kept) {
        if (!text.empty())
            text += '\n';
        text += what;
        text += "：所选 " + asked + "，设备保持 " + kept;
    };
    const PortSettings& a = report.asked;
    const PortSettings& k = report.kept;
    if (!report.baudRateTaken())
        line("波特率", std::to_string(a.baudRate), std::to_string(k.baudRate));
    if (!report.dataBitsTaken())
        line("数据位", std::to_string(a.dataBits), std::to_string(k.dataBits));
    if (!report.parityTaken())
        line("校验位", parityName(a.parity), parityName(k.parity));
    if (!report.stopBitsTaken())
        line("停止位", stopBitsName(a.stopBits), stopBitsName(k.stopBits));
    return text;
}

} // namespace comdebug::comm
