/*
 * Converts between the core's Rgb and QColor and turns the active colour group of a palette into
 * ViewColours through ViewColours::pick. The colour and format helpers work out ViewColours again
 * from the application palette on each call, so they follow a palette change without keeping any
 * state. showLegend writes a side's name in its colour and puts one LegendKeeper under the box,
 * which rewrites the legend from the box's own palette when that palette changes.
 */
#include "traffic/TrafficView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextEdit>

QColor toQColor(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

Rgb toRgb(const QColor& colour) {
    // Converting first gives red, green and blue even for a colour held in another spec, such as
    // HSV.
    const QColor rgb = colour.toRgb();
    return {rgb.red(), rgb.green(), rgb.blue()};
}

ViewColours viewColours(const QPalette& palette) {
    const auto role = [&palette](QPalette::ColorRole r) {
        return toRgb(palette.color(QPalette::Active, r));
    };
    return ViewColours::pick({role(QPalette::Base), role(QPalette::Text), role(QPalette::Highlight),
                              role(QPalette::HighlightedText)});
}

ViewColours viewColours() {
    return viewColours(QGuiApplication::palette());
}

QColor sideColour(Side side) {
    return toQColor(viewColours().side(side));
}

QColor markColour() {
    return toQColor(viewColours().mark);
}

QColor badFrameColour() {
    return toQColor(viewColours().badBackground);
}

namespace {

QTextCharFormat colourFormat(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

// The colours come from the box's palette, not the application's, and the box is cleared first so
// that each call leaves exactly one legend. Both labels are five characters long.
void writeLegend(QTextEdit* box, Side side) {
    box->clear();
    QTextCursor cursor(box->document());
    cursor.insertText(side == Side::A ? QStringLiteral(" Red") : QStringLiteral("Green"),
                      colourFormat(toQColor(viewColours(box->palette()).side(side))));
}

// Writes a legend again in the colours of a new palette.
class LegendKeeper : public QObject {
public:
    static constexpr const char* kName = "legendKeeper";
    LegendKeeper(QTextEdit* box, Side side) : QObject(box), m_box(box), m_side(side) {
        setObjectName(QLatin1String(kName));
        box->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_box && event->type() == QEvent::PaletteChange)
            writeLegend(m_box, m_side);
        // Returning false lets the palette change still reach the box.
        return false;
    }

private:
    QTextEdit* m_box;
    Side m_side;
};

} // namespace

QTextCharFormat sideFormat(Side side) {
    return colourFormat(sideColour(side));
}

QTextCharFormat markFormat() {
    return colourFormat(markColour());
}

void showLegend(QTextEdit* box, Side side) {
    if (!box->findChild<QObject*>(QLatin1String(LegendKeeper::kName), Qt::FindDirectChildrenOnly))
        new LegendKeeper(box, side);
    writeLegend(box, side);
}
