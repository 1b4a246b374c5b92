#pragma once
// The window's actions in one table: each with its text, its key, the setting
// it mirrors and the menus it appears in. The right-click menus, the window's
// keys and the checks that follow the settings are all made from the table,
// so an action is one row.
//
// Threads: the window's thread only.

#include "AppliedSettings.h"

#include <QKeyCombination>
#include <QKeySequence>
#include <QObject>

#include <functional>
#include <map>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace comdebug::ui {

// The right-click menus an action appears in.
enum ActionMenu : unsigned {
    kNoMenu = 0,
    kViewMenu = 1, // the receive pane's
    kSendMenu = 2, // the send entry's
    kPortMenu = 4, // the port list's and its group's
    kBackgroundMenu = 8, // the window's bare surface and frames
};

struct ActionRow {
    const char* name = nullptr; // the action's objectName, how the code finds it
    // Untranslated; a choice's row takes the choice's label instead.
    const char* text = nullptr;
    unsigned menus = kNoMenu;
    // Consecutive rows of a menu in different sections have a separator
    // between them; so do those of a submenu in different subsections.
    int section = 0;
    const char* submenu = nullptr; // untranslated
    int subsection = 0;
    // Works wherever the focus is in the window. A Ctrl+letter key takes
    // Shift in terminal mode, where Ctrl+letter is the device's.
    QKeyCombination key {};
    bool checkable = false;
    // Rows with the same group: one of them is checked.
    const char* exclusive = nullptr;
    int value = -1; // a choice's value, as the action's data
    // The setting the action mirrors: what shows it checked, and what a
    // trigger sets. Without them the action is a command its part acts on.
    std::function<bool(const KeptSettings&)> checked;
    std::function<void(KeptSettings&, bool on)> set;
    std::function<bool(const KeptSettings&)> enabled;
    std::function<QString(const KeptSettings&)> label; // a text that follows a setting
    // Made by the part that acts on it (find, save, log); the table places it.
    bool borrowed = false;
};

// Every action of the window, in the order the menus show them.
const std::vector<ActionRow>& windowActionRows();

// The key of `row` in classic or terminal mode.
QKeySequence keyOf(const ActionRow& row, bool terminal);

class WindowActions : public QObject {
    Q_OBJECT

public:
    // The borrowed rows' actions by name; the others are made here, those
    // with a key added to `window`.
    WindowActions(
        QWidget& window, AppliedSettings& settings, const std::map<std::string_view, QAction*>& borrowed);

    // The first action of that name.
    [[nodiscard]] QAction* action(std::string_view name) const;

    // Adds the items of `where` to `menu`, separators and submenus as the
    // table places them.
    void fill(QMenu& menu, ActionMenu where) const;

private:
    void show(const KeptSettings& settings);

    const std::vector<ActionRow>& rows_;
    std::vector<QAction*> actions_; // one per row
};

} // namespace comdebug::ui
