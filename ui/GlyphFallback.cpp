#include "GlyphFallback.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>

namespace comdebug::ui {
namespace {

// Blank in every font: nothing to look for.
bool meantBlank(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
        return true;
    default:
        break;
    }
    // The Hangul fillers and the empty Braille pattern; and the object
    // replacement character, which Qt lays out as room for an object.
    return character == 0x115F || character == 0x1160 || character == 0x2800 || character == 0x3164
        || character == 0xFFA0 || character == 0xFFFC;
}

// Whether `font` has `character` with ink.
bool inks(const QRawFont& font, char32_t character)
{
    if (!font.supportsCharacter(character))
        return false;
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&character, 1));
    return !glyphs.isEmpty() && !font.boundingRect(glyphs.front()).isEmpty();
}

// Whether `text` in `font` has ink, from whichever fonts Qt takes its glyphs.
bool inked(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return std::any_of(runs.begin(), runs.end(), [](const QGlyphRun& run) {
        const QList<quint32> glyphs = run.glyphIndexes();
        return std::any_of(glyphs.begin(), glyphs.end(),
            [&](quint32 glyph) { return !run.rawFont().boundingRect(glyph).isEmpty(); });
    });
}

} // namespace

GlyphFallback::GlyphFallback(const QFont& font)
    : font_(font)
{
}

const QFont* GlyphFallback::substitute(QStringView character) const
{
    char32_t code = 0;
    if (character.size() == 1)
        code = character[0].unicode();
    else if (character.size() == 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        code = QChar::surrogateToUcs4(character[0], character[1]);
    else
        return nullptr;
    // Every font the pane could be given draws ASCII: the common case costs
    // no look-up.
    if (code < 0x80)
        return nullptr;
    auto known = substitutes_.constFind(code);
    if (known == substitutes_.cend())
        known = substitutes_.insert(code, find(code));
    return known->has_value() ? &**known : nullptr;
}

std::optional<QFont> GlyphFallback::find(char32_t character) const
{
    if (meantBlank(character))
        return std::nullopt;
    if (!primary_.isValid()) {
        primary_ = QRawFont::fromFont(font_);
        // TrueType's head: indexToLocFormat, 1 for 32-bit offsets.
        const QByteArray head = primary_.fontTable("head");
        if (head.size() >= 54) {
            outlineOffsets_ = primary_.fontTable("loca");
            longOffsets_ = head[51] == 1;
        }
    }
    // Most characters are the font's own and have ink: no layout needed.
    if (primary_.supportsCharacter(character) ? primaryInks(character)
                                              : inked(font_, QString::fromUcs4(&character, 1)))
        return std::nullopt;
    if (candidates_.isEmpty()) {
        // The font's own families, the desktop's fonts, then every installed
        // family, monospaced first.
        candidates_ = font_.families();
        candidates_ << font_.family() << QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                    << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QStringList proportional;
        for (const QString& family : QFontDatabase::families())
            (QFontDatabase::isFixedPitch(family) ? candidates_ : proportional) << family;
        candidates_ << proportional;
        candidates_.removeDuplicates();
    }
    for (const QString& family : std::as_const(candidates_)) {
        QFont font = font_;
        font.setFamilies({family});
        // Drawn in that font alone, the glyph checked here.
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
        if (inks(QRawFont::fromFont(font), character))
            return font;
    }
    return std::nullopt;
}

bool GlyphFallback::primaryInks(char32_t character) const
{
    const QList<quint32> glyphs = primary_.glyphIndexesForString(QString::fromUcs4(&character, 1));
    if (glyphs.isEmpty())
        return false;
    // An outline without contours takes no bytes in TrueType's glyf table:
    // two equal offsets say so at a fraction of the cost of loading the
    // glyph, which is left to fonts of other outlines.
    const quint32 glyph = glyphs.front();
    const qsizetype width = longOffsets_ ? 4 : 2;
    if ((static_cast<qsizetype>(glyph) + 2) * width <= outlineOffsets_.size()) {
        const auto* offsets = reinterpret_cast<const uchar*>(outlineOffsets_.constData());
        const auto offset = [&](quint32 index) -> quint32 {
            return longOffsets_ ? qFromBigEndian<quint32>(offsets + index * 4)
                                : qFromBigEndian<quint16>(offsets + index * 2);
        };
        return offset(glyph) != offset(glyph + 1);
    }
    return !primary_.boundingRect(glyph).isEmpty();
}

void GlyphFallback::draw(
    QPainter& painter, const QFont& font, const QString& character, QPointF origin, double width)
{
    const double advance = QFontMetricsF(font, painter.device()).horizontalAdvance(character);
    painter.save();
    painter.setFont(font);
    painter.translate(origin.x() + std::max(0.0, (width - advance) / 2), origin.y());
    if (advance > width)
        painter.scale(width / advance, 1);
    painter.drawText(QPointF(), character);
    painter.restore();
}

} // namespace comdebug::ui
