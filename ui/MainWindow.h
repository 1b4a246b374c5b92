#pragma once
// The program's only window: the classic layout and what each of its
// controls does. The port, its reader, the sends and the hand-over of what
// arrives are the session's; the window shows them and asks for them.
//
// Threads: the window's thread only.

#include "ClassicLayout.h"
#include "PortSession.h"
#include "ReceiveLog.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace comdebug::ui {

// Title of every message box.
inline constexpr char16_t kAppTitle[] = u"串口调试程序";

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `extraDevices` (from the command line) follow the ports found on the
    // machine in the port list; the first of them is selected at start.
    explicit MainWindow(QStringList extraDevices = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Every message of the program goes through here: a modal box with the
    // program's title and an OK button, or `handler` when one is set (tests).
    using MessageHandler = std::function<void(const QString& text, QMessageBox::Icon icon)>;
    void setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    void showMessage(const QString& text, QMessageBox::Icon icon);

    // The port as the window drives it (tests and benchmarks look at it).
    [[nodiscard]] const session::PortSession& session() const { return session_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void togglePort();
    void sendEntry();
    void clearPane();
    void showHelp();
    void toggleStayOnTop();
    void refreshPortList();
    void openLink();
    void openMail();

private:
    enum class Report { None, DeviceGone, OutOfMemory, SendFailed };

    void showPortState(bool open);
    void closeSession();
    void markModeChange();
    void chooseTextFieldFont();
    void holdReport(Report report, int error = 0);
    void actOnReport();
    void showSendFailed(int error);

    QStringList extraDevices_;
    MessageHandler messageHandler_;
    capture::ReceiveLog log_; // before the session, which appends to it
    session::PortSession session_;
    ClassicWindow controls_;
    // A report to act on once the pane shows every byte that came before it.
    Report report_ = Report::None;
    int reportError_ = 0;
};

} // namespace comdebug::ui
