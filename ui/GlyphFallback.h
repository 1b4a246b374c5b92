#pragma once
// Characters a font claims but draws as nothing: its character map points
// them at a glyph without ink (WenQuanYi Micro Hei does so for ℃, ℉, the
// pinyin ǎ ǐ ǒ ǔ and a dozen more). Qt falls back to another font only for
// characters a font lacks, so these come out blank wherever that font is
// reached, first or as another font's fallback, though copying gives them
// back. Here each gets an installed font that draws it.
//
// The window's thread only.

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QStringList>
#include <QStringView>

#include <optional>

class QPainter;
class QPointF;

namespace comdebug::ui {

class GlyphFallback {
public:
    explicit GlyphFallback(const QFont& font = QFont());

    // The font to draw `character` (one character: a unit, or a surrogate
    // pair) in, when the font leaves it blank and an installed font draws
    // it; otherwise, and for anything longer, null.
    [[nodiscard]] const QFont* substitute(QStringView character) const;

    // Draws `character` in `font` on the baseline from `origin`, centred in
    // `width` and squeezed to it when wider, so that it keeps to the column
    // the text's own font measured for it.
    static void draw(
        QPainter& painter, const QFont& font, const QString& character, QPointF origin, double width);

private:
    [[nodiscard]] std::optional<QFont> find(char32_t character) const;
    [[nodiscard]] bool primaryInks(char32_t character) const;

    QFont font_;
    // The font's first, which Qt takes what it has from, and where its
    // TrueType outlines start (loca), when it has them.
    mutable QRawFont primary_;
    mutable QByteArray outlineOffsets_;
    mutable bool longOffsets_ = false;
    mutable QHash<char32_t, std::optional<QFont>> substitutes_;
    mutable QStringList candidates_; // families to try, the likeliest first
};

} // namespace comdebug::ui
