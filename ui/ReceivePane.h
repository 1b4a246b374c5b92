#pragma once
// The receive pane: a view over the byte log that paints only the lines in
// sight, produced on demand. What the user gets is what a read-only text box
// gives: both scroll bars, selection by mouse and keyboard, Ctrl+A and Ctrl+C
// (lines joined by LF), a context menu with copy and select all, the grey look
// of a disabled box, and a view that follows new data only while at the
// bottom. Its text is never held: a capture of any size costs its bytes.
//
// The window's thread only.

#include "ReceiveView.h"

#include <QAbstractScrollArea>
#include <QString>

#include <compare>
#include <cstdint>
#include <functional>

namespace comdebug::ui {

class ReceivePane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceivePane(mdlUtils::ReceiveLog& log, mdlUtils::ReceiveFormatter::State state, QWidget* parent);

    // Empties the pane: what was received so far is let go.
    void clear();

    // Takes in what the log gained, for a few milliseconds at most, and shows
    // it; true once all of it is in.
    bool Refresh();
    [[nodiscard]] bool CaughtUp() const { return view_.CaughtUp(); }
    [[nodiscard]] const mdlUtils::ReceiveView& View() const { return view_; }
    // Bytes of the log that the last paint had taken in.
    [[nodiscard]] std::uint64_t ShownBytes() const { return shownBytes_; }

    [[nodiscard]] std::int64_t LineCount() const { return view_.LineCount(); }
    // The whole text as a text box gives it: lines joined by LF.
    [[nodiscard]] QString toPlainText() const;

    // A place in the text: a line and a UTF-16 offset in it.
    struct Position {
        std::int64_t line = 0;
        std::int64_t column = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    // The selection runs from `anchor` (where it was started) to `position`
    // (where it ends now, the caret); empty when they meet.
    void SetSelection(Position anchor, Position position);
    [[nodiscard]] Position SelectionAnchor() const { return anchor_; }
    [[nodiscard]] Position SelectionPosition() const { return position_; }
    [[nodiscard]] bool HasSelection() const { return anchor_ != position_; }
    [[nodiscard]] QString selectedText() const;
    void selectAll();
    // Puts the selection on the clipboard, or refuses with a message when it
    // is too big for one.
    void copy();

    // The most characters copy puts on the clipboard: far beyond any use of
    // one, short of what the clipboard and the programs taking from it hold.
    static constexpr std::int64_t kCopyLimit = 32 * 1000 * 1000;
    void SetCopyLimit(std::int64_t limit) { copyLimit_ = limit; }
    // Shows a message to the user (the window's message box).
    void SetMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Measure();
    void UpdateScrollBars();
    [[nodiscard]] int VisibleLines() const;
    [[nodiscard]] Position PositionAt(const QPoint& point) const;
    [[nodiscard]] std::int64_t LineLength(std::int64_t line) const;
    void MoveCaret(Position position, bool extend);
    void EnsureVisible(const Position& position);
    // Text of the selection, or nothing when it passes `limit` characters.
    bool SelectionText(QString& text, std::int64_t limit) const;
    void CopyTo(int mode);

    mdlUtils::ReceiveLog& log_;
    mdlUtils::ReceiveView view_;
    std::function<void(const QString&)> messageSink_;
    std::int64_t copyLimit_ = kCopyLimit;
    std::uint64_t generation_ = 0;
    std::uint64_t shownBytes_ = 0;
    int lineHeight_ = 1;
    int ascent_ = 0;
    Position anchor_;
    Position position_;
    bool selecting_ = false; // a left button drag is under way
};

} // namespace comdebug::ui
