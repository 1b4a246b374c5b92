/*
 * Wraps one shared SerialPort, built on first use by Channel(), in free functions that each
 * forward a single call to it, so callers never hold a port. Results are flattened for these
 * callers: ReadBytes turns the channel's read result into a count or -1.
 */
#include "mdlComm.h"

namespace mdlComm {

using comdebug::comm::ReadStatus;
using comdebug::comm::SerialPort;
using comdebug::comm::SettingsFromCodes;

SerialPort& Channel()
{
    // Built on first use and never destroyed: a reader thread still winding
    // down at exit must not find it gone.
    static SerialPort* const port = new SerialPort;
    return *port;
}

bool OpenPort(std::string_view portName, std::int32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
    std::uint8_t stopBits)
{
    return Channel().Open(portName, SettingsFromCodes(baudRate, dataBits, parity, stopBits));
}

std::int16_t ReadByte()
{
    return static_cast<std::int16_t>(Channel().ReadByte());
}

int ReadBytes(std::span<std::uint8_t> out)
{
    const auto result = Channel().Read(out);
    // Both a status other than Data and Data with zero bytes give -1, so a caller here cannot tell
    // why nothing came; Channel().Read keeps the status.
    return result.status == ReadStatus::Data && result.count > 0 ? static_cast<int>(result.count) : -1;
}

WriteStatus WriteByte(std::uint8_t value)
{
    return Channel().Write(std::span(&value, 1));
}

WriteStatus WriteBytes(std::span<const std::uint8_t> bytes)
{
    return Channel().Write(bytes);
}

void ClosePort()
{
    Channel().Close();
}

int hComm()
{
    return Channel().descriptor();
}

bool PortGone()
{
    return Channel().IsGone();
}

const OpenError& LastOpenError()
{
    return Channel().lastOpenError();
}

const SettingsReport& Settings()
{
    return Channel().settingsReport();
}

} // namespace mdlComm
