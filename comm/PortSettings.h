#pragma once
// Line settings and the pure functions that put them into, and read them back
// from, a termios record. Nothing here touches a device, so every combination
// can be checked without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

namespace comdebug::comm {

// The codes are the positions of the window's parity and stop-bit lists.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class FlowControl : std::uint8_t { None = 0, RtsCts = 1, XonXoff = 2 };
inline constexpr FlowControl kFlowControls[] = {FlowControl::None, FlowControl::RtsCts, FlowControl::XonXoff};

// The highest rate the window asks for: it passes rates as a signed 32-bit
// number (settingsFromCodes).
inline constexpr std::uint32_t kMaxBaudRate = 2'147'483'647;

struct PortSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t dataBits = 8; // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// Settings from the values the window passes (list positions for parity and
// stop bits); a rate below 1 becomes 0, which IsValid refuses.
PortSettings settingsFromCodes(
    std::int32_t baudRate, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits);

// False for values no serial line can take. A rate of 0 must never reach a
// device: it means "hang up".
bool isValid(const PortSettings& settings);

// `current` in raw mode (no echo, no line editing, no CR/LF translation, no
// parity check on input, so every byte arrives as the line carried it),
// receiver on, modem lines ignored, with the data bits, parity, stop bits and
// flow control of `wanted`. Flow control is always set, never left as the
// device had it: RTS/CTS alone, XON/XOFF (DC1/DC3) alone in both directions
// and only XON resuming output, or none of either. Every other flag stays as
// the device had it. The rate is not part of this: it is set through termios2
// so that any whole rate works.
termios withLineSettings(const termios& current, const PortSettings& wanted);

// Data bits, parity, stop bits and flow control as a termios record holds
// them (RTS/CTS whenever CRTSCTS is on, else XON/XOFF when either direction
// of it is on); the rate is
// taken as given, since only termios2 reads it back exactly.
PortSettings lineSettingsOf(const termios& t, std::uint32_t baudRate);

// Which of the five settings a device did not take, with what it kept.
struct SettingsReport {
    PortSettings asked;
    PortSettings kept;

    [[nodiscard]] bool baudRateTaken() const { return asked.baudRate == kept.baudRate; }
    [[nodiscard]] bool dataBitsTaken() const { return asked.dataBits == kept.dataBits; }
    [[nodiscard]] bool parityTaken() const { return asked.parity == kept.parity; }
    [[nodiscard]] bool stopBitsTaken() const { return asked.stopBits == kept.stopBits; }
    [[nodiscard]] bool flowControlTaken() const { return asked.flowControl == kept.flowControl; }
    [[nodiscard]] bool allTaken() const { return asked == kept; }
};

// The command line's names, none, rtscts and xonxoff, in any case.
std::optional<FlowControl> flowControlFromName(std::string_view name);
const char* nameOf(FlowControl flowControl);

} // namespace comdebug::comm
