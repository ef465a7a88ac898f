#include "traffic/CellPainter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// `text` drawn in green on white by `draw(painter, baseline)`.
template <class Draw> QImage drawn(const QFont& font, int cell, const QString& text, Draw draw) {
    QImage image(cell * int(text.size()) + 16, 3 * QFontMetrics(font).height(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0, 128, 0));
    draw(painter, QFontMetrics(font).ascent() + 4);
    return image;
}

// What drawText shows for each character on its own, in the cell it stands in.
QImage drawnCharByChar(const QFont& font, int cell, const QString& text) {
    return drawn(font, cell, text, [&](QPainter& painter, int baseline) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isLowSurrogate())
                continue; // drawn with its high half
            const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
            painter.drawText(3 + int(i) * cell, baseline, text.mid(i, n));
        }
    });
}

// The same by the cell painter, in two pieces as the views draw a row's coloured runs.
QImage drawnByCells(CellPainter& cells, const QFont& font, int cell, const QString& text) {
    return drawn(font, cell, text, [&](QPainter& painter, int baseline) {
        const qsizetype half = text.size() / 2;
        cells.draw(painter, 3, baseline, text, 0, half);
        cells.draw(painter, 3 + int(half) * cell, baseline, text, half, text.size() - half);
    });
}

} // namespace

// Every character comes out as drawText draws it alone, in its own cell, whatever the font's
// advance: letters, Windows-1252 characters, a control character the font has no glyph for,
// symbols the views use, a character of a fallback font and one beyond 16 bits.
TEST(CellPainterGuiTest, DrawsEachCharacterAsDrawTextDoesInItsCell) {
    const QString texts[] = {
        QStringLiteral("30 31 7F 0D 0A"),
        QString::fromUtf8("Zürich €5 ‰ “q” \u007f\u0081 ~"),
        QString::fromUtf8("12:00:00.125 +0.004 ↳ A B"),
        QString::fromUtf8("a\u4e2db \U0001F600 c"),
        QStringLiteral(""),
    };
    CellPainter cells;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (qreal points : {9.0, 13.5}) {
        font.setPointSizeF(points);
        const int cell = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
        cells.setFont(font, cell);
        for (const QString& text : texts) {
            // Twice: the second time from what was learnt the first.
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_EQ(drawnByCells(cells, font, cell, text), drawnCharByChar(font, cell, text))
                    << text.toStdString() << " at " << points << " pt, pass " << pass;
        }
    }
}
