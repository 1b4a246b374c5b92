#pragma once
// The program's one serial port. Every caller reaches it through these
// functions; no handle is passed around.
//
// Threads: OpenPort and ClosePort on the window's thread; ReadByte/ReadBytes
// on one reader thread at a time; WriteByte/WriteBytes from any thread. All of
// them may overlap with ClosePort, which ends blocked calls promptly.

#include "SerialPort.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace mdlComm {

using comdebug::comm::OpenError;
using comdebug::comm::SettingsReport;
using comdebug::comm::WriteStatus;

// Closes any open port first, then opens `portName` ("COM1".."COM6" or a
// device path). `parity` and `stopBits` are the positions of the window's
// lists (0 none, 1 odd, 2 even, 3 mark, 4 space; 0 one, 1 one and a half,
// 2 two). False when the port did not open: LastOpenError() says why, and
// the port is closed.
bool OpenPort(std::string_view portName, std::int32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
    std::uint8_t stopBits);

// A received byte 0..255, or -1 when none came within about 1040 ms. Returns
// -1 at once when no port is open. After a hang-up it returns -1 once per
// time-out (never spinning) and PortGone() turns true.
std::int16_t ReadByte();

// Up to `out.size()` received bytes, waiting as ReadByte does; the count, or
// -1 when none came.
int ReadBytes(std::span<std::uint8_t> out);

// Writes completely and in order; see WriteStatus for what comes back.
WriteStatus WriteByte(std::uint8_t value);
WriteStatus WriteBytes(std::span<const std::uint8_t> bytes);

// Releases the port; does nothing when none is open.
void ClosePort();

// The open port's descriptor, -1 while no port is open.
int hComm();

// True once the open device hung up or vanished (cable or adapter pulled,
// far end gone), until the port is closed or opened again.
bool PortGone();

// Why the last OpenPort failed.
const OpenError& LastOpenError();

// What the open device took of the settings asked for.
const SettingsReport& Settings();

// The channel behind these functions, for callers that want its richer
// results (ReadResult, the reader's time-out).
comdebug::comm::SerialPort& Channel();

} // namespace mdlComm
