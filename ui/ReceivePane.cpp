#include "ReceivePane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace comdebug::ui {
namespace {

// The space a text box leaves around its text.
constexpr int kMargin = 4;
// A text box's default tab stop, in pixels.
constexpr double kTabStop = 80;
// Time given to taking in new bytes per refresh, so a flood of text never
// holds the window up: the rest waits for the next frame.
constexpr auto kRefreshBudget = std::chrono::milliseconds(8);

QStringView Units(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

// Where each UTF-16 unit of `text` starts, and (last) where the text ends.
std::vector<double> Edges(const mdlUtils::ReceiveView& view, std::u16string_view text)
{
    std::vector<double> edges;
    edges.reserve(text.size() + 1);
    double x = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t first = i;
        const double next = view.Step(x, text, i);
        edges.insert(edges.end(), i - first, x); // a pair's halves start together
        x = next;
    }
    edges.push_back(x);
    return edges;
}

} // namespace

ReceivePane::ReceivePane(mdlUtils::ReceiveLog& log, mdlUtils::ReceiveFormatter::State state, QWidget* parent)
    : QAbstractScrollArea(parent)
    , log_(log)
    , view_(log, state)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    Measure();
}

void ReceivePane::Measure()
{
    const QFontMetricsF metrics(font());
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    view_.SetMeasure(
        [metrics](
            std::u16string_view character) { return metrics.horizontalAdvance(Units(character).toString()); },
        kTabStop);
}

void ReceivePane::clear()
{
    log_.AddMark(mdlUtils::ReceiveLog::Mark::Clear);
    Refresh();
}

bool ReceivePane::Refresh()
{
    QScrollBar* vertical = verticalScrollBar();
    const bool follow = vertical->value() >= vertical->maximum();
    const bool caughtUp = view_.Update(kRefreshBudget);
    if (view_.Generation() != generation_) {
        // Cleared: what was selected is gone.
        generation_ = view_.Generation();
        anchor_ = position_ = {};
        selecting_ = false;
    }
    UpdateScrollBars();
    if (follow)
        vertical->setValue(vertical->maximum());
    viewport()->update();
    return caughtUp;
}

int ReceivePane::VisibleLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight_);
}

void ReceivePane::UpdateScrollBars()
{
    const std::int64_t lines = view_.LineCount();
    const int visible = VisibleLines();
    verticalScrollBar()->setRange(0, static_cast<int>(std::clamp<std::int64_t>(lines - visible, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    const double width = std::ceil(view_.MaxWidth()) + 2 * kMargin;
    const double hidden = std::clamp(width - viewport()->width(), 0.0, static_cast<double>(INT_MAX));
    horizontalScrollBar()->setRange(0, static_cast<int>(hidden));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(std::max(1, static_cast<int>(view_.Advance(u"0"))));
}

void ReceivePane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void ReceivePane::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    // Lines are painted from the scroll bars' values: nothing to move.
    viewport()->update();
}

void ReceivePane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Measure();
        UpdateScrollBars();
    }
}

void ReceivePane::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(viewport());
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
        : hasFocus()                                ? QPalette::Active
                                                    : QPalette::Inactive;
    const QColor text = palette().color(group, QPalette::Text);
    const QColor highlight = palette().color(group, QPalette::Highlight);
    const QColor highlighted = palette().color(group, QPalette::HighlightedText);
    painter.setFont(font());

    const std::int64_t first = verticalScrollBar()->value();
    const int left = kMargin - horizontalScrollBar()->value();
    const int right = viewport()->width();
    // No more of a line than can be in sight: the narrowest character fills
    // the width from the left edge of the line.
    const auto reach = static_cast<std::size_t>(
        (horizontalScrollBar()->value() + right) / std::max(1.0, view_.Advance(u"0")) + 8);
    const Position start = std::min(anchor_, position_);
    const Position end = std::max(anchor_, position_);
    const double breakWidth = view_.Advance(u" ");

    view_.ForLines(
        first, VisibleLines() + 1,
        [&](std::int64_t line, std::u16string_view content) {
            const int top = kMargin + static_cast<int>(line - first) * lineHeight_;
            const std::vector<double> edges = Edges(view_, content);
            const auto size = static_cast<std::int64_t>(content.size());
            std::int64_t from = 0;
            std::int64_t to = 0;
            if (HasSelection() && line >= start.line && line <= end.line) {
                from = line == start.line ? std::min(start.column, size) : 0;
                to = line == end.line ? std::min(end.column, size) : size;
                const double x0 = left + edges[static_cast<std::size_t>(from)];
                // A selected line break shows as a space's width.
                const double x1
                    = left + edges[static_cast<std::size_t>(to)] + (line < end.line ? breakWidth : 0);
                painter.fillRect(QRectF(x0, top, x1 - x0, lineHeight_), highlight);
            }
            // Runs between tabs and the selection's ends, each at its place.
            std::int64_t run = 0;
            for (std::int64_t i = 0; i <= size; ++i) {
                const bool boundary
                    = i == size || i == from || i == to || content[static_cast<std::size_t>(i)] == u'\t';
                if (!boundary)
                    continue;
                if (i > run) {
                    const double x = left + edges[static_cast<std::size_t>(run)];
                    if (x < right && left + edges[static_cast<std::size_t>(i)] > 0) {
                        painter.setPen(run >= from && run < to ? highlighted : text);
                        painter.drawText(QPointF(x, top + ascent_),
                            Units(content.substr(
                                      static_cast<std::size_t>(run), static_cast<std::size_t>(i - run)))
                                .toString());
                    }
                }
                run = i < size && content[static_cast<std::size_t>(i)] == u'\t' ? i + 1 : i;
            }
            return true;
        },
        reach);
    shownBytes_ = view_.Consumed();
}

ReceivePane::Position ReceivePane::PositionAt(const QPoint& point) const
{
    const std::int64_t line = std::clamp<std::int64_t>(
        verticalScrollBar()->value() + (point.y() - kMargin) / lineHeight_ - (point.y() < kMargin ? 1 : 0), 0,
        view_.LineCount() - 1);
    const double x = point.x() - kMargin + horizontalScrollBar()->value();
    std::u16string content;
    view_.ForLines(
        line, 1,
        [&](std::int64_t, std::u16string_view text) {
            content = text;
            return false;
        },
        static_cast<std::size_t>(std::max(0.0, x) / std::max(1.0, view_.Advance(u"0")) + 8));
    const std::vector<double> edges = Edges(view_, content);
    // The nearer edge of the character under the pointer.
    std::int64_t column = 0;
    while (static_cast<std::size_t>(column) < content.size()) {
        const auto c = static_cast<std::size_t>(column);
        std::size_t next = c + 1;
        while (next < content.size() && edges[next] == edges[c])
            ++next;
        if (x < (edges[c] + edges[next]) / 2)
            break;
        column = static_cast<std::int64_t>(next);
    }
    return {line, column};
}

std::int64_t ReceivePane::LineLength(std::int64_t line) const
{
    return static_cast<std::int64_t>(view_.Line(line).size());
}

void ReceivePane::SetSelection(Position anchor, Position position)
{
    anchor_ = anchor;
    position_ = position;
    viewport()->update();
}

void ReceivePane::selectAll()
{
    const std::int64_t last = view_.LineCount() - 1;
    SetSelection({}, {last, LineLength(last)});
}

void ReceivePane::MoveCaret(Position position, bool extend)
{
    if (!extend)
        anchor_ = position;
    position_ = position;
    viewport()->update();
}

void ReceivePane::EnsureVisible(const Position& position)
{
    QScrollBar* vertical = verticalScrollBar();
    const int visible = VisibleLines();
    if (position.line < vertical->value())
        vertical->setValue(static_cast<int>(std::min<std::int64_t>(position.line, INT_MAX)));
    else if (position.line >= vertical->value() + visible)
        vertical->setValue(static_cast<int>(std::min<std::int64_t>(position.line - visible + 1, INT_MAX)));
    const std::u16string line = view_.Line(position.line);
    const std::vector<double> edges = Edges(view_, line);
    const int x = static_cast<int>(edges[static_cast<std::size_t>(
        std::min<std::int64_t>(position.column, static_cast<std::int64_t>(line.size())))]);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width() - 2 * kMargin;
    if (x < horizontal->value())
        horizontal->setValue(x);
    else if (x > horizontal->value() + width)
        horizontal->setValue(x - width);
}

bool ReceivePane::SelectionText(QString& text, std::int64_t limit) const
{
    text.clear();
    const Position start = std::min(anchor_, position_);
    const Position end = std::max(anchor_, position_);
    // Every line gives at least its break.
    if (end.line - start.line >= limit)
        return false;
    bool fits = true;
    view_.ForLines(
        start.line, end.line - start.line + 1, [&](std::int64_t line, std::u16string_view content) {
            if (line == end.line)
                content = content.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(0, end.column)));
            if (line == start.line)
                content = content.substr(std::min(content.size(), static_cast<std::size_t>(start.column)));
            if (line > start.line)
                text.append(QLatin1Char('\n'));
            text.append(Units(content));
            fits = text.size() <= limit;
            return fits;
        });
    if (!fits)
        text.clear();
    return fits;
}

QString ReceivePane::selectedText() const
{
    QString text;
    SelectionText(text, std::numeric_limits<std::int64_t>::max());
    return text;
}

QString ReceivePane::toPlainText() const
{
    QString text;
    view_.ForLines(0, view_.LineCount(), [&](std::int64_t line, std::u16string_view content) {
        if (line > 0)
            text.append(QLatin1Char('\n'));
        text.append(Units(content));
        return true;
    });
    return text;
}

void ReceivePane::copy()
{
    CopyTo(QClipboard::Clipboard);
}

void ReceivePane::CopyTo(int mode)
{
    if (!HasSelection())
        return;
    QString text;
    if (!SelectionText(text, copyLimit_)) {
        // Only an explicit copy is told; the mouse selection just stays off
        // the X selection.
        if (mode == QClipboard::Clipboard && messageSink_)
            messageSink_(
                QStringLiteral(u"所选内容超过 %1 个字符，太大，无法复制到剪贴板。\n请少选一些，分几次复制。")
                    .arg(QLocale(QLocale::Chinese, QLocale::China).toString(copyLimit_)));
        return;
    }
    QClipboard* clipboard = QApplication::clipboard();
    if (mode == QClipboard::Selection && !clipboard->supportsSelection())
        return;
    clipboard->setText(text, static_cast<QClipboard::Mode>(mode));
}

void ReceivePane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers().testFlag(Qt::ShiftModifier));
    selecting_ = true;
}

void ReceivePane::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !event->buttons().testFlag(Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    MoveCaret(PositionAt(point), true);
}

void ReceivePane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && std::exchange(selecting_, false))
        CopyTo(QClipboard::Selection);
}

void ReceivePane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer: a run of characters without spaces.
    const Position at = PositionAt(event->position().toPoint());
    const std::u16string line = view_.Line(at.line);
    const auto isSpace = [&](std::int64_t i) { return QChar::isSpace(line[static_cast<std::size_t>(i)]); };
    std::int64_t begin = std::min<std::int64_t>(at.column, static_cast<std::int64_t>(line.size()));
    std::int64_t end = begin;
    while (begin > 0 && !isSpace(begin - 1))
        --begin;
    while (end < static_cast<std::int64_t>(line.size()) && !isSpace(end))
        ++end;
    SetSelection({at.line, begin}, {at.line, end});
    selecting_ = false;
}

void ReceivePane::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    if (!event->modifiers().testFlag(Qt::ShiftModifier)) {
        // Keys without Shift scroll, as in a read-only text box.
        if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
            QScrollBar* bar = control ? verticalScrollBar() : horizontalScrollBar();
            bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const std::int64_t lastLine = view_.LineCount() - 1;
    Position to = position_;
    switch (event->key()) {
    case Qt::Key_Left:
        if (to.column > 0)
            --to.column;
        else if (to.line > 0)
            to = {to.line - 1, LineLength(to.line - 1)};
        break;
    case Qt::Key_Right:
        if (to.column < LineLength(to.line))
            ++to.column;
        else if (to.line < lastLine)
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const std::int64_t step
            = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : VisibleLines();
        const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown;
        to.line = std::clamp<std::int64_t>(to.line + (down ? step : -step), 0, lastLine);
        to.column = std::min(to.column, LineLength(to.line));
        break;
    }
    case Qt::Key_Home:
        to = control ? Position {} : Position {to.line, 0};
        break;
    case Qt::Key_End:
        to = control ? Position {lastLine, LineLength(lastLine)} : Position {to.line, LineLength(to.line)};
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // A surrogate pair is one character.
    const std::u16string line = view_.Line(to.line);
    if (to.column > 0 && static_cast<std::size_t>(to.column) < line.size()
        && QChar::isLowSurrogate(line[static_cast<std::size_t>(to.column)]))
        to.column += to.column > position_.column || to.line != position_.line ? 1 : -1;
    MoveCaret(to, true);
    EnsureVisible(to);
}

void ReceivePane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral(u"复制(&C)") + QLatin1Char('\t')
        + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copyAction->setEnabled(HasSelection());
    connect(copyAction, &QAction::triggered, this, &ReceivePane::copy);
    menu.addSeparator();
    QAction* allAction = menu.addAction(QStringLiteral(u"全选(&A)") + QLatin1Char('\t')
        + QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    allAction->setEnabled(view_.LineCount() > 1 || !view_.Line(0).empty());
    connect(allAction, &QAction::triggered, this, &ReceivePane::selectAll);
    menu.exec(event->globalPos());
}

} // namespace comdebug::ui
