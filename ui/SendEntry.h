#pragma once
// The send entry: an editable box whose drop-down list is the send history.
// What is typed is what is sent: no completion from the history and no cut at
// the line edit's usual 32767 characters, since pasted dumps are long. Enter
// with something typed asks for a send; the key still reaches the box.
//
// The window's thread only.

#include <QComboBox>

#include <functional>
#include <optional>

class QMenu;

namespace comdebug::ui {

class SendEntry : public QComboBox {
    Q_OBJECT

public:
    explicit SendEntry(QWidget* parent = nullptr);
    ~SendEntry() override;

    // Adds `text` as the history's last item, duplicates too.
    void addToHistory(const QString& text);
    // Empties the history and the text.
    void clearAll();

    // Adds the window's items below the editing items of the entry's
    // right-click menu.
    void setMenuExtender(std::function<void(QMenu&)> extender) { menuExtender_ = std::move(extender); }

    // Entries at least this long make the line edit slow to lay out and
    // paint; the entry treats them with care.
    static constexpr qsizetype kLongEntry = 64 * 1024;

signals:
    // Enter was typed while the entry held text.
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateCaretBlink();

    void showMenu(const QPoint& position);

    std::function<void(QMenu&)> menuExtender_;
    bool focused_ = false;
    // The desktop's blink period while this entry has it stopped.
    std::optional<int> stoppedBlink_;
};

} // namespace comdebug::ui
