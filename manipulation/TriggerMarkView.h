#pragma once

#include <QtGlobal>

class QPlainTextEdit;

// Marks a trigger hit in a traffic view in the mark colour: the `hitChars` characters of side
// A that come before the last `afterChars` characters of side A at the end of the view. Row
// breaks and the characters of side B are passed over and keep their colour.
void markHitInView(QPlainTextEdit* view, qsizetype hitChars, qsizetype afterChars);
