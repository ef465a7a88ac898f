#include "traffic/TrafficRowsView.h"

#include "settings/TextNumbers.h"
#include "traffic/TrafficView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace {

constexpr int kMargin = 4;

QColor runColour(TrafficModel::Colour colour) {
    switch (colour) {
    case TrafficModel::Colour::SideA:
        return sideColour(Side::A);
    case TrafficModel::Colour::SideB:
        return sideColour(Side::B);
    case TrafficModel::Colour::Mark:
        break;
    }
    return markColour();
}

} // namespace

TrafficRowsView::TrafficRowsView(const TrafficModel& model, Kind kind, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_kind(kind) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

int TrafficRowsView::pageRows() const {
    return std::max(1, viewport()->height() / QFontMetrics(font()).lineSpacing());
}

int TrafficRowsView::stampWidth() const {
    if (!m_showStamps)
        return 0;
    return QFontMetrics(font()).horizontalAdvance(QStringLiteral("00:00:00.000 +0000.000  "));
}

void TrafficRowsView::setShowStamps(bool on) {
    m_showStamps = on;
    updateScrollBars();
    viewport()->update();
}

void TrafficRowsView::setTopRow(qint64 row) {
    const qint64 last = std::max(m_model.firstRow(), m_model.endRow() - pageRows());
    m_top = std::clamp(row, m_model.firstRow(), last);
    layoutRows();
    updateScrollBars();
    viewport()->update();
}

void TrafficRowsView::scrollToEnd() {
    setTopRow(m_model.endRow() - pageRows());
}

bool TrafficRowsView::atEnd() const {
    return m_top >= m_model.endRow() - pageRows();
}

void TrafficRowsView::refresh() {
    setTopRow(m_top);
}

void TrafficRowsView::rowsAdded() {
    const qint64 shownEnd = m_top + qint64(m_rows.size());
    if (m_top >= m_model.firstRow() && shownEnd < m_model.endRow() &&
        qint64(m_rows.size()) == pageRows())
        updateScrollBars();
    else
        refresh();
}

void TrafficRowsView::layoutRows() {
    m_rows.clear();
    const qint64 end = std::min(m_model.endRow(), m_top + pageRows());
    for (qint64 row = m_top; row < end; ++row)
        m_rows.push_back(m_model.rowText(row));
}

void TrafficRowsView::updateScrollBars() {
    m_updating = true;
    const int page = pageRows();
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, int(std::max<qint64>(0, m_model.rowCount() - page)));
    v->setPageStep(page);
    v->setValue(int(m_top - m_model.firstRow()));
    // Wide enough for the widest row on screen. Widths are measured: characters that the
    // fixed-width font lacks come from other fonts.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const TrafficModel::RowText& row : m_rows)
        widest =
            std::max(widest, metrics.horizontalAdvance(m_kind == Kind::Hex ? row.hex : row.ascii));
    const int width = 2 * kMargin + stampWidth() + widest;
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    m_updating = false;
}

void TrafficRowsView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

void TrafficRowsView::scrollContentsBy(int, int dy) {
    if (m_updating)
        return;
    if (dy != 0) {
        m_top = m_model.firstRow() + verticalScrollBar()->value();
        layoutRows();
        emit scrolledTo(m_top);
    }
    viewport()->update();
}

void TrafficRowsView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int line = metrics.lineSpacing();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const int textX = x0 + stampWidth();
    const bool hex = m_kind == Kind::Hex;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const qint64 row = m_top + qint64(i);
        const int y = int(i) * line;
        if (row >= m_selFirst && row <= m_selLast)
            painter.fillRect(0, y, viewport()->width(), line,
                             palette().color(QPalette::AlternateBase).darker(110));
        if (m_highlightFrom < m_highlightTo) {
            const qint64 from = std::max(m_highlightFrom, m_model.rowStart(row));
            const qint64 to = std::min(m_highlightTo, m_model.rowEnd(row));
            if (from < to) {
                const QString& chars = hex ? m_rows[i].hex : m_rows[i].ascii;
                const qsizetype start = m_model.charsOfByte(from, hex).first;
                const qsizetype end = m_model.charsOfByte(to - 1, hex).second;
                painter.fillRect(textX + metrics.horizontalAdvance(chars.left(start)), y,
                                 metrics.horizontalAdvance(chars.mid(start, end - start)), line,
                                 QColor(255, 230, 0));
            }
        }
        if (m_showStamps) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(x0, y + metrics.ascent(), m_model.rowStampText(row));
        }
        const TrafficModel::RowText& text = m_rows[i];
        const QString& chars = hex ? text.hex : text.ascii;
        int x = textX;
        for (const TrafficModel::Run& run : hex ? text.hexRuns : text.asciiRuns) {
            const QString piece = chars.mid(run.start, run.length);
            painter.setPen(runColour(run.colour));
            painter.drawText(x, y + metrics.ascent(), piece);
            x += metrics.horizontalAdvance(piece);
        }
    }
}

qint64 TrafficRowsView::rowAtY(int y) const {
    const qint64 row = m_top + y / QFontMetrics(font()).lineSpacing();
    return y >= 0 && row < m_model.endRow() ? row : -1;
}

void TrafficRowsView::setSelection(qint64 first, qint64 last) {
    if (first == m_selFirst && last == m_selLast)
        return;
    m_selFirst = first;
    m_selLast = last;
    viewport()->update();
    emit selectionChanged();
}

void TrafficRowsView::mousePressEvent(QMouseEvent* event) {
    const qint64 row = rowAtY(event->position().toPoint().y());
    if (event->button() != Qt::LeftButton)
        return;
    if (row < 0) {
        clearSelection();
        return;
    }
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0)
        m_anchor = row;
    setSelection(std::min(m_anchor, row), std::max(m_anchor, row));
}

void TrafficRowsView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    const int y = std::clamp(event->position().toPoint().y(), 0, viewport()->height() - 1);
    const qint64 row = rowAtY(y);
    if (row >= 0)
        setSelection(std::min(m_anchor, row), std::max(m_anchor, row));
}

// Hovering a byte tells where it is in the traffic, whose it is and when it came.
bool TrafficRowsView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const qint64 row = rowAtY(help->pos().y());
    const int charWidth = QFontMetrics(font()).horizontalAdvance('0');
    const int x = help->pos().x() - kMargin + horizontalScrollBar()->value() - stampWidth();
    const qint64 byte =
        row < 0 || x < 0 ? -1 : m_model.byteAtChar(row, m_kind == Kind::Hex, x / charWidth);
    if (byte < 0) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(help->globalPos(),
                       tr("Byte %1, Comport %2, %3")
                           .arg(byte)
                           .arg(m_model.sideAt(byte) == Side::A ? 'A' : 'B')
                           .arg(m_model.clockText(m_model.stampAt(byte))),
                       viewport());
    return true;
}

void TrafficRowsView::setHighlight(qint64 from, qint64 to) {
    m_highlightFrom = from;
    m_highlightTo = to;
    viewport()->update();
}

QString TrafficRowsView::shownText() const {
    QStringList lines;
    for (const TrafficModel::RowText& row : m_rows)
        lines << (m_kind == Kind::Hex ? row.hex : row.ascii);
    QString text = lines.join(QLatin1Char('\n'));
    if (!m_rows.empty() && m_top + qint64(m_rows.size()) == m_model.endRow() &&
        m_model.lastRowEnded())
        text += QLatin1Char('\n');
    return text;
}

QColor TrafficRowsView::colourAt(qsizetype pos) const {
    for (const TrafficModel::RowText& row : m_rows) {
        const qsizetype length = m_kind == Kind::Hex ? row.hex.size() : row.ascii.size();
        if (pos < length) {
            for (const TrafficModel::Run& run : m_kind == Kind::Hex ? row.hexRuns : row.asciiRuns) {
                if (pos < run.start + run.length)
                    return runColour(run.colour);
            }
        }
        pos -= length + 1; // the row break
        if (pos < 0)
            break;
    }
    return QColor();
}

QString TrafficRowsView::rowAsShown(qint64 row) const {
    const TrafficModel::RowText text = m_model.rowText(row);
    const QString& chars = m_kind == Kind::Hex ? text.hex : text.ascii;
    return m_showStamps ? m_model.rowStampText(row) + QStringLiteral("  ") + chars : chars;
}

TrafficViews::TrafficViews(TrafficModel& model, TrafficRowsView* ascii, TrafficRowsView* hex,
                           QObject* parent)
    : QObject(parent), m_model(model), m_ascii(ascii), m_hex(hex),
      m_basePointSize(ascii->font().pointSizeF()) {
    // A view would take Ctrl+wheel as a plain scroll: the wheel comes here first.
    for (TrafficRowsView* view : {m_ascii, m_hex})
        view->viewport()->installEventFilter(this);
    connect(m_ascii, &TrafficRowsView::scrolledTo, this,
            [this](qint64 row) { scrolled(m_ascii, row); });
    connect(m_hex, &TrafficRowsView::scrolledTo, this,
            [this](qint64 row) { scrolled(m_hex, row); });
}

// A view scrolled by the user takes the other along; scrolled to the end, both follow the
// traffic again, anywhere else they stay.
void TrafficViews::scrolled(TrafficRowsView* by, qint64 row) {
    (by == m_ascii ? m_hex : m_ascii)->setTopRow(row);
    setFollow(by->atEnd());
}

void TrafficViews::setFollow(bool on) {
    if (on)
        for (TrafficRowsView* view : {m_ascii, m_hex})
            view->scrollToEnd();
    if (on == m_follow)
        return;
    m_follow = on;
    emit followChanged(on);
}

void TrafficViews::refresh(bool rowsChanged) {
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        if (m_follow)
            view->scrollToEnd();
        else if (rowsChanged)
            view->refresh();
        else
            view->rowsAdded();
    }
}

void TrafficViews::clear() {
    m_hit = m_hitEnd = -1;
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        view->clearSelection();
        view->setHighlight(0, 0);
    }
    refresh(true);
}

void TrafficViews::setShowStamps(bool on) {
    m_ascii->setShowStamps(on);
}

TrafficRowsView* TrafficViews::selectedView() const {
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        if (view->hasSelection() && view->selectionLast() >= m_model.firstRow())
            return view;
    }
    return nullptr;
}

void TrafficViews::copySelection() {
    if (TrafficRowsView* view = selectedView()) {
        QStringList rows;
        const qint64 first = std::max(view->selectionFirst(), m_model.firstRow());
        const qint64 last = std::min(view->selectionLast(), m_model.endRow() - 1);
        for (qint64 row = first; row <= last; ++row)
            rows << view->rowAsShown(row);
        QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
    }
    m_ascii->clearSelection();
    m_hex->clearSelection();
}

void TrafficViews::copyBytes(bool hexText) {
    TrafficRowsView* view = selectedView();
    if (!view)
        return;
    const qint64 first = std::max(view->selectionFirst(), m_model.firstRow());
    const qint64 last = std::min(view->selectionLast(), m_model.endRow() - 1);
    const QByteArray bytes = m_model.bytes(m_model.rowStart(first), m_model.rowEnd(last));
    const QString hex = ::hexText(bytes, HexGaps::between);
    if (hexText) {
        QGuiApplication::clipboard()->setText(hex);
        return;
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/octet-stream"), bytes);
    data->setText(hex);
    QGuiApplication::clipboard()->setMimeData(data);
}

bool TrafficViews::find(const QString& text, bool hexMode, bool forward) {
    const TrafficModel::Pattern pattern = TrafficModel::parsePattern(text, hexMode);
    if (pattern.isEmpty())
        return false;
    qint64 from;
    if (m_hit >= m_model.beginOffset())
        from = forward ? m_hit + 1 : m_hit;
    else if (m_model.rowCount() == 0)
        return false;
    else
        from = forward
                   ? m_model.rowStart(m_ascii->topRow())
                   : m_model.rowEnd(
                         std::min(m_ascii->topRow() + m_ascii->pageRows(), m_model.endRow()) - 1);
    qint64 at = m_model.find(pattern, from, forward);
    if (at < 0) // on from the other end
        at = m_model.find(pattern, forward ? m_model.beginOffset() : m_model.endOffset(), forward);
    if (at < 0)
        return false;
    m_hit = at;
    m_hitEnd = at + pattern.bytes.size();
    for (TrafficRowsView* view : {m_ascii, m_hex})
        view->setHighlight(m_hit, m_hitEnd);
    showRowRange(m_model.rowOf(at));
    return true;
}

// Brings a row into sight (a third down from the top) unless it is on screen already.
void TrafficViews::showRowRange(qint64 row) {
    const qint64 top = m_ascii->topRow();
    if (row >= top && row < top + m_ascii->pageRows())
        return;
    setFollow(false);
    for (TrafficRowsView* view : {m_ascii, m_hex})
        view->setTopRow(row - view->pageRows() / 3);
    setFollow(m_ascii->atEnd());
}

void TrafficViews::setZoom(int points) {
    m_zoom = std::clamp(points, kMinZoom, kMaxZoom);
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        QFont font = view->font();
        font.setPointSizeF(m_basePointSize + m_zoom);
        view->setFont(font);
    }
    refresh(true); // rows of another height: the views lay out again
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
