#include "TerminalView.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>

namespace comdebug::ui {
namespace {

// As the receive pane: a frame's share of the window's time per refresh.
constexpr auto kRefreshBudget = std::chrono::milliseconds(8);
constexpr int kCatchUpFrame = 16;
// What libvterm takes at a time, so that a refresh keeps to its budget.
constexpr std::size_t kSlice = 64 * 1024;

QColor colourOf(const terminal::Colour& colour, const QColor& fallback)
{
    return colour.isDefault ? fallback : QColor(colour.red, colour.green, colour.blue);
}

std::optional<terminal::Key> keyOf(int key)
{
    using terminal::Key;
    switch (key) {
    case Qt::Key_Return:
        return Key::Enter;
    case Qt::Key_Enter:
        return Key::KeypadEnter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return Key::Tab;
    case Qt::Key_Backspace:
        return Key::Backspace;
    case Qt::Key_Escape:
        return Key::Escape;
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
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (key - Qt::Key_F1));
    return std::nullopt;
}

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

// The window's own: Ctrl+Shift+letter, and Shift+Page Up/Down to scroll.
bool isWindowKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return true;
    return modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown);
}

} // namespace

TerminalView::TerminalView(capture::ReceiveLog& log, std::size_t scrollbackLines, QWidget* parent)
    : QAbstractScrollArea(parent)
    , log_(log)
    , screen_(24, 80, scrollbackLines)
    , catchUp_(new QTimer(this))
{
    setObjectName(QStringLiteral("terminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    screen_.setOutput([this](std::string_view bytes) { sendBytes(bytes); });
    catchUp_->setSingleShot(true);
    connect(catchUp_, &QTimer::timeout, this, &TerminalView::refresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    glyphs_ = GlyphFallback(font());
    fitScreen();
    rebuild();
}

void TerminalView::sendBytes(std::string_view bytes)
{
    if (send_ && !bytes.empty())
        send_(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void TerminalView::rebuild()
{
    // From the last clear on: what came before it is not the pane's.
    marks_.clear();
    marksSeen_ = log_.marksSince(0, marks_);
    taken_ = 0;
    for (const capture::ReceiveLog::Event& mark : marks_)
        if (mark.mark == capture::ReceiveLog::Mark::Clear)
            taken_ = mark.offset;
    marks_.clear();
    // What the screen answers while it is rebuilt was answered long ago.
    auto send = std::exchange(send_, nullptr);
    screen_.clear();
    refresh();
    while (!isCaughtUp())
        refresh();
    send_ = std::move(send);
    updateScrollBar(true);
}

bool TerminalView::refresh()
{
    QScrollBar* bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    const auto deadline = std::chrono::steady_clock::now() + kRefreshBudget;
    marksSeen_ = log_.marksSince(marksSeen_, marks_);
    const std::uint64_t size = log_.size();
    while (taken_ < size && std::chrono::steady_clock::now() < deadline) {
        // A clear in the log starts the screen afresh where it was made.
        std::uint64_t stop = size;
        auto clear
            = std::find_if(marks_.begin(), marks_.end(), [this](const capture::ReceiveLog::Event& mark) {
                  return mark.mark == capture::ReceiveLog::Mark::Clear && mark.offset >= taken_;
              });
        if (clear != marks_.end())
            stop = std::min(stop, clear->offset);
        if (taken_ == stop) {
            screen_.clear();
            marks_.erase(marks_.begin(), clear + 1);
            continue;
        }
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
    if (!done && !catchUp_->isActive())
        catchUp_->start(kCatchUpFrame);
    return done;
}

std::int64_t TerminalView::firstLineInSight() const
{
    return verticalScrollBar()->value();
}

void TerminalView::updateScrollBar(bool follow)
{
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(screen_.scrollbackSize()));
    bar->setPageStep(screen_.rows());
    bar->setSingleStep(1);
    if (follow)
        bar->setValue(bar->maximum());
}

void TerminalView::fitScreen()
{
    const QFontMetrics metrics(font());
    cell_ = QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1, metrics.height()));
    ascent_ = metrics.ascent();
    const QSize area = viewport()->size();
    QScrollBar* bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    screen_.resize(area.height() / cell_.height(), area.width() / cell_.width());
    updateScrollBar(follow);
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    fitScreen();
}

void TerminalView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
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
    const std::int64_t top = firstLineInSight();
    const auto lines = static_cast<std::int64_t>(screen_.lineCount());
    const terminal::Cursor cursor = screen_.cursor();
    const std::int64_t cursorLine = static_cast<std::int64_t>(screen_.scrollbackSize()) + cursor.row;
    for (int row = 0; row < screen_.rows() && top + row < lines; ++row) {
        screen_.line(static_cast<std::size_t>(top + row), line_);
        const int y = row * cell_.height();
        for (std::size_t column = 0; column < line_.size(); ++column) {
            const terminal::Cell& cell = line_[column];
            if (cell.width == 0)
                continue;
            const terminal::Style& style = cell.style;
            QColor foreground = colourOf(style.foreground, text);
            QColor background = colourOf(style.background, base);
            if (style.reverse)
                std::swap(foreground, background);
            const QRect box(
                static_cast<int>(column) * cell_.width(), y, cell_.width() * cell.width, cell_.height());
            if (background != base)
                painter.fillRect(box, background);
            if (cell.chars[0] == 0 || cell.chars[0] == U' ')
                continue;
            QString glyph;
            for (const char32_t c : cell.chars)
                if (c != 0)
                    glyph += QString::fromUcs4(&c, 1);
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
}

bool TerminalView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys are the device's, but for the window's own.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isWindowKey(*key)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab are the device's too, not the focus chain's.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    if (isWindowKey(*event)) {
        if (event->modifiers() == Qt::ShiftModifier) {
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(bar->value() + (event->key() == Qt::Key_PageUp ? -1 : 1) * bar->pageStep());
            return;
        }
        event->ignore();
        return;
    }
    unsigned modifiers = modifiersOf(event->modifiers());
    if (const auto key = keyOf(event->key())) {
        if (event->key() == Qt::Key_Backtab)
            modifiers |= terminal::kShift;
        screen_.typeKey(*key, modifiers);
    } else if ((event->modifiers() & Qt::ControlModifier) && event->key() >= Qt::Key_A
        && event->key() <= Qt::Key_Z) {
        // Ctrl+letter: the control character, whatever the keyboard's text.
        const auto letter = static_cast<char32_t>(U'a' + static_cast<unsigned>(event->key() - Qt::Key_A));
        screen_.typeCharacter(letter, modifiers & ~static_cast<unsigned>(terminal::kShift));
    } else if (!event->text().isEmpty()) {
        for (const char32_t c : event->text().toUcs4())
            if (c >= 0x20 && c != 0x7F)
                screen_.typeCharacter(
                    c, modifiers & ~static_cast<unsigned>(terminal::kShift | terminal::kCtrl));
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Typing brings the view back to the screen.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalView::paste(const QString& text)
{
    QString lines = text;
    // A terminal sends Enter for a pasted line break.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    lines.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const QByteArray utf8 = lines.toUtf8();
    screen_.paste(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace comdebug::ui
