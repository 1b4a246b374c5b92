#pragma once
// Keeping what was received, for the window: saving it to a file picked in a
// dialog (保存接收数据…, Ctrl+S) and logging it as it arrives (记录到文件),
// with the recording group showing both. The files are written by the
// record's CaptureSave and CaptureLogger on threads of their own; the window
// keeps drawing and receiving meanwhile.
//
// Threads: the window's thread only.

#include "CaptureLogger.h"
#include "CaptureSave.h"
#include "Settings.h"
#include "WakeEvent.h"
#include "Watched.h"

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QAction;
class QTimer;
class QWidget;

namespace comdebug::ui {

class ReceivePane;
class RecordGroup;

class Recorder : public QObject {
    Q_OBJECT

public:
    // Saves and logs what `log` holds as `pane` shows it, through `saver`
    // and `logger` (the workspace's, which outlive this); dialogs open over
    // `window`, whose actions get Ctrl+S.
    Recorder(capture::ReceiveLog& log, record::CaptureSave& saver, record::CaptureLogger& logger,
        ReceivePane& pane, QWidget& window);
    ~Recorder() override;

    // The group that shows and edits the recording; set once.
    void setGroup(RecordGroup* group);
    void setMessageSink(std::function<void(const QString&, QMessageBox::Icon)> sink)
    {
        message_ = std::move(sink);
    }
    // The port's name as the port list shows it, for a new log's name.
    void setPortName(std::function<QString()> portName) { portName_ = std::move(portName); }
    // The terminal's screen in cells (columns × rows) while terminal mode
    // shows it, nothing otherwise: a text log started then keeps the
    // terminal's history, not the classic pane's text.
    void setTerminalSize(std::function<std::optional<QSize>()> size) { terminalSize_ = std::move(size); }
    // Shows `settings` (the kept ones); the group edits them through
    // settingsEdited.
    void showSettings(const RecordSettings& settings);

    // 保存接收数据… (Ctrl+S) and 记录到文件, for the menus.
    [[nodiscard]] QAction* saveAction() const { return saveAction_; }
    [[nodiscard]] QAction* logAction() const { return logAction_; }

    // Picks a file in a dialog and saves to it; the dialog asks before an
    // existing file is replaced.
    void chooseAndSave();
    // Saves the selection, or everything since the last clear, to `path`:
    // the received bytes (`raw`) or the pane's text. An existing file is
    // replaced only with `replace`; otherwise the save is refused with a
    // message and the file stays. False when no save started.
    bool save(const QString& path, bool raw, bool replace);
    void cancelSave();

    // Logs what arrives from now on to `path` (appended to it); false, with
    // a message naming the file and the reason, when it cannot be opened.
    bool startLog(const QString& path, bool raw);
    // Logs to a new file in the kept folder, named for the time and port.
    bool startLogInFolder();
    void stopLog();
    [[nodiscard]] bool logging() const { return logger_.active() && !logStopped_; }

    [[nodiscard]] const record::CaptureSave& saver() const { return saver_; }
    [[nodiscard]] const record::CaptureLogger& logger() const { return logger_; }

    // comdebug-20261213-110203-ttyUSB0.log for the port `portName` at `time`.
    static QString logName(const QDateTime& time, const QString& portName);

signals:
    void settingsEdited(const comdebug::ui::RecordSettings& settings);

private:
    // What the save's and the log's threads reported, on the window's.
    void takeEnds();
    void saveEnded(const QString& path, record::SaveEnd end, int error);
    void logFailed(const QString& path, int error);
    void refresh();
    void chooseFolder();
    [[nodiscard]] QString folder() const;
    void say(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);

    capture::ReceiveLog& log_;
    ReceivePane& pane_;
    QWidget& window_;
    RecordGroup* group_ = nullptr;
    std::function<void(const QString&, QMessageBox::Icon)> message_;
    std::function<QString()> portName_;
    std::function<std::optional<QSize>()> terminalSize_;
    RecordSettings settings_;
    QAction* saveAction_ = nullptr;
    QAction* logAction_ = nullptr;
    QTimer* refresh_ = nullptr;
    QString logPath_;
    // How the saves and the logs ended, from their threads, each with its
    // file: a wake and a mutex the thread sanitizer sees, not a posted call.
    struct SaveReport {
        QString path;
        record::SaveEnd end;
        int error;
    };
    struct LogReport {
        QString path;
        int error;
    };
    session::Watched<base::WakeEvent> wake_;
    std::mutex endsMutex_;
    std::vector<SaveReport> saveEnds_; // guarded
    std::vector<LogReport> logFailures_; // guarded
    bool logStopped_ = false; // asked to stop: it finishes on its own
    record::CaptureSave& saver_;
    record::CaptureLogger& logger_;
};

} // namespace comdebug::ui
