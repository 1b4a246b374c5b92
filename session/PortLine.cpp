#include "PortLine.h"

#include "Threads.h"

#include <QSocketNotifier>

#include <cerrno>
#include <new>
#include <string>
#include <utility>

namespace comdebug::session {

PortLine::PortLine(comm::LineControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , outputs_(control)
    , errors_(control)
    , watcher_(control)
{
    // An eventfd rather than a posted event, as for the session: the hand-over
    // goes through a mutex a thread sanitizer sees.
    wakeNotifier_ = new QSocketNotifier(wake_.descriptor(), QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, &PortLine::deliver);
}

PortLine::~PortLine()
{
    closing();
}

comm::LineOutcome PortLine::opened()
{
    closing();
    open_ = true;
    ++generation_;
    const comm::LineOutcome applied = outputs_.applyAtOpen();
    countsAvailable_ = errors_.reset().status != comm::LineStatus::NotAvailable;
    const std::uint64_t generation = generation_;
    const bool watching = watcher_.start([this, generation](const comm::ModemReport& report) {
        postReport({generation, report});
    });
    if (!watching)
        postReport({generation, {comm::ModemReport::Kind::Failed, {}, EAGAIN}});
    return applied;
}

void PortLine::closing()
{
    if (!open_)
        return;
    open_ = false;
    actionRunning_ = false;
    // The stop cuts the action's wait short; it puts the line back itself.
    action_.request_stop();
    if (action_.joinable())
        action_.join();
    watcher_.stop();
    // Every thread of this opening has ended: what it left is stale.
    const std::lock_guard lock(postedMutex_);
    reports_.clear();
    end_.reset();
}

comm::LineOutcome PortLine::setOutputLine(comm::OutputLine line, bool asserted)
{
    // Kept even when closed; the driver then answers Closed itself, or Gone
    // for a lost device still held, which is not this opening's any more.
    const comm::LineOutcome applied = outputs_.set(line, asserted);
    return open_ ? applied : comm::LineOutcome {comm::LineStatus::Closed, 0};
}

bool PortLine::pulse(comm::OutputLine line)
{
    return startAction(line == comm::OutputLine::Dtr ? Action::PulseDtr : Action::PulseRts);
}

bool PortLine::sendBreak()
{
    return startAction(Action::Break);
}

bool PortLine::startAction(Action action)
{
    if (!open_ || actionRunning_)
        return false;
    if (action_.joinable())
        action_.join(); // the last one, whose end was delivered: it is past its post
    const std::uint64_t generation = generation_;
    actionRunning_
        = base::startThread(action_, "comdebug-line", [this, action, generation](std::stop_token stop) {
              comm::LineOutcome outcome;
              if (action == Action::Break)
                  outcome = comm::sendBreak(control_, comm::kBreakLength, stop);
              else
                  outcome = outputs_.pulse(
                      action == Action::PulseDtr ? comm::OutputLine::Dtr : comm::OutputLine::Rts,
                      comm::kPulseLength, stop);
              postEnd({generation, action, outcome});
          });
    return actionRunning_;
}

comm::LineErrorReading PortLine::readErrors()
{
    if (!open_)
        return {{comm::LineStatus::Closed, 0}, {}, false};
    if (!countsAvailable_)
        return {{comm::LineStatus::NotAvailable, 0}, {}, false};
    const comm::LineErrorReading reading = errors_.read();
    countsAvailable_ = reading.outcome.status != comm::LineStatus::NotAvailable;
    if (reading.newOverrun && log_ != nullptr) {
        try {
            log_->addLineNote(notes_->overrun(reading.counts.overruns), capture::ReceiveLog::now());
        } catch (const std::bad_alloc&) {
            // The note is lost with the memory; the counts still show it.
        }
    }
    return reading;
}

comm::LineOutcome PortLine::resetErrors()
{
    if (!open_)
        return {comm::LineStatus::Closed, 0};
    if (!countsAvailable_)
        return {comm::LineStatus::NotAvailable, 0};
    return errors_.reset();
}

void PortLine::postReport(const PostedReport& report)
{
    {
        const std::lock_guard lock(postedMutex_);
        try {
            reports_.push_back(report);
        } catch (const std::bad_alloc&) {
            // Lost, as a change the watcher did not see; the next one is
            // still told.
            return;
        }
    }
    wake_.signal();
}

void PortLine::postEnd(const PostedEnd& end)
{
    {
        const std::lock_guard lock(postedMutex_);
        end_ = end;
    }
    wake_.signal();
}

void PortLine::deliver()
{
    wake_.drain();
    std::vector<PostedReport> reports;
    std::optional<PostedEnd> end;
    {
        const std::lock_guard lock(postedMutex_);
        reports.swap(reports_);
        end = std::exchange(end_, std::nullopt);
    }
    // A slot may close or reopen meanwhile: the rest is stale then.
    const auto current = [this](std::uint64_t generation) { return open_ && generation == generation_; };
    for (const PostedReport& posted : reports) {
        if (current(posted.generation))
            emit modemLinesChanged(posted.report);
    }
    if (end && current(end->generation)) {
        if (action_.joinable())
            action_.join();
        actionRunning_ = false;
        emit actionEnded(end->action, end->outcome);
    }
}

} // namespace comdebug::session
