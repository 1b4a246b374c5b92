#pragma once
// The program's only window: the port settings, the port button, the receive
// pane, the send entry and the window commands.
//
// Threads: everything here runs on the window's thread. The receive worker
// reaches the window only through `windowState_` (mirrors of the port state
// and receive mode, and the log its bytes go into), never a widget.

#include "SendQueue.h"
#include "WindowState.h"
#include "clsThreads.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTimer;

namespace comdebug::ui {

class PortComboBox;
class ReceivePane;

// Title of every message box.
inline constexpr char16_t kAppTitle[] = u"串口调试程序";

class frmMain : public QWidget {
    Q_OBJECT

public:
    // `extraDevices` (from the command line) follow the ports found on the
    // machine in the port list; the first of them is selected at start.
    explicit frmMain(QStringList extraDevices = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    // Every message of the program goes through here: a modal box with the
    // program's title and an OK button, or `handler` when one is set (tests).
    using MessageHandler = std::function<void(const QString& text, QMessageBox::Icon icon)>;
    void SetMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    void ShowMessage(const QString& text, QMessageBox::Icon icon);

    // The list fillers and commands, callable as the buttons call them.
    void FillPorts();
    void FillBaud();
    void FillDataBit();
    void FillParity();
    void FillStopBit();
    void cmdFormTop_Click();
    void cmdPorts_Click();
    void cmdSend_Click();
    // `KeyAscii`: the character code of a key typed into the send entry.
    void cmbSendData_KeyPress(int KeyAscii);
    void cmdClear_Click();
    void cmdHelp_Click();
    void cmdClose_Click();
    void optRevDisp_Click(int Index);
    void optSendDisp_Click(int Index);
    void Label2_Click(int Index);
    void Label2_MouseMove(int Index);
    void Form_MouseMove();

    // Whether a receive worker thread exists (tests check that none is left).
    [[nodiscard]] bool HasWorker() const;
    // Bytes of earlier sends still waiting for the device to take them.
    [[nodiscard]] std::size_t PendingSendBytes() const { return sendQueue_->Pending(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Form_Unload();
    void CreateControls();
    void FitFooter();
    void ShowPortClosed();
    void ShowPortOpen();
    void SetPortCaption(const QString& caption);
    void SetEntryBackground(const QColor& color);
    void StartWorker();
    void StopWorker();
    mdlUtils::clsThreads& thrCommRev();
    void ScheduleTake();
    void TakeReceived();
    void AcceptBatch(const mdlUtils::WindowState::Batch& batch);
    void ActOnReports();
    void SendFailed(int error);
    void PortLost();

    QStringList extraDevices_;
    MessageHandler messageHandler_;
    std::uint64_t session_ = 0; // counts the openings of the port
    int wakeFd_ = -1; // poked by the worker when something waits in windowState_
    mdlUtils::WindowState windowState_;
    QSocketNotifier* wakeNotifier_ = nullptr;
    // What the worker posts is taken at most once a frame.
    QTimer* takeTimer_ = nullptr;
    QElapsedTimer sinceTake_;
    // A hang-up to act on once the pane has taken in every byte before it.
    bool lostPending_ = false;
    std::uint64_t lostSession_ = 0;
    int sendErrorPending_ = 0; // a background send failed with this errno
    std::uint64_t sendErrorSession_ = 0;

    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QGroupBox* Frame5 = nullptr;
    std::array<QLabel*, 5> Label1 {};
    std::array<QLabel*, 5> Label2 {};
    PortComboBox* cmbPorts = nullptr;
    QComboBox* cmbBaud = nullptr;
    QComboBox* cmbDataBit = nullptr;
    QComboBox* cmbParity = nullptr;
    QComboBox* cmbStopBit = nullptr;
    QPushButton* cmdPorts = nullptr;
    ReceivePane* txtRev = nullptr;
    std::array<QRadioButton*, 2> optRevDisp {};
    std::array<QRadioButton*, 2> optSendDisp {};
    QComboBox* cmbSendData = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdClear = nullptr;
    QPushButton* cmdFormTop = nullptr;
    QPushButton* cmdHelp = nullptr;
    QPushButton* cmdClose = nullptr;

    // Released before anything above: what a send left for the line, then the
    // receive worker (stopped and joined).
    std::unique_ptr<mdlUtils::SendQueue> sendQueue_;
    std::unique_ptr<mdlUtils::clsThreads> thrCommRev_;
};

} // namespace comdebug::ui
