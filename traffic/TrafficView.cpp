#include "traffic/TrafficView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>

QColor sideColour(Side side) {
    return side == Side::A ? QColor(255, 0, 0) : QColor(0, 128, 0);
}

QColor markColour() {
    return QColor(0, 0, 255);
}

namespace {

QTextCharFormat colourFormat(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

int sideIndex(Side side) {
    return side == Side::A ? 0 : 1;
}

// Index just past the `rows`-th row break of `text`, or the text's size if it has fewer.
qsizetype afterRowBreaks(const QString& text, int rows) {
    qsizetype at = 0;
    for (int i = 0; i < rows; ++i) {
        const qsizetype found = text.indexOf(QLatin1Char('\n'), at);
        if (found < 0)
            return text.size();
        at = found + 1;
    }
    return at;
}

// Removes the first `lines` lines of a document (never its last, unfinished one).
void removeFirstLines(QTextDocument* document, int lines) {
    lines = std::min(lines, document->blockCount() - 1);
    if (lines <= 0)
        return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines);
    cursor.removeSelectedText();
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

TrafficViews::TrafficViews(QPlainTextEdit* ascii, QPlainTextEdit* hex, int visibleRows,
                           QObject* parent)
    : QObject(parent), m_ascii(ascii), m_hex(hex),
      m_trimAt(std::max(kTrimAt, visibleRows + kTrimBy + 1)), m_format{sideFormat(Side::A),
                                                                       sideFormat(Side::B)},
      m_basePointSize(ascii->font().pointSizeF()) {
    for (QPlainTextEdit* view : {m_ascii, m_hex}) {
        view->setReadOnly(true);
        // The views are rewritten constantly; an undo history would only grow.
        view->setUndoRedoEnabled(false);
        // A read-only view zooms itself alone on Ctrl+wheel: the wheel is taken here first.
        view->viewport()->installEventFilter(this);
    }
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TrafficViews::flush);
    connect(m_ascii->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { syncScroll(m_hex, value); });
    connect(m_hex->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { syncScroll(m_ascii, value); });
}

void TrafficViews::showTraffic(Side side, const QString& ascii, const QString& hex) {
    if (ascii.isEmpty() && hex.isEmpty())
        return;
    const int rows = int(ascii.count(QLatin1Char('\n')));
    if (!m_pending.empty() && m_pending.back().side == side) {
        Chunk& last = m_pending.back();
        last.ascii += ascii;
        last.hex += hex;
        last.rows += rows;
    } else {
        m_pending.push_back({side, ascii, hex, rows});
    }
    m_pendingRows += rows;
    // Under a flood the queue alone would fill the views many times over; its older rows
    // would be trimmed the moment they were inserted, so they are dropped right here.
    // Twice the trim count before dropping keeps this from running for every block.
    if (m_pendingRows >= 2 * m_trimAt)
        dropQueuedRows(m_pendingRows - (m_trimAt - kTrimBy));
    if (!m_timer.isActive())
        m_timer.start();
}

void TrafficViews::dropQueuedRows(int rows) {
    int left = rows;
    auto keep = m_pending.begin();
    while (left > 0 && keep != m_pending.end()) {
        if (keep->rows < left) { // the whole chunk belongs to dropped rows
            left -= keep->rows;
            ++keep;
            continue;
        }
        keep->ascii.remove(0, afterRowBreaks(keep->ascii, left));
        keep->hex.remove(0, afterRowBreaks(keep->hex, left));
        keep->rows -= left;
        left = 0;
        if (keep->ascii.isEmpty() && keep->hex.isEmpty())
            ++keep;
    }
    m_pending.erase(m_pending.begin(), keep);
    m_pendingRows -= rows;
    m_droppedRows += rows;
    // Everything the views hold now comes before the dropped rows.
    m_replaceContent = true;
}

void TrafficViews::flush() {
    m_timer.stop();
    if (m_pending.empty())
        return;
    int removed = 0;
    if (m_replaceContent)
        removed = m_droppedRows + m_ascii->blockCount() - 1;
    insertQueued(m_ascii, &Chunk::ascii);
    insertQueued(m_hex, &Chunk::hex);
    m_pending.clear();
    m_pendingRows = 0;
    m_replaceContent = false;
    m_droppedRows = 0;
    if (removed > 0) {
        m_rowsTrimmed += removed;
        emit trimmed(removed);
    }
    trimViews();
    scrollToEnd();
}

void TrafficViews::insertQueued(QPlainTextEdit* view, QString Chunk::*text) {
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    if (m_replaceContent) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    for (const Chunk& chunk : m_pending)
        cursor.insertText(chunk.*text, m_format[sideIndex(chunk.side)]);
    cursor.endEditBlock();
}

// Whole lines go, the same number in both views, so the rows stay side by side and start
// at their first byte whatever the row width and the symbols.
void TrafficViews::trimViews() {
    const int lines = m_ascii->blockCount();
    if (lines < m_trimAt)
        return;
    const int rows = ((lines - m_trimAt) / kTrimBy + 1) * kTrimBy;
    removeFirstLines(m_ascii->document(), rows);
    removeFirstLines(m_hex->document(), rows);
    m_rowsTrimmed += rows;
    emit trimmed(rows);
}

void TrafficViews::scrollToEnd() {
    // Each view to its own end: one of them may show a line less (a horizontal scroll bar).
    m_scrolling = true;
    for (QPlainTextEdit* view : {m_ascii, m_hex})
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    m_scrolling = false;
}

// A view scrolled by the user takes the other to the same first line.
void TrafficViews::syncScroll(QPlainTextEdit* to, int value) {
    if (m_scrolling)
        return;
    m_scrolling = true;
    to->verticalScrollBar()->setValue(value);
    m_scrolling = false;
}

void TrafficViews::clearTraffic() {
    m_timer.stop();
    m_pending.clear();
    m_pendingRows = 0;
    m_replaceContent = false;
    m_droppedRows = 0;
    m_rowsTrimmed = 0;
    m_ascii->clear();
    m_hex->clear();
}

void TrafficViews::copySelection() {
    for (QPlainTextEdit* view : {m_ascii, m_hex}) {
        const QTextCursor cursor = view->textCursor();
        if (cursor.hasSelection()) {
            QGuiApplication::clipboard()->setText(cursor.selection().toPlainText());
            break;
        }
    }
    for (QPlainTextEdit* view : {m_ascii, m_hex}) {
        QTextCursor cursor = view->textCursor();
        cursor.clearSelection();
        view->setTextCursor(cursor);
    }
}

void TrafficViews::setZoom(int points) {
    m_zoom = std::clamp(points, kMinZoom, kMaxZoom);
    for (QPlainTextEdit* view : {m_ascii, m_hex}) {
        QFont font = view->font();
        font.setPointSizeF(m_basePointSize + m_zoom);
        view->setFont(font);
    }
}

bool TrafficViews::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return false;
    // One step per notch (120); a fine-grained wheel adds up its turns to steps.
    constexpr int kNotch = QWheelEvent::DefaultDeltasPerStep;
    m_wheelRest += wheel->angleDelta().y();
    const int steps = m_wheelRest / kNotch;
    m_wheelRest -= steps * kNotch;
    if (steps != 0) {
        const int before = m_zoom;
        setZoom(m_zoom + steps);
        if (m_zoom != before)
            emit zoomChanged(m_zoom);
    }
    return true;
}
