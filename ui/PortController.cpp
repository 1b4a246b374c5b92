/*
 * Drives the serial port from the window. toggle reads the classic lists into port settings and
 * opens the session, then showState greys or restores the pane and entry, locks the settings lists
 * and updates the panel's line group. A lost session either starts a reconnect wait, when the line
 * settings ask for it, or is held in report_ until the receive pane has caught up, so the message
 * follows the data. applyLine answers each settings change: it updates the line page, ends a wait
 * when reconnecting is switched off, and sets DTR and RTS where they differ from what the line
 * wants.
 */
#include "PortController.h"

#include "ExtensionPanel.h"
#include "LineGroup.h"
#include "PortComboBox.h"
#include "PortListController.h"
#include "ReceivePane.h"
#include "SendEntry.h"
#include "Wording.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <new>
#include <utility>

namespace comdebug::ui {
namespace {

// The grey of the receive pane and the send entry while the port is closed.
const QColor kClosedBackground(224, 224, 224);

// Base is the background of editable fields. It is set in all three colour groups so the colour
// holds whether the window is focused or not, and while showState has the widget disabled.
void setBase(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, color);
    widget->setPalette(palette);
}

} // namespace

PortController::PortController(const WindowParts& parts, PortListController& portList)
    : QObject(&parts.window)
    , parts_(parts)
    , portList_(portList)
{
    Workspace& w = parts_.workspace;
    connect(parts_.controls.portButton, &QPushButton::clicked, this, &PortController::toggle);
    connect(&w.session, &session::PortSession::lost, this, &PortController::lost);
    connect(&w.session, &session::PortSession::sendFailed, this,
        [this](int error) { holdReport(Report::SendFailed, error); });
    // caughtUp is what releases a held report.
    connect(parts_.controls.receivePane, &ReceivePane::caughtUp, this, &PortController::actOnReport);
    connect(&w.reconnect, &session::Reconnect::reopened, this, &PortController::deviceBack);
    connect(&w.reconnect, &session::Reconnect::gaveUp, this, &PortController::gaveUp);
    connect(&parts_.settings, &AppliedSettings::applied, this, &PortController::applyLine);
    wireLinePage();
    // Starts closed: grey fields, a disabled pane and send controls, and the settings lists
    // enabled.
    showState(false);
}

void PortController::toggle()
{
    Workspace& w = parts_.workspace;
    const ClassicWindow& c = parts_.controls;
    // A wait comes first: the session was already closed when it began, and the button then reads
    // as stop waiting.
    if (w.reconnect.waiting()) {
        stopWaiting();
        return;
    }
    if (w.session.isOpen()) {
        close();
        return;
    }
    const QString name = c.portList->currentText();
    // The baud text is parsed as a number and rounded, so "115200" and "9600.0" both give whole
    // rates; text that does not parse gives 0.
    const auto baudRate = static_cast<std::int32_t>(std::lround(c.baudList->currentText().toDouble()));
    comm::PortSettings settings
        = comm::settingsFromCodes(baudRate, static_cast<std::uint8_t>(c.dataBitsList->currentText().toInt()),
            static_cast<std::uint8_t>(c.parityList->currentIndex()),
            static_cast<std::uint8_t>(c.stopBitsList->currentIndex()));
    settings.flowControl = parts_.settings.current().line.flowControl;
    // On failure the closed state is shown again and the user is told the session's error; nothing
    // else changes.
    if (!w.session.open(name.toStdString(), settings)) {
        showState(false);
        parts_.say(wording::portOpenFailed(name, w.session.openError()), QMessageBox::Critical);
        return;
    }
    showState(true);
    // openedName_ names the device for reconnecting and for the notes; only here and deviceBack
    // set it.
    openedName_ = name;
    w.reconnect.noteOpened(name.toStdString());
    lineOpened();
    emit opened();
    // Without a reader thread the port still stays open; the user is only told.
    if (!w.session.hasReader())
        parts_.say(wording::threadFailed(), QMessageBox::Critical);

    // The port stays open with what the device kept; the user should know.
    const QString notTaken = wording::notTaken(w.session.settingsReport());
    if (!notTaken.isEmpty())
        parts_.say(wording::settingsNotTaken(name, notTaken), QMessageBox::Information);
}

void PortController::close()
{
    // Stopping the reconnect first ends any wait, which is how stopWaiting can rely on close.
    parts_.workspace.reconnect.stop();
    release();
    showState(false);
}

void PortController::useBaudRate(std::uint32_t rate)
{
    // The classic list stays a list: it gains the rate, for this run.
    if (!parts_.workspace.session.isOpen())
        fill(parts_.controls.baudList, baudRatesWith(rate));
}

void PortController::release()
{
    Workspace& w = parts_.workspace;
    // The order matters. The repeat sender stops with the PortClosed reason, listeners hear
    // releasing while the session is still open, and portLine is told before the session closes.
    // released follows the close, and clearing report_ drops any report held for this port.
    w.repeat.stop(session::RepeatSender::Stop::PortClosed);
    emit releasing();
    w.portLine.closing();
    w.session.close();
    emit released();
    report_ = Report::None;
}

void PortController::lost(session::PortSession::Loss loss)
{
    // At once, not once the pane caught up: a device back meanwhile would
    // be missed.
    if (loss == session::PortSession::Loss::DeviceGone && parts_.settings.current().line.reconnect) {
        waitForDevice();
        return;
    }
    // Any other loss, or a gone device with reconnecting off, is held until the pane catches up.
    // OutOfMemory keeps its own message; every other loss reads as the device gone.
    holdReport(loss == session::PortSession::Loss::OutOfMemory ? Report::OutOfMemory : Report::DeviceGone);
}

void PortController::waitForDevice()
{
    Workspace& w = parts_.workspace;
    // What the device kept at the opening is what it is asked for again: the
    // user was told then of what it did not take.
    const comm::PortSettings settings = w.session.settingsReport().kept;
    // The kept settings are read before release closes the session.
    release();
    const session::Reconnect::WaitStart start = w.reconnect.waitFor(openedName_.toStdString(), settings);
    showState(false);
    // If the wait cannot start, the port stays closed with its lists unlocked. The list is read
    // again because it was not refreshed while the port was open.
    if (!start.waiting()) {
        portList_.refresh();
        parts_.say(wording::cannotWait(openedName_, start), QMessageBox::Critical);
        return;
    }
    // showState(false) set the open caption and unlocked the lists; both are overridden here for
    // the wait.
    parts_.controls.portButton->setText(wording::stopWaitingCaption());
    // The settings stay those of the device waited for.
    lockSettings(true);
    parts_.addNote(wording::waitingNote(openedName_));
}

void PortController::deviceBack(const QString& path)
{
    PortComboBox* list = parts_.controls.portList;
    // A device that returns under another path is added to the list if missing and made current,
    // so the list matches openedName_.
    if (path != openedName_) {
        // Back under another path: the list shows where it is now.
        if (list->findText(path) < 0)
            list->addItem(path);
        list->setCurrentIndex(list->findText(path));
    }
    parts_.addNote(wording::backNote(openedName_, path));
    openedName_ = path;
    // No opened() here: that signal is kept for openings the user asked for.
    showState(true);
    lineOpened();
}

void PortController::stopWaiting()
{
    close();
    // openedName_ is kept after closing, so the note names the device that was waited for.
    parts_.addNote(wording::stoppedWaitingNote(openedName_));
    // Devices came and went unseen while the list was held.
    portList_.refresh();
}

void PortController::gaveUp(const session::Reconnect::GaveUp& why)
{
    // No release here: the port was already let go when the wait began.
    showState(false);
    parts_.addNote(wording::stoppedWaitingNote(openedName_));
    portList_.refresh();
    parts_.say(wording::reconnectGaveUpMessage(openedName_, why), QMessageBox::Warning);
}

void PortController::showState(bool open)
{
    // The grey of the closed state tells at a glance that nothing can be
    // sent or selected.
    const ClassicWindow& c = parts_.controls;
    // When open, the fields take the application palette's normal base colour.
    const QColor base
        = open ? QApplication::palette().color(QPalette::Active, QPalette::Base) : kClosedBackground;
    for (QWidget* field : {static_cast<QWidget*>(c.receivePane), static_cast<QWidget*>(c.sendEntry),
             static_cast<QWidget*>(c.sendEntry->lineEdit())})
        setBase(field, base);
    c.portButton->setText(open ? wording::closePortCaption() : wording::openPortCaption());
    lockSettings(open);
    c.receivePane->setEnabled(open);
    c.sendEntry->setEnabled(open);
    c.sendButton->setEnabled(open);
    LineGroup* line = parts_.panel.lineGroup();
    line->showPortOpen(open);
    // When closed, the line group forgets the modem lines and any running pulse or break.
    if (!open) {
        line->showModemLinesUnknown();
        line->showActionRunning(false);
    }
    emit shown(open);
}

void PortController::lockSettings(bool locked)
{
    const ClassicWindow& c = parts_.controls;
    for (QComboBox* list :
        {static_cast<QComboBox*>(c.portList), c.baudList, c.dataBitsList, c.parityList, c.stopBitsList})
        list->setEnabled(!locked);
}

void PortController::holdReport(Report report, int error)
{
    // The user is told after every byte that came before it is on screen.
    report_ = report;
    reportError_ = error;
    // If the pane already shows everything, the report is acted on at once; otherwise caughtUp
    // calls actOnReport later. A second report before then replaces the first.
    if (parts_.controls.receivePane->isCaughtUp())
        actOnReport();
}

void PortController::actOnReport()
{
    // report_ is cleared before acting, so a later caughtUp finds None and returns.
    const Report report = std::exchange(report_, Report::None);
    const QString name = parts_.portName();
    const session::PortSession::State state = parts_.workspace.session.state();
    switch (report) {
    case Report::None:
        return;
    case Report::DeviceGone:
    case Report::OutOfMemory:
        // A loss is told only while the session is still Lost. If the port was closed or reopened
        // meanwhile, the report is dropped.
        if (state != session::PortSession::State::Lost)
            return;
        close();
        parts_.say(report == Report::DeviceGone ? wording::portGone(name) : wording::portOutOfMemory(name),
            QMessageBox::Critical);
        return;
    case Report::SendFailed:
        // A failed send is told only while the port is still open.
        if (state == session::PortSession::State::Open)
            parts_.sayWriteFailed(reportError_);
        return;
    }
}

void PortController::lineOpened()
{
    // A device without the lines (a pseudo-terminal) is nothing to tell.
    const comm::LineOutcome outcome = parts_.workspace.portLine.opened();
    // Only Failed is shown at opening. NotAvailable, what a pseudo-terminal gives, stays silent
    // here, though showLineRefusal reports it after a user's action.
    if (outcome.status == comm::LineStatus::Failed)
        showLineRefusal(outcome);
}

comm::LineErrorReading PortController::readLineErrors()
{
    const comm::LineErrorReading reading = parts_.workspace.portLine.readErrors();
    // The reading noted it in the log; the pane shows it at once.
    if (reading.newOverrun)
        parts_.controls.receivePane->refresh();
    return reading;
}

void PortController::showLineRefusal(const comm::LineOutcome& outcome)
{
    const QString name = parts_.portName();
    // Ok, Gone, Closed and Interrupted say nothing. NotAvailable is shown as information, and
    // Failed as a warning carrying the error.
    switch (outcome.status) {
    case comm::LineStatus::NotAvailable:
        parts_.say(wording::noLinesToControl(name), QMessageBox::Information);
        return;
    case comm::LineStatus::Failed:
        parts_.say(wording::lineActionFailed(name, outcome.error), QMessageBox::Warning);
        return;
    case comm::LineStatus::Ok:
    case comm::LineStatus::Gone: // the hang-up is told once, by the session
    case comm::LineStatus::Closed:
    case comm::LineStatus::Interrupted:
        return;
    }
}

void PortController::wireLinePage()
{
    session::PortLine& portLine = parts_.workspace.portLine;
    LineGroup* group = parts_.panel.lineGroup();
    // The line group's own messages go out as Information boxes through the window's message path.
    group->setMessageSink([this](const QString& text) { parts_.say(text, QMessageBox::Information); });
    connect(group, &LineGroup::settingsEdited, this, [this](const LineSettings& line) {
        // The group's whole line settings replace next.line through the window's settings, not on
        // the port directly; applyLine acts on them.
        parts_.settings.edit([&](KeptSettings& next) { next.line = line; });
    });
    connect(group, &LineGroup::pulseClicked, this, [&portLine, group](comm::OutputLine line) {
        // The running mark is shown only when the action actually started; actionEnded clears it.
        if (portLine.pulse(line))
            group->showActionRunning(true);
    });
    connect(group, &LineGroup::breakClicked, this, [&portLine, group] {
        if (portLine.sendBreak())
            group->showActionRunning(true);
    });
    connect(&portLine, &session::PortLine::actionEnded, this,
        [this, group](session::PortLine::Action, const comm::LineOutcome& outcome) {
            group->showActionRunning(false);
            showLineRefusal(outcome);
        });
    connect(&portLine, &session::PortLine::modemLinesChanged, this, [group](const comm::ModemReport& report) {
        switch (report.kind) {
        case comm::ModemReport::Kind::Lines:
            group->showModemLines(report.lines);
            return;
        case comm::ModemReport::Kind::NotAvailable:
            group->showModemLinesNotAvailable();
            return;
        case comm::ModemReport::Kind::Gone: // the session tells of the hang-up
        case comm::ModemReport::Kind::Failed:
            // Gone and Failed show the lines as unknown rather than leaving stale states on
            // screen.
            group->showModemLinesUnknown();
            return;
        }
    });
    // A custom rate goes through useBaudRate, so it too is ignored while the port is open.
    connect(group, &LineGroup::customBaudChosen, this, [this](quint32 rate) { useBaudRate(rate); });
    connect(group, &LineGroup::addDeviceClicked, &portList_, &PortListController::chooseDeviceToAdd);
    // The panel pulls the error counts through this source, and each pull also refreshes the pane
    // when there is a new overrun.
    parts_.panel.setLineErrorsSource([this] { return readLineErrors(); });
    // A new overrun is noticed as the data around it arrive: no timer.
    connect(&parts_.workspace.session, &session::PortSession::received, this, [this] { readLineErrors(); });
}

void PortController::applyLine(const KeptSettings&)
{
    // The argument is unused; the current line settings are read from parts_.settings.
    const LineSettings& line = parts_.settings.current().line;
    session::PortLine& portLine = parts_.workspace.portLine;
    parts_.panel.lineGroup()->showSettings(line);
    // Switched off while a device is waited for: the wait ends with it.
    if (!line.reconnect && parts_.workspace.reconnect.waiting())
        stopWaiting();
    for (const auto& [output, asserted] :
        {std::pair {comm::OutputLine::Dtr, line.dtr}, std::pair {comm::OutputLine::Rts, line.rts}}) {
        // Only lines whose wanted state differs are set, so an unrelated settings change leaves
        // DTR and RTS alone.
        if (portLine.wanted(output) == asserted)
            continue;
        const comm::LineOutcome outcome = portLine.setOutputLine(output, asserted);
        // While the port is closed, the user is not shown the outcome.
        if (portLine.isOpen())
            showLineRefusal(outcome);
    }
}

} // namespace comdebug::ui
