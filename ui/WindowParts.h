#pragma once
// What the window's controllers share: the workspace they drive, the
// controls they show it in, the settings that apply, and the one way the
// program tells the user something.
//
// Threads: the window's thread only.

#include "AppliedSettings.h"
#include "ClassicLayout.h"
#include "Workspace.h"

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace comdebug::ui {

class ExtensionPanel;

// A message for the user: a modal box, or what a test catches instead.
using MessageSink = std::function<void(const QString& text, QMessageBox::Icon icon)>;

struct WindowParts {
    Workspace& workspace;
    const ClassicWindow& controls;
    ExtensionPanel& panel;
    AppliedSettings& settings;
    MessageSink say;
    // The dialogs' parent and the home of the window-wide keys.
    QWidget& window;

    // A marked line of the program's own in the pane, shown at once.
    void addNote(const QString& text) const;
    // The port as the classic list names it.
    [[nodiscard]] QString portName() const;
    // Tells why a write to the port failed.
    void sayWriteFailed(int error) const;
};

} // namespace comdebug::ui
