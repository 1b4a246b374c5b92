/*
 * Runs terminal mode around a TerminalView placed over the receive pane. The constructor builds
 * the view from the capture log and the kept scrollback, shares the pane's font and zoom with it,
 * routes its bytes to `send`, and hooks the session's arrivals to both the cursor answers and the
 * view's refresh. Settings changes come back through `AppliedSettings::applied` into
 * `applyConsole`, which pushes key options and scrollback to the view and swaps the view and the
 * classic pane when terminal mode is switched. `send` is the one way out for typed bytes, telling
 * the user once while the port is closed.
 */
#include "TerminalController.h"

#include "ConsoleGroup.h"
#include "CursorAnswer.h"
#include "ExtensionPanel.h"
#include "ReceivePane.h"
#include "TerminalKeys.h"
#include "TerminalView.h"
#include "WindowActions.h"
#include "Wording.h"

#include <QKeyEvent>

#include <utility>

namespace comdebug::ui {

// The window is the QObject parent, so the controller and its connections go away with the window.
TerminalController::TerminalController(const WindowParts& parts, const WindowActions& actions)
    : QObject(&parts.window)
    , parts_(parts)
{
    ReceivePane* pane = parts_.controls.receivePane;
    session::PortSession& session = parts_.workspace.session;
    const KeptSettings& settings = parts_.settings.current();
    // The view is a sibling of the pane, not its child, so hiding the pane leaves the view
    // visible; `place` and `applyConsole` give it the pane's geometry.
    view_ = new TerminalView(parts_.workspace.log, static_cast<std::size_t>(settings.console.scrollbackLines),
        pane->parentWidget());
    view_->hide();
    view_->setFont(pane->font());
    view_->setSend([this](std::vector<std::uint8_t> bytes) { send(std::move(bytes)); });
    // The lambda holds `actions` by reference, so the WindowActions given to the constructor must
    // outlive every context menu the view opens.
    view_->setMenuExtender([&actions](QMenu& menu) { actions.fill(menu, kViewMenu); });
    connect(view_, &TerminalView::unrepresentable, this, [this](char32_t character) {
        // The encoding is read when the character is reported, so the message names the one in use
        // then.
        parts_.say(wording::unrepresentable(character, parts_.settings.current().view.encoding),
            QMessageBox::Information);
    });
    connect(pane, &ReceivePane::zoomChanged, view_, [this, pane] { view_->setFont(pane->font()); });
    // Zero resets the pane's zoom; other steps are relative to it, e.g. pane at 2 and steps -1
    // gives 1. The pane's zoomChanged above then sets the view's font, so both keep one size.
    connect(view_, &TerminalView::zoomAsked, pane,
        [pane](int steps) { pane->setZoom(steps == 0 ? 0 : pane->zoom() + steps); });

    // The classic pane answers the device's cursor queries as it reads
    // them; the terminal answers its own.
    auto* cursorAnswer = new CursorAnswer(
        *pane, [&session](std::vector<std::uint8_t> bytes) { session.sendTyped(std::move(bytes)); }, this);
    // Only with terminal mode off: in terminal mode the view's screen produces its own answers
    // through its output, and answering here too would reply twice.
    const auto answer = [this, cursorAnswer] {
        if (!parts_.settings.current().console.terminal)
            cursorAnswer->check();
    };
    connect(&session, &session::PortSession::received, cursorAnswer, answer);
    connect(pane, &ReceivePane::caughtUp, cursorAnswer, answer);
    connect(&session, &session::PortSession::received, this, &TerminalController::refresh);

    connect(actions.action("windowSizeAction"), &QAction::triggered, view_, &TerminalView::sendWindowSize);
    connect(parts_.panel.consoleGroup(), &ConsoleGroup::settingsEdited, this,
        [this](const ConsoleSettings& console) {
            // The edit is not applied here: it comes back through `applied` into `applyConsole`,
            // like any other settings change.
            parts_.settings.edit([&](KeptSettings& next) { next.console = console; });
        });
    connect(&parts_.settings, &AppliedSettings::applied, this, &TerminalController::applyConsole);
}

void TerminalController::place()
{
    view_->setGeometry(parts_.controls.receivePane->geometry());
}

void TerminalController::refresh()
{
    // Hidden, the view waits: it is rebuilt from the capture when shown.
    if (view_->isVisibleTo(view_->parentWidget()))
        view_->refresh();
}

bool TerminalController::windowKey(const QKeyEvent& event)
{
    // Only a closed port in terminal mode matters here; default options suffice because only the
    // key's kind is used, and `send` stops at the closed port before looking at the bytes.
    if (!parts_.settings.current().console.terminal || parts_.workspace.session.isOpen())
        return false;
    const KeyAction action = keyAction(event, {});
    if (action.kind != KeyAction::Kind::Send && action.kind != KeyAction::Kind::Paste)
        return false;
    send(action.bytes);
    return true;
}

void TerminalController::portShown(bool open)
{
    if (!open)
        return;
    // Reset on each open, so typing after the next close is told about again.
    toldPortClosed_ = false;
    // Typing goes to the device from the first key.
    if (parts_.settings.current().console.terminal)
        view_->setFocus();
}

void TerminalController::send(std::vector<std::uint8_t> bytes)
{
    session::PortSession& session = parts_.workspace.session;
    if (!session.isOpen()) {
        // `std::exchange` returns the old flag, so only the first key after an open (or after
        // construction) brings the message.
        if (!std::exchange(toldPortClosed_, true))
            parts_.say(wording::openPortFirst(), QMessageBox::Information);
        return;
    }
    // Checked after the port, so an empty paste with the port closed is still told about.
    if (bytes.empty())
        return;
    // Not shown as a send: the device's echo shows what was typed.
    const session::PortSession::SendOutcome outcome = session.sendTyped(std::move(bytes));
    parts_.panel.countsChanging();
    // A hang-up is told once, when the session reports the port lost.
    if (outcome.status == comm::WriteStatus::Failed)
        parts_.sayWriteFailed(outcome.error);
}

void TerminalController::applyConsole(const KeptSettings& before)
{
    const KeptSettings& settings = parts_.settings.current();
    const ConsoleSettings& console = settings.console;
    ReceivePane* pane = parts_.controls.receivePane;
    parts_.panel.consoleGroup()->showSettings(console);
    view_->setKeyOptions({settings.view.encoding, console.enter, console.backspace});
    view_->setScrollbackLines(static_cast<std::size_t>(console.scrollbackLines));
    // Besides a switch of the flag, a view whose visibility disagrees with the flag is also put
    // right here; otherwise only key options and scrollback change.
    if (console.terminal == before.console.terminal
        && view_->isVisibleTo(view_->parentWidget()) == console.terminal)
        return;
    // Read before the swap, because hiding the focused widget moves the focus away.
    const bool focused = pane->hasFocus() || view_->hasFocus();
    view_->setGeometry(pane->geometry());
    if (console.terminal) {
        // Nothing received before is lost to the terminal: it reads the
        // capture from the last clear.
        view_->rebuild();
        view_->show();
        pane->hide();
        // With the port open the view takes focus even if neither had it, so typing reaches the
        // device at once.
        if (focused || parts_.workspace.session.isOpen())
            view_->setFocus();
    } else {
        pane->show();
        view_->hide();
        if (focused)
            pane->setFocus();
    }
}

} // namespace comdebug::ui
