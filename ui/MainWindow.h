#pragma once
// The program's only window: the classic layout and what each of its
// controls does, and beside it, hidden until asked for, the extension panel
// with what goes beyond the classic window. The port, its reader, the sends
// and the hand-over of what arrives are the session's; the window shows them
// and asks for them. The window owns the kept settings: the panel, the menus
// and F12 all change them through it, so each shows what the others do.
//
// Threads: the window's thread only.

#include "ClassicLayout.h"
#include "CommandLine.h"
#include "DeviceWatcher.h"
#include "PortLine.h"
#include "PortSession.h"
#include "QuickSendList.h"
#include "ReceiveLog.h"
#include "Reconnect.h"
#include "RepeatSender.h"
#include "Settings.h"
#include "Watched.h"
#include "Workspace.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace comdebug::ui {

// Title of every message box.
inline constexpr char16_t kAppTitle[] = u"串口调试程序";

class ExtensionPanel;
struct KeyAction;
struct TerminalKeyOptions;
class Recorder;
class FindBar;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `start.devices` follow the ports found on the machine in the port list;
    // the first of them is selected at start. The rest of `start` applies to
    // this run over the kept settings and the classic defaults. The kept
    // settings are read from Settings::defaultPath().
    // The window shows `workspace`, which outlives it.
    MainWindow(Workspace& workspace, const StartOptions& start, QWidget* parent = nullptr);
    explicit MainWindow(
        Workspace& workspace, const QStringList& extraDevices = {}, QWidget* parent = nullptr);

    // Every message of the program goes through here: a modal box with the
    // program's title and an OK button, or `handler` when one is set (tests).
    using MessageHandler = std::function<void(const QString& text, QMessageBox::Icon icon)>;
    void setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    void showMessage(const QString& text, QMessageBox::Icon icon);

    // The port as the window drives it (tests and benchmarks look at it).
    [[nodiscard]] const session::PortSession& session() const { return session_; }
    // What was received, as the pane shows it.
    [[nodiscard]] const capture::ReceiveLog& receiveLog() const { return log_; }

    // The settings as they apply now (the command line's among them).
    [[nodiscard]] const KeptSettings& keptSettings() const { return current_; }

    // Adds a device by its path (or COMn) to the port list and selects it,
    // as the command line does; false, and a message, for what is no path.
    bool addDevice(const QString& path);

    // Adds `rate` to the classic baud list for this run and selects it, as
    // the panel's custom rate does; nothing while the port is open.
    void useBaudRate(std::uint32_t rate);

    // Sends the file at `path` as 发送文件… does once it is picked.
    void sendFile(const QString& path);

    // The repeated send as the window drives it.
    [[nodiscard]] const session::RepeatSender& repeatSender() const { return repeat_; }

    // Saving and logging what was received.
    [[nodiscard]] Recorder& recorder() const { return *recorder_; }

    // The window's own right-click items on the receive pane: the receive
    // options, the text encoding, saving and logging, and the extension panel.
    void addViewItems(QMenu& menu);
    // The same on the send entry: the send options, the repeated send and
    // the extension panel.
    void addSendItems(QMenu& menu);
    // The same on the port list and its group: adding a device by its path.
    void addPortItems(QMenu& menu);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void togglePort();
    void sendEntry();
    void toggleRepeat();
    void chooseFileToSend();
    void clearPane();
    void showHelp();
    void toggleStayOnTop();
    void refreshPortList();
    void chooseDeviceToAdd();
    void openLink();
    void openMail();

private:
    enum class Report { None, DeviceGone, OutOfMemory, SendFailed };

    void showPortState(bool open);
    // The classic settings' lists, held while a port is open or waited for.
    void lockSettings(bool locked);
    void closeSession();
    // Ends what runs on the port and lets it go; the state shown is left.
    void releasePort();
    // The device went with reconnecting on: waits for it, the port let go.
    void waitForDevice();
    void deviceBack(const QString& path);
    // The user ended a wait for the device: the port button or 自动重连 off.
    void stopWaiting();
    void reconnectGaveUp(const session::Reconnect::GaveUp& why);
    void markModeChange();
    void chooseTextFieldFont();
    void holdReport(Report report, int error = 0);
    void actOnReport();
    void showSendFailed(int error);
    // Tells the user why an entry was refused; false when it was not.
    bool showRefusal(text::EntryError error, char32_t character, std::u16string_view escape);
    // True when the port is open; otherwise the user is told to open it.
    bool portOpenOrSay();
    void startRepeat();
    void repeatStopped(session::RepeatSender::Stop why);
    bool sendQuickItem(const text::QuickSendItem& item);
    void refreshSendProgress();
    void fileSendEnded(session::FileSendEnd end, int error);
    void buildSendActions();
    void watchDevices();
    void buildLineControls();
    // The line's controls follow an opening that succeeded.
    void lineOpened();
    // The receive errors since the opening; a new overrun is noted in the
    // pane. Read at each delivery and at the panel's refresh.
    comm::LineErrorReading readLineErrors();
    // A marked line of the program's own in the pane, about the line.
    void addLineNote(const QString& text);
    // Tells the user why an action on the line did nothing, when it did not.
    void showLineRefusal(const comm::LineOutcome& outcome);
    void buildExtensions();
    // The disk the capture's older part goes to failed: told once.
    void showCaptureProblem();
    // Terminal mode: a key pressed in the receive pane, or asked about as a
    // shortcut there; true when it is the terminal's.
    bool terminalKey(const QKeyEvent& event);
    // The clipboard's text (or the X selection's) sent as typed.
    bool pasteToTerminal(int clipboardMode);
    void sendTyped(const KeyAction& action);
    [[nodiscard]] TerminalKeyOptions terminalKeyOptions() const;
    // The window's size limits and size as the settings ask: fixed at the
    // classic size (and the panel's width) or free to grow.
    void fitWindow();
    // The classic controls and the panel placed for the window's size.
    void placeWindowParts();
    void applyStartOptions(const StartOptions& start);
    // A change the user made: applied, and kept for the next run.
    void change(const KeptSettings& next);
    // Tells in the pane which send options change the bytes sent; with
    // `evenNone`, also that none does.
    void noteSendAdditions(bool evenNone = false);
    // Shows `next` everywhere it shows: pane, session, panel, menus, size.
    void apply(const KeptSettings& next);

    QStringList extraDevices_;
    MessageHandler messageHandler_;
    Workspace& workspace_;
    capture::ReceiveLog& log_;
    session::PortSession& session_;
    session::PortLine& portLine_;
    session::Reconnect& reconnect_;
    session::RepeatSender& repeat_;
    ClassicWindow controls_;

    Settings settings_;
    KeptSettings current_; // what applies now
    KeptSettings saved_; // what the file gets: the command line's values left out
    bool applying_ = false;
    ExtensionPanel* panel_ = nullptr;
    Recorder* recorder_ = nullptr;
    FindBar* findBar_ = nullptr;
    QAction* panelAction_ = nullptr;
    QAction* timestampsAction_ = nullptr;
    QAction* framesAction_ = nullptr;
    QAction* showSentAction_ = nullptr;
    QAction* hexCharsAction_ = nullptr;
    QAction* ansiAction_ = nullptr;
    std::vector<QAction*> encodingActions_; // in the order of text::kEncodings
    std::vector<QAction*> lineEndingActions_; // in the order of text::kLineEndings
    std::vector<QAction*> checksumActions_; // in the order of text::kChecksums
    std::vector<QAction*> checksumOrderActions_; // in the order of text::kByteOrders
    QAction* keepSpacesAction_ = nullptr;
    QAction* escapesAction_ = nullptr;
    QAction* repeatAction_ = nullptr;
    QAction* sendFileAction_ = nullptr;
    QAction* addDeviceAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* terminalAction_ = nullptr;
    // Keys typed with the port closed are told of once, not once per key.
    bool toldPortClosed_ = false;
    session::Watched<comm::DeviceWatcher> devices_;
    QString fileName_; // of the file sent last, as its summary names it
    QString openedName_; // the port as last opened, for reconnecting
    // A report to act on once the pane shows every byte that came before it.
    Report report_ = Report::None;
    int reportError_ = 0;
};

} // namespace comdebug::ui
