#pragma once
// The receive pane: a view over the byte log that paints only the lines in
// sight, produced on demand. What the user gets is what a read-only text box
// gives: both scroll bars, selection by mouse and keyboard, Ctrl+A and Ctrl+C
// (lines joined by LF), a context menu with copy and select all, the grey look
// of a disabled box, and a view that follows new data only while at the
// bottom. Its text is never held: a capture of any size costs its bytes.
//
// The window's thread only.

#include "ControlLabels.h"
#include "GlyphFallback.h"
#include "ReceiveView.h"
#include "TextPlace.h"
#include "ViewOptions.h"
#include "ZoomInput.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <QTimer>

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QKeyEvent;
class QMenu;
class QPainter;

namespace comdebug::ui {

class ReceivePane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceivePane(capture::ReceiveLog& log, QWidget* parent = nullptr);

    // Empties the pane: what was received so far is let go.
    void clear();

    // Takes in what the log gained, for a few milliseconds at most, and shows
    // it; what is left is taken in on the following frames until all of it
    // is in, and then caughtUp() is emitted. True when all of it is in now.
    bool refresh();
    [[nodiscard]] bool isCaughtUp() const { return view_.caughtUp(); }
    [[nodiscard]] const capture::ReceiveView& view() const { return view_; }
    // Bytes of the log that the last paint had taken in.
    [[nodiscard]] std::uint64_t shownBytes() const { return shownBytes_; }

    [[nodiscard]] std::int64_t lineCount() const { return shown().lineCount(); }
    // Whole lines the pane shows at a time.
    [[nodiscard]] int wholeLinesInSight() const { return visibleLines(); }
    // The whole text as a text box gives it: lines joined by LF.
    [[nodiscard]] QString toPlainText() const;

    // The selection runs from `anchor` (where it was started) to `position`
    // (where it ends now, the caret); empty when they meet. Places are those
    // of shownView().
    void setSelection(capture::TextPlace anchor, capture::TextPlace position);
    [[nodiscard]] capture::TextPlace selectionAnchor() const { return anchor_; }
    [[nodiscard]] capture::TextPlace selectionPosition() const { return position_; }
    [[nodiscard]] bool hasSelection() const { return anchor_ != position_; }
    [[nodiscard]] QString selectedText() const;
    void selectAll();
    // Puts the selection on the clipboard, or refuses with a message when it
    // is too big for one.
    void copy();

    // The most characters copy puts on the clipboard: far beyond any use of
    // one, short of what the clipboard and the programs taking from it hold.
    static constexpr std::int64_t kCopyLimit = 32 * 1000 * 1000;
    void setCopyLimit(std::int64_t limit) { copyLimit_ = limit; }
    // Whether a HEX line of sixteen values, in `font`, fits the width the
    // pane shows beside its vertical scroll bar.
    [[nodiscard]] bool fitsHexLine(const QFont& font);

    // How the pane shows the log; a change redraws everything received.
    void setOptions(const capture::ViewOptions& options);
    [[nodiscard]] const capture::ViewOptions& options() const { return options_; }

    // The font size, in steps of one point from the font the window gave
    // (setFont); Ctrl+wheel and Ctrl+= / Ctrl+- / Ctrl+0 change it too.
    static constexpr int kMinZoom = -6;
    static constexpr int kMaxZoom = 24;
    void setZoom(int steps);
    [[nodiscard]] int zoom() const { return zoom_; }

    // Text from one place to another, [first, second).
    using Range = std::pair<capture::TextPlace, capture::TextPlace>;
    // What the pane shows now: the view, or the last lines shown a new way
    // while the view takes everything in again.
    [[nodiscard]] const capture::ReceiveView& shownView() const { return shown(); }

    // What a file written from the pane takes: the selection, or everything
    // since the last clear when there is none, and the view that produces
    // it (the one whose places the selection has, the stand-in while the view
    // takes the log in again; for everything, the view).
    struct Excerpt {
        const capture::ReceiveView& view;
        // The selected text, [first, last) of `view`, and the received
        // bytes behind it, [begin, end): from the first whose text it holds
        // or cuts into to past the last such.
        struct Selected {
            capture::TextPlace first;
            capture::TextPlace last;
            std::uint64_t begin = 0;
            std::uint64_t end = 0;
        };
        std::optional<Selected> selected;
    };
    [[nodiscard]] Excerpt excerpt() const;
    // Where the text shown ends in the log, as a line start: what a view
    // from there shows is what the pane shows after what it shows now.
    [[nodiscard]] capture::ReceiveView::Point shownEnd() const { return shown().endPoint(); }
    // Lines in sight: the first, and how many (the last maybe in part).
    [[nodiscard]] std::int64_t firstLineInSight() const;
    [[nodiscard]] std::int64_t linesInSight() const { return visibleLines() + 1; }
    // The text in sight: from the first unit shown of the first line in
    // sight to past the last unit shown of the last.
    [[nodiscard]] Range textInSight() const;
    // Ranges of text painted as found, under the text and the selection;
    // each [first, second), in order.
    void setHighlights(std::vector<Range> ranges);
    [[nodiscard]] const std::vector<Range>& highlights() const { return highlights_; }
    // Selects [from, to) and scrolls it into sight, clear of `coveredBelow`
    // pixels at the bottom of the pane when the lines allow.
    void selectAndShow(capture::TextPlace from, capture::TextPlace to, int coveredBelow = 0);

    // Adds the window's items to the context menu, after copy and select all.
    void setMenuExtender(std::function<void(QMenu&)> extender) { menuExtender_ = std::move(extender); }

    // Shows a message to the user (the window's message box).
    void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

signals:
    // Everything the log holds has been taken in and is shown.
    void caughtUp();
    // The user changed the font size (zoom()).
    void zoomChanged(int steps);
    // What is in sight may have changed: new lines, a scroll, a clear.
    void sightChanged();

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
    void wheelEvent(QWheelEvent* event) override;

private:
    void measure();
    void measure(capture::ReceiveView& view) const;
    // What paintEvent paints a stretch with.
    struct Paint {
        QPainter& painter;
        QColor text;
        QColor highlight;
        QColor highlighted;
        QColor sent;
        int left = 0; // x of the lines' start in the viewport
        int right = 0;
        capture::TextPlace start; // of the selection
        capture::TextPlace end;
    };
    // One line's part in sight: its backgrounds (ANSI colours, then the
    // selection), then its text in runs and its control bytes as labels.
    void paintStretch(
        const Paint& paint, int top, std::int64_t line, const capture::ReceiveView::Stretch& stretch);
    void applyZoom();
    // What the pane shows: the view, or while it takes everything in again
    // after a change of options, the last lines the new way.
    [[nodiscard]] const capture::ReceiveView& shown() const
    {
        return preview_ != nullptr ? *preview_ : view_;
    }
    void updateScrollBars();
    [[nodiscard]] int visibleLines() const;
    // What a find lit up on `line`, under its text; `edges` of its units
    // from unit `base` on.
    void paintHighlights(QPainter& painter, std::int64_t line, int top, int left, std::int64_t base,
        const std::vector<double>& edges) const;
    [[nodiscard]] capture::TextPlace positionAt(const QPoint& point) const;
    [[nodiscard]] std::size_t lineLength(std::int64_t line) const;
    void moveCaret(capture::TextPlace position, bool extend);
    void ensureVisible(const capture::TextPlace& position);
    // Text of the selection, or nothing when it passes `limit` characters.
    bool selectionText(QString& text, std::int64_t limit) const;
    void copyTo(int mode);

    capture::ReceiveLog& log_;
    capture::ReceiveView view_;
    std::unique_ptr<capture::ReceiveView> preview_;
    QTimer* catchUp_ = nullptr;
    std::function<void(const QString&)> messageSink_;
    std::function<void(QMenu&)> menuExtender_;
    capture::ViewOptions options_;
    int zoom_ = 0;
    QFont baseFont_;
    bool zooming_ = false; // the font changes for the zoom, not from outside
    WheelNotches wheelNotches_;
    std::int64_t copyLimit_ = kCopyLimit;
    std::uint64_t generation_ = 0;
    std::uint64_t shownBytes_ = 0;
    int lineHeight_ = 1;
    int ascent_ = 0;
    ControlLabels labels_ {QFont()};
    // Bold text, and whether its characters are as wide as the plain ones
    // (else bold is drawn twice, a pixel apart, to keep to the measure).
    QFont boldFont_;
    bool boldFits_ = true;
    // What the font leaves blank, drawn in another.
    GlyphFallback glyphs_;
    capture::TextPlace anchor_;
    capture::TextPlace position_;
    bool selecting_ = false; // a left button drag is under way
    std::vector<Range> highlights_;
};

} // namespace comdebug::ui
