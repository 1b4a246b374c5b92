/*
 * Makes a QLabel act as a link: blue and a pointing hand, with mouse tracking on so any hover's
 * mouseMoveEvent underlines it, and a left-button release inside its rectangle emits clicked().
 */
#include "LinkLabel.h"

#include <QMouseEvent>

namespace comdebug::ui {

LinkLabel::LinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    // Moves without a button pressed reach only widgets that track them.
    setMouseTracking(true);
}

void LinkLabel::setUnderlined(bool on)
{
    QFont font = this->font();
    if (font.underline() == on)
        return;
    font.setUnderline(on);
    setFont(font);
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event)
{
    setUnderlined(true);
    QLabel::mouseMoveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release after dragging outside the label emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace comdebug::ui
