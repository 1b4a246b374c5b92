#include "LineControl.h"

#include "SerialPort.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <sys/ioctl.h>

#include <linux/serial.h>

namespace comdebug::comm {
namespace {

// The kernel's "no such ioctl" code: meant to be turned into ENOTTY before
// it reaches a program, but some drivers' break and modem calls hand it out.
constexpr int kNoIoctlCommand = 515;

// TIOCMIWAIT sleeps in the driver, where no eventfd reaches it; only a
// signal ends it early. SIGURG is the wake: its default action is to do
// nothing, so a wake that lands where the handler is not set, or after the
// waiter ended, harms no one, and nothing here uses out-of-band socket data,
// its other meaning. The handler does nothing and is set without SA_RESTART,
// so the wait fails with EINTR. A program that already handles SIGURG keeps
// its handler.
constexpr int kWakeSignal = SIGURG;

void onWake(int)
{
}

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current { };
        if (::sigaction(kWakeSignal, nullptr, &current) != 0)
            return;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
            return;
        struct sigaction action { };
        action.sa_handler = onWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(kWakeSignal, &action, nullptr);
    });
}

int bitOf(OutputLine line)
{
    return line == OutputLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
}

} // namespace

LineStatus lineStatusOf(int error) noexcept
{
    switch (error) {
    case 0:
        return LineStatus::Ok;
    case ENOTTY:
    case EINVAL:
    case kNoIoctlCommand:
        return LineStatus::NotAvailable;
    case EIO:
    case ENXIO:
    case ENODEV:
        return LineStatus::Gone;
    case EINTR:
        return LineStatus::Interrupted;
    default:
        return LineStatus::Failed;
    }
}

PortLineControl::PortLineControl(SerialPort& port)
    : port_(port)
{
    installWakeHandler();
}

namespace {

// One ioctl on the port's descriptor; `retry` repeats it when a signal
// landed in it. A close under way calls `interrupt`, if any.
template <class Call>
LineOutcome onDevice(SerialPort& port, bool retry, Call call, const std::function<void()>& interrupt = {})
{
    int result = 0;
    int error = 0;
    const bool open = port.useDescriptor(
        [&](int fd) {
            do {
                result = call(fd);
                error = result < 0 ? errno : 0;
            } while (retry && result < 0 && error == EINTR);
        },
        interrupt);
    if (!open)
        return {LineStatus::Closed, 0};
    if (result >= 0)
        return {};
    return {lineStatusOf(error), error};
}

} // namespace

LineOutcome PortLineControl::readModemLines(ModemLines& lines)
{
    int bits = 0;
    const LineOutcome outcome
        = onDevice(port_, true, [&bits](int fd) { return ::ioctl(fd, TIOCMGET, &bits); });
    if (outcome.ok()) {
        lines.dtr = (bits & TIOCM_DTR) != 0;
        lines.rts = (bits & TIOCM_RTS) != 0;
        lines.cts = (bits & TIOCM_CTS) != 0;
        lines.dsr = (bits & TIOCM_DSR) != 0;
        lines.dcd = (bits & TIOCM_CD) != 0;
        lines.ri = (bits & TIOCM_RNG) != 0;
    }
    return outcome;
}

LineOutcome PortLineControl::setOutputLine(OutputLine line, bool asserted)
{
    const int bits = bitOf(line);
    const unsigned long request = asserted ? TIOCMBIS : TIOCMBIC;
    return onDevice(port_, true, [&bits, request](int fd) { return ::ioctl(fd, request, &bits); });
}

LineOutcome PortLineControl::waitForModemChange()
{
    // A close would otherwise wait for the next change of a modem line.
    const pthread_t self = ::pthread_self();
    return onDevice(
        port_, false,
        [](int fd) { return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG); },
        [self] { ::pthread_kill(self, kWakeSignal); });
}

void PortLineControl::wakeWaiter(pthread_t waiter) noexcept
{
    ::pthread_kill(waiter, kWakeSignal);
}

LineOutcome PortLineControl::setBreak(bool on)
{
    return onDevice(port_, true, [on](int fd) { return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK); });
}

LineOutcome PortLineControl::readCounts(DriverCounts& counts)
{
    serial_icounter_struct icount {};
    const LineOutcome outcome
        = onDevice(port_, true, [&icount](int fd) { return ::ioctl(fd, TIOCGICOUNT, &icount); });
    if (outcome.ok()) {
        counts.overrun = static_cast<std::uint32_t>(icount.overrun);
        counts.bufOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
        counts.parity = static_cast<std::uint32_t>(icount.parity);
        counts.frame = static_cast<std::uint32_t>(icount.frame);
        counts.brk = static_cast<std::uint32_t>(icount.brk);
    }
    return outcome;
}

} // namespace comdebug::comm
