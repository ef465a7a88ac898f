#pragma once

#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <vector>

class QPainter;

// Draws texts in the cells of a fixed-width font: character i of a text stands at x + i * cell,
// whatever its advance, with the glyph drawText would take for it (from a fallback font where
// the font has none). Each character is shaped once, the first time it is drawn; after that a
// text is drawn as runs of glyphs, without shaping: the traffic views draw thousands of cells
// a frame. Characters that do not make one glyph (a surrogate pair) are drawn by drawText from
// their first cell.
class CellPainter {
public:
    // Forgets what it knew of the last font.
    void setFont(const QFont& font, int cellWidth);
    // Draws `text`[start, start + length) with the painter's pen, its first character in the
    // cell at `x`, on the baseline `baseline`.
    void draw(QPainter& painter, int x, int baseline, const QString& text, qsizetype start,
              qsizetype length);
    void draw(QPainter& painter, int x, int baseline, const QString& text) {
        draw(painter, x, baseline, text, 0, text.size());
    }

private:
    struct Glyph {
        enum : qint16 { kUnknown = -3, kText = -2, kNothing = -1 };
        qint16 font = kUnknown; // an index into m_fonts, or one of the above
        quint32 index = 0;
    };
    Glyph glyphOf(char16_t c);
    Glyph shape(char16_t c);

    QFont m_font;
    int m_cell = 1;
    std::vector<QRawFont> m_fonts;
    std::array<Glyph, 256> m_latin1;
    QHash<char16_t, Glyph> m_others;
    // Scratch of one run: glyph indexes and their positions from the run's first cell.
    std::vector<quint32> m_indexes;
    std::vector<QPointF> m_positions;
};
