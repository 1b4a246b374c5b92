#pragma once
// Every sentence a user reads, made in one place: the layers below the window
// report kinds and values, and the window turns them into words here, through
// Qt's translation so that another language can be added without touching
// the logic. The texts are the program's own, character for character.
//
// Threads: any; the functions keep no state.

#include "Checksum.h"
#include "Encoding.h"
#include "FileSend.h"
#include "LogNotes.h"
#include "OpenError.h"
#include "PortSettings.h"
#include "QuickSendList.h"
#include "ReceiveLog.h"
#include "Reconnect.h"
#include "SendEncoding.h"
#include "SendFraming.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include <string>
#include <string_view>
#include <vector>

namespace comdebug::ui {

// The one catalogue the program's texts are translated in: the running
// program and lupdate both see its context, "comdebug". Texts written apart
// from their translation (tables) are marked QT_TRANSLATE_NOOP("comdebug", …).
struct Words {
    Q_DECLARE_TR_FUNCTIONS(comdebug)
};

} // namespace comdebug::ui

namespace comdebug::ui::wording {

// Why a file-system call failed (`error`, an errno), as a sentence with the
// system's own text after it: 磁盘空间不足（No space left on device）. An
// errno without a sentence of its own gives the system's text alone.
QString systemError(int error);
// The system's own text for `error`, in the locale's encoding.
QString systemText(int error);

// Why a port did not open, as it follows "端口 … 打开失败！".
QString openFailure(const comm::OpenError& error);
// The processes holding a device: 名称（进程 1234）, joined by 、.
QString holders(const std::vector<comm::DeviceHolder>& holders);
// One line per setting the device did not take, e.g. 数据位：所选 7，设备保持 8;
// empty when it took them all.
QString notTaken(const comm::SettingsReport& report);
// Why reconnecting gave up, as it follows "已停止等待：".
QString reconnectGaveUp(const session::Reconnect::GaveUp& why);

// The names the classic lists use; the other lists' are the choice tables'.
QString parityName(comm::Parity parity);
QString stopBitsName(comm::StopBits stopBits);

// Why a typed entry was not sent; empty for EntryError::None. For a refused
// character or escape without it at hand.
QString entryRefusal(text::EntryError error);
// An entry refused for `character`, naming it, its code and the encoding.
QString unrepresentable(char32_t character, text::Encoding encoding);
// An entry refused for the malformed escape `escape`.
QString badEscape(std::u16string_view escape);

// Why an item cannot be in the quick-send list, as a short phrase; empty for
// None.
QString quickSendProblem(text::QuickSendProblem problem);
// What the user is told when a quick-send file is refused on import.
QString quickSendImportError(const text::QuickSendFileError& error);
// The comment at the top of a quick-send file, UTF-8, each line led by #.
std::string quickSendFileHeader();

// The window's own texts: its title, the captions that show a state, the
// help of 使用帮助.
QString windowTitle();
// The title of every message box.
QString messageTitle();
QString openPortCaption();
QString closePortCaption();
QString stopWaitingCaption();
QString stayOnTopCaption(bool on);
QString helpText();

// What the window tells about the port, named as the classic list names it.
QString portOpenFailed(const QString& port, const comm::OpenError& error);
QString settingsNotTaken(const QString& port, const QString& notTaken);
QString threadFailed();
QString portGone(const QString& port);
QString portOutOfMemory(const QString& port);
QString writeFailed(const QString& port, int error);
QString noLinesToControl(const QString& port);
QString lineActionFailed(const QString& port, int error);
QString notADevicePath(const QString& path);
// The capture's disk failed: it could not be read back, or not written.
QString captureProblem(const capture::ReceiveLog::Problem& problem);

// Reconnecting, as told in the pane and in messages. `back` is where the
// device came back, `port` where it was.
QString cannotWait(const QString& port, const session::Reconnect::WaitStart& start);
QString waitingNote(const QString& port);
QString backNote(const QString& port, const QString& back);
QString stoppedWaitingNote(const QString& port);
QString reconnectGaveUpMessage(const QString& port, const session::Reconnect::GaveUp& why);

// Sending.
QString openPortFirst();
QString nothingToSend();
QString quickSendBacklog();
QString fileNotSent(const QString& path, int error);
// How a file send ended, as the file page shows it; empty while it runs.
QString fileSendResult(session::FileSendEnd end, const QString& name, const session::FileProgress& progress);
QString fileReadFailed(const QString& name, const session::FileProgress& progress, int error);
// The send options on that change the bytes sent, by the panel's labels,
// joined by 、; empty when what is typed goes out as it is.
QString sendAdditions(text::LineEnding ending, text::Checksum checksum, bool keepSpaces, bool escapes);
QString additionsNote(const QString& additions);
QString noAdditionsNote();
QString additionsTip(const QString& additions);

// The session's notes in the log, in these words. One for the program.
const session::LogNotes& logNotes();

// Installs Qt's own translations into the window's language, so that the
// standard dialogs and buttons speak it too: qtbase_zh_CN from Qt's
// translations folder. The translator belongs to the application; nullptr
// when there is no application or the file is not installed (Qt's English
// then).
QTranslator* installQtTranslations();

} // namespace comdebug::ui::wording
