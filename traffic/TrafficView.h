#pragma once

#include "serial/PortSettings.h"

#include <QColor>
#include <QString>
#include <QTextCharFormat>

class QTextEdit;

// The colours of the traffic: side A red, side B green, bytes marked by the trigger blue,
// bytes of a frame that failed its check on amber.
// The views, the legends and everything else that shows a side's colour take it from here.
QColor sideColour(Side side);
QColor markColour();
// The background of a bad frame's bytes.
QColor badFrameColour();
// Character formats of the views in those colours; the face and size come from the view.
QTextCharFormat sideFormat(Side side);
QTextCharFormat markFormat();
// Shows a side's legend (" Red" or "Green" in the side's colour) in a small text box.
void showLegend(QTextEdit* box, Side side);
