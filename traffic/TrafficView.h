#pragma once

#include "serial/PortSettings.h"
#include "traffic/ViewColours.h"

#include <QColor>
#include <QString>
#include <QTextCharFormat>

class QPalette;
class QTextEdit;

// The colours of the traffic: side A red, side B green, bytes marked by the trigger blue,
// bytes of a frame that failed its check on amber, each as ViewColours picks it for the
// palette in use (darker on a light base, lighter on a dark one).
// The views, the legends and everything else that shows a side's colour take it from here.
QColor toQColor(Rgb colour);
Rgb toRgb(const QColor& colour);
// The colours of the views on `palette` (its active group).
ViewColours viewColours(const QPalette& palette);
// ... on the application's palette, which follows the desktop's.
ViewColours viewColours();
QColor sideColour(Side side);
QColor markColour();
// The background of a bad frame's bytes.
QColor badFrameColour();
// Character formats of the views in those colours; the face and size come from the view.
QTextCharFormat sideFormat(Side side);
QTextCharFormat markFormat();
// Shows a side's legend (" Red" or "Green" in the side's colour) in a small text box, again
// in the new colour when the palette changes.
void showLegend(QTextEdit* box, Side side);
