#pragma once

#include "serial/PortSettings.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QTimer>
#include <vector>

class QPlainTextEdit;
class QTextEdit;

// The colours of the traffic: side A red, side B green, bytes marked by the trigger blue.
// The views, the legends and everything else that shows a side's colour take it from here.
QColor sideColour(Side side);
QColor markColour();
// Character formats of the views in those colours; the face and size come from the view.
QTextCharFormat sideFormat(Side side);
QTextCharFormat markFormat();
// Shows a side's legend (" Red" or "Green" in the side's colour) in a small text box.
void showLegend(QTextEdit* box, Side side);

// Drives the ASCII and the Hex view of the main window: appends the texts of each shown
// block in the side's colour, keeps the views short, keeps the newest rows in sight and
// scrolls the two views together.
//
// Drawing is the costly part of the data path, so blocks are collected and inserted at most
// every kFlushIntervalMs, each view in one edit block, in the order and colours they came
// in. Rows that would be trimmed before they could ever be seen are dropped from the queue.
//
// Ctrl+wheel over either view zooms both alike, so their rows stay side by side.
class TrafficViews : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlushIntervalMs = 30;
    // A view that reaches kTrimAt lines loses its oldest kTrimBy lines (both views alike).
    static constexpr int kTrimAt = 100;
    static constexpr int kTrimBy = 10;

    // Makes both views read-only and without undo history. `visibleRows` is the number of
    // rows the views are laid out to show; trimming never cuts into them.
    TrafficViews(QPlainTextEdit* ascii, QPlainTextEdit* hex, int visibleRows,
                 QObject* parent = nullptr);

    // DisplaySink's drawing part: the main window forwards to these.
    void showTraffic(Side side, const QString& ascii, const QString& hex);
    void clearTraffic();

    // Inserts what is waiting now (also run by the timer).
    void flush();
    bool hasPending() const { return !m_pending.empty(); }

    // "Copy": the ASCII view's selection, else the Hex view's, goes to the clipboard (none:
    // the clipboard keeps what it had); then neither view keeps a selection.
    void copySelection();

    // Lines removed from the top of the views since construction or the last clear, and
    // the trim count at which they are removed. Positions of marked bytes shift with them.
    qint64 rowsTrimmed() const { return m_rowsTrimmed; }
    int trimAt() const { return m_trimAt; }

    // The zoom of both views: points added to the font the views had when they were handed
    // over, kMinZoom..kMaxZoom.
    static constexpr int kMinZoom = -4;
    static constexpr int kMaxZoom = 32;
    int zoom() const { return m_zoom; }
    void setZoom(int points);

signals:
    // `rows` lines were removed from the top of both views.
    void trimmed(int rows);
    // The user zoomed the views.
    void zoomChanged(int points);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Chunk {
        Side side;
        QString ascii;
        QString hex;
        int rows; // row breaks in `ascii`
    };
    void dropQueuedRows(int rows);
    void insertQueued(QPlainTextEdit* view, QString Chunk::*text);
    void trimViews();
    void scrollToEnd();
    void syncScroll(QPlainTextEdit* to, int value);

    QPlainTextEdit* m_ascii;
    QPlainTextEdit* m_hex;
    int m_trimAt;
    QTextCharFormat m_format[2]; // side A, side B
    QTimer m_timer;
    std::vector<Chunk> m_pending;
    int m_pendingRows = 0;         // row breaks in the queue
    bool m_replaceContent = false; // the queue alone outgrows the views: start them afresh
    int m_droppedRows = 0;         // rows dropped from the queue since the last flush
    bool m_scrolling = false;      // guards the scroll synchronisation against re-entry
    qint64 m_rowsTrimmed = 0;
    qreal m_basePointSize;
    int m_zoom = 0;
    int m_wheelRest = 0; // wheel turn below one step, kept for the next event
};
