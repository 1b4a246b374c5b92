#pragma once
// The extension panel's send groups: what every send gets appended and how a
// text entry is read (发送) with the repeated send (定时发送) in one column,
// and sending a file (发送文件). Like the rest of the panel they only show
// and edit: the window owns the settings, the repeated send and the file
// send.
//
// Threads: the window's thread only.

#include "Settings.h"

#include <QGroupBox>
#include <QWidget>

#include <cstdint>
#include <string_view>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace comdebug::ui {

class SendGroup : public QWidget {
    Q_OBJECT

public:
    explicit SendGroup(QWidget* parent = nullptr);

    // Shows `settings`; emits nothing.
    void showSettings(const SendSettings& settings);

    struct RepeatStatus {
        bool running = false;
        std::uint64_t sent = 0;
        std::uint64_t skipped = 0;
    };
    void showRepeat(const RepeatStatus& status);

signals:
    void settingsEdited(const comdebug::ui::SendSettings& settings);
    // The start/stop button of the repeated send.
    void repeatClicked();

private:
    QGroupBox* buildOptionsGroup();
    QGroupBox* buildRepeatGroup();
    void emitEdited(bool checksumChanged);

    QComboBox* lineEnding_ = nullptr;
    QComboBox* checksum_ = nullptr;
    QComboBox* checksumOrder_ = nullptr;
    QCheckBox* keepSpaces_ = nullptr;
    QCheckBox* escapes_ = nullptr;
    QSpinBox* repeatInterval_ = nullptr;
    QSpinBox* repeatCount_ = nullptr;
    QPushButton* repeatButton_ = nullptr;
    QLabel* repeatStatus_ = nullptr;
};

class FileSendGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit FileSendGroup(QWidget* parent = nullptr);

    struct FileStatus {
        bool active = false;
        std::uint64_t sent = 0;
        std::uint64_t total = 0;
        double bytesPerSecond = 0;
    };
    void showFile(const FileStatus& status);
    // What the last file send came to, shown until the next one starts.
    void showFileResult(const QString& text);

signals:
    void sendFileClicked();
    void cancelFileClicked();

private:
    QPushButton* sendFile_ = nullptr;
    QPushButton* cancelFile_ = nullptr;
    QProgressBar* fileProgress_ = nullptr;
    QLabel* fileStatus_ = nullptr;
};

} // namespace comdebug::ui
