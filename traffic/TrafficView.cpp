#include "traffic/TrafficView.h"

#include <QTextCursor>
#include <QTextEdit>

QColor sideColour(Side side) {
    return side == Side::A ? QColor(255, 0, 0) : QColor(0, 128, 0);
}

QColor markColour() {
    return QColor(0, 0, 255);
}

QColor badFrameColour() {
    return QColor(255, 191, 0);
}

namespace {

QTextCharFormat colourFormat(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

} // namespace

QTextCharFormat sideFormat(Side side) {
    return colourFormat(sideColour(side));
}

QTextCharFormat markFormat() {
    return colourFormat(markColour());
}

void showLegend(QTextEdit* box, Side side) {
    box->clear();
    QTextCursor cursor(box->document());
    cursor.insertText(side == Side::A ? QStringLiteral(" Red") : QStringLiteral("Green"),
                      sideFormat(side));
}
