/*
 * Draws a terminal screen fed from the capture log and turns the user's keys, pastes and clicks
 * into bytes for the device. `refresh` takes the log in slices within a time budget, restarting
 * the screen at every clear mark, and re-arms a single-shot timer until it is caught up; `rebuild`
 * replays everything since the last clear with the output callback muted. Keys pass `event` first,
 * where ShortcutOverride claims the device's keys ahead of shortcuts, then `keyPressEvent`, which
 * sends them as screen keys, keyAction bytes or Alt text, or hands them to the window. A selection
 * is a pair of Places whose line counts dropped scrollback too, so it stays on its text as old
 * lines go; painting, copying, find and double-click all read it.
 */
#include "TerminalView.h"

#include "LineText.h"
#include "Wording.h"
#include "ZoomInput.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>

namespace comdebug::ui {
namespace {

// As the receive pane: a frame's share of the window's time per refresh.
constexpr auto kRefreshBudget = std::chrono::milliseconds(8);
// A catch-up refresh is scheduled this many milliseconds after the previous one started (see
// `refresh`).
constexpr int kCatchUpFrame = 16;
// What libvterm takes at a time, so that a refresh keeps to its budget.
constexpr std::size_t kSlice = 64 * 1024;
// How long the screen's new size stays shown.
constexpr int kSizeShownMs = 1000;

// A default colour takes the palette's colour passed in, so default text and background follow the
// widget's palette.
QColor colourOf(const terminal::Colour& colour, const QColor& fallback)
{
    return colour.isDefault ? fallback : QColor(colour.red, colour.green, colour.blue);
}

// The cell's character and the marks on it, as Qt draws and finds them.
void appendChars(QString& out, const terminal::Cell& cell)
{
    // Zero entries in the cell's characters are unused slots and are skipped.
    for (const char32_t c : cell.chars)
        if (c != 0)
            out += QString::fromUcs4(&c, 1);
}

// Keys whose bytes depend on modes the device sets go to the screen's typeKey instead of
// keyAction; null for every other key.
std::optional<terminal::Key> keyOf(int key)
{
    using terminal::Key;
    switch (key) {
    case Qt::Key_Up:
        return Key::Up;
    case Qt::Key_Down:
        return Key::Down;
    case Qt::Key_Left:
        return Key::Left;
    case Qt::Key_Right:
        return Key::Right;
    case Qt::Key_Insert:
        return Key::Insert;
    case Qt::Key_Delete:
        return Key::Delete;
    case Qt::Key_Home:
        return Key::Home;
    case Qt::Key_End:
        return Key::End;
    case Qt::Key_PageUp:
        return Key::PageUp;
    case Qt::Key_PageDown:
        return Key::PageDown;
    default:
        break;
    }
    // Qt numbers F1 to F12 consecutively, and the offset keeps that order, e.g. Key_F5 gives F1
    // plus 4; this needs terminal::Key's F1 to F12 to be consecutive too.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (key - Qt::Key_F1));
    return std::nullopt;
}

// Only Shift, Alt and Ctrl are passed on; Meta and the keypad flag are dropped.
unsigned modifiersOf(Qt::KeyboardModifiers modifiers)
{
    unsigned out = terminal::kNoModifier;
    if (modifiers & Qt::ShiftModifier)
        out |= terminal::kShift;
    if (modifiers & Qt::AltModifier)
        out |= terminal::kAlt;
    if (modifiers & Qt::ControlModifier)
        out |= terminal::kCtrl;
    return out;
}

// The view's own, as in terminal emulators: select all, copy and paste.
bool isViewCommand(const QKeyEvent& event)
{
    // The keypad flag is dropped so the same keys count on the keypad; any other extra modifier
    // makes the key not a view command.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    return modifiers == (Qt::ControlModifier | Qt::ShiftModifier)
        && (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V);
}

// The window's own: Ctrl+Shift+letter, Shift+Page Up/Down to scroll, and
// as in the classic pane F1 (help) and F12 (the panel).
bool isWindowKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return true;
    // F1 and F12 are the window's only with no modifier held.
    if (modifiers == Qt::NoModifier && (key == Qt::Key_F1 || key == Qt::Key_F12))
        return true;
    return modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown);
}

} // namespace

// The screen starts at 24 rows by 80 columns; `fitScreen` then sizes it to the viewport before
// `rebuild` reads the capture.
TerminalView::TerminalView(capture::ReceiveLog& log, std::size_t scrollbackLines, QWidget* parent)
    : QAbstractScrollArea(parent)
    , log_(log)
    , screen_(24, 80, scrollbackLines)
    , catchUp_(new QTimer(this))
    , sizeHide_(new QTimer(this))
{
    setObjectName(QStringLiteral("terminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always shown, the viewport's width does not change when scrollback appears, so
    // the column count stays put.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // `paintEvent` fills the whole viewport with the base colour itself.
    viewport()->setAutoFillBackground(false);
    screen_.setOutput([this](std::string_view bytes) { sendBytes(bytes); });
    catchUp_->setSingleShot(true);
    connect(catchUp_, &QTimer::timeout, this, &TerminalView::refresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    sizeHide_->setSingleShot(true);
    // The timer repaints once more after the size box's time, and `paintEvent` then leaves the box
    // out because its elapsed time has passed.
    connect(sizeHide_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // Needed for `inputMethodEvent` to receive composed text.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    glyphs_ = GlyphFallback(font());
    fitScreen();
    rebuild();
}

// Without a send callback the bytes are dropped, which is how `rebuild` mutes the screen's answers
// while it replays.
void TerminalView::sendBytes(std::string_view bytes)
{
    if (send_ && !bytes.empty())
        send_(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void TerminalView::rebuild()
{
    // From the last clear on: what came before it is not the pane's.
    marks_.clear();
    // Reads every mark from the start; the last clear wins, e.g. clears at offsets 100 and 500
    // leave `taken_` at 500, so replay starts at the last clear.
    marksSeen_ = log_.marksSince(0, marks_);
    taken_ = 0;
    for (const capture::ReceiveLog::Event& mark : marks_)
        if (mark.mark == capture::ReceiveLog::Mark::Clear)
            taken_ = mark.offset;
    // The marks already read are dropped, and `marksSeen_` keeps later refreshes from reading them
    // again; the clear at `taken_` is replaced by clearing the screen here.
    marks_.clear();
    // What the screen answers while it is rebuilt was answered long ago.
    auto send = std::exchange(send_, nullptr);
    screen_.clear();
    anchor_ = position_ = {};
    refresh();
    // The whole span is replayed before returning, however long it takes, so the screen is
    // complete when the send callback comes back.
    while (!isCaughtUp())
        refresh();
    send_ = std::move(send);
    // A rebuilt screen always shows its bottom.
    updateScrollBar(true);
}

bool TerminalView::refresh()
{
    // Taken before new lines arrive, so the view follows the output only if it was already at the
    // bottom.
    const bool follow = atBottom();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kRefreshBudget;
    // New marks are appended to those still waiting in `marks_`.
    marksSeen_ = log_.marksSince(marksSeen_, marks_);
    const std::uint64_t size = log_.size();
    while (taken_ < size && std::chrono::steady_clock::now() < deadline) {
        // A clear in the log starts the screen afresh where it was made.
        std::uint64_t stop = size;
        // Only clears not yet passed count; the first one bounds this step so the bytes before it
        // go to the old screen.
        auto clear
            = std::find_if(marks_.begin(), marks_.end(), [this](const capture::ReceiveLog::Event& mark) {
                  return mark.mark == capture::ReceiveLog::Mark::Clear && mark.offset >= taken_;
              });
        if (clear != marks_.end())
            stop = std::min(stop, clear->offset);
        // `stop` equals `taken_` only when a clear was found, since without one it is the log's
        // size and `taken_` is below that, so `clear + 1` stays in range. Example: `taken_` 200
        // and a clear at 300 writes up to 300, then the next pass clears here.
        if (taken_ == stop) {
            screen_.clear();
            anchor_ = position_ = {};
            marks_.erase(marks_.begin(), clear + 1);
            continue;
        }
        // At most `kSlice` bytes per write, so the deadline is checked often.
        const capture::ReceiveLog::Piece piece = log_.piece(taken_, std::min(stop, taken_ + kSlice));
        if (piece.empty()) {
            taken_ = stop; // let go, or unreadable: nothing to show of it
            continue;
        }
        screen_.write(piece.bytes());
        taken_ += piece.size();
    }
    // Marks behind what is taken in are done with.
    std::erase_if(marks_, [this](const capture::ReceiveLog::Event& mark) { return mark.offset < taken_; });
    updateScrollBar(follow);
    viewport()->update();
    const bool done = isCaughtUp();
    if (!done && !catchUp_->isActive()) {
        // A frame from this refresh's start, not its end: catching up takes
        // the budget's share of the window's time, not a third of it.
        const auto spent
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Example: a refresh that spent 6 ms waits 10 ms, so the next starts 16 ms after this one
        // began; one that spent more than 16 ms starts the next at once.
        catchUp_->start(static_cast<int>(std::max<std::int64_t>(0, kCatchUpFrame - spent.count())));
    }
    return done;
}

std::int64_t TerminalView::firstLineInSight() const
{
    // The bar's value is the index of the first line shown among the screen's lines, scrollback
    // first.
    return verticalScrollBar()->value();
}

void TerminalView::updateScrollBar(bool follow)
{
    QScrollBar* bar = verticalScrollBar();
    // The range's maximum is the scrollback size: at that value the view shows the live screen,
    // and a page is the screen's rows.
    bar->setRange(0, static_cast<int>(screen_.scrollbackSize()));
    bar->setPageStep(screen_.rows());
    bar->setSingleStep(1);
    if (follow)
        scrollToBottom();
}

bool TerminalView::atBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TerminalView::scrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalView::fitScreen()
{
    const QFontMetrics metrics(font());
    // The cell is the width of 'M' by the font's height; at least 1 each, since `fitScreen` and
    // `placeAt` divide by them.
    cell_ = QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1, metrics.height()));
    ascent_ = metrics.ascent();
    const QSize area = viewport()->size();
    const bool follow = atBottom();
    const int rows = screen_.rows();
    const int columns = screen_.columns();
    // Rows and columns are whole cells, e.g. a 480 by 800 pixel viewport with 16 by 8 pixel cells
    // gives 30 rows and 100 columns; any rest is left blank.
    screen_.resize(area.height() / cell_.height(), area.width() / cell_.width());
    updateScrollBar(follow);
    // The size box is shown only when the view is visible and its rows or columns changed, so a
    // font change that keeps the grid shows nothing.
    if (isVisible() && (rows != screen_.rows() || columns != screen_.columns())) {
        sizeShown_.start();
        sizeHide_->start(kSizeShownMs);
    }
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    fitScreen();
}

void TerminalView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Both the glyph fallback and the cell size depend on the font, so both are redone on every
    // font change.
    if (event->type() == QEvent::FontChange) {
        glyphs_ = GlyphFallback(font());
        fitScreen();
    }
}

void TerminalView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    painter.fillRect(viewport()->rect(), base);
    const QFont plain = font();
    QFont bold = plain;
    bold.setBold(true);
    // Screen lines are indexed from the bar's value; `serial` adds the dropped lines so cells
    // compare with the selection's Places.
    const std::int64_t top = firstLineInSight();
    const auto lines = static_cast<std::int64_t>(screen_.lineCount());
    const terminal::Cursor cursor = screen_.cursor();
    // Screen rows follow the scrollback, so the cursor's line index is the scrollback size plus
    // its row.
    const std::int64_t cursorLine = static_cast<std::int64_t>(screen_.scrollbackSize()) + cursor.row;
    const Place selectionStart = std::min(anchor_, position_);
    const Place selectionEnd = std::max(anchor_, position_);
    QString glyph;
    for (int row = 0; row < screen_.rows() && top + row < lines; ++row) {
        screen_.line(static_cast<std::size_t>(top + row), line_);
        const int y = row * cell_.height();
        const std::int64_t serial = firstKept() + top + row;
        for (std::size_t column = 0; column < line_.size(); ++column) {
            const terminal::Cell& cell = line_[column];
            // A cell of width 0 is skipped; a wide cell's box spans its width in cells and covers
            // the column after it.
            if (cell.width == 0)
                continue;
            const terminal::Style& style = cell.style;
            QColor foreground = colourOf(style.foreground, text);
            QColor background = colourOf(style.background, base);
            if (style.reverse)
                std::swap(foreground, background);
            const Place here {serial, static_cast<int>(column)};
            // The selection is half-open: its end Place is not highlighted.
            if (here >= selectionStart && here < selectionEnd) {
                foreground = palette().color(QPalette::HighlightedText);
                background = palette().color(QPalette::Highlight);
            }
            const QRect box(
                static_cast<int>(column) * cell_.width(), y, cell_.width() * cell.width, cell_.height());
            // The base colour is already filled over the whole viewport.
            if (background != base)
                painter.fillRect(box, background);
            // A blank or space cell draws only its background, with no underline or strike.
            if (cell.chars[0] == 0 || cell.chars[0] == U' ')
                continue;
            glyph.clear();
            appendChars(glyph, cell);
            painter.setPen(foreground);
            // Qt's font fallback draws what the pane's font lacks, glyphs_
            // what it has but leaves blank.
            if (const QFont* substitute = glyphs_.substitute(glyph)) {
                QFont drawn = *substitute;
                drawn.setBold(style.bold);
                GlyphFallback::draw(painter, drawn, glyph, QPointF(box.x(), y + ascent_), box.width());
            } else {
                painter.setFont(style.bold ? bold : plain);
                painter.drawText(box.x(), y + ascent_, glyph);
            }
            if (style.underline != terminal::Underline::None)
                painter.drawLine(box.left(), y + ascent_ + 1, box.right(), y + ascent_ + 1);
            if (style.strike)
                painter.drawLine(box.left(), y + cell_.height() / 2, box.right(), y + cell_.height() / 2);
        }
        if (top + row == cursorLine && cursor.visible) {
            const QRect at(cursor.column * cell_.width(), y, cell_.width(), cell_.height());
            switch (cursor.shape) {
            case terminal::Cursor::Shape::Block:
                // A focused block cursor is the text colour at half opacity, so the character
                // under it shows through; unfocused it is only an outline.
                if (hasFocus())
                    painter.fillRect(at, QColor(text.red(), text.green(), text.blue(), 128));
                else
                    painter.drawRect(at.adjusted(0, 0, -1, -1));
                break;
            case terminal::Cursor::Shape::Underline:
                painter.fillRect(at.x(), at.bottom() - 1, at.width(), 2, text);
                break;
            case terminal::Cursor::Shape::Bar:
                painter.fillRect(at.x(), at.y(), 2, at.height(), text);
                break;
            }
        }
    }
    if (sizeShown_.isValid() && sizeShown_.elapsed() < kSizeShownMs) {
        // As terminal windows do while they are resized: the size in cells.
        const QString size = Words::tr("%1 列 × %2 行").arg(screen_.columns()).arg(screen_.rows());
        painter.setFont(plain);
        const QRect box = painter.fontMetrics().boundingRect(size).adjusted(-8, -4, 8, 4);
        // The box is centred on the viewport, padded 8 pixels across and 4 down from the text's
        // bounds.
        const QRect at(viewport()->rect().center() - box.center(), box.size());
        painter.fillRect(at, palette().color(QPalette::ToolTipBase));
        painter.setPen(palette().color(QPalette::ToolTipText));
        painter.drawRect(at.adjusted(0, 0, -1, -1));
        painter.drawText(at, Qt::AlignCenter, size);
    }
}

bool TerminalView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The device's keys before any shortcut; the window keeps its own
        // and those that mean nothing to a terminal (Ctrl+digit).
        auto* key = static_cast<QKeyEvent*>(event);
        // An accepted ShortcutOverride makes Qt deliver the key as a KeyPress here instead of
        // firing a shortcut. View commands always qualify; other keys when the window does not
        // keep them and a mode key, zoom key or keyAction has a use for them.
        if (isViewCommand(*key)
            || (!isWindowKey(*key)
                && (keyOf(key->key()) || zoomKeySteps(*key)
                    || keyAction(*key, keys_).kind != KeyAction::Kind::NotTerminal))) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab are the device's too, not the focus chain's.
        auto* key = static_cast<QKeyEvent*>(event);
        // Handled before the base class, which would otherwise use Tab and Backtab to move the
        // focus.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TerminalView::setKeyOptions(const TerminalKeyOptions& options)
{
    keys_ = options;
    // Bytes already taken were decoded in the old encoding, so only a change of encoding replays
    // the capture.
    if (screen_.encoding() == options.encoding)
        return;
    // Read again in the new encoding, as the classic pane is.
    screen_.setEncoding(options.encoding);
    rebuild();
}

void TerminalView::setScrollbackLines(std::size_t lines)
{
    const bool follow = atBottom();
    // A view at the bottom stays there after the scrollback shrinks or grows.
    screen_.setScrollbackLines(lines);
    updateScrollBar(follow);
    viewport()->update();
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    // The order matters: view commands and window keys first, then zoom, then paste, so none of
    // them reach the device.
    if (isViewCommand(*event)) {
        switch (event->key()) {
        case Qt::Key_A:
            selectAll();
            break;
        case Qt::Key_C:
            copy();
            break;
        default:
            paste(QApplication::clipboard()->text());
            break;
        }
        return;
    }
    if (isWindowKey(*event)) {
        // Shift+Page Up/Down scroll by a page, e.g. value 100 with a page of 30 goes to 70; the
        // bar clamps at its ends. Other window keys are ignored so they travel to the parent
        // widgets.
        if (event->modifiers() == Qt::ShiftModifier) {
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(bar->value() + (event->key() == Qt::Key_PageUp ? -1 : 1) * bar->pageStep());
            return;
        }
        event->ignore();
        return;
    }
    if (const auto zoom = zoomKeySteps(*event)) {
        emit zoomAsked(*zoom);
        return;
    }
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    // Taken before the mode keys so Shift+Insert pastes rather than going out as Insert.
    const KeyAction action = keyAction(*event, keys_);
    if (action.kind == KeyAction::Kind::Paste) {
        paste(QApplication::clipboard()->text());
        return;
    }
    // Mode keys win over keyAction's fixed sequences, so the arrows follow application cursor
    // mode; with Shift they go with the Shift modifier.
    if (const auto special = keyOf(event->key())) {
        // The cursor, editing and function keys in the modes the device set
        // (application cursor keys, keypad).
        screen_.typeKey(*special, modifiersOf(held));
    } else if (action.kind == KeyAction::Kind::Send || action.kind == KeyAction::Kind::Unrepresentable) {
        // Enter and Backspace as the user set them; Ctrl+letter and
        // Ctrl+[ \ ] as the control characters a serial console knows,
        // never as the CSI u forms of newer terminals.
        sendAction(action, false);
    } else if ((held & ~Qt::ShiftModifier) == Qt::AltModifier && !event->text().isEmpty()
        && event->text().front().unicode() >= 0x20) {
        typeText(event->text(), true);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Typing brings the view back to the screen.
    scrollToBottom();
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Ctrl+wheel only zooms; the event is accepted even when no whole notch is taken, so the area
    // does not scroll.
    if (const int notches = wheelNotches_.take(*event); notches != 0)
        emit zoomAsked(notches);
    event->accept();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    // What an input method composed goes out as typed.
    if (!event->commitString().isEmpty())
        typeText(event->commitString(), false);
    event->accept();
}

void TerminalView::typeText(const QString& text, bool alt)
{
    // Going through pasteAction, line breaks become Enter and the text is encoded; only a Send
    // gets the ESC, and an Unrepresentable is still reported.
    KeyAction action = pasteAction(text, keys_);
    if (action.kind == KeyAction::Kind::Send && alt)
        action.bytes.insert(action.bytes.begin(), 0x1B); // Meta sends ESC first
    sendAction(action, false);
    scrollToBottom();
}

void TerminalView::sendAction(const KeyAction& action, bool bracketed)
{
    if (action.kind == KeyAction::Kind::Unrepresentable) {
        emit unrepresentable(action.character);
        return;
    }
    if (action.kind != KeyAction::Kind::Send || action.bytes.empty())
        return;
    // Bracketed bytes go through the screen, which wraps them as a paste when the device asked for
    // that; others go straight to the send callback.
    const std::string_view bytes(reinterpret_cast<const char*>(action.bytes.data()), action.bytes.size());
    if (bracketed)
        screen_.paste(bytes);
    else
        sendBytes(bytes);
}

void TerminalView::paste(const QString& text)
{
    if (text.isEmpty())
        return;
    // Line breaks go as Enter, the text in the encoding, marked as a paste
    // when the device asked for it.
    sendAction(pasteAction(text, keys_), true);
    scrollToBottom();
}

void TerminalView::sendWindowSize()
{
    // Example: 30 rows by 100 columns sends "stty rows 30 cols 100" followed by the Enter bytes,
    // as typed and not as a paste.
    const QString command = QStringLiteral("stty rows %1 cols %2").arg(screen_.rows()).arg(screen_.columns());
    KeyAction action = pasteAction(command, keys_);
    const std::vector<std::uint8_t> enter = enterBytes(keys_.enter);
    action.bytes.insert(action.bytes.end(), enter.begin(), enter.end());
    sendAction(action, false);
}

std::int64_t TerminalView::firstKept() const
{
    // Lines dropped from the scrollback: a Place's line is this plus the index, so a line keeps
    // its number as older ones go.
    return static_cast<std::int64_t>(screen_.linesDropped());
}

TerminalView::Place TerminalView::placeAt(QPoint point) const
{
    const std::int64_t lines = static_cast<std::int64_t>(screen_.lineCount());
    std::int64_t index = firstLineInSight() + point.y() / cell_.height();
    // Above the viewport the line before the first shown is taken, so a drag upward selects into
    // the scrollback.
    if (point.y() < 0)
        index = firstLineInSight() - 1;
    index = std::clamp<std::int64_t>(index, 0, lines - 1);
    // Half a cell in belongs to the cell after: as text fields select.
    const int column = std::clamp((point.x() + cell_.width() / 2) / cell_.width(), 0, screen_.columns());
    return {firstKept() + index, column};
}

void TerminalView::setSelection(Place anchor, Place position)
{
    anchor_ = anchor;
    position_ = position;
    viewport()->update();
}

void TerminalView::selectAll()
{
    const auto lines = static_cast<std::int64_t>(screen_.lineCount());
    // From the first kept line's start to past the last column of the last line, so every cell
    // falls inside the half-open range.
    setSelection({firstKept(), 0}, {firstKept() + lines - 1, screen_.columns()});
    shareSelection();
}

QString TerminalView::selectedText() const
{
    if (!hasSelection())
        return {};
    const Place from = std::min(anchor_, position_);
    const Place to = std::max(anchor_, position_);
    // Lines already dropped from the scrollback are skipped and the end is kept to the last line,
    // so a stale selection copies only what remains.
    const std::int64_t first = std::max<std::int64_t>(from.line - firstKept(), 0);
    const std::int64_t last
        = std::min<std::int64_t>(to.line - firstKept(), static_cast<std::int64_t>(screen_.lineCount()) - 1);
    QString out;
    terminal::Line line;
    for (std::int64_t index = first; index <= last; ++index) {
        screen_.line(static_cast<std::size_t>(index), line);
        // The first line starts at the selection's column and the last ends at its end column, cut
        // to the line; lines between are whole and all are joined by newlines.
        const std::size_t begin
            = index == from.line - firstKept() ? static_cast<std::size_t>(from.column) : 0;
        const std::size_t end = index == to.line - firstKept()
            ? std::min(line.size(), static_cast<std::size_t>(to.column))
            : line.size();
        const std::string text = terminal::lineText(line, begin, end);
        if (index != first)
            out += QLatin1Char('\n');
        out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return out;
}

void TerminalView::textOf(std::size_t index, QString& text, std::vector<int>& columns) const
{
    // Fills `columns` with the cell column of each UTF-16 unit of `text`, plus the line's length
    // as an end. Example: "a" at column 0 and a wide character at columns 1 and 2 of an 80-cell
    // line give columns 0, 1, 80.
    text.clear();
    columns.clear();
    terminal::Line line;
    screen_.line(index, line);
    for (std::size_t column = 0; column < line.size(); ++column) {
        const terminal::Cell& cell = line[column];
        if (cell.width == 0)
            continue;
        const qsizetype before = text.size();
        if (cell.chars[0] == 0)
            text += QLatin1Char(' ');
        appendChars(text, cell);
        columns.insert(
            columns.end(), static_cast<std::size_t>(text.size() - before), static_cast<int>(column));
    }
    columns.push_back(static_cast<int>(line.size()));
}

bool TerminalView::find(const QString& query, bool forward, bool foldCase, bool again)
{
    const auto lines = static_cast<std::int64_t>(screen_.lineCount());
    if (query.isEmpty() || lines == 0)
        return false;
    const Qt::CaseSensitivity sensitivity = foldCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Where to go on from, as a line and a column.
    Place from = std::min(anchor_, position_);
    // With no selection, or one above the kept lines, a forward search starts at the first line
    // shown and a backward one at the last line.
    if (!hasSelection() || from.line < firstKept())
        from = forward ? Place {firstKept() + firstLineInSight(), 0} : Place {firstKept() + lines, 0};
    std::int64_t line = std::clamp<std::int64_t>(from.line - firstKept(), 0, lines - 1);
    QString text;
    std::vector<int> columns;
    // Every line once, the one started from twice (the part before the
    // start is reached last, after wrapping around).
    for (std::int64_t passed = 0; passed <= lines; ++passed) {
        textOf(static_cast<std::size_t>(line), text, columns);
        qsizetype at = -1;
        const bool first = passed == 0;
        const bool last = passed == lines;
        // The column searched from, as a unit of the line's text.
        const auto unitOf = [&columns](int column) {
            return static_cast<qsizetype>(
                std::lower_bound(columns.begin(), columns.end(), column) - columns.begin());
        };
        if (forward) {
            // Searching again from a selection starts one unit past its start, so the same match
            // is not found twice.
            const qsizetype start = first ? unitOf(from.column) + (again && hasSelection() ? 1 : 0) : 0;
            at = text.indexOf(query, start, sensitivity);
            // Wrapped round to the start: only what lies before it is new
            // (the selected match itself, when it is the only one).
            if (last && at > unitOf(from.column))
                at = -1;
        } else {
            // Backward, the first line takes only matches starting before the start unit; later
            // lines search from their end.
            const qsizetype before = first ? unitOf(from.column) - 1 : text.size();
            at = before < 0 ? -1 : text.lastIndexOf(query, before, sensitivity);
            if (last && at >= 0 && at < unitOf(from.column))
                at = -1;
        }
        if (at >= 0) {
            const std::size_t end = static_cast<std::size_t>(at + query.size());
            // The unit after the match gives its end column, or the line's end when the match
            // reaches it, e.g. columns 0, 1, 2, 80 and a match of 2 at unit 1 end at column 80.
            const int endColumn = end < columns.size() - 1 ? columns[end] : columns.back();
            setSelection(
                {firstKept() + line, columns[static_cast<std::size_t>(at)]}, {firstKept() + line, endColumn});
            QScrollBar* bar = verticalScrollBar();
            if (line < bar->value() || line >= bar->value() + screen_.rows())
                bar->setValue(static_cast<int>(line - screen_.rows() / 2));
            return true;
        }
        // Lines wrap around in both directions, so every line is searched before giving up.
        line = forward ? (line + 1) % lines : (line + lines - 1) % lines;
    }
    return false;
}

void TerminalView::copy()
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void TerminalView::shareSelection()
{
    // What is selected is the X selection, for a middle click elsewhere.
    QClipboard* clipboard = QApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const Place at = placeAt(event->position().toPoint());
        // Shift+click with a selection keeps its anchor and moves the end; otherwise a click
        // starts an empty selection.
        setSelection((event->modifiers() & Qt::ShiftModifier) && hasSelection() ? anchor_ : at, at);
        selecting_ = true;
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QApplication::clipboard();
        // A middle click pastes the X selection where there is one and the clipboard otherwise,
        // both as a marked paste.
        paste(
            clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard));
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    const QPoint point = event->position().toPoint();
    // Dragged past the top or the bottom: the view scrolls along.
    QScrollBar* bar = verticalScrollBar();
    // One line per move event while the pointer is outside the viewport, so a longer drag scrolls
    // further.
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    setSelection(anchor_, placeAt(point));
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    // Shared only on release, so the X selection is set once per drag.
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        shareSelection();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // A word: the run of cells without blanks around the one clicked.
    const Place at = placeAt(event->position().toPoint());
    terminal::Line line;
    screen_.line(static_cast<std::size_t>(at.line - firstKept()), line);
    const auto blank = [&line](int column) {
        const terminal::Cell& cell = line[static_cast<std::size_t>(column)];
        // A cell of width 0 is never blank, so a wide character stays whole inside a word.
        return cell.width != 0 && (cell.chars[0] == 0 || cell.chars[0] == U' ');
    };
    // Unlike `placeAt`, the column is not rounded; an empty line gives -1 and selects nothing.
    const int clicked
        = std::min((event->position().toPoint().x()) / cell_.width(), static_cast<int>(line.size()) - 1);
    if (clicked < 0 || blank(clicked))
        return;
    int begin = clicked;
    while (begin > 0 && !blank(begin - 1))
        --begin;
    int end = clicked + 1;
    while (end < static_cast<int>(line.size()) && !blank(end))
        ++end;
    setSelection({at.line, begin}, {at.line, end});
    shareSelection();
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const auto item = [&menu](const char* text, Qt::Key key) {
        // Each item shows its Ctrl+Shift key, the same ones `keyPressEvent` takes as view
        // commands.
        return menu.addAction(Words::tr(text) + QLatin1Char('\t')
            + QKeySequence(Qt::CTRL | Qt::SHIFT | key).toString(QKeySequence::NativeText));
    };
    QAction* copyAction = item(QT_TRANSLATE_NOOP("comdebug", "复制(&C)"), Qt::Key_C);
    // Copy is enabled only with a selection and paste only with text in the clipboard.
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, &TerminalView::copy);
    QAction* pasteAction = item(QT_TRANSLATE_NOOP("comdebug", "粘贴(&P)"), Qt::Key_V);
    pasteAction->setEnabled(!QApplication::clipboard()->text().isEmpty());
    connect(pasteAction, &QAction::triggered, this, [this] { paste(QApplication::clipboard()->text()); });
    menu.addSeparator();
    connect(item(QT_TRANSLATE_NOOP("comdebug", "全选(&A)"), Qt::Key_A), &QAction::triggered, this,
        &TerminalView::selectAll);
    if (menuExtender_) {
        menu.addSeparator();
        // The extender adds the window's own items after the view's.
        menuExtender_(menu);
    }
    menu.exec(event->globalPos());
}

} // namespace comdebug::ui
