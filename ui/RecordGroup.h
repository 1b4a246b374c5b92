#pragma once
// The extension panel's recording group (记录): saving what was received
// (保存接收数据…) with its progress and 取消, and logging what arrives to a
// file (记录到文件) with its form and the folder new logs go to. Like the
// rest of the panel it only shows and edits: the window's recorder saves,
// logs and keeps the settings.
//
// Threads: the window's thread only.

#include "Settings.h"

#include <QGroupBox>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace comdebug::ui {

class RecordGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit RecordGroup(QWidget* parent = nullptr);

    // Shows `settings`; emits nothing.
    void showSettings(const RecordSettings& settings, const QString& folderShown);
    // A save under way and how far it came (0 to 1), or none.
    void showSaving(bool saving, double fraction);
    // How the last save ended, in words; empty for nothing.
    void showSaveResult(const QString& text);
    // Logging on or off, into `file`, with the bytes written so far.
    void showLogging(bool on, const QString& file, std::uint64_t bytes);

signals:
    void saveClicked();
    void cancelSaveClicked();
    // The user switched logging on or off.
    void loggingToggled(bool on);
    void chooseFolderClicked();
    // The form of new logs changed.
    void settingsEdited(const comdebug::ui::RecordSettings& settings);

private:
    QPushButton* save_ = nullptr;
    QPushButton* cancelSave_ = nullptr;
    QProgressBar* saveProgress_ = nullptr;
    QLabel* saveStatus_ = nullptr;
    QCheckBox* logging_ = nullptr;
    QComboBox* logFormat_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QLabel* logStatus_ = nullptr;
    RecordSettings settings_;
};

} // namespace comdebug::ui
