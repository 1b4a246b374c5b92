#pragma once
// Control bytes as the pane paints them: each as a small box of its own
// colour holding its short name (NUL, ESC, BEL…), drawn in the pane's own
// font made smaller. The text keeps the Control Pictures (U+2400 + byte,
// U+2421 for DEL) that copying gives; no font is trusted to draw them,
// as most have none and draw every one as the same empty box.
//
// The window's thread only.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>

#include <array>
#include <cstddef>

class QPainter;
class QRectF;

namespace comdebug::ui {

class ControlLabels {
public:
    // The byte whose Control Picture `unit` is (0x00–0x1F, 0x7F), or -1.
    [[nodiscard]] static int controlOf(char16_t unit);
    // "NUL", "SOH"… "US", "DEL".
    [[nodiscard]] static QString nameOf(int byte);
    [[nodiscard]] static QColor colourOf(int byte);

    // Labels to stand among text in `font`.
    explicit ControlLabels(const QFont& font);
    // The advance a label takes on its line: the box and a gap either side.
    [[nodiscard]] double width(int byte) const { return widths_[index(byte)]; }
    // Draws the label of `byte` in `cell` (its advance by width(), the
    // line's height).
    void paint(QPainter& painter, int byte, const QRectF& cell) const;

private:
    static std::size_t index(int byte) { return byte == 0x7F ? 32 : static_cast<std::size_t>(byte); }

    QFont font_;
    QFontMetricsF metrics_;
    std::array<double, 33> widths_ {};
};

} // namespace comdebug::ui
