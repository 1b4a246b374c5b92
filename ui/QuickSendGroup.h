#pragma once
// The quick-send group (快捷发送) of the extension panel: named entries sent
// with a double-click, its 发送 button or Ctrl+1 … Ctrl+9, or all in order,
// each after the previous one's delay, once or in a loop. Every change is
// kept at once (QuickSendStore); the list can be exported and imported as
// the same plain text file.
//
// The group only picks what to send: the window encodes and sends it, so a
// quick send follows the same rules as the entry.
//
// Threads: the window's thread only.

#include "QuickSendList.h"
#include "QuickSendStore.h"

#include <QDialog>
#include <QGroupBox>
#include <QMessageBox>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTimer;
class QToolButton;

namespace comdebug::ui {

// Adds or edits one item; refuses, in the dialog, what the list cannot hold.
class QuickSendEditor : public QDialog {
    Q_OBJECT

public:
    explicit QuickSendEditor(const text::QuickSendItem& item, QWidget* parent = nullptr);

    // What the fields say now.
    [[nodiscard]] text::QuickSendItem item() const;

    // Closes only on an item the list can hold.
    void accept() override;

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* text_ = nullptr;
    QCheckBox* hex_ = nullptr;
    QComboBox* ending_ = nullptr;
    QSpinBox* delay_ = nullptr;
    QLabel* problem_ = nullptr;
};

class QuickSendGroup : public QGroupBox {
    Q_OBJECT

public:
    // Sends one item: true when it went out. False (refused, port closed,
    // send failed) also ends a run of the whole list; the window tells the
    // user why.
    using SendItem = std::function<bool(const text::QuickSendItem& item)>;
    using MessageSink = std::function<void(const QString& text, QMessageBox::Icon icon)>;

    // Reads the list kept at `keptPath`; problem() says what was wrong with it.
    explicit QuickSendGroup(
        const QString& keptPath = QuickSendStore::defaultPath(), QWidget* parent = nullptr);

    void setSendItem(SendItem send) { send_ = std::move(send); }
    // Where the group's messages go; without one, a message box shows them.
    void setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }

    // What was wrong with the kept list at start, for the window to show;
    // empty when nothing was.
    [[nodiscard]] const QString& problem() const { return store_.problem(); }

    [[nodiscard]] const std::vector<text::QuickSendItem>& items() const { return items_; }

    // Ctrl+1 … Ctrl+9 on `window` send items 1 to 9, wherever the focus is
    // in the window and whether the group shows or not. Once per window.
    void installShortcuts(QWidget* window);
    static constexpr int kShortcutCount = 9;

    // Sends the item at `row` (0-based); false when there is none or it did
    // not go out.
    bool send(int row);

    // The whole list: item 1 at once, each next one after the delay of the
    // one before, from item 1 again while 循环 is on. Nothing for an empty
    // list or while a run goes.
    void startRun();
    // Ends a run (the window calls it when the port closes); nothing without one.
    void stopRun();
    [[nodiscard]] bool running() const { return running_; }

    // Replaces the list with the file's items. A file that cannot be read or
    // holds a wrong line is refused whole, with a message: the list and the
    // kept file stay as they were.
    bool importFrom(const QString& path);
    // Writes the list to `path`; a message when it could not.
    bool exportTo(const QString& path);

signals:
    void runningChanged(bool running);

private:
    void addItem();
    void editItem();
    void removeItem();
    void moveItem(int by);
    void chooseImport();
    void chooseExport();
    void runStep();
    void openEditor(const text::QuickSendItem& item, const QString& title, int row);
    // Shows `items` with `current` selected and keeps them.
    void change(std::vector<text::QuickSendItem> items, int current);
    void refreshList(int current);
    void refreshButtons();
    void tell(const QString& text, QMessageBox::Icon icon);

    QuickSendStore store_;
    std::vector<text::QuickSendItem> items_;
    SendItem send_;
    MessageSink messageSink_;
    bool saveFailed_ = false; // told once until a save works again

    bool running_ = false;
    std::size_t next_ = 0; // the run's next item
    QTimer* runTimer_ = nullptr;

    QListWidget* list_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* remove_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QToolButton* sendOne_ = nullptr;
    QToolButton* sendAll_ = nullptr;
    QCheckBox* loop_ = nullptr;
    QToolButton* import_ = nullptr;
    QToolButton* export_ = nullptr;
};

} // namespace comdebug::ui
