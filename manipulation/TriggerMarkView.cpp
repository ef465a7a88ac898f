/*
 * Colours the characters of a trigger hit in a traffic view. FindHitRanges picks the ranges, given
 * which positions count as side A text, and each range gets the mark format merged in.
 */
#include "manipulation/TriggerMarkView.h"

#include "manipulation/Trigger.h"
#include "traffic/TrafficView.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

void markHitInView(QPlainTextEdit* view, qsizetype hitChars, qsizetype afterChars) {
    QTextDocument* document = view->document();
    const QColor otherSide = sideColour(Side::B);
    QTextCursor probe(document);
    const auto counted = [&](qsizetype pos) {
        if (document->characterAt(int(pos)) == QChar::ParagraphSeparator)
            return false;
        probe.setPosition(int(pos) + 1); // the format of the character before the cursor
        return probe.charFormat().foreground().color() != otherSide;
    };
    // The last position of a document is its closing paragraph separator.
    const qsizetype size = document->characterCount() - 1;
    const QList<TextRange> runs = FindHitRanges(size, hitChars, afterChars, counted);
    QTextCursor cursor(document);
    // All ranges change inside one edit block, so they undo as a single step.
    cursor.beginEditBlock();
    for (const TextRange& run : runs) {
        cursor.setPosition(int(run.start));
        cursor.setPosition(int(run.end), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(markFormat());
    }
    cursor.endEditBlock();
}
