#pragma once
// The extension panel's console page (终端): keys sent as typed from the
// receive pane (终端模式), what Enter and Backspace send there, the lines the
// terminal keeps above its screen, and a window
// that grows (可调整窗口大小). Like the rest of the panel it only shows and
// edits: the window owns the settings and does what they say.
//
// Threads: the window's thread only.

#include "Settings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace comdebug::ui {

class ConsoleGroup : public QWidget {
    Q_OBJECT

public:
    explicit ConsoleGroup(QWidget* parent = nullptr);

    // Shows `settings`; emits nothing.
    void showSettings(const ConsoleSettings& settings);

signals:
    // One of the page's controls changed; the window's size is passed on
    // as it was shown.
    void settingsEdited(const comdebug::ui::ConsoleSettings& settings);

private:
    void emitEdited();

    QCheckBox* terminal_ = nullptr;
    QComboBox* enter_ = nullptr;
    QComboBox* backspace_ = nullptr;
    QSpinBox* scrollback_ = nullptr;
    QCheckBox* resizable_ = nullptr;
    ConsoleSettings shown_;
};

} // namespace comdebug::ui
