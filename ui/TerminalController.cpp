#include "TerminalController.h"

#include "ConsoleGroup.h"
#include "CursorAnswer.h"
#include "ExtensionPanel.h"
#include "ReceivePane.h"
#include "TerminalKeys.h"
#include "Wording.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <utility>

namespace comdebug::ui {

TerminalController::TerminalController(const WindowParts& parts)
    : QObject(&parts.window)
    , parts_(parts)
{
    ReceivePane* pane = parts_.controls.receivePane;
    session::PortSession& session = parts_.workspace.session;
    // The device's cursor queries are answered as the pane reads them.
    auto* cursorAnswer = new CursorAnswer(
        *pane, [&session](std::vector<std::uint8_t> bytes) { session.sendTyped(std::move(bytes)); }, this);
    connect(&session, &session::PortSession::received, cursorAnswer, &CursorAnswer::check);
    connect(pane, &ReceivePane::caughtUp, cursorAnswer, &CursorAnswer::check);
    pane->setTerminalHook({[this](const QKeyEvent& event) { return paneKey(event); },
        [this] { return paste(QClipboard::Selection); },
        [this](const QString& text) { sendTyped(pasteAction(text, keyOptions())); }});
    connect(parts_.panel.consoleGroup(), &ConsoleGroup::settingsEdited, this,
        [this](const ConsoleSettings& console) {
            parts_.settings.edit([&](KeptSettings& next) { next.console = console; });
        });
    connect(&parts_.settings, &AppliedSettings::applied, this, &TerminalController::applyConsole);
}

bool TerminalController::paneKey(const QKeyEvent& event)
{
    if (!parts_.settings.current().console.terminal)
        return false;
    const KeyAction action = keyAction(event, keyOptions());
    if (action.kind == KeyAction::Kind::NotTerminal)
        return false;
    // Asked as a shortcut: the key is claimed, and comes back as a press.
    if (event.type() != QEvent::KeyPress)
        return true;
    switch (action.kind) {
    case KeyAction::Kind::Copy:
        parts_.controls.receivePane->copy();
        break;
    case KeyAction::Kind::Paste:
        paste(QClipboard::Clipboard);
        break;
    case KeyAction::Kind::NotTerminal:
    case KeyAction::Kind::Send:
    case KeyAction::Kind::Unrepresentable:
        sendTyped(action);
        break;
    }
    return true;
}

bool TerminalController::windowKey(const QKeyEvent& event)
{
    if (!parts_.settings.current().console.terminal || parts_.workspace.session.isOpen())
        return false;
    const KeyAction action = keyAction(event, {});
    if (action.kind != KeyAction::Kind::Send && action.kind != KeyAction::Kind::Paste)
        return false;
    sendTyped(action);
    return true;
}

void TerminalController::portShown(bool open)
{
    if (!open)
        return;
    toldPortClosed_ = false;
    // Typing goes to the device from the first key.
    if (parts_.settings.current().console.terminal)
        parts_.controls.receivePane->setFocus();
}

TerminalKeyOptions TerminalController::keyOptions() const
{
    const KeptSettings& settings = parts_.settings.current();
    return {settings.view.encoding, settings.console.enter, settings.console.backspace};
}

bool TerminalController::paste(int clipboardMode)
{
    if (!parts_.settings.current().console.terminal)
        return false;
    const QString text = QGuiApplication::clipboard()->text(static_cast<QClipboard::Mode>(clipboardMode));
    if (!text.isEmpty())
        sendTyped(pasteAction(text, keyOptions()));
    return true;
}

void TerminalController::sendTyped(const KeyAction& action)
{
    session::PortSession& session = parts_.workspace.session;
    if (!session.isOpen()) {
        if (!std::exchange(toldPortClosed_, true))
            parts_.say(wording::openPortFirst(), QMessageBox::Information);
        return;
    }
    if (action.kind == KeyAction::Kind::Unrepresentable) {
        parts_.say(wording::unrepresentable(action.character, parts_.settings.current().view.encoding),
            QMessageBox::Information);
        return;
    }
    if (action.kind != KeyAction::Kind::Send || action.bytes.empty())
        return;
    // Not shown as a send: the device's echo shows what was typed.
    const session::PortSession::SendOutcome outcome = session.sendTyped(action.bytes);
    parts_.panel.countsChanging();
    // A hang-up is told once, when the session reports the port lost.
    if (outcome.status == comm::WriteStatus::Failed)
        parts_.sayWriteFailed(outcome.error);
}

void TerminalController::applyConsole(const KeptSettings& before)
{
    const ConsoleSettings& console = parts_.settings.current().console;
    ReceivePane* pane = parts_.controls.receivePane;
    parts_.panel.consoleGroup()->showSettings(console);
    pane->setTerminalInput(console.terminal);
    if (console.terminal && !before.console.terminal && parts_.workspace.session.isOpen())
        pane->setFocus();
}

} // namespace comdebug::ui
