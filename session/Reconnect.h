#pragma once
// Reconnecting: after the device of a session was lost, waiting for that same
// device to come back and opening it again with the same settings. "The same
// device" is what the port's path leads to, or, when the lost device had a
// USB serial number, the device with that number under whatever path (and
// not another adapter that took the old one).
//
// The wait is told by events only, never by polling: the device watcher
// (udev, or the dev folder without its daemon) and a watch on the folder of
// the port's own path, so that a symbolic link or a pseudo-terminal's path is
// seen too. Events that come together, a storm included, lead to one try,
// and tries follow each other no faster than kTrySpacing. A device that is
// there but held by another program tells nothing when it is let go: it is
// tried again on a single-shot timer, kFirstBusyRetry after the first refusal
// and then twice as long each time, up to kLongestBusyRetry. The watches are
// kept from one wait to the next and go with this object: closing an inotify
// descriptor waits for the kernel's grace period, tens of milliseconds in
// which the window would not answer.
//
// Threads: every member, and every signal, on the thread that made it (the
// session's).

#include "DeviceIdentity.h"
#include "OpenError.h"
#include "PortSession.h"
#include "PortSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace comdebug::comm {
class DeviceWatcher;
class PathWatcher;
} // namespace comdebug::comm

namespace comdebug::session {

class Reconnect : public QObject {
    Q_OBJECT

public:
    // Why a wait ended without the device in use again.
    struct GaveUp {
        enum class Kind {
            OpenRefused, // the device is back but refused for good: see openError
            SettingsNotTaken, // it opened but did not take all of the settings: see settings
            NoReader, // it opened but the system gave no reader thread
        };
        Kind kind = Kind::OpenRefused;
        comm::OpenError openError;
        comm::SettingsReport settings;
    };

    // The shortest time between two tries to open.
    static constexpr std::chrono::milliseconds kTrySpacing {50};
    // How soon a device found busy is tried again, at first and at most.
    static constexpr std::chrono::milliseconds kFirstBusyRetry {100};
    static constexpr std::chrono::milliseconds kLongestBusyRetry {1000};

    // Whether a wait started, and why not.
    struct WaitStart {
        enum class Kind {
            Waiting,
            UnknownPort, // the port's name leads to no device path
            Unwatchable, // the folder of its path cannot be watched; `error` says why
        };
        Kind kind = Kind::Waiting;
        int error = 0; // the errno for Unwatchable

        [[nodiscard]] bool waiting() const noexcept { return kind == Kind::Waiting; }
    };

    // `session` must outlive this object; only its public members are used.
    explicit Reconnect(PortSession& session, QObject* parent = nullptr);
    // Stops waiting, without a signal.
    ~Reconnect() override;
    Reconnect(const Reconnect&) = delete;
    Reconnect& operator=(const Reconnect&) = delete;

    // The owner calls it each time it opened the session on `portName`:
    // which device that is (its serial number among it) can only be learnt
    // while it is there.
    void noteOpened(std::string_view portName);

    // The owner calls it when the session reported Loss::DeviceGone and
    // reconnecting is on: closes the session, without a message, and waits
    // for the device that `portName` led to when noteOpened was last told it
    // (without that, whatever `portName` leads to counts). When it is back it
    // is opened with `settings` and reopened() follows; an open that fails
    // for a passing reason (the node not there yet, no permission before udev
    // gave it, no hardware answering) waits for the next event, and a busy
    // device is tried again after a back-off as well. Gives up when the
    // device is back but does not take `settings` (an owner that accepted
    // what the device kept passes the settings it kept). Only what happens
    // from now on is seen: the owner calls it as soon as it is told. Ends an
    // earlier wait first. When the wait cannot start (the session is closed
    // all the same) nothing waits and the result says why.
    [[nodiscard]] WaitStart waitFor(std::string_view portName, const comm::PortSettings& settings);

    // Ends the wait, without a signal; nothing when not waiting. The watches
    // stay for the next wait; nothing is read from them until then.
    void stop();

    [[nodiscard]] bool waiting() const noexcept { return waiting_; }
    // How many times the device was tried since the last waitFor.
    [[nodiscard]] int tries() const noexcept { return tries_; }

signals:
    // The device is open again: the session is Open, its reader runs. `path`
    // is the port name given to waitFor, or the device's node when it was
    // found by its serial number under another path. The wait has ended.
    void reopened(const QString& path);
    // The device came back but could not be used as before (`why`: it was
    // refused as not a serial device or for its settings, it did not take
    // them all, or no reader could start). The session is closed and the
    // wait has ended; nothing is retried.
    void gaveUp(const comdebug::session::Reconnect::GaveUp& why);

private:
    std::unique_ptr<QSocketNotifier> notifierFor(int descriptor, const std::function<void()>& drain);
    void eventsArrived(bool relevant);
    void tryOpen();
    void retryBusy();

    PortSession& session_;
    std::optional<comm::DeviceIdentity> opened_; // of the last noteOpened
    std::string portName_; // as waitFor was given it
    comm::DeviceIdentity lost_;
    comm::PortSettings settings_;
    // The watchers outlive their notifiers: a notifier must go before its descriptor closes.
    std::unique_ptr<comm::DeviceWatcher> devices_;
    std::unique_ptr<comm::PathWatcher> path_;
    std::string watchedPath_;
    std::unique_ptr<QSocketNotifier> devicesNotifier_;
    std::unique_ptr<QSocketNotifier> pathNotifier_;
    QTimer tryTimer_; // single shot, started by events and by a busy device only
    QElapsedTimer sinceTry_;
    std::chrono::milliseconds busyRetry_ = kFirstBusyRetry; // the next back-off
    int tries_ = 0;
    bool waiting_ = false;
};

} // namespace comdebug::session
