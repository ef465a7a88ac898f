#include "traffic/TrafficRowsView.h"

#include "base/TextNumbers.h"
#include "traffic/TrafficView.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace {

constexpr int kMargin = 4;
// The least length of the scroll bar's handle, in lines of the font: on a full store it would
// otherwise shrink to what the style allows at least, in some styles a few pixels.
constexpr int kLeastHandleLines = 2;

// The colour of a run's characters; a bad frame's is the amber behind them.
Rgb runColour(const ViewColours& colours, TrafficModel::Colour colour) {
    switch (colour) {
    case TrafficModel::Colour::SideA:
        return colours.sideA;
    case TrafficModel::Colour::SideB:
        return colours.sideB;
    case TrafficModel::Colour::Bad:
        return colours.badBackground;
    case TrafficModel::Colour::Mark:
        break;
    }
    return colours.mark;
}

// The style of the view's scroll bars, with a handle of a usable length however many rows.
class HandleStyle : public QProxyStyle {
public:
    HandleStyle(const QString& base, int least) : QProxyStyle(base), m_least(least) {}
    void setLeast(int least) { m_least = least; }
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_ScrollBarSliderMin ? std::max(value, m_least) : value;
    }

private:
    int m_least;
};

// A scroll bar that draws again only when what it shows changes. Following the traffic, the
// views set its range and value with every batch while its handle stays where it is (on a
// full store it does not move at all), and each draw of a style's gradients costs more than
// the rows. The view sets range and value between beginChange() and endChange(), which draws
// again if the bar looks different then; anything else (the user dragging) draws at once.
class SteadyScrollBar : public QScrollBar {
public:
    explicit SteadyScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) {}
    void beginChange() { m_changing = true; }
    void endChange() {
        m_changing = false;
        if (looks() != m_shown)
            update();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (!m_changing || change == SliderOrientationChange)
            QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        m_shown = looks();
        QScrollBar::paintEvent(event);
    }

private:
    // What a draw depends on besides the widget's state: the handle, and whether the arrows
    // at either end can still move it.
    struct Looks {
        QRect handle;
        bool atMinimum = false, atMaximum = false;
        bool operator==(const Looks&) const = default;
    };
    Looks looks() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }
    Looks m_shown;
    bool m_changing = false;
};

const QString kStampSample = QStringLiteral("00:00:00.000 +0000.000");

} // namespace

TrafficRowsView::TrafficRowsView(const TrafficModel& model, Kind kind, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_kind(kind) {
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Room for the focus frame between the view's frame and its rows.
    setViewportMargins(kFocusFrame, kFocusFrame, kFocusFrame, kFocusFrame);
    setFocusPolicy(Qt::StrongFocus);
    m_colours = viewColours(palette());
    auto* style = new HandleStyle(QApplication::style()->name(), 16);
    style->setParent(verticalScrollBar());
    verticalScrollBar()->setStyle(style);
    fontChanged();
}

void TrafficRowsView::fontChanged() {
    const QFontMetrics metrics(font());
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_cells.setFont(font(), m_charWidth);
    if (auto* style = dynamic_cast<HandleStyle*>(verticalScrollBar()->style()))
        style->setLeast(kLeastHandleLines * m_lineHeight);
}

void TrafficRowsView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        m_colours = viewColours(palette());
        fontChanged();
        refresh();
        viewport()->update();
        updateFocusFrame();
    }
}

// The focus frame stands in the band the viewport leaves free: the rows scroll without it.
bool TrafficRowsView::event(QEvent* event) {
    const bool done = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        const QRegion band = focusBand();
        painter.setClipRegion(band);
        painter.fillRect(band.boundingRect(),
                         toQColor(hasFocus() ? m_colours.focusFrame : m_colours.base));
    }
    return done;
}

QRegion TrafficRowsView::focusBand() const {
    const QRect inner = viewport()->geometry();
    return QRegion(inner.adjusted(-kFocusFrame, -kFocusFrame, kFocusFrame, kFocusFrame)) -
           QRegion(inner);
}

void TrafficRowsView::updateFocusFrame() {
    update(focusBand());
}

void TrafficRowsView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    updateFocusFrame();
}

void TrafficRowsView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    updateFocusFrame();
}

int TrafficRowsView::contentWidth(int bytesPerRow) const {
    // A hex row ends in the blank after its last byte.
    const int chars = m_kind == Kind::Hex ? 3 * bytesPerRow : bytesPerRow;
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The side labels as the model names them now (the rows on screen may have older ones).
    const qsizetype sideChars =
        std::max(m_model.sideLabel(Side::A).size(), m_model.sideLabel(Side::B).size());
    const int sides = m_showSides ? m_charWidth * int(sideChars + 2) : 0;
    return 2 * frameWidth() + 2 * kFocusFrame + 2 * kMargin + stampWidth() + sides +
           chars * m_charWidth + scrollBar;
}

int TrafficRowsView::pageRows() const {
    return std::max(1, viewport()->height() / m_lineHeight);
}

int TrafficRowsView::stampWidth() const {
    return m_showStamps ? m_charWidth * int(kStampSample.size() + 2) : 0;
}

int TrafficRowsView::sideWidth() const {
    return m_showSides ? m_charWidth * (m_sideChars + 2) : 0;
}

int TrafficRowsView::textX() const {
    return kMargin + stampWidth() + sideWidth();
}

void TrafficRowsView::setShowStamps(bool on) {
    m_showStamps = on;
    refresh();
}

void TrafficRowsView::setShowSides(bool on) {
    m_showSides = on;
    refresh();
}

// Rows that stay on screen keep their layout and their pixels: following slow traffic, only
// the new rows (and the last one, which may have grown) are laid out and drawn.
void TrafficRowsView::setTopRow(qint64 row) {
    const qint64 last = std::max(m_model.firstRow(), m_model.endRow() - pageRows());
    const qint64 oldTop = m_top;
    const int oldHorizontal = horizontalScrollBar()->value();
    m_top = std::clamp(row, m_model.firstRow(), last);
    const qsizetype kept = layoutRows(oldTop);
    updateScrollBars();
    const qint64 shift = m_top - oldTop;
    if (kept == 0 || horizontalScrollBar()->value() != oldHorizontal) {
        viewport()->update();
        return;
    }
    if (shift > 0)
        viewport()->scroll(0, -int(shift) * m_lineHeight);
    viewport()->update(0, int(kept) * m_lineHeight, viewport()->width(),
                       viewport()->height() - int(kept) * m_lineHeight);
}

void TrafficRowsView::scrollToEnd() {
    setTopRow(m_model.endRow() - pageRows());
}

bool TrafficRowsView::atEnd() const {
    return m_top >= m_model.endRow() - pageRows();
}

void TrafficRowsView::refresh() {
    m_layoutValid = false;
    setTopRow(m_top);
}

void TrafficRowsView::rowsAdded() {
    const qint64 shownEnd = m_top + qint64(m_rows.size());
    if (m_top >= m_model.firstRow() && shownEnd < m_model.endRow() &&
        qint64(m_rows.size()) == pageRows())
        updateScrollBars();
    else
        setTopRow(m_top);
}

qsizetype TrafficRowsView::layoutRows(qint64 oldTop) {
    const qint64 end = std::min(m_model.endRow(), m_top + pageRows());
    const QString labels[2] = {m_model.sideLabel(Side::A), m_model.sideLabel(Side::B)};
    // Rows laid out before that are still on screen, but for the last one: it may have grown.
    qsizetype keep = 0;
    if (m_layoutValid && m_top >= oldTop && labels[0] == m_labels[0] && labels[1] == m_labels[1]) {
        const qint64 oldEnd = oldTop + qint64(m_rows.size());
        keep = qsizetype(std::clamp<qint64>(std::min(oldEnd - 1, end) - m_top, 0, end - m_top));
    }
    if (keep > 0)
        m_rows.erase(m_rows.begin(), m_rows.begin() + qsizetype(m_top - oldTop));
    m_rows.resize(std::size_t(keep));
    m_rows.reserve(std::size_t(std::max<qint64>(0, end - m_top)));
    for (qint64 row = m_top + keep; row < end; ++row) {
        Line line;
        line.text = m_model.rowText(row);
        line.side = m_model.rowSide(row);
        if (m_showStamps)
            line.stamp = m_model.rowStampText(row);
        m_rows.push_back(std::move(line));
    }
    m_labels[0] = labels[0];
    m_labels[1] = labels[1];
    m_sideChars = int(std::max(labels[0].size(), labels[1].size()));
    m_layoutValid = true;
    return keep;
}

void TrafficRowsView::updateScrollBars() {
    m_updating = true;
    const int page = pageRows();
    auto* v = static_cast<SteadyScrollBar*>(verticalScrollBar());
    v->beginChange();
    v->setRange(0, int(std::max<qint64>(0, m_model.rowCount() - page)));
    v->setPageStep(page);
    v->setValue(int(m_top - m_model.firstRow()));
    v->endChange();
    // Wide enough for the widest row on screen, in cells of the fixed-width font.
    qsizetype widest = 0;
    for (const Line& line : m_rows)
        widest = std::max(widest, chars(line).size());
    const int width = kMargin + textX() + int(widest) * m_charWidth;
    auto* h = static_cast<SteadyScrollBar*>(horizontalScrollBar());
    h->beginChange();
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->endChange();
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
        const qint64 oldTop = m_top;
        m_top = m_model.firstRow() + verticalScrollBar()->value();
        layoutRows(oldTop);
        emit scrolledTo(m_top);
    }
    viewport()->update();
}

// Texts stand in the cells of the fixed-width font: a row's characters, its marks and the
// mouse meet at the same places whatever the characters.
void TrafficRowsView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int ascent = QFontMetrics(font()).ascent();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const int sideX = x0 + stampWidth();
    const int tx = x0 + textX() - kMargin;
    const int cw = m_charWidth;
    const QRect dirty = event->rect();
    const ViewColours& c = m_colours;
    const bool hex = m_kind == Kind::Hex;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const qint64 row = m_top + qint64(i);
        const int y = int(i) * m_lineHeight;
        if (y >= dirty.bottom() + 1 || y + m_lineHeight <= dirty.top())
            continue;
        const Line& line = m_rows[i];
        const QString& text = chars(line);
        const bool selected = row >= m_selFirst && row <= m_selLast;
        if (selected)
            painter.fillRect(0, y, viewport()->width(), m_lineHeight, toQColor(c.selection));
        // The characters of the find hit in this row, [hitStart, hitEnd).
        qsizetype hitStart = 0, hitEnd = 0;
        if (m_highlightFrom < m_highlightTo) {
            const qint64 from = std::max(m_highlightFrom, m_model.rowStart(row));
            const qint64 to = std::min(m_highlightTo, m_model.rowEnd(row));
            if (from < to) {
                hitStart = m_model.charsOfByte(from, hex).first;
                hitEnd = m_model.charsOfByte(to - 1, hex).second;
            }
        }
        if (m_showStamps) {
            painter.setPen(toQColor(selected ? c.selectionText : c.stamp));
            m_cells.draw(painter, x0, y + ascent, line.stamp);
        }
        if (m_showSides) {
            painter.setPen(toQColor(selected ? c.selectionText : c.side(line.side)));
            m_cells.draw(painter, sideX, y + ascent, m_labels[line.side == Side::A ? 0 : 1]);
        }
        for (const TrafficModel::Run& run : runs(line)) {
            const bool bad = run.colour == TrafficModel::Colour::Bad;
            // What the run's characters look like: their colour, and their background where
            // it is not the row's.
            const Rgb colour = bad        ? c.badText
                               : selected ? c.selectionText
                                          : runColour(c, run.colour);
            const Rgb background = bad ? c.badBackground : selected ? c.selection : c.base;
            // Before, in and after the hit: the hit inverse.
            const qsizetype runEnd = run.start + run.length;
            const qsizetype cuts[4] = {run.start, std::clamp(hitStart, run.start, runEnd),
                                       std::clamp(hitEnd, run.start, runEnd), runEnd};
            for (int piece = 0; piece < 3; ++piece) {
                const qsizetype from = cuts[piece], length = cuts[piece + 1] - from;
                if (length <= 0)
                    continue;
                const bool inHit = piece == 1 && hitStart < hitEnd;
                const int x = tx + int(from) * cw;
                if (inHit || bad)
                    painter.fillRect(x, y, int(length) * cw, m_lineHeight,
                                     toQColor(inHit ? colour : background));
                painter.setPen(toQColor(inHit ? background : colour));
                m_cells.draw(painter, x, y + ascent, text, from, length);
            }
        }
        // A break, an overrun or a note: a bar in the bad frames' colour between the bytes
        // where it came, framed in the colour of the row's text.
        for (qsizetype at : m_model.lineEventsIn(row, hex)) {
            const QRect bar(tx + int(at) * cw - 2, y, 3, m_lineHeight);
            painter.fillRect(bar, toQColor(selected ? c.selectionText : c.text));
            painter.fillRect(bar.adjusted(1, 1, -1, -1),
                             toQColor(selected ? c.selection : c.badBackground));
        }
    }
}

qint64 TrafficRowsView::rowAtY(int y) const {
    const qint64 row = m_top + y / m_lineHeight;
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

void TrafficRowsView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        return;
    }
    if (event->modifiers() == Qt::ControlModifier &&
        (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        if (event->key() == Qt::Key_Home)
            setTopRow(m_model.firstRow());
        else
            scrollToEnd();
        emit scrolledTo(m_top);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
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

QString TrafficRowsView::toolTipAt(QPoint pos) const {
    const qint64 row = rowAtY(pos.y());
    const int x = pos.x() - textX() + horizontalScrollBar()->value();
    const qint64 byte =
        row < 0 || x < 0 ? -1 : m_model.byteAtChar(row, m_kind == Kind::Hex, x / m_charWidth);
    if (byte < 0)
        return QString();
    QString text = tr("Byte %1, Comport %2, %3")
                       .arg(byte)
                       .arg(m_model.sideAt(byte) == Side::A ? 'A' : 'B')
                       .arg(m_model.clockText(m_model.stampAt(byte)));
    if (const QString bad = m_model.badFrameText(byte); !bad.isEmpty())
        text += QLatin1Char('\n') + bad;
    if (const QString before = m_model.lineEventTextBefore(byte); !before.isEmpty())
        text += QLatin1Char('\n') + before + tr(" before this byte");
    return text;
}

// Hovering a byte tells where it is in the traffic, whose it is and when it came.
bool TrafficRowsView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport());
    return true;
}

void TrafficRowsView::setHighlight(qint64 from, qint64 to) {
    m_highlightFrom = from;
    m_highlightTo = to;
    viewport()->update();
}

QString TrafficRowsView::shownText() const {
    QStringList lines;
    for (const Line& line : m_rows)
        lines << chars(line);
    QString text = lines.join(QLatin1Char('\n'));
    if (!m_rows.empty() && m_top + qint64(m_rows.size()) == m_model.endRow() &&
        m_model.lastRowEnded())
        text += QLatin1Char('\n');
    return text;
}

QColor TrafficRowsView::colourAt(qsizetype pos) const {
    for (const Line& line : m_rows) {
        const qsizetype length = chars(line).size();
        if (pos < length) {
            for (const TrafficModel::Run& run : runs(line)) {
                if (pos < run.start + run.length)
                    return toQColor(runColour(m_colours, run.colour));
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
    QString shown;
    if (m_showStamps)
        shown += m_model.rowStampText(row).leftJustified(kStampSample.size() + 2);
    if (m_showSides)
        shown += m_model.sideLabel(m_model.rowSide(row)).leftJustified(m_sideChars + 2);
    return shown + (m_kind == Kind::Hex ? text.hex : text.ascii);
}

TrafficViews::TrafficViews(TrafficModel& model, TrafficRowsView* ascii, TrafficRowsView* hex,
                           QObject* parent)
    : QObject(parent), m_model(model), m_ascii(ascii), m_hex(hex), m_focused(ascii),
      m_basePointSize(ascii->font().pointSizeF()) {
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        // A view would take Ctrl+wheel as a plain scroll: the wheel comes here first.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this); // which view has the focus
        TrafficRowsView* other = view == m_ascii ? m_hex : m_ascii;
        connect(view, &TrafficRowsView::scrolledTo, this,
                [this, view](qint64 row) { scrolled(view, row); });
        // One selection, shown by both views.
        connect(view, &TrafficRowsView::selectionChanged, this, [view, other] {
            other->setSelection(view->selectionFirst(), view->selectionLast());
        });
        connect(view, &TrafficRowsView::copyRequested, this, [this, view] {
            m_focused = view;
            copySelection();
        });
    }
    // The window that holds the views: shown again or no longer minimised, the views take
    // what came meanwhile.
    if (QWidget* window = m_ascii->window(); window != m_ascii)
        window->installEventFilter(this);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { update(); });
    m_sinceDraw.start();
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

bool TrafficViews::canBeSeen() const {
    const QWidget* window = m_ascii->window();
    return m_ascii->isVisible() && !window->isMinimized();
}

void TrafficViews::refresh(bool rowsChanged) {
    m_pending = true;
    m_rowsChanged = m_rowsChanged || rowsChanged;
    update();
}

void TrafficViews::trafficCame(bool rowsChanged) {
    m_pending = true;
    m_rowsChanged = m_rowsChanged || rowsChanged;
    if (!canBeSeen() || m_frameTimer.isActive())
        return;
    // At most one draw per frame of the screen. A steady stream comes in batches of
    // kStreamIntervalMs (the window asks the engine for them so).
    const QScreen* screen = m_ascii->screen();
    const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    const qint64 frameMs = std::max<qint64>(1, qint64(1000.0 / rate));
    const qint64 since = m_sinceDraw.elapsed();
    if (since >= frameMs)
        update();
    else
        m_frameTimer.start(int(frameMs - since));
}

void TrafficViews::update() {
    if (!m_pending || !canBeSeen())
        return;
    m_pending = false;
    m_frameTimer.stop();
    const bool changed = std::exchange(m_rowsChanged, false);
    for (TrafficRowsView* view : {m_ascii, m_hex}) {
        if (changed)
            view->invalidate();
        if (m_follow)
            view->scrollToEnd();
        else
            view->rowsAdded();
    }
    m_sinceDraw.restart();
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

void TrafficViews::setShowHexStamps(bool on) {
    m_hex->setShowStamps(on);
}

void TrafficViews::setShowSides(bool on) {
    m_ascii->setShowSides(on);
    m_hex->setShowSides(on);
}

bool TrafficViews::selectedRows(qint64& first, qint64& last) const {
    if (!m_ascii->hasSelection())
        return false;
    first = std::max(m_ascii->selectionFirst(), m_model.firstRow());
    last = std::min(m_ascii->selectionLast(), m_model.endRow() - 1);
    return first <= last;
}

void TrafficViews::copySelection() {
    qint64 first, last;
    if (!selectedRows(first, last))
        return;
    QStringList rows;
    for (qint64 row = first; row <= last; ++row) {
        QString shown = m_focused->rowAsShown(row);
        // The hex view pads its rows with blanks; the ASCII view's last blank may be a byte.
        if (m_focused == m_hex) {
            while (shown.endsWith(QLatin1Char(' ')))
                shown.chop(1);
        }
        rows << shown;
    }
    QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
}

void TrafficViews::copyBytes(bool hexText) {
    qint64 first, last;
    if (!selectedRows(first, last))
        return;
    const QByteArray bytes = m_model.bytes(m_model.rowStart(first), m_model.rowEnd(last));
    const QString hex = m_model.hexOfRows(first, last);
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

void TrafficViews::zoomTo(int points) {
    const int before = m_zoom;
    setZoom(points);
    if (m_zoom != before)
        emit zoomChanged(m_zoom);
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
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_ascii || watched == m_hex)
            m_focused = static_cast<TrafficRowsView*>(watched);
        return false;
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) {
        if (m_pending && canBeSeen())
            QTimer::singleShot(0, this, [this] { update(); });
        return false;
    }
    if (event->type() != QEvent::Wheel || watched == m_ascii || watched == m_hex)
        return QObject::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return false;
    // One step per notch (120); a fine-grained wheel adds up its turns to steps.
    constexpr int kNotch = QWheelEvent::DefaultDeltasPerStep;
    m_wheelRest += wheel->angleDelta().y();
    const int steps = m_wheelRest / kNotch;
    m_wheelRest -= steps * kNotch;
    if (steps != 0)
        zoomTo(m_zoom + steps);
    return true;
}
