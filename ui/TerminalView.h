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

#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitScreen();
    void updateScrollBar(bool follow);
    void sendBytes(std::string_view bytes);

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
    GlyphFallback glyphs_; // what the font leaves blank, drawn in another
};

} // namespace comdebug::ui
