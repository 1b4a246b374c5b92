#pragma once
// The port's lifecycle as the window shows it: opening with the classic
// settings, closing, the line page (modem lines, pulses, a break, the error
// counts), and reconnecting: a device that goes is waited for, and comes
// back with what it had. What the session reports (a hang-up, memory
// running out, a failed send) is told once the pane shows every byte that
// came before it.
//
// Threads: the window's thread only.

#include "WindowParts.h"

#include "LineControl.h"
#include "PortSession.h"
#include "Reconnect.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace comdebug::ui {

class PortListController;

class PortController : public QObject {
    Q_OBJECT

public:
    PortController(const WindowParts& parts, PortListController& portList);

    // The port button: opens, closes, or ends a wait for the device.
    void toggle();
    // Closes the port and ends a wait; what earlier sends left is given up.
    void close();
    // Adds `rate` to the classic baud list for this run and selects it;
    // nothing while the port is open.
    void useBaudRate(std::uint32_t rate);

signals:
    // The port opened at the user's asking (not on a device's return).
    void opened();
    // The port is about to be let go, and was: what runs on it ends.
    void releasing();
    void released();
    // The state the window shows changed: open, or closed or waited for.
    void shown(bool open);

private:
    enum class Report { None, DeviceGone, OutOfMemory, SendFailed };

    void showState(bool open);
    // The classic settings' lists, held while a port is open or waited for.
    void lockSettings(bool locked);
    // Ends what runs on the port and lets it go; the state shown is left.
    void release();
    void lost(session::PortSession::Loss loss);
    // The device went with reconnecting on: waits for it, the port let go.
    void waitForDevice();
    void deviceBack(const QString& path);
    // The user ended a wait: the port button or 自动重连 off.
    void stopWaiting();
    void gaveUp(const session::Reconnect::GaveUp& why);
    void holdReport(Report report, int error = 0);
    void actOnReport();
    // The line's controls follow an opening that succeeded.
    void lineOpened();
    // The receive errors since the opening; a new overrun shows at once.
    comm::LineErrorReading readLineErrors();
    // Tells the user why an action on the line did nothing, when it did not.
    void showLineRefusal(const comm::LineOutcome& outcome);
    void wireLinePage();
    // A change of the line settings: the wait ends with 自动重连, the
    // output lines follow theirs.
    void applyLine(const KeptSettings& before);

    WindowParts parts_;
    PortListController& portList_;
    QString openedName_; // the port as last opened, for reconnecting
    // A report to act on once the pane shows every byte that came before it.
    Report report_ = Report::None;
    int reportError_ = 0;
};

} // namespace comdebug::ui
