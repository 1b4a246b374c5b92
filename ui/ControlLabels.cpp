#include "ControlLabels.h"

#include <QPainter>

#include <algorithm>

namespace comdebug::ui {
namespace {

constexpr std::array<const char*, 33> kNames = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",
    "HT", "LF", "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN",
    "EM", "SUB", "ESC", "FS", "GS", "RS", "US", "DEL"};

// The name's size against the text around it: small enough that three
// letters stay close to two characters wide, large enough to read.
constexpr double kScale = 0.62;
// Inside the box either side of the name, and outside it to the next character.
constexpr double kPadding = 2;
constexpr double kGap = 1;

} // namespace

int ControlLabels::controlOf(char16_t unit)
{
    if (unit >= u'\u2400' && unit <= u'\u241F')
        return unit - u'\u2400';
    return unit == u'\u2421' ? 0x7F : -1;
}

QString ControlLabels::nameOf(int byte)
{
    return QString::fromLatin1(kNames[index(byte)]);
}

QColor ControlLabels::colourOf(int byte)
{
    // Hues spread so that neighbours (CR and LF, NUL and SOH) differ most.
    // Through 8-bit RGB, so that it is the very colour a painted pixel has.
    return QColor(QColor::fromHsv(static_cast<int>(index(byte) * 139 % 360), 190, 150).rgb());
}

ControlLabels::ControlLabels(const QFont& font)
    : font_(font)
    , metrics_(font)
{
    if (font.pointSizeF() > 0)
        font_.setPointSizeF(std::max(4.0, font.pointSizeF() * kScale));
    else
        font_.setPixelSize(std::max(4, static_cast<int>(font.pixelSize() * kScale)));
    metrics_ = QFontMetricsF(font_);
    for (std::size_t i = 0; i < widths_.size(); ++i)
        widths_[i]
            = std::ceil(metrics_.horizontalAdvance(QString::fromLatin1(kNames[i]))) + 2 * (kPadding + kGap);
}

void ControlLabels::paint(QPainter& painter, int byte, const QRectF& cell) const
{
    const double height = std::min(cell.height() - 2, std::ceil(metrics_.height()) + 2);
    const QRectF box(
        cell.x() + kGap, cell.y() + (cell.height() - height) / 2, cell.width() - 2 * kGap, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(box, colourOf(byte));
    painter.setFont(font_);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, nameOf(byte));
    painter.restore();
}

} // namespace comdebug::ui
