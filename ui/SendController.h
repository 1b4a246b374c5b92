#pragma once
// The ways of sending and their progress: the entry (the send button and
// Enter), the repeated send, the quick-send list and a file. Each tells the
// user why it refused, and the options that change the bytes sent are said
// where the user looks: in the pane as the port opens or they change, and in
// the send button's tooltip.
//
// Threads: the window's thread only.

#include "WindowParts.h"

#include "FileSend.h"
#include "QuickSendList.h"
#include "RepeatSender.h"
#include "SendEncoding.h"

#include <QObject>
#include <QString>

#include <string_view>

namespace comdebug::ui {

class WindowActions;

class SendController : public QObject {
    Q_OBJECT

public:
    SendController(const WindowParts& parts, WindowActions& actions);

    // The send button and Enter in the entry.
    void sendEntry();
    // Starts or stops the repeated send of the entry.
    void toggleRepeat();
    // Asks for a file and sends it.
    void chooseFileToSend();
    // Sends the file at `path` as 发送文件… does once it is picked.
    void sendFile(const QString& path);
    // Shows the repeated send's and the file's progress.
    void refreshProgress();

    // The port opened: the options kept from an earlier run that change what
    // goes out are told.
    void portOpened();
    // The port is let go: the quick list's run ends, a file send is told
    // cancelled.
    void portReleasing();
    void portReleased();

private:
    // Tells the user why an entry was refused; false when it was not.
    bool showRefusal(text::EntryError error, char32_t character, std::u16string_view escape);
    // True when the port is open; otherwise the user is told to open it.
    bool portOpenOrSay();
    void startRepeat();
    void repeatStopped(session::RepeatSender::Stop why);
    bool sendQuickItem(const text::QuickSendItem& item);
    void fileSendEnded(session::FileSendEnd end, int error);
    // Tells in the pane which send options change the bytes sent; with
    // `evenNone`, also that none does.
    void noteAdditions(bool evenNone);
    void applySend(const KeptSettings& before);

    WindowParts parts_;
    WindowActions& actions_;
    QString fileName_; // of the file sent last, as its summary names it
    bool fileWasActive_ = false; // as the port was let go
};

} // namespace comdebug::ui
