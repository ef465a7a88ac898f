#pragma once

#include "traffic/CellPainter.h"
#include "traffic/TrafficModel.h"
#include "traffic/ViewColours.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QRegion>
#include <QTimer>
#include <vector>

// One traffic view: the rows of a TrafficModel as the ASCII or the Hex view shows them, in
// the sides' colours, the trigger's marks blue, bad frames on amber, in the ViewColours of
// its palette (taken again when the palette changes, as it does when the desktop turns dark).
// Only the rows on screen are laid out and drawn. Rows are selected whole with the mouse and
// shown in the palette's highlight; a find hit is shown inverse. Hovering a byte tells its
// offset, side and time (and a bad frame's check). Each row may begin with its time stamp and
// a narrow side column. With the focus the view is framed in the highlight's colour.
class TrafficRowsView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Kind { Ascii, Hex };
    TrafficRowsView(const TrafficModel& model, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // The colours it draws with now.
    const ViewColours& colours() const { return m_colours; }
    // The width the view takes to show a row of `bytesPerRow` bytes whole with the columns it
    // shows now, its frame and its scroll bar.
    int contentWidth(int bytesPerRow) const;
    void setShowStamps(bool on);
    bool showStamps() const { return m_showStamps; }
    void setShowSides(bool on);
    bool showSides() const { return m_showSides; }

    // The first row on screen (a row number of the model).
    qint64 topRow() const { return m_top; }
    void setTopRow(qint64 row);
    // The last rows on screen.
    void scrollToEnd();
    bool atEnd() const;
    // Rows the view shows at once.
    int pageRows() const;
    // The model changed: the view takes its rows again, keeping its top row.
    void refresh();
    // Rows on screen changed (marks): the next move lays them out again.
    void invalidate() { m_layoutValid = false; }
    // Rows were added (and the oldest maybe dropped): a view whose rows are all still there
    // and complete only moves its scroll bars.
    void rowsAdded();

    // Selected rows [first, last], both model row numbers; none while first > last.
    bool hasSelection() const { return m_selFirst <= m_selLast; }
    qint64 selectionFirst() const { return m_selFirst; }
    qint64 selectionLast() const { return m_selLast; }
    void setSelection(qint64 first, qint64 last);
    void clearSelection() { setSelection(0, -1); }

    // Bytes [from, to) shown with a highlight (a find hit).
    void setHighlight(qint64 from, qint64 to);

    // What the view shows: the texts of the rows on screen, one line each (time stamps and
    // sides left out), and an empty line after an ended last row, as a text view would hold them.
    QString shownText() const;
    // The colour of character `pos` of shownText().
    QColor colourAt(qsizetype pos) const;
    // A row's text as shown, with its time stamp and side while they are shown.
    QString rowAsShown(qint64 row) const;
    // The tool tip of the byte at `pos` of the viewport; empty where there is no byte.
    QString toolTipAt(QPoint pos) const;

signals:
    // The user scrolled: `row` is the new top row.
    void scrolledTo(qint64 row);
    void selectionChanged();
    // Ctrl+C in the view.
    void copyRequested();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // A row on screen, laid out.
    struct Line {
        TrafficModel::RowText text;
        QString stamp;
        Side side = Side::A;
    };
    qint64 rowAtY(int y) const;
    int stampWidth() const;
    int sideWidth() const;
    int textX() const; // where the rows' texts begin, before the horizontal scroll
    void updateScrollBars();
    // Lays out the rows on screen, keeping those laid out for the top row `oldTop` that are
    // still there; returns how many were kept.
    qsizetype layoutRows(qint64 oldTop);
    void fontChanged();
    // The band around the viewport where the focus frame is drawn.
    static constexpr int kFocusFrame = 2;
    // The band around the viewport in which the focus frame stands.
    QRegion focusBand() const;
    void updateFocusFrame();
    const QString& chars(const Line& line) const {
        return m_kind == Kind::Hex ? line.text.hex : line.text.ascii;
    }
    const std::vector<TrafficModel::Run>& runs(const Line& line) const {
        return m_kind == Kind::Hex ? line.text.hexRuns : line.text.asciiRuns;
    }

    const TrafficModel& m_model;
    const Kind m_kind;
    ViewColours m_colours;
    bool m_showStamps = false;
    bool m_showSides = false;
    qint64 m_top = 0;
    qint64 m_selFirst = 0, m_selLast = -1, m_anchor = -1;
    qint64 m_highlightFrom = 0, m_highlightTo = 0;
    bool m_updating = false;  // the scroll bars are set by the view, not the user
    std::vector<Line> m_rows; // the rows on screen, from m_top
    int m_charWidth = 1;      // of the fixed-width font
    int m_lineHeight = 1;
    CellPainter m_cells; // draws the texts in the font's cells
    int m_sideChars = 1; // the widest side label
    QString m_labels[2]; // the side labels
    bool m_layoutValid = false;
};

// The ASCII and the Hex view of the main window over one model: they scroll together; while
// the user has not scrolled back they follow the newest rows, otherwise they stay where they
// are while traffic goes on (their rows keep their numbers as the oldest go).
class TrafficViews : public QObject {
    Q_OBJECT
public:
    TrafficViews(TrafficModel& model, TrafficRowsView* ascii, TrafficRowsView* hex,
                 QObject* parent = nullptr);

    // The model changed: the views follow it, or stay and draw again only if their rows
    // changed. `rowsChanged`: rows already shown changed (a trigger's mark, fewer rows kept).
    void refresh(bool rowsChanged = false);
    // The same for a batch of traffic: at most once per frame of the screen, and not while
    // the views cannot be seen (hidden, minimised); they take it all once they can.
    // A steady stream should come in batches kStreamIntervalMs apart: pages that fly by are
    // read no better faster, and every batch costs a draw (scrolled back, the scroll bars').
    static constexpr int kStreamIntervalMs = 100;
    void trafficCame(bool rowsChanged = false);
    void clear();

    bool follow() const { return m_follow; }
    void setFollow(bool on);
    // Time stamps in the ASCII view and in the Hex view, the side column in both.
    void setShowStamps(bool on);
    void setShowHexStamps(bool on);
    void setShowSides(bool on);

    // "Copy" and Ctrl+C: the selected rows as the view with the focus (or the last one that
    // had it, else the ASCII view) shows them; with nothing selected the clipboard keeps what
    // it had. The selection, shared by both views, stays.
    void copySelection();
    // "Copy bytes": the raw bytes of the selected rows (as data, and as hex digits for text);
    // `hexText` puts only their hex digits on the clipboard.
    void copyBytes(bool hexText);

    // Finds the next (or previous) match of `text` from the last hit (or the rows on screen),
    // going on from the other end of the store when there is none that way; shows it
    // highlighted and scrolls to it. False if there is none at all.
    bool find(const QString& text, bool hexMode, bool forward);

    // The zoom of both views: points added to the font the views had when they were handed
    // over, kMinZoom..kMaxZoom. Ctrl+wheel over either view zooms both alike, so that their
    // rows stay side by side.
    static constexpr int kMinZoom = -4;
    static constexpr int kMaxZoom = 32;
    int zoom() const { return m_zoom; }
    void setZoom(int points);
    // The user's zoom ("Zoom In", "Zoom Out", "Normal Size"): told by zoomChanged.
    void zoomTo(int points);

signals:
    void followChanged(bool on);
    // The user zoomed the views.
    void zoomChanged(int points);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrolled(TrafficRowsView* by, qint64 row);
    void showRowRange(qint64 row);
    // Takes the rows that came since the last time, now.
    void update();
    bool canBeSeen() const;
    // The selected rows that are still kept, [first, last]; false if none.
    bool selectedRows(qint64& first, qint64& last) const;

    TrafficModel& m_model;
    TrafficRowsView* m_ascii;
    TrafficRowsView* m_hex;
    TrafficRowsView* m_focused; // the view that had the focus last
    bool m_follow = true;
    bool m_pending = false;     // rows came that the views have not taken
    bool m_rowsChanged = false; // ... and rows already shown changed
    QTimer m_frameTimer;        // the next draw, at the screen's rate
    QElapsedTimer m_sinceDraw;
    qint64 m_hit = -1, m_hitEnd = -1;
    qreal m_basePointSize;
    int m_zoom = 0;
    int m_wheelRest = 0; // wheel turn below one step, kept for the next event
};
