/*
 * Maps each UTF-16 code unit to a cached glyph: a raw-font slot and glyph index, or a marker
 * saying it draws nothing or must go through drawText. setFont empties every cache, so it must run
 * before drawing and again on a font change, because cached slots index m_fonts. glyphOf serves
 * code units below 256 from a fixed table and the rest from a hash, calling shape only on a miss.
 * draw then walks the text and groups neighbouring cells of one raw font into a single glyph run.
 */
#include "traffic/CellPainter.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

void CellPainter::setFont(const QFont& font, int cellWidth) {
    m_font = font;
    // A zero or negative width becomes 1, so cells never fall onto one x.
    m_cell = std::max(1, cellWidth);
    m_fonts.clear();
    // Resetting to Glyph() marks every entry kUnknown, so glyphOf reshapes it for the new font.
    m_latin1.fill(Glyph());
    m_others.clear();
}

CellPainter::Glyph CellPainter::glyphOf(char16_t c) {
    if (c < m_latin1.size()) {
        Glyph& known = m_latin1[c];
        if (known.font == Glyph::kUnknown)
            known = shape(c);
        return known;
    }
    auto it = m_others.constFind(c);
    if (it == m_others.constEnd())
        it = m_others.insert(c, shape(c));
    return *it;
}

// The glyph drawText takes for `c` alone, found by laying it out as drawText does.
CellPainter::Glyph CellPainter::shape(char16_t c) {
    // A lone surrogate unit cannot be shaped alone; draw hands it, with its low half when present,
    // to drawText.
    if (QChar::isSurrogate(c))
        return {Glyph::kText, 0};
    QTextLayout layout(QString(QChar(c)), m_font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return {Glyph::kNothing, 0};
    // Several glyphs or fallback runs cannot be placed in one cell by a single index, so drawText
    // takes them.
    if (runs.size() != 1 || runs.front().glyphIndexes().size() != 1)
        return {Glyph::kText, 0};
    const QRawFont raw = runs.front().rawFont();
    const quint32 index = runs.front().glyphIndexes().front();
    // A space draws nothing: its cell is left as it is.
    if (raw.boundingRect(index).isEmpty())
        return {Glyph::kNothing, 0};
    // Equal raw fonts share one slot, so a run can span characters from the same fallback font.
    auto font = std::find(m_fonts.begin(), m_fonts.end(), raw);
    if (font == m_fonts.end())
        font = m_fonts.insert(m_fonts.end(), raw);
    return {qint16(font - m_fonts.begin()), index};
}

void CellPainter::draw(QPainter& painter, int x, int baseline, const QString& text, qsizetype start,
                       qsizetype length) {
    const QChar* chars = text.constData() + start;
    qsizetype i = 0;
    while (i < length) {
        const Glyph first = glyphOf(chars[i].unicode());
        if (first.font == Glyph::kNothing) {
            ++i;
            continue;
        }
        if (first.font == Glyph::kText) {
            const qsizetype n =
                chars[i].isHighSurrogate() && i + 1 < length && chars[i + 1].isLowSurrogate() ? 2
                                                                                              : 1;
            painter.drawText(x + int(i) * m_cell, baseline, QString(chars + i, n));
            i += n;
            continue;
        }
        // The glyphs of one font from here on, blank cells passed over.
        const qsizetype runStart = i;
        m_indexes.clear();
        m_positions.clear();
        for (; i < length; ++i) {
            const Glyph glyph = glyphOf(chars[i].unicode());
            if (glyph.font == Glyph::kNothing)
                continue;
            // A kText character also ends the run here, leaving i on it for the outer loop.
            if (glyph.font != first.font)
                break;
            m_indexes.push_back(glyph.index);
            // Positions count from the run's first cell, so blanks keep their gap: in "a b" with
            // cell 8, b sits at 16.
            m_positions.emplace_back(qreal((i - runStart) * m_cell), 0.0);
        }
        QGlyphRun run;
        run.setRawFont(m_fonts[std::size_t(first.font)]);
        run.setRawData(m_indexes.data(), m_positions.data(), int(m_indexes.size()));
        painter.drawGlyphRun(QPointF(x + int(runStart) * m_cell, baseline), run);
    }
}
