/*
 * Shows each port item as its path followed by its description, but only inside the drop-down. A
 * delegate rewrites the text of each row as it is painted, while the closed box keeps the bare
 * item text. Before opening, the popup is widened to fit the longest such entry.
 */
#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace comdebug::ui {
namespace {

QString entryOf(const QString& path, const QString& description)
{
    // Two spaces separate the path from the description; an item without a description shows only
    // its path, e.g. "COM3".
    return description.isEmpty() ? path : path + QStringLiteral("  ") + description;
}

class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base call has already put the item's display text in option->text. The description
        // is appended only for painting, so itemText and currentText stay the bare path that the
        // port is opened by.
        option->text = entryOf(option->text, index.data(PortComboBox::kDescriptionRole).toString());
    }
};

} // namespace

PortComboBox::PortComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setItemDelegate(new EntryDelegate(this));
    // The closed box is the classic 81 pixels: the description shows on hover.
    connect(this, &QComboBox::currentIndexChanged, this, &PortComboBox::showCurrentDescription);
}

void PortComboBox::showCurrentDescription()
{
    const int index = currentIndex();
    // Index -1, which is what an empty list gives, clears the tooltip.
    setToolTip(index < 0 ? QString() : itemData(index, kDescriptionRole).toString());
}

QString PortComboBox::entryText(int index) const
{
    return entryOf(itemText(index), itemData(index, kDescriptionRole).toString());
}

void PortComboBox::showPopup()
{
    // Emitted before measuring, so a refill made in answer to the signal is what gets measured and
    // shown.
    emit aboutToDropDown();
    const QFontMetrics metrics(view()->font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(entryText(i)));
    // Room for the item's margins and a scroll bar beside a long list.
    const int margins = 4 * metrics.averageCharWidth() + view()->verticalScrollBar()->sizeHint().width();
    // The popup never gets narrower than the closed box itself.
    view()->setMinimumWidth(std::max(width(), widest + margins));
    QComboBox::showPopup();
}

} // namespace comdebug::ui
