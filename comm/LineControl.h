#pragma once
// The few ioctls behind the line's controls: the modem lines (DTR and RTS
// set, CTS, DSR, DCD and RI read), waiting for a modem line to change, the
// break condition and the driver's error counts. Everything above them is
// written against this interface, so that its logic can run against a
// stand-in where a pseudo-terminal has no such lines.

#include <cstdint>
#include <pthread.h>

namespace comdebug::comm {

class SerialPort;

enum class LineStatus {
    Ok,
    NotAvailable, // the driver has no such control (a pseudo-terminal, some adapters)
    Gone, // the device hung up or vanished
    Closed, // no port is open
    Failed, // another error; `error` says which
    Interrupted, // a wait for a modem line was woken by wakeWaiter
};

struct LineOutcome {
    LineStatus status = LineStatus::Ok;
    int error = 0; // the errno behind anything but Ok and Closed

    [[nodiscard]] bool ok() const noexcept { return status == LineStatus::Ok; }
};

// What errno `error` from one of these ioctls means: NotAvailable for
// ENOTTY, EINVAL and the kernel's ENOIOCTLCMD (which leaks out of some
// drivers), Gone for EIO, ENXIO and ENODEV, Interrupted for EINTR, otherwise
// Failed.
LineStatus lineStatusOf(int error) noexcept;

enum class OutputLine { Dtr, Rts };

struct ModemLines {
    bool dtr = false;
    bool rts = false;
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// The driver's running totals since it was loaded; they only grow (modulo
// 2^32).
struct DriverCounts {
    std::uint32_t overrun = 0; // the UART's receive register overran
    std::uint32_t bufOverrun = 0; // the driver's buffer overflowed
    std::uint32_t parity = 0;
    std::uint32_t frame = 0;
    std::uint32_t brk = 0; // breaks received
};

class LineControl {
public:
    virtual ~LineControl() = default;

    virtual LineOutcome readModemLines(ModemLines& lines) = 0;
    virtual LineOutcome setOutputLine(OutputLine line, bool asserted) = 0;
    // Blocks until CTS, DSR, DCD or RI changes (Ok), the device goes, or
    // wakeWaiter(the calling thread) interrupts it.
    virtual LineOutcome waitForModemChange() = 0;
    // Ends a waitForModemChange that `waiter` is in, or is about to enter;
    // may need repeating when `waiter` had not yet entered it.
    virtual void wakeWaiter(pthread_t waiter) noexcept = 0;
    virtual LineOutcome setBreak(bool on) = 0;
    virtual LineOutcome readCounts(DriverCounts& counts) = 0;
};

// The controls of the device `port` has open, through a lease on its
// descriptor. A close of the port wakes a waitForModemChange under way,
// which returns Interrupted; the next call returns Closed.
class PortLineControl final : public LineControl {
public:
    explicit PortLineControl(SerialPort& port);

    LineOutcome readModemLines(ModemLines& lines) override;
    LineOutcome setOutputLine(OutputLine line, bool asserted) override;
    LineOutcome waitForModemChange() override;
    void wakeWaiter(pthread_t waiter) noexcept override;
    LineOutcome setBreak(bool on) override;
    LineOutcome readCounts(DriverCounts& counts) override;

private:
    SerialPort& port_;
};

} // namespace comdebug::comm
