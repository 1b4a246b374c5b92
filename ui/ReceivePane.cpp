#include "ReceivePane.h"
#include "Wording.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace comdebug::ui {
namespace {

// What was sent, among what was received.
const QColor kSentColour(0, 64, 192);
// What a find lit up.
const QColor kFoundColour(255, 214, 92);

// The space a text box leaves around its text.
constexpr int kMargin = 4;
// A text box's default tab stop, in pixels.
constexpr double kTabStop = 80;
// Time given to taking in new bytes per refresh, so a flood of text never
// holds the window up: the rest waits for the next frame.
constexpr auto kRefreshBudget = std::chrono::milliseconds(8);
// What is left after a refresh is taken in on the next frame.
constexpr int kCatchUpFrame = 16;
// While the log is taken in again, the last this many bytes show at once
// (a few milliseconds to take in), and what arrives meanwhile gets this long
// a frame.
constexpr std::uint64_t kTailBytes = 1024 * 1024;
constexpr auto kPreviewBudget = std::chrono::milliseconds(2);

QStringView units(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

// A double click's word reaches at most this many units either way, so that
// a run without spaces hundreds of megabytes long is not read through.
constexpr std::size_t kWordReach = 4096;

// Where each UTF-16 unit of `text` starts, and (last) where the text ends,
// when the text starts at `x` of its line.
std::vector<double> edgesOf(const capture::ReceiveView& view, std::u16string_view text, double x)
{
    std::vector<double> edges;
    edges.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t first = i;
        const double next = view.step(x, text, i);
        edges.insert(edges.end(), i - first, x); // a pair's halves start together
        x = next;
    }
    edges.push_back(x);
    return edges;
}

// The first byte of the text at `place` (or after it); with `through`, the
// byte after the last whose text `place` cuts into. The bytes of a character
// share its text, a few at most.
std::uint64_t byteAt(const capture::ReceiveView& view, capture::TextPlace place, bool through)
{
    constexpr int kBytesOfOneText = 8;
    std::uint64_t offset = view.offsetAt(place);
    const capture::ReceiveView::TextSpan text = view.positionOf(offset);
    if (through) {
        const bool inside = text.start.line == place.line && text.start.column < place.column
            && place.column < text.end().column;
        for (int i = 0;
             inside && i < kBytesOfOneText && offset < view.consumed() && view.positionOf(offset) == text;
             ++i)
            ++offset;
        return offset;
    }
    for (int i = 0; i < kBytesOfOneText && offset > 0 && view.positionOf(offset - 1) == text; ++i)
        --offset;
    return offset;
}

} // namespace

ReceivePane::ReceivePane(capture::ReceiveLog& log, QWidget* parent)
    : QAbstractScrollArea(parent)
    , log_(log)
    , view_(log)
    , catchUp_(new QTimer(this))
{
    catchUp_->setSingleShot(true);
    connect(catchUp_, &QTimer::timeout, this, &ReceivePane::refresh);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    baseFont_ = font();
    measure();
}

void ReceivePane::setOptions(const capture::ViewOptions& options)
{
    if (options == options_)
        return;
    options_ = options;
    // Taking a long log in again takes seconds: meanwhile its last lines,
    // shown the new way at once, stand in for it.
    std::unique_ptr<capture::ReceiveView> tail = shown().tailView(options, kTailBytes);
    view_.setOptions(options);
    preview_.reset();
    if (tail != nullptr && !view_.update(kRefreshBudget)) {
        preview_ = std::move(tail);
        measure(*preview_);
        preview_->update();
    }
    refresh();
}

void ReceivePane::measure()
{
    const QFontMetricsF metrics(font());
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    labels_ = ControlLabels(font());
    boldFont_ = font();
    boldFont_.setBold(true);
    const QString sample = QStringLiteral("0Mmi.W");
    boldFits_ = QFontMetricsF(boldFont_).horizontalAdvance(sample) == metrics.horizontalAdvance(sample);
    glyphs_ = GlyphFallback(font());
    measure(view_);
    if (preview_ != nullptr)
        measure(*preview_);
}

void ReceivePane::measure(capture::ReceiveView& view) const
{
    const QFontMetricsF metrics(font());
    // A control byte is as wide as the label the pane paints for it.
    std::array<double, 0x80> labels {};
    for (int byte = 0; byte < 0x80; ++byte)
        labels[static_cast<std::size_t>(byte)] = byte < 0x20 || byte == 0x7F ? labels_.width(byte) : 0;
    view.setMeasure(
        [metrics, labels](std::u16string_view character) {
            if (character.size() == 1) {
                if (const int control = ControlLabels::controlOf(character[0]); control >= 0)
                    return labels[static_cast<std::size_t>(control)];
            }
            return metrics.horizontalAdvance(units(character).toString());
        },
        kTabStop);
}

void ReceivePane::clear()
{
    log_.addMark(capture::ReceiveLog::Mark::Clear);
    refresh();
}

bool ReceivePane::refresh()
{
    QScrollBar* vertical = verticalScrollBar();
    const bool follow = vertical->value() >= vertical->maximum();
    const bool done = view_.update(kRefreshBudget);
    bool afresh = view_.generation() != generation_;
    if (preview_ != nullptr) {
        if (done) {
            // The whole log is in again: its lines take over.
            preview_.reset();
            afresh = true;
        } else {
            preview_->update(kPreviewBudget);
        }
    }
    if (afresh) {
        // Cleared, or shown anew: what was selected is gone.
        generation_ = view_.generation();
        anchor_ = position_ = {};
        selecting_ = false;
    }
    updateScrollBars();
    if (follow)
        vertical->setValue(vertical->maximum());
    viewport()->update();
    emit sightChanged();
    if (done)
        emit caughtUp();
    else if (!catchUp_->isActive())
        catchUp_->start(kCatchUpFrame);
    return done;
}

bool ReceivePane::fitsHexLine(const QFont& font)
{
    ensurePolished();
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
        widest = std::max(widest, metrics.horizontalAdvance(digit));
    const double line = 16 * (2 * widest + metrics.horizontalAdvance(QLatin1Char(' ')));
    // As the scroll area lays out its viewport beside an always-on bar.
    const int shown = contentsRect().width() - verticalScrollBar()->sizeHint().width();
    return std::ceil(line) + 2 * kMargin <= shown;
}

int ReceivePane::visibleLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight_);
}

void ReceivePane::updateScrollBars()
{
    const std::int64_t lines = shown().lineCount();
    const int visible = visibleLines();
    verticalScrollBar()->setRange(0, static_cast<int>(std::clamp<std::int64_t>(lines - visible, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    const double width = std::ceil(shown().maxWidth()) + 2 * kMargin;
    const double hidden = std::clamp(width - viewport()->width(), 0.0, static_cast<double>(INT_MAX));
    horizontalScrollBar()->setRange(0, static_cast<int>(hidden));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(std::max(1, static_cast<int>(shown().advance(u"0"))));
}

void ReceivePane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void ReceivePane::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    // Lines are painted from the scroll bars' values: nothing to move.
    viewport()->update();
    emit sightChanged();
}

void ReceivePane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A font from outside is the one the zoom counts from.
        if (!zooming_) {
            baseFont_ = font();
            if (zoom_ != 0) {
                applyZoom();
                return;
            }
        }
        measure();
        updateScrollBars();
    }
}

void ReceivePane::setZoom(int steps)
{
    steps = std::clamp(steps, kMinZoom, kMaxZoom);
    // The smallest size stays readable whatever the window's font.
    while (steps < 0 && baseFont_.pointSizeF() + steps < 4)
        ++steps;
    if (steps == zoom_)
        return;
    zoom_ = steps;
    applyZoom();
    emit zoomChanged(zoom_);
}

void ReceivePane::applyZoom()
{
    QFont zoomed = baseFont_;
    if (baseFont_.pointSizeF() > 0)
        zoomed.setPointSizeF(baseFont_.pointSizeF() + zoom_);
    zooming_ = true;
    setFont(zoomed);
    zooming_ = false;
    measure();
    updateScrollBars();
}

void ReceivePane::wheelEvent(QWheelEvent* event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    if (const int notches = wheelNotches_.take(*event); notches != 0)
        setZoom(zoom_ + notches);
    event->accept();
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
    // Sends in blue, paler while the port is closed as the rest greys.
    const QColor sent = isEnabled() ? kSentColour : kSentColour.lighter(160);
    painter.setFont(font());

    const std::int64_t first = verticalScrollBar()->value();
    const int left = kMargin - horizontalScrollBar()->value();
    const int right = viewport()->width();
    const Paint paint {painter, text, highlight, highlighted, sent, left, right, std::min(anchor_, position_),
        std::max(anchor_, position_)};
    // Of each line only what lies across the viewport, from its left edge.
    shown().forStretches(first, visibleLines() + 1, -left, right - left,
        [&](std::int64_t line, const capture::ReceiveView::Stretch& stretch) {
            paintStretch(paint, kMargin + static_cast<int>(line - first) * lineHeight_, line, stretch);
            return true;
        });
    shownBytes_ = shown().consumed();
}

void ReceivePane::paintStretch(
    const Paint& paint, int top, std::int64_t line, const capture::ReceiveView::Stretch& stretch)
{
    QPainter& painter = paint.painter;
    const std::u16string_view content = stretch.text;
    const std::vector<double> edges = edgesOf(shown(), content, stretch.x);
    const auto base = static_cast<std::int64_t>(stretch.unit);
    const auto size = static_cast<std::int64_t>(content.size());
    const auto xOf = [&](std::int64_t unit) { return paint.left + edges[static_cast<std::size_t>(unit)]; };
    // A column of the line, as a unit of the stretch.
    const auto inStretch = [&](std::size_t column) {
        return std::clamp(static_cast<std::int64_t>(column) - base, std::int64_t {0}, size);
    };
    const auto& styles = stretch.styles;
    const auto styleEnd = [&](std::size_t run) {
        return run + 1 < styles.size() ? static_cast<std::int64_t>(styles[run + 1].unit) : size;
    };

    // Backgrounds: the colours the device set, the matches found, then the
    // selection over them.
    for (std::size_t run = 0; run < styles.size(); ++run) {
        if (styles[run].style.background == text::kDefaultColour)
            continue;
        const double x0 = xOf(static_cast<std::int64_t>(styles[run].unit));
        painter.fillRect(QRectF(x0, top, xOf(styleEnd(run)) - x0, lineHeight_),
            QColor::fromRgb(text::rgbOf(styles[run].style.background)));
    }
    paintHighlights(painter, line, top, paint.left, base, edges);
    std::int64_t from = 0;
    std::int64_t to = 0;
    if (hasSelection() && line >= paint.start.line && line <= paint.end.line) {
        from = line == paint.start.line ? inStretch(paint.start.column) : 0;
        to = line == paint.end.line ? inStretch(paint.end.column) : size;
        // A selected line break shows as a space's width.
        const double x1 = xOf(to) + (line < paint.end.line ? shown().advance(u" ") : 0);
        painter.fillRect(QRectF(xOf(from), top, x1 - xOf(from), lineHeight_), paint.highlight);
    }

    // Text in runs of one look, each at its place: cut at tabs, at the
    // selection's ends, where a style starts, and around each character
    // drawn alone: a control byte, or one the font leaves blank.
    const QColor plain = shown().isSent(line) ? paint.sent : paint.text;
    const auto isLabel
        = [&](std::int64_t i) { return ControlLabels::controlOf(content[static_cast<std::size_t>(i)]) >= 0; };
    // The units of the character at `i` when it is drawn alone, else 0.
    const auto alone = [&](std::int64_t i) -> std::int64_t {
        if (isLabel(i))
            return 1;
        const std::size_t count = i + 1 < size && QChar::isHighSurrogate(content[static_cast<std::size_t>(i)])
                && QChar::isLowSurrogate(content[static_cast<std::size_t>(i + 1)])
            ? 2
            : 1;
        return glyphs_.substitute(units(content.substr(static_cast<std::size_t>(i), count))) != nullptr
            ? static_cast<std::int64_t>(count)
            : 0;
    };
    text::Style style;
    std::size_t nextStyle = 0;
    std::int64_t run = 0;
    for (std::int64_t i = 0; i <= size; ++i) {
        const bool styleStarts
            = nextStyle < styles.size() && static_cast<std::int64_t>(styles[nextStyle].unit) == i;
        const bool boundary = i == size || i == from || i == to || styleStarts
            || content[static_cast<std::size_t>(i)] == u'\t' || alone(i) > 0
            || (i > run && i == run + alone(run));
        if (!boundary)
            continue;
        if (i > run && xOf(run) < paint.right && xOf(i) > 0) {
            const bool selected = run >= from && run < to;
            if (i - run == 1 && isLabel(run)) {
                labels_.paint(painter, ControlLabels::controlOf(content[static_cast<std::size_t>(run)]),
                    QRectF(xOf(run), top, xOf(i) - xOf(run), lineHeight_));
            } else {
                painter.setPen(selected ? paint.highlighted
                        : style.foreground != text::kDefaultColour
                        ? QColor::fromRgb(text::rgbOf(style.foreground))
                        : plain);
                const QString part
                    = units(content.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(i - run)))
                          .toString();
                const QPointF at(xOf(run), top + ascent_);
                if (const QFont* substitute = glyphs_.substitute(part)) {
                    QFont drawn = *substitute;
                    drawn.setBold(style.bold);
                    GlyphFallback::draw(painter, drawn, part, at, xOf(i) - xOf(run));
                } else if (style.bold && boldFits_) {
                    painter.setFont(boldFont_);
                    painter.drawText(at, part);
                    painter.setFont(font());
                } else {
                    painter.drawText(at, part);
                    if (style.bold)
                        painter.drawText(at + QPointF(1, 0), part);
                }
            }
        }
        if (styleStarts)
            style = styles[nextStyle++].style;
        run = i < size && content[static_cast<std::size_t>(i)] == u'\t' ? i + 1 : i;
    }
}

void ReceivePane::paintHighlights(QPainter& painter, std::int64_t line, int top, int left, std::int64_t base,
    const std::vector<double>& edges) const
{
    const auto size = static_cast<std::int64_t>(edges.size()) - 1;
    const auto inStretch = [&](std::size_t column) {
        return std::clamp(static_cast<std::int64_t>(column) - base, std::int64_t {0}, size);
    };
    auto range = std::lower_bound(highlights_.begin(), highlights_.end(), capture::TextPlace {line, 0},
        [](const Range& r, const capture::TextPlace& p) { return r.second <= p; });
    for (; range != highlights_.end() && range->first.line <= line; ++range) {
        const std::int64_t from = range->first.line == line ? inStretch(range->first.column) : 0;
        const std::int64_t to = range->second.line == line ? inStretch(range->second.column) : size;
        const double x0 = left + edges[static_cast<std::size_t>(from)];
        const double x1 = left + edges[static_cast<std::size_t>(to)];
        if (x1 > x0)
            painter.fillRect(QRectF(x0, top, x1 - x0, lineHeight_), kFoundColour);
    }
}

std::int64_t ReceivePane::firstLineInSight() const
{
    return verticalScrollBar()->value();
}

ReceivePane::Range ReceivePane::textInSight() const
{
    const int left = horizontalScrollBar()->value();
    Range range {{firstLineInSight(), 0}, {firstLineInSight(), 0}};
    bool first = true;
    shown().forStretches(firstLineInSight(), linesInSight(), left, left + viewport()->width(),
        [&](std::int64_t line, const capture::ReceiveView::Stretch& stretch) {
            const capture::TextPlace from {line, stretch.unit};
            if (std::exchange(first, false))
                range.first = from;
            range.second = {line, from.column + stretch.text.size()};
            return true;
        });
    return range;
}

void ReceivePane::setHighlights(std::vector<Range> ranges)
{
    highlights_ = std::move(ranges);
    viewport()->update();
}

void ReceivePane::selectAndShow(capture::TextPlace from, capture::TextPlace to, int coveredBelow)
{
    setSelection(from, to);
    ensureVisible(to);
    ensureVisible(from);
    // Clear of what covers the pane's bottom.
    const int covered = (coveredBelow + lineHeight_ - 1) / lineHeight_;
    QScrollBar* vertical = verticalScrollBar();
    const std::int64_t lastClear = vertical->value() + visibleLines() - 1 - covered;
    if (to.line > lastClear)
        vertical->setValue(
            static_cast<int>(std::min<std::int64_t>(vertical->value() + (to.line - lastClear), INT_MAX)));
}

capture::TextPlace ReceivePane::positionAt(const QPoint& point) const
{
    const std::int64_t line = std::clamp<std::int64_t>(
        verticalScrollBar()->value() + (point.y() - kMargin) / lineHeight_ - (point.y() < kMargin ? 1 : 0), 0,
        shown().lineCount() - 1);
    const double x = point.x() - kMargin + horizontalScrollBar()->value();
    capture::ReceiveView::Stretch near;
    shown().forStretches(line, 1, x, x, [&](std::int64_t, const capture::ReceiveView::Stretch& stretch) {
        near = stretch;
        return false;
    });
    const std::u16string_view content = near.text;
    const std::vector<double> edges = edgesOf(shown(), content, near.x);
    // The nearer edge of the character under the pointer; what lies before
    // the stretch ends left of the pointer.
    std::size_t column = 0;
    while (column < content.size()) {
        std::size_t next = column + 1;
        while (next < content.size() && edges[next] == edges[column])
            ++next;
        if (x < (edges[column] + edges[next]) / 2)
            break;
        column = next;
    }
    return {line, near.unit + column};
}

std::size_t ReceivePane::lineLength(std::int64_t line) const
{
    return shown().lineLength(line);
}

void ReceivePane::setSelection(capture::TextPlace anchor, capture::TextPlace position)
{
    anchor_ = anchor;
    position_ = position;
    viewport()->update();
}

void ReceivePane::selectAll()
{
    const std::int64_t last = shown().lineCount() - 1;
    setSelection({}, {last, lineLength(last)});
}

void ReceivePane::moveCaret(capture::TextPlace position, bool extend)
{
    if (!extend)
        anchor_ = position;
    position_ = position;
    viewport()->update();
}

void ReceivePane::ensureVisible(const capture::TextPlace& position)
{
    QScrollBar* vertical = verticalScrollBar();
    const int visible = visibleLines();
    if (position.line < vertical->value())
        vertical->setValue(static_cast<int>(std::min<std::int64_t>(position.line, INT_MAX)));
    else if (position.line >= vertical->value() + visible)
        vertical->setValue(static_cast<int>(std::min<std::int64_t>(position.line - visible + 1, INT_MAX)));
    const int x = static_cast<int>(shown().stretch(position.line, position.column, 0).x);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width() - 2 * kMargin;
    if (x < horizontal->value())
        horizontal->setValue(x);
    else if (x > horizontal->value() + width)
        horizontal->setValue(x - width);
}

bool ReceivePane::selectionText(QString& text, std::int64_t limit) const
{
    text.clear();
    const capture::TextPlace start = std::min(anchor_, position_);
    const capture::TextPlace end = std::max(anchor_, position_);
    // Every line gives at least its break.
    if (end.line - start.line >= limit)
        return false;
    // Lines are read only as far as they are selected, and no further than
    // one unit past the limit, which is enough to refuse.
    const auto cap
        = static_cast<std::size_t>(std::min(limit, std::numeric_limits<std::int64_t>::max() - 1) + 1);
    bool fits = true;
    const auto add = [&](std::int64_t line, std::u16string_view content) {
        if (line > start.line)
            text.append(QLatin1Char('\n'));
        text.append(units(content));
        fits = text.size() <= limit;
        return fits;
    };
    const std::size_t from = start.column;
    std::size_t count = cap;
    if (start.line == end.line)
        count = end.column - start.column;
    const capture::ReceiveView::Stretch head = shown().stretch(start.line, from, std::min(count, cap));
    // From `from` itself, also when that is the second half of a pair.
    if (add(start.line,
            std::u16string_view(head.text)
                .substr(std::min(head.text.size(), from - head.unit))
                .substr(0, count))
        && start.line < end.line) {
        shown().forLines(start.line + 1, end.line - start.line - 1, add, cap);
        if (fits) {
            const std::size_t upTo = end.column;
            add(end.line,
                std::u16string_view(shown().stretch(end.line, 0, std::min(upTo, cap)).text).substr(0, upTo));
        }
    }
    if (!fits)
        text.clear();
    return fits;
}

ReceivePane::Excerpt ReceivePane::excerpt() const
{
    if (!hasSelection())
        return {view_, std::nullopt};
    // The selection's places are those of the view shown when it was made:
    // the stand-in's, while it stands in.
    const capture::ReceiveView& view = shown();
    Excerpt::Selected part;
    part.first = std::min(anchor_, position_);
    part.last = std::max(anchor_, position_);
    part.begin = byteAt(view, part.first, false);
    part.end = std::max(part.begin, byteAt(view, part.last, true));
    return {view, part};
}

QString ReceivePane::selectedText() const
{
    QString text;
    selectionText(text, std::numeric_limits<std::int64_t>::max());
    return text;
}

QString ReceivePane::toPlainText() const
{
    QString text;
    shown().forLines(0, shown().lineCount(), [&](std::int64_t line, std::u16string_view content) {
        if (line > 0)
            text.append(QLatin1Char('\n'));
        text.append(units(content));
        return true;
    });
    return text;
}

void ReceivePane::copy()
{
    copyTo(QClipboard::Clipboard);
}

void ReceivePane::copyTo(int mode)
{
    if (!hasSelection())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    if (mode == QClipboard::Selection && !clipboard->supportsSelection())
        return;
    QString text;
    if (!selectionText(text, copyLimit_)) {
        // Only an explicit copy is told; the mouse selection just stays off
        // the X selection.
        if (mode == QClipboard::Clipboard && messageSink_)
            messageSink_(
                Words::tr("所选内容超过 %1 个字符，太大，无法复制到剪贴板。\n请少选一些，分几次复制。")
                    .arg(QLocale(QLocale::Chinese, QLocale::China).toString(copyLimit_)));
        return;
    }
    clipboard->setText(text, static_cast<QClipboard::Mode>(mode));
}

void ReceivePane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    moveCaret(positionAt(event->position().toPoint()), event->modifiers().testFlag(Qt::ShiftModifier));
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
    moveCaret(positionAt(point), true);
}

void ReceivePane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && std::exchange(selecting_, false))
        copyTo(QClipboard::Selection);
}

void ReceivePane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer: a run of characters without spaces, of
    // kWordReach units either side at most.
    const capture::TextPlace at = positionAt(event->position().toPoint());
    const std::size_t column = at.column;
    const std::size_t from = column > kWordReach ? column - kWordReach : 0;
    const capture::ReceiveView::Stretch around = shown().stretch(at.line, from, column - from + kWordReach);
    const auto base = static_cast<std::int64_t>(around.unit);
    const auto limit = base + static_cast<std::int64_t>(around.text.size());
    const auto isSpace
        = [&](std::int64_t i) { return QChar::isSpace(around.text[static_cast<std::size_t>(i - base)]); };
    std::int64_t begin = std::min(static_cast<std::int64_t>(column), limit);
    std::int64_t end = begin;
    while (begin > base && !isSpace(begin - 1))
        --begin;
    while (end < limit && !isSpace(end))
        ++end;
    setSelection({at.line, static_cast<std::size_t>(begin)}, {at.line, static_cast<std::size_t>(end)});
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
    if (const std::optional<int> steps = zoomKeySteps(*event)) {
        setZoom(*steps == 0 ? 0 : zoom_ + *steps);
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
    const std::int64_t lastLine = shown().lineCount() - 1;
    capture::TextPlace to = position_;
    switch (event->key()) {
    case Qt::Key_Left:
        if (to.column > 0)
            --to.column;
        else if (to.line > 0)
            to = {to.line - 1, lineLength(to.line - 1)};
        break;
    case Qt::Key_Right:
        if (to.column < lineLength(to.line))
            ++to.column;
        else if (to.line < lastLine)
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const std::int64_t step
            = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : visibleLines();
        const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown;
        to.line = std::clamp<std::int64_t>(to.line + (down ? step : -step), 0, lastLine);
        to.column = std::min(to.column, lineLength(to.line));
        break;
    }
    case Qt::Key_Home:
        to = control ? capture::TextPlace {} : capture::TextPlace {to.line, 0};
        break;
    case Qt::Key_End:
        to = control ? capture::TextPlace {lastLine, lineLength(lastLine)}
                     : capture::TextPlace {to.line, lineLength(to.line)};
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // A surrogate pair is one character.
    const capture::ReceiveView::Stretch at = shown().stretch(to.line, to.column, 1);
    const std::size_t offset = to.column - at.unit;
    if (to.column > 0 && offset < at.text.size() && QChar::isLowSurrogate(at.text[offset])) {
        if (to.column > position_.column || to.line != position_.line)
            ++to.column;
        else
            --to.column;
    }
    moveCaret(to, true);
    ensureVisible(to);
}

void ReceivePane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(Words::tr("复制(&C)") + QLatin1Char('\t')
        + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, &ReceivePane::copy);
    menu.addSeparator();
    QAction* allAction = menu.addAction(Words::tr("全选(&A)") + QLatin1Char('\t')
        + QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    allAction->setEnabled(shown().lineCount() > 1 || shown().lineLength(0) > 0);
    connect(allAction, &QAction::triggered, this, &ReceivePane::selectAll);
    if (menuExtender_) {
        menu.addSeparator();
        menuExtender_(menu);
    }
    menu.exec(event->globalPos());
}

} // namespace comdebug::ui
