#include "SendEntry.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyleHints>
#include <QStyledItemDelegate>

#include <limits>
#include <memory>

namespace comdebug::ui {
namespace {

// The history list shows the head of each entry: measuring and painting a
// pasted megabyte per item froze the window for seconds on every drop-down.
// The items themselves keep the whole text.
class HistoryItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        constexpr qsizetype kShown = 200;
        if (option->text.size() > kShown)
            option->text = option->text.left(kShown) + QChar(0x2026);
    }
};

} // namespace

SendEntry::SendEntry(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert); // the send command keeps the history
    setCompleter(nullptr);
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    setItemDelegate(new HistoryItemDelegate(this));
    // Never shown in an editable box; it only stops the first history item
    // from being selected, which would set the entry's text anew (a full
    // layout of a pasted dump) for nothing.
    setPlaceholderText(QStringLiteral(" "));
    connect(lineEdit(), &QLineEdit::textChanged, this, &SendEntry::updateCaretBlink);
    lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lineEdit(), &QLineEdit::customContextMenuRequested, this, &SendEntry::showMenu);
}

void SendEntry::showMenu(const QPoint& position)
{
    const std::unique_ptr<QMenu> menu(lineEdit()->createStandardContextMenu());
    if (menuExtender_) {
        menu->addSeparator();
        menuExtender_(*menu);
    }
    menu->exec(lineEdit()->mapToGlobal(position));
}

SendEntry::~SendEntry()
{
    focused_ = false;
    updateCaretBlink();
}

void SendEntry::addToHistory(const QString& text)
{
    addItem(text);
}

void SendEntry::clearAll()
{
    clear();
    clearEditText();
}

void SendEntry::keyPressEvent(QKeyEvent* event)
{
    if (!currentText().isEmpty() && event->text().startsWith(QChar(u'\r')))
        emit enterPressed();
    QComboBox::keyPressEvent(event);
}

void SendEntry::focusInEvent(QFocusEvent* event)
{
    focused_ = true;
    QComboBox::focusInEvent(event);
    updateCaretBlink();
}

void SendEntry::focusOutEvent(QFocusEvent* event)
{
    focused_ = false;
    QComboBox::focusOutEvent(event);
    updateCaretBlink();
}

void SendEntry::updateCaretBlink()
{
    // Each blink repaints the whole line, which for a pasted dump is a stall
    // every half second. Only the focused field blinks, and Qt offers no
    // blink period per field: the desktop's is set aside while this entry has
    // the focus and a long text, and given back the moment either ends.
    QStyleHints* hints = QGuiApplication::styleHints();
    const bool stop = focused_ && lineEdit()->text().size() > kLongEntry;
    if (stop && !stoppedBlink_) {
        stoppedBlink_ = hints->cursorFlashTime();
        hints->setCursorFlashTime(0);
    } else if (!stop && stoppedBlink_) {
        hints->setCursorFlashTime(*stoppedBlink_);
        stoppedBlink_.reset();
    }
}

} // namespace comdebug::ui
