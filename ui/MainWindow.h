#pragma once
// The program's only window: the classic layout, and beside it, hidden until
// asked for, the extension panel with what goes beyond the classic window.
// The window shows a workspace made before it and places its parts; what
// each control does is its controller's: the port list, the port, the ways
// of sending, the terminal keys, and the actions from their table. The
// settings that apply are the window's: the panel, the menus and F12 all
// change them through it, so each shows what the others do.
//
// Threads: the window's thread only.

#include "AppliedSettings.h"
#include "ClassicLayout.h"
#include "CommandLine.h"
#include "WindowParts.h"
#include "Workspace.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace comdebug::ui {

class ExtensionPanel;
class FindBar;
class PortController;
class PortListController;
class Recorder;
class SendController;
class TerminalController;
class WindowActions;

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
    using MessageHandler = MessageSink;
    void setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    void showMessage(const QString& text, QMessageBox::Icon icon);

    // The port as the window drives it (tests and benchmarks look at it).
    [[nodiscard]] const session::PortSession& session() const { return workspace_.session; }
    // What was received, as the pane shows it.
    [[nodiscard]] const capture::ReceiveLog& receiveLog() const { return workspace_.log; }

    // The settings as they apply now (the command line's among them).
    [[nodiscard]] const KeptSettings& keptSettings() const { return settings_.current(); }

    // Adds a device by its path (or COMn) to the port list and selects it,
    // as the command line does; false, and a message, for what is no path.
    bool addDevice(const QString& path);

    // Adds `rate` to the classic baud list for this run and selects it, as
    // the panel's custom rate does; nothing while the port is open.
    void useBaudRate(std::uint32_t rate);

    // Sends the file at `path` as 发送文件… does once it is picked.
    void sendFile(const QString& path);

    // The repeated send as the window drives it.
    [[nodiscard]] const session::RepeatSender& repeatSender() const { return workspace_.repeat; }

    // Saving and logging what was received.
    [[nodiscard]] Recorder& recorder() const { return *recorder_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void chooseTextFieldFont();
    void toggleStayOnTop();
    void clearPane();
    void showHelp();
    void markModeChange();
    void openLink();
    void openMail();
    // The panel beside the classic part, with its find bar and recorder.
    void buildPanel();
    // The controllers, each wired to the controls of its role.
    void buildControllers(const StartOptions& start);
    // The disk the capture's older part goes to failed: told once.
    void showCaptureProblem();
    // The window's size limits and size as the settings ask: fixed at the
    // classic size (and the panel's width) or free to grow.
    void fitWindow();
    // The classic controls and the panel placed for the window's size.
    void placeWindowParts();
    void applyStartOptions(const StartOptions& start);
    // Shows what applies in the pane, the panel's receive page, the recorder
    // and the window's size.
    void applyView();

    MessageHandler messageHandler_;
    Workspace& workspace_;
    ClassicWindow controls_;
    AppliedSettings settings_;
    ExtensionPanel* panel_ = nullptr;
    Recorder* recorder_ = nullptr;
    FindBar* findBar_ = nullptr;
    WindowActions* actions_ = nullptr;
    PortListController* portList_ = nullptr;
    PortController* port_ = nullptr;
    SendController* send_ = nullptr;
    TerminalController* terminal_ = nullptr;
};

} // namespace comdebug::ui
