#pragma once
// The console as a terminal: the device's bytes from the receive log drawn
// on an emulated screen, cell by cell in the pane's font, with the lines that
// scrolled off above it. Keys go to the device as a terminal sends them, in
// the modes the device set; Ctrl+Shift+letter is left to the window. The log
// is read, never changed: everything received stays in the capture.
//
// The window's thread only.

#include "GlyphFallback.h"
#include "ReceiveLog.h"
#include "Screen.h"
#include "TerminalKeys.h"
#include "ZoomInput.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

namespace comdebug::ui {

class TerminalView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The screen keeps `scrollbackLines` above it.
    explicit TerminalView(
        capture::ReceiveLog& log, std::size_t scrollbackLines = 100'000, QWidget* parent = nullptr);

    // Where the terminal's bytes go: keys, pastes and its answers to the
    // device's queries.
    void setSend(std::function<void(std::vector<std::uint8_t>)> send) { send_ = std::move(send); }
    // What Enter and Backspace send and the text's encoding, both ways; a
    // new encoding reads the capture again.
    void setKeyOptions(const TerminalKeyOptions& options);
    // The lines kept above the screen; fewer drops the oldest.
    void setScrollbackLines(std::size_t lines);
    // Adds the window's entries to the view's right-click menu.
    void setMenuExtender(std::function<void(QMenu&)> extender) { menuExtender_ = std::move(extender); }

    // Takes in what the log gained, for a few milliseconds at most; the rest
    // follows on the next frames. True when all of it is in.
    bool refresh();
    [[nodiscard]] bool isCaughtUp() const { return taken_ == log_.size(); }

    // Starts again from the log's bytes as they are now: the screen is
    // rebuilt from the last clear on.
    void rebuild();

    [[nodiscard]] const terminal::Screen& screen() const { return screen_; }
    // The first line of the scrollback and screen in sight.
    [[nodiscard]] std::int64_t firstLineInSight() const;
    // The size of a cell in pixels.
    [[nodiscard]] QSize cellSize() const { return cell_; }

    // Pastes `text` as typed, bracketed when the device asked for it.
    void paste(const QString& text);

    // The selection, over the scrollback and the screen.
    [[nodiscard]] bool hasSelection() const { return anchor_ != position_; }
    [[nodiscard]] QString selectedText() const;
    void selectAll();
    void copy();

    // Selects the next match of `query` in the scrollback and the screen
    // (forward or back from the selection, or from what is in sight; with
    // `again` past the selected match) and brings it into sight. False when
    // there is none.
    bool find(const QString& query, bool forward, bool foldCase, bool again);

    // "stty rows R cols C" and Enter: a Linux shell on the line learns the
    // screen's size, which a serial line cannot tell it.
    void sendWindowSize();

signals:
    // A character typed or pasted that the encoding has no bytes for.
    void unrepresentable(char32_t character);
    // Ctrl with + - 0 or the wheel: the font `steps` larger, 0 for the usual.
    void zoomAsked(int steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A place in the text: a line counted from the first that ever scrolled
    // off (so it holds while more scroll off), and a column.
    struct Place {
        std::int64_t line = 0;
        int column = 0;
        friend auto operator<=>(const Place&, const Place&) = default;
    };

    void fitScreen();
    void updateScrollBar(bool follow);
    [[nodiscard]] bool atBottom() const;
    void scrollToBottom();
    void sendBytes(std::string_view bytes);
    void typeText(const QString& text, bool alt);
    void sendAction(const KeyAction& action, bool bracketed);
    [[nodiscard]] Place placeAt(QPoint point) const;
    // The line number Place counts of the first line the screen has.
    [[nodiscard]] std::int64_t firstKept() const;
    void setSelection(Place anchor, Place position);
    // Line `index`'s text, with the column of each of its UTF-16 units.
    void textOf(std::size_t index, QString& text, std::vector<int>& columns) const;
    void shareSelection();

    capture::ReceiveLog& log_;
    terminal::Screen screen_;
    std::function<void(std::vector<std::uint8_t>)> send_;
    std::uint64_t taken_ = 0; // bytes of the log the screen has
    std::size_t marksSeen_ = 0;
    std::vector<capture::ReceiveLog::Event> marks_;
    QTimer* catchUp_;
    QSize cell_;
    int ascent_ = 0;
    terminal::Line line_; // scratch for painting
    TerminalKeyOptions keys_;
    std::function<void(QMenu&)> menuExtender_;
    Place anchor_;
    Place position_;
    bool selecting_ = false;
    WheelNotches wheelNotches_;
    // The screen's size, shown for a moment after it changed.
    QElapsedTimer sizeShown_;
    QTimer* sizeHide_;
    GlyphFallback glyphs_; // what the font leaves blank, drawn in another
};

} // namespace comdebug::ui
