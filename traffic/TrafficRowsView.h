#pragma once

#include "traffic/TrafficModel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QObject>
#include <vector>

// One traffic view: the rows of a TrafficModel as the ASCII or the Hex view shows them, in
// the sides' colours, the trigger's marks blue. Only the rows on screen are laid out and
// drawn. Rows are selected whole with the mouse; hovering a byte tells its offset, side and
// time. With time stamps on, each row starts with its time and the difference to the row
// before.
class TrafficRowsView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Kind { Ascii, Hex };
    TrafficRowsView(const TrafficModel& model, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setShowStamps(bool on);
    bool showStamps() const { return m_showStamps; }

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

    // What the view shows: the texts of the rows on screen, one line each (the time stamps
    // left out), and an empty line after an ended last row, as a text view would hold them.
    QString shownText() const;
    // The colour of character `pos` of shownText().
    QColor colourAt(qsizetype pos) const;
    // A row's text as shown, with its time stamp while time stamps are on.
    QString rowAsShown(qint64 row) const;

signals:
    // The user scrolled: `row` is the new top row.
    void scrolledTo(qint64 row);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    qint64 rowAtY(int y) const;
    int stampWidth() const;
    void updateScrollBars();
    void layoutRows();

    const TrafficModel& m_model;
    const Kind m_kind;
    bool m_showStamps = false;
    qint64 m_top = 0;
    qint64 m_selFirst = 0, m_selLast = -1, m_anchor = -1;
    qint64 m_highlightFrom = 0, m_highlightTo = 0;
    bool m_updating = false;                   // the scroll bars are set by the view, not the user
    std::vector<TrafficModel::RowText> m_rows; // the rows on screen, from m_top
};

// The ASCII and the Hex view of the main window over one model: they scroll together; while
// the user has not scrolled back they follow the newest rows, otherwise they stay where they
// are while traffic goes on (their rows keep their numbers as the oldest go).
class TrafficViews : public QObject {
    Q_OBJECT
public:
    TrafficViews(TrafficModel& model, TrafficRowsView* ascii, TrafficRowsView* hex,
                 QObject* parent = nullptr);

    // New traffic: the views follow it, or stay and draw again only if their rows changed.
    // `rowsChanged`: rows already shown changed (a trigger's mark, fewer rows kept).
    void refresh(bool rowsChanged = false);
    void clear();

    bool follow() const { return m_follow; }
    void setFollow(bool on);
    void setShowStamps(bool on);

    // "Copy": the rows selected in the ASCII view as shown, else those of the Hex view; with
    // nothing selected the clipboard keeps what it had. Then neither view keeps a selection.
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

signals:
    void followChanged(bool on);
    // The user zoomed the views.
    void zoomChanged(int points);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrolled(TrafficRowsView* by, qint64 row);
    TrafficRowsView* selectedView() const;
    void showRowRange(qint64 row);

    TrafficModel& m_model;
    TrafficRowsView* m_ascii;
    TrafficRowsView* m_hex;
    bool m_follow = true;
    qint64 m_hit = -1, m_hitEnd = -1;
    qreal m_basePointSize;
    int m_zoom = 0;
    int m_wheelRest = 0; // wheel turn below one step, kept for the next event
};
