#pragma once
// The line's controls as the window uses them: DTR and RTS held as the user
// wants them, a pulse of either, a break, the modem lines the device drives
// and the receive errors the driver counted. It follows the openings of the
// port it is told about, over the port's LineControl.
//
// Nothing runs while nothing changes: the modem lines are watched by a thread
// asleep in the driver, a pulse or break runs on a thread of its own for its
// length, and the error counts are read only when asked (the window asks at
// its statistics refresh and at each delivery of received data).
//
// Threads: every member, and every signal, on the thread that made it (the
// owner). The watcher ("comdebug-modem") and the action ("comdebug-line")
// threads hand what they have to say to the owner's thread through an
// eventfd; closing() joins them.

#include "LineActions.h"
#include "LineControl.h"
#include "LineErrors.h"
#include "LogNotes.h"
#include "ModemWatcher.h"
#include "ReceiveLog.h"
#include "WakeEvent.h"

#include <QObject>

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace comdebug::session {

class PortLine : public QObject {
    Q_OBJECT

public:
    enum class Action { PulseDtr, PulseRts, Break };

    // `control` must outlive it. Throws std::system_error when the system
    // has no eventfd to give.
    explicit PortLine(comm::LineControl& control, QObject* parent = nullptr);
    // Calls closing().
    ~PortLine() override;
    PortLine(const PortLine&) = delete;
    PortLine& operator=(const PortLine&) = delete;

    // To call right after the port opened: puts the wanted DTR and RTS on it
    // and returns how that went (NotAvailable where the device has no such
    // lines, as on a pseudo-terminal: nothing to tell the user), counts
    // receive errors from here, and starts watching the modem lines. An
    // opening not yet closed is closed first.
    comm::LineOutcome opened();
    // To call before the port closes, and when the device was lost while the
    // port is still held: ends a pulse or break under way (putting the line
    // back while the port still exists), stops the watcher and joins both
    // threads. Once it returns, no signal of that opening comes any more,
    // not even actionEnded. Does nothing when not opened.
    void closing();
    [[nodiscard]] bool isOpen() const noexcept { return open_; }

    // DTR and RTS as the user wants them, kept across openings; both
    // asserted until set otherwise.
    [[nodiscard]] bool wanted(comm::OutputLine line) const { return outputs_.wanted(line); }
    // Wants `line` so. Applied at once when opened, and what a pulse under way
    // puts back; Closed when not opened: opened() puts it on the line then.
    comm::LineOutcome setOutputLine(comm::OutputLine line, bool asserted);

    // Starts a pulse of `line` (turned the other way from wanted for
    // comm::kPulseLength) or a break (comm::kBreakLength) and returns at once;
    // actionEnded follows. False, and nothing starts, when not opened, when
    // an action is still running or when the system refuses a thread.
    bool pulse(comm::OutputLine line);
    bool sendBreak();
    // From a start that succeeded until its actionEnded, or closing().
    [[nodiscard]] bool actionRunning() const noexcept { return actionRunning_; }

    // The receive errors since opened() or resetErrors(); Closed when not
    // opened, NotAvailable where the driver keeps no counts (asked once an
    // opening). A new overrun
    // (data lost before they could be read) is noted in the log given to
    // noteOverrunsIn, at the point of the reading.
    comm::LineErrorReading readErrors();
    // Where readErrors notes new overruns, in the words of `notes`; both must
    // outlive this object.
    void noteOverrunsIn(capture::ReceiveLog& log, const LogNotes& notes)
    {
        log_ = &log;
        notes_ = &notes;
    }
    // Counts from here on. Closed when not opened.
    comm::LineOutcome resetErrors();

signals:
    // A pulse or break ended: Ok, or how the line refused it (Gone when the
    // device went meanwhile, which ends it when its time is up).
    void actionEnded(comdebug::session::PortLine::Action action, comdebug::comm::LineOutcome outcome);
    // The watcher's reports in order: the lines at opened(), then each new
    // state; NotAvailable, Gone or Failed once when it ended by itself
    // (Failed with EAGAIN when the system refused its thread).
    void modemLinesChanged(const comdebug::comm::ModemReport& report);

private:
    // What the threads hand over, each marked with the opening it belongs to.
    struct PostedReport {
        std::uint64_t generation = 0;
        comm::ModemReport report;
    };
    struct PostedEnd {
        std::uint64_t generation = 0;
        Action action = Action::Break;
        comm::LineOutcome outcome;
    };

    bool startAction(Action action);
    // Any thread: the watcher's and the action's hand over through these.
    void postReport(const PostedReport& report);
    void postEnd(const PostedEnd& end);
    void deliver();

    comm::LineControl& control_;
    comm::OutputLines outputs_;
    comm::LineErrorCounter errors_;
    capture::ReceiveLog* log_ = nullptr;
    const LogNotes* notes_ = nullptr;
    base::WakeEvent wake_;
    QSocketNotifier* wakeNotifier_ = nullptr;
    std::mutex postedMutex_;
    std::vector<PostedReport> reports_; // under postedMutex_
    std::optional<PostedEnd> end_; // under postedMutex_; one action at a time
    // Counts openings, so that what a thread of an earlier one handed over
    // is told apart and dropped.
    std::uint64_t generation_ = 0;
    bool open_ = false;
    // A driver that keeps no counts keeps none for the rest of the opening:
    // it is not asked again at every delivery.
    bool countsAvailable_ = true;
    bool actionRunning_ = false;
    // Declared last: they are joined before the rest goes.
    comm::ModemWatcher watcher_;
    std::jthread action_;
};

} // namespace comdebug::session
