/*
 * Wires the classic window's send controls, the repeat and send-file actions, and the extension
 * panel's send, file-send and quick-send groups to the workspace's port session and repeat sender.
 * Each send path encodes text using the current kept send options, reports refusals through
 * showRefusal, and then marks the panel counts as changing. refreshProgress copies the repeat and
 * file-send state back into the action and the panel; the panel's refresh callback calls it and
 * keeps asking while a repeat, a file send or queued bytes remain. portReleasing must run before
 * portReleased, because it records whether a file send was active before the port closes.
 */
#include "SendController.h"

#include "ExtensionPanel.h"
#include "QuickSendGroup.h"
#include "SendEntry.h"
#include "SendGroup.h"
#include "WindowActions.h"
#include "Wording.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>

#include <cerrno>
#include <chrono>

namespace comdebug::ui {
namespace {

std::u16string_view units(const QString& text)
{
    // This view points into the QString's UTF-16 storage without copying it. It is valid only
    // while text is alive and unchanged, and its size counts code units, not characters.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString additionsOf(const SendSettings& send)
{
    return wording::sendAdditions(send.lineEnding, send.checksum, send.keepSpaces, send.escapes);
}

} // namespace

SendController::SendController(const WindowParts& parts, WindowActions& actions)
    : QObject(&parts.window)
    , parts_(parts)
    , actions_(actions)
{
    const ClassicWindow& c = parts_.controls;
    Workspace& w = parts_.workspace;
    ExtensionPanel& panel = parts_.panel;
    connect(c.sendButton, &QPushButton::clicked, this, &SendController::sendEntry);
    connect(c.sendEntry, &SendEntry::enterPressed, this, &SendController::sendEntry);
    // The check shows the state; the state is the sender's.
    connect(actions_.action("repeatAction"), &QAction::triggered, this, &SendController::toggleRepeat);
    connect(actions_.action("sendFileAction"), &QAction::triggered, this, &SendController::chooseFileToSend);

    SendGroup* group = panel.sendGroup();
    connect(group, &SendGroup::settingsEdited, this, [this](const SendSettings& send) {
        // Only the send part of the kept settings is replaced; the applied signal then calls
        // applySend.
        parts_.settings.edit([&](KeptSettings& next) { next.send = send; });
    });
    connect(group, &SendGroup::repeatClicked, this, &SendController::toggleRepeat);
    connect(&w.repeat, &session::RepeatSender::stopped, this, &SendController::repeatStopped);
    // The callback's return value tells the panel whether to keep refreshing.
    panel.setRefresh([this, &w] {
        refreshProgress();
        return w.repeat.isRunning() || w.session.fileProgress().active || w.session.pendingSendBytes() > 0;
    });
    FileSendGroup* files = panel.fileSendGroup();
    connect(files, &FileSendGroup::sendFileClicked, this, &SendController::chooseFileToSend);
    connect(files, &FileSendGroup::cancelFileClicked, this, [this, &w] {
        w.session.cancelFileSend();
        refreshProgress();
    });
    connect(&w.session, &session::PortSession::fileSendEnded, this, &SendController::fileSendEnded);
    QuickSendGroup* quick = panel.quickSendGroup();
    // The return value of sendQuickItem tells the quick-send group whether the item went out.
    quick->setSendItem([this](const text::QuickSendItem& item) { return sendQuickItem(item); });
    quick->setMessageSink(parts_.say);
    quick->installShortcuts(&parts_.window);
    connect(&parts_.settings, &AppliedSettings::applied, this, &SendController::applySend);
}

void SendController::sendEntry()
{
    SendEntry* entry = parts_.controls.sendEntry;
    const QString text = entry->currentText();
    // An empty entry is not sent and is not added to the history.
    if (text.isEmpty()) {
        parts_.say(wording::nothingToSend(), QMessageBox::Information);
        entry->setFocus();
        return;
    }
    const session::PortSession::SendOutcome outcome = parts_.workspace.session.sendEntry(
        units(text), parts_.controls.sendHex->isChecked(), parts_.settings.current().sendOptions());
    parts_.panel.countsChanging();
    // The text is added to the history whatever the outcome, including a refusal.
    entry->addToHistory(text);
    entry->setFocus();
    showRefusal(outcome.refusal, outcome.unrepresentable, outcome.badEscape);
    // A hang-up is told once, when the session reports the port lost.
    if (outcome.status == comm::WriteStatus::Failed)
        parts_.sayWriteFailed(outcome.error);
}

bool SendController::showRefusal(text::EntryError error, char32_t character, std::u16string_view escape)
{
    switch (error) {
    case text::EntryError::None:
        // This function returns false only for None; every refusal has already shown its message
        // by the time it returns.
        return false;
    case text::EntryError::Unrepresentable:
        parts_.say(wording::unrepresentable(character, parts_.settings.current().view.encoding),
            QMessageBox::Information);
        return true;
    case text::EntryError::BadEscape:
        parts_.say(wording::badEscape(escape), QMessageBox::Information);
        return true;
    // Hex digit errors fall through to the shared refusal wording below.
    case text::EntryError::OddDigitCount:
    case text::EntryError::NotHex:
        break;
    }
    parts_.say(wording::entryRefusal(error), QMessageBox::Information);
    return true;
}

bool SendController::portOpenOrSay()
{
    if (parts_.workspace.session.isOpen())
        return true;
    parts_.say(wording::openPortFirst(), QMessageBox::Information);
    return false;
}

void SendController::toggleRepeat()
{
    session::RepeatSender& repeat = parts_.workspace.repeat;
    if (repeat.isRunning())
        repeat.stop();
    else
        startRepeat();
    // The action's check shows the sender's state, whatever the click did.
    refreshProgress();
}

void SendController::startRepeat()
{
    // The entry as it is now is what repeats: encoded once and checked
    // before the first send, by the rules a press of the send button follows.
    if (!portOpenOrSay())
        return;
    const KeptSettings& settings = parts_.settings.current();
    const QString text = parts_.controls.sendEntry->currentText();
    text::EncodedEntry encoded
        = text::encodeSend(units(text), parts_.controls.sendHex->isChecked(), settings.sendOptions());
    if (showRefusal(encoded.error, encoded.unrepresentable, encoded.badEscape))
        return;
    // An entry that encodes to no bytes is told as nothing to send, and no repeat is started.
    if (encoded.bytes.empty()) {
        parts_.say(wording::nothingToSend(), QMessageBox::Information);
        parts_.controls.sendEntry->setFocus();
        return;
    }
    // The repeat sender takes the bytes by move; the interval and count come from the kept send
    // settings.
    parts_.workspace.repeat.start(
        std::move(encoded.bytes), settings.send.repeatMs, settings.send.repeatCount);
}

void SendController::repeatStopped(session::RepeatSender::Stop why)
{
    refreshProgress();
    // A hang-up and a failure of an earlier send are told by the session's
    // reports; only the repeated send's own failure is told here.
    if (why == session::RepeatSender::Stop::SendFailed)
        parts_.sayWriteFailed(parts_.workspace.repeat.error());
}

bool SendController::sendQuickItem(const text::QuickSendItem& item)
{
    if (!portOpenOrSay())
        return false;
    session::PortSession& session = parts_.workspace.session;
    // A list looping without delays to a device that stalls would queue
    // without end: past a backlog the run stops instead.
    constexpr std::size_t kBacklog = std::size_t {1} << 20;
    // The limit is 1 << 20, which is 1,048,576 queued bytes; once more than that is pending, each
    // item is refused and the false return stops the run.
    if (session.pendingSendBytes() > kBacklog) {
        parts_.say(wording::quickSendBacklog(), QMessageBox::Warning);
        return false;
    }
    text::SendOptions options = parts_.settings.current().sendOptions();
    // An item's own line ending, when it has one, overrides the kept line ending.
    options.lineEnding = item.lineEnding.value_or(options.lineEnding);
    const session::PortSession::SendOutcome outcome = session.sendEntry(item.text, item.hex, options);
    parts_.panel.countsChanging();
    if (showRefusal(outcome.refusal, outcome.unrepresentable, outcome.badEscape))
        return false;
    if (outcome.status == comm::WriteStatus::Failed)
        parts_.sayWriteFailed(outcome.error);
    // Only Ok counts as sent. Closed, Gone and Stopped return false with no message here.
    return outcome.status == comm::WriteStatus::Ok;
}

void SendController::chooseFileToSend()
{
    if (!portOpenOrSay())
        return;
    // An empty path means the dialog was cancelled.
    const QString path = QFileDialog::getOpenFileName(&parts_.window, Words::tr("发送文件"));
    if (!path.isEmpty())
        sendFile(path);
}

void SendController::sendFile(const QString& path)
{
    const session::PortSession::FileSendOutcome outcome
        = parts_.workspace.session.sendFile(QFile::encodeName(path).toStdString());
    parts_.panel.countsChanging();
    switch (outcome.status) {
    case comm::WriteStatus::Ok:
        // The name is kept for the end report and for the message shown if the port is released.
        fileName_ = QFileInfo(path).fileName();
        // Clears the previous result while the new send runs.
        parts_.panel.fileSendGroup()->showFileResult({});
        break;
    case comm::WriteStatus::Failed:
        parts_.say(wording::fileNotSent(path, outcome.error), QMessageBox::Warning);
        break;
    case comm::WriteStatus::Closed:
    case comm::WriteStatus::Gone:
    case comm::WriteStatus::Stopped:
        parts_.say(wording::openPortFirst(), QMessageBox::Information);
        break;
    }
    refreshProgress();
}

void SendController::fileSendEnded(session::FileSendEnd end, int error)
{
    refreshProgress();
    const session::FileProgress progress = parts_.workspace.session.fileProgress();
    parts_.panel.fileSendGroup()->showFileResult(wording::fileSendResult(end, fileName_, progress));
    if (end == session::FileSendEnd::ReadFailed)
        parts_.say(wording::fileReadFailed(fileName_, progress, error), QMessageBox::Warning);
}

void SendController::refreshProgress()
{
    const session::RepeatSender& repeat = parts_.workspace.repeat;
    actions_.action("repeatAction")->setChecked(repeat.isRunning());
    parts_.panel.sendGroup()->showRepeat({repeat.isRunning(), repeat.sentCount(), repeat.skippedCount()});
    const session::FileProgress file = parts_.workspace.session.fileProgress();
    // The rate is bytes sent per elapsed second. For example, 5000 bytes in 2.5 s gives 2000 per
    // second, and an elapsed time of 0 gives 0 instead of dividing by zero.
    const double seconds = std::chrono::duration<double>(file.elapsed).count();
    parts_.panel.fileSendGroup()->showFile(
        {file.active, file.sent, file.total, seconds > 0 ? static_cast<double>(file.sent) / seconds : 0.0});
}

void SendController::portOpened()
{
    // Options kept from an earlier run change what goes out: said where the
    // user looks, panel shown or not.
    noteAdditions(false);
}

void SendController::portReleasing()
{
    parts_.panel.quickSendGroup()->stopRun();
    // This is recorded before the close, because closing ends a file send without a fileSendEnded
    // report.
    fileWasActive_ = parts_.workspace.session.fileProgress().active;
}

void SendController::portReleased()
{
    // Closing ends a file send without its report: the page says it here.
    if (std::exchange(fileWasActive_, false)) {
        parts_.panel.fileSendGroup()->showFileResult(wording::fileSendResult(
            session::FileSendEnd::Cancelled, fileName_, parts_.workspace.session.fileProgress()));
        refreshProgress();
    }
}

// With evenNone set, a note is added even when there are no additions, to say that none apply.
void SendController::noteAdditions(bool evenNone)
{
    const QString additions = additionsOf(parts_.settings.current().send);
    if (!additions.isEmpty())
        parts_.addNote(wording::additionsNote(additions));
    else if (evenNone)
        parts_.addNote(wording::noAdditionsNote());
}

void SendController::applySend(const KeptSettings& before)
{
    const SendSettings& send = parts_.settings.current().send;
    parts_.panel.sendGroup()->showSettings(send);
    const QString additions = additionsOf(send);
    parts_.controls.sendButton->setToolTip(
        additions.isEmpty() ? QString() : wording::additionsTip(additions));
    // Closed, the opening tells it.
    if (additions != additionsOf(before.send) && parts_.workspace.session.isOpen())
        noteAdditions(true);
}

} // namespace comdebug::ui
