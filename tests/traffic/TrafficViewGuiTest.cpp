#include "traffic/TrafficRowsView.h"

#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "traffic/TrafficView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QColor red(204, 0, 0), green(0, 128, 0), blue(0, 0, 255);

// A dark palette as a desktop's dark theme hands it over (Breeze Dark's colours).
QPalette darkPalette() {
    QPalette dark(QColor(49, 54, 59)); // the window's colour; the others derived from it
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Base, QColor(27, 30, 32));
        dark.setColor(group, QPalette::Text, QColor(252, 252, 252));
        dark.setColor(group, QPalette::WindowText, QColor(252, 252, 252));
        dark.setColor(group, QPalette::Highlight, QColor(61, 174, 233));
        dark.setColor(group, QPalette::HighlightedText, QColor(252, 252, 252));
    }
    return dark;
}

// The application's palette for the life of the object.
class PaletteGuard {
public:
    explicit PaletteGuard(const QPalette& palette) { QApplication::setPalette(palette); }
    ~PaletteGuard() { QApplication::setPalette(m_old); }

private:
    QPalette m_old = QApplication::palette();
};

// The two views over one model, laid out side by side as in the main window.
class TrafficViewGuiTest : public ::testing::Test {
protected:
    TrafficViewGuiTest() {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(ascii);
        layout->addWidget(hex);
        window.resize(600, 300);
        window.show();
        params.display.bytesPerRow = 8;
    }

    void show(Side side, const QByteArray& bytes, qint64 stamp = 0) {
        model.append(side, bytes.constData(), int(bytes.size()), stamp);
        views.refresh();
    }
    // `rows` full rows of side A, row n made of the letter 'a' + n % 26.
    void showRows(int from, int rows) {
        for (int n = from; n < from + rows; ++n)
            show(Side::A, QByteArray(8, char('a' + n % 26)));
    }
    static QString firstLine(TrafficRowsView* view) {
        return view->shownText().section('\n', 0, 0);
    }
    // Selects rows by clicking the first and shift-clicking the last.
    void selectRows(TrafficRowsView* view, int firstOnScreen, int lastOnScreen) {
        const int line = QFontMetrics(view->font()).lineSpacing();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(10, firstOnScreen * line + 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(10, lastOnScreen * line + 2));
    }

    Parameters params;
    TrafficModel model{params.display, params.log};
    QWidget window;
    TrafficRowsView* ascii = new TrafficRowsView(model, TrafficRowsView::Kind::Ascii, &window);
    TrafficRowsView* hex = new TrafficRowsView(model, TrafficRowsView::Kind::Hex, &window);
    TrafficViews views{model, ascii, hex};
};

TEST_F(TrafficViewGuiTest, ShowsEachSideInItsColourAndTheMarksBlue) {
    show(Side::A, "hello");
    show(Side::B, "abcdef");
    model.markHit(1, 3); // the byte of side A before its last three: "e"
    views.refresh(true); // rows on screen changed
    EXPECT_EQ(ascii->shownText(), "hello\nabcdef");
    EXPECT_EQ(hex->shownText(), "68 65 6C 6C 6F \n61 62 63 64 65 66 ");
    EXPECT_EQ(ascii->colourAt(0), red);
    EXPECT_EQ(ascii->colourAt(1), blue);
    EXPECT_EQ(ascii->colourAt(4), red);
    EXPECT_EQ(ascii->colourAt(6), green);
    EXPECT_EQ(hex->colourAt(3), blue);
    EXPECT_EQ(hex->colourAt(16), green);
    EXPECT_EQ(hex->colourAt(31), green); // "66 " on the second row

    EXPECT_EQ(markColour(), QColor(0, 0, 255));
    EXPECT_EQ(markFormat().foreground().color(), markColour());
    QTextEdit legend;
    showLegend(&legend, Side::B);
    EXPECT_EQ(legend.toPlainText(), "Green");
    QTextCursor cursor(legend.document());
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    EXPECT_EQ(cursor.charFormat().foreground().color(), green);
}

// However many rows there are, a view lays out only those on screen, the newest while it
// follows the traffic.
TEST_F(TrafficViewGuiTest, ShowsOnlyTheRowsOnScreenFollowingTheTraffic) {
    showRows(0, 5000);
    const int page = ascii->pageRows();
    ASSERT_GT(page, 3);
    EXPECT_EQ(ascii->shownText().count('\n'), page); // the last row ended: an empty line
    EXPECT_EQ(ascii->topRow(), 5000 - page);
    EXPECT_EQ(hex->topRow(), ascii->topRow());
    EXPECT_EQ(ascii->verticalScrollBar()->value(), ascii->verticalScrollBar()->maximum());
    EXPECT_TRUE(views.follow());
}

// Scrolled back, both views stay on the same rows while traffic goes on, also while the
// oldest rows are dropped; scrolled to the end they follow again.
TEST_F(TrafficViewGuiTest, AScrolledBackViewStaysPutWhileTrafficGoesOn) {
    model.setBound(16 * 1024);
    showRows(0, 300);
    QSignalSpy followSpy(&views, &TrafficViews::followChanged);
    hex->verticalScrollBar()->setValue(hex->verticalScrollBar()->maximum() - 100);
    EXPECT_FALSE(views.follow());
    ASSERT_EQ(followSpy.count(), 1);
    const qint64 top = hex->topRow();
    EXPECT_EQ(ascii->topRow(), top);
    const QString shown = ascii->shownText();
    showRows(300, 200);
    EXPECT_EQ(ascii->topRow(), top);
    EXPECT_EQ(hex->topRow(), top);
    EXPECT_EQ(ascii->shownText(), shown);

    // Enough traffic to drop the rows on screen: the views keep to the oldest row left.
    showRows(500, 3000);
    EXPECT_GT(model.firstRow(), top);
    EXPECT_EQ(ascii->topRow(), model.firstRow());
    EXPECT_FALSE(views.follow());

    ascii->verticalScrollBar()->setValue(ascii->verticalScrollBar()->maximum());
    EXPECT_TRUE(views.follow());
    showRows(3500, 10);
    EXPECT_EQ(hex->topRow(), model.endRow() - hex->pageRows());
    EXPECT_TRUE(firstLine(ascii).size() == 8);
}

// Ctrl+C copies the selected rows as the view with the focus shows them, with the time
// stamps and the side column while they show; the selection is one for both views and stays,
// so Copy Bytes takes the same rows afterwards.
TEST_F(TrafficViewGuiTest, CtrlCCopiesTheSharedSelectionAsShownAndKeepsIt) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText("before");
    params.log.nameB = QStringLiteral("Meter");
    show(Side::A, "abcdefgh12");
    show(Side::B, "\r");
    const auto ctrlC = [](TrafficRowsView* view) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    };
    ctrlC(hex); // nothing selected: the clipboard keeps what it had
    EXPECT_EQ(clipboard->text(), "before");

    selectRows(ascii, 1, 2);
    EXPECT_EQ(hex->selectionFirst(), 1); // one selection for both views
    EXPECT_EQ(hex->selectionLast(), 2);
    const struct {
        TrafficRowsView* view;
        bool stamps, sides;
        QString copied; // a regular expression
    } cases[] = {
        {hex, false, false, "^31 32\n0D$"},
        {ascii, false, false, QString("^12\n") + QChar(127) + "$"},
        {hex, false, true, "^A        31 32\nB Meter  0D$"}, // no blanks at the ends
        // The Hex view with its own time stamps.
        {hex, true, true,
         "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\+0\\.000 {5}A        31 32\n"
         "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\+0\\.000 {5}B Meter  0D$"},
        {ascii, true, true,
         QString("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\+0\\.000 {5}A        12\n"
                 "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\+0\\.000 {5}B Meter  ") +
             QChar(127) + "$"},
    };
    for (const auto& c : cases) {
        views.setShowStamps(c.stamps);
        views.setShowHexStamps(c.stamps);
        views.setShowSides(c.sides);
        ctrlC(c.view);
        EXPECT_TRUE(QRegularExpression(c.copied).match(clipboard->text()).hasMatch())
            << clipboard->text().toStdString();
        EXPECT_TRUE(ascii->hasSelection());
        EXPECT_TRUE(hex->hasSelection());
    }
    views.copySelection(); // the Copy button: as the view that had the focus last
    EXPECT_TRUE(clipboard->text().endsWith(QString("B Meter  ") + QChar(127)));

    views.copyBytes(false);
    EXPECT_EQ(clipboard->mimeData()->data("application/octet-stream"), "12\r");
    EXPECT_EQ(clipboard->text(), "31 32 0D");
    views.copyBytes(true);
    EXPECT_EQ(clipboard->text(), "31 32 0D");
}

// Ctrl+Home goes to the oldest row, Ctrl+End to the newest, where the views follow again.
TEST_F(TrafficViewGuiTest, CtrlHomeAndCtrlEndGoToTheOldestAndTheNewestRow) {
    model.setBound(16 * 1024);
    showRows(0, 3000);
    ASSERT_GT(model.firstRow(), 0);
    hex->setFocus();
    QTest::keyClick(hex, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(ascii->topRow(), model.firstRow());
    EXPECT_EQ(hex->topRow(), model.firstRow());
    EXPECT_EQ(hex->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(views.follow());
    showRows(3000, 10);
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(views.follow());
    EXPECT_EQ(ascii->topRow(), model.endRow() - ascii->pageRows());
}

// On a store of millions of rows the scroll bar's handle keeps a length one can take hold of.
TEST_F(TrafficViewGuiTest, TheScrollBarHandleKeepsAUsableLengthOnAFullStore) {
    params.display.bytesPerRow = 1;
    const QByteArray bytes(2 << 20, 'x');
    model.append(Side::A, bytes.constData(), int(bytes.size()), 0);
    views.refresh();
    QScrollBar* bar = hex->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1000000);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarSlider, bar);
    EXPECT_GE(handle.height(), 2 * QFontMetrics(hex->font()).lineSpacing());
}

// Following the traffic on a long store, the scroll bar's handle stays at the end at its least
// length: the bar is not drawn again for every batch. Scrolled back, a batch moves the handle,
// and the bar shows where it went.
TEST_F(TrafficViewGuiTest, ScrollBarsDrawAgainOnlyWhenTheyLookDifferent) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    showRows(0, 5000);
    QScrollBar* bar = ascii->verticalScrollBar();
    bar->installEventFilter(&counter);
    QTest::qWait(20);
    counter.paints = 0;
    for (int n = 0; n < 20; ++n) {
        showRows(5000 + n, 10);
        QTest::qWait(5);
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    QTest::qWait(20);
    const int value = bar->value();
    counter.paints = 0;
    showRows(5200, 1000);
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), value); // the views stay where they are
    EXPECT_GT(counter.paints, 0);
}

// Rows of one side each, the side column in the sides' colours; frames begin rows, the rows
// a frame wraps into show the continuation mark instead of a time; a bad frame's bytes are
// amber and their tool tip tells the check.
TEST_F(TrafficViewGuiTest, FrameRowsAndBadFramesAsShown) {
    params.display.bytesPerRow = 4;
    views.setShowStamps(true);
    views.setShowSides(true);
    show(Side::A, "01");
    model.startFrame(Side::A, {monotonicUs(), 2000, false});
    show(Side::A, "abcdef");
    model.markBadFrame(Side::A, 6, QStringLiteral("CRC expected 0x1234, got 0xABCD"));
    show(Side::B, "xy");
    views.refresh(true);
    EXPECT_EQ(ascii->shownText(), "01\nabcd\nef\nxy");
    EXPECT_EQ(ascii->colourAt(0), red);
    EXPECT_EQ(ascii->colourAt(3), badFrameColour());
    EXPECT_EQ(ascii->colourAt(9), badFrameColour());
    EXPECT_EQ(ascii->colourAt(11), green);
    EXPECT_TRUE(ascii->rowAsShown(1).contains(" +0.002"));
    EXPECT_TRUE(ascii->rowAsShown(2).startsWith(QChar(TrafficModel::kContinuedMark)));
    EXPECT_TRUE(ascii->rowAsShown(2).endsWith("A  ef"));

    // Hovering the frame's "e" (row 2, first cell) and side A's "0".
    const int line = QFontMetrics(hex->font()).lineSpacing();
    const int cell = QFontMetrics(hex->font()).horizontalAdvance('0');
    const int textX = hex->rowAsShown(0).indexOf("30 ") * cell + 4 + cell / 2;
    const QString onBad = hex->toolTipAt(QPoint(textX, 2 * line + 2));
    EXPECT_TRUE(onBad.startsWith("Byte 6, Comport A, ")) << onBad.toStdString();
    EXPECT_TRUE(onBad.endsWith("\nCRC expected 0x1234, got 0xABCD")) << onBad.toStdString();
    const QString plain = hex->toolTipAt(QPoint(textX, 2));
    EXPECT_TRUE(plain.startsWith("Byte 0, Comport A, ")) << plain.toStdString();
    EXPECT_FALSE(plain.contains("CRC"));
}

// A break stands between two bytes: hovering the byte after it tells it.
TEST_F(TrafficViewGuiTest, ABreakIsToldOnTheByteAfterIt) {
    show(Side::A, "ab");
    model.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Break});
    show(Side::A, "c");
    views.refresh(true);
    const int cell = QFontMetrics(hex->font()).horizontalAdvance('0');
    const int textX = hex->rowAsShown(0).indexOf("63 ") * cell + 4 + cell / 2;
    const QString after = hex->toolTipAt(QPoint(textX, 2));
    EXPECT_TRUE(after.startsWith("Byte 2, Comport A, ")) << after.toStdString();
    EXPECT_TRUE(after.endsWith("\nBreak before this byte")) << after.toStdString();
    EXPECT_FALSE(hex->toolTipAt(QPoint(textX - 3 * cell, 2)).contains("Break"));
}

// While the window is hidden the views take no traffic; shown again they take it all.
TEST_F(TrafficViewGuiTest, HiddenViewsTakeTheTrafficOnceShown) {
    showRows(0, 10);
    const QString before = ascii->shownText();
    window.hide();
    for (int n = 10; n < 40; ++n) {
        model.append(Side::A, QByteArray(8, char('a' + n % 26)).constData(), 8, 0);
        views.trafficCame();
    }
    EXPECT_TRUE(before.startsWith(ascii->shownText())); // the same rows, none added
    window.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ascii->topRow() == 40 - ascii->pageRows(); }));
    EXPECT_TRUE(
        ascii->shownText().startsWith(QString(8, QChar('a' + (40 - ascii->pageRows()) % 26))));
}

TEST_F(TrafficViewGuiTest, FindGoesFromHitToHitScrollingToEach) {
    showRows(0, 200);
    show(Side::B, "xyz"); // row 200, after the "r"s of row 199, across the sides
    show(Side::A, "ab");
    ascii->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(views.follow());
    const int page = ascii->pageRows();
    ASSERT_LT(page, 27);
    // Any byte, "b", "c": where a row of "b" meets a row of "c" (rows 1, 27, 53, ...).
    EXPECT_TRUE(views.find("3F 62 63", true, false)); // back from the end of the screen
    EXPECT_EQ(ascii->topRow(), 0);                    // row 1 is on screen
    EXPECT_TRUE(views.find("3F 62 63", true, true));
    for (TrafficRowsView* view : {ascii, hex}) {
        EXPECT_LE(view->topRow(), 27);
        EXPECT_GT(view->topRow() + page, 27);
    }
    EXPECT_TRUE(views.find("3F 62 63", true, true));
    EXPECT_LE(ascii->topRow(), 53);
    EXPECT_GT(ascii->topRow() + page, 53);
    EXPECT_FALSE(views.follow());
    // The newest rows: the views follow the traffic again.
    EXPECT_TRUE(views.find("zab", false, true));
    EXPECT_TRUE(ascii->atEnd());
    EXPECT_TRUE(views.follow());
    // Nothing further on: the search goes on from the oldest row.
    EXPECT_TRUE(views.find("3F 62 63", true, true));
    EXPECT_LE(ascii->topRow(), 1);
    EXPECT_FALSE(views.find("xyzxyz", false, true));
    EXPECT_FALSE(views.find("", false, true));
}

// Ctrl+wheel over either view zooms both alike, so their rows keep lining up; a plain wheel
// scrolls. Turns of a fine-grained wheel add up to whole steps.
TEST_F(TrafficViewGuiTest, CtrlWheelZoomsBothViewsTogether) {
    showRows(0, 100);
    QSignalSpy zoomed(&views, &TrafficViews::zoomChanged);
    const qreal base = ascii->font().pointSizeF();
    auto wheel = [](TrafficRowsView* view, int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(10, 10);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    const struct {
        TrafficRowsView* view;
        int delta;
        Qt::KeyboardModifiers modifiers;
        int zoom;
    } steps[] = {
        {hex, 120, Qt::ControlModifier, 1},
        {ascii, 240, Qt::ControlModifier, 3},
        {hex, 120, Qt::NoModifier, 3},
        {ascii, 60, Qt::ControlModifier, 3},
        {ascii, 60, Qt::ControlModifier, 4},
        {hex, -120 * 20, Qt::ControlModifier, TrafficViews::kMinZoom},
        {hex, 120 * 99, Qt::ControlModifier, TrafficViews::kMaxZoom},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "delta " << step.delta << " to zoom " << step.zoom);
        wheel(step.view, step.delta, step.modifiers);
        EXPECT_EQ(views.zoom(), step.zoom);
        for (TrafficRowsView* view : {ascii, hex})
            EXPECT_EQ(view->font().pointSizeF(), base + step.zoom);
        // The views show the same rows: the last row on screen is the newest in both.
        EXPECT_EQ(ascii->topRow(), hex->topRow());
    }
    EXPECT_EQ(zoomed.count(), 5); // every change, none for a turn that changed nothing
    EXPECT_EQ(zoomed.last().at(0).toInt(), TrafficViews::kMaxZoom);
    views.setZoom(2); // as restored at start: told to nobody
    EXPECT_EQ(hex->font().pointSizeF(), base + 2);
    EXPECT_EQ(zoomed.count(), 5);
}

// The views draw in the colours ViewColours picks for the palette in use, and take them again
// when the desktop's palette turns dark (or light): every pair they draw reaches 4.5:1 on both.
// What they draw is read back from their pixels: the selection on the palette's highlight, a
// bad frame on amber, a find hit on the bad frame inverse (not yellow on amber), the focus
// frame of the view with the focus.
TEST_F(TrafficViewGuiTest, DrawsInColoursWithContrastOnTheLightAndTheDarkPalette) {
    params.display.bytesPerRow = 8;
    QApplication::setActiveWindow(&window);
    show(Side::A, "HHHHHHHH");
    show(Side::B, "HHHHHHHH");
    model.startFrame(Side::A, {monotonicUs(), 2000, false});
    show(Side::A, "HHHHHHHH");
    model.markBadFrame(Side::A, 8, QStringLiteral("CRC expected 0x1234, got 0xABCD"));
    views.refresh(true);
    views.setFollow(false);
    for (TrafficRowsView* view : {ascii, hex})
        view->setTopRow(0);
    ascii->setSelection(1, 1);
    ASSERT_TRUE(views.find("48 48", true, false)); // the last two bytes: on the bad frame
    auto* legend = new QTextEdit(&window);         // a side's legend, as the port panels show it
    showLegend(legend, Side::B);

    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        PaletteGuard palette(dark ? darkPalette() : light);
        QApplication::processEvents();
        const ViewColours c = viewColours(QApplication::palette());
        EXPECT_EQ(c.dark, dark);
        for (TrafficRowsView* view : {ascii, hex}) {
            EXPECT_EQ(view->colours().sideA, c.sideA);
            EXPECT_EQ(view->colours().dark, dark);
        }
        EXPECT_EQ(sideColour(Side::A), toQColor(c.sideA));
        QTextCursor legendText(legend->document());
        legendText.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        EXPECT_EQ(legendText.charFormat().foreground().color(), toQColor(c.sideB));
        for (const ViewColours::Pair& pair : hex->colours().pairs())
            EXPECT_GE(contrastRatio(pair.colour, pair.background), ViewColours::kLeastContrast)
                << pair.what;
        EXPECT_EQ(hex->colourAt(0), toQColor(c.sideA));
        EXPECT_EQ(hex->colourAt(25), toQColor(c.sideB));

        hex->setFocus();
        ASSERT_TRUE(hex->hasFocus());
        QApplication::processEvents();
        const QImage rows = hex->viewport()->grab().toImage();
        const int line = QFontMetrics(hex->font()).lineSpacing();
        const int cell = QFontMetrics(hex->font()).horizontalAdvance('0');
        const auto pixel = [&](int x, int y) { return toRgb(rows.pixelColor(x, y)); };
        const int textX = 4;                // the margin before the rows (no time stamps, no sides)
        EXPECT_EQ(pixel(textX, 0), c.base); // the first row: side A on the base
        // Row 1 is selected: the highlight from one end to the other.
        EXPECT_EQ(pixel(1, line), c.selection);
        EXPECT_EQ(pixel(rows.width() - 2, line + line / 2), c.selection);
        // Row 2 is the bad frame: amber, but for its last two bytes, the hit: inverse.
        EXPECT_EQ(pixel(textX, 2 * line), c.badBackground);
        EXPECT_EQ(pixel(textX + 17 * cell, 2 * line), c.badBackground);
        EXPECT_EQ(pixel(textX + 18 * cell, 2 * line), c.badText);
        EXPECT_EQ(pixel(textX + 23 * cell, 2 * line), c.badText);
        // The darkest (or lightest) pixel of a row's text is the text's own colour.
        const auto inkOf = [&](int row, Rgb background) {
            Rgb ink = background;
            for (int x = textX; x < textX + 23 * cell; ++x)
                for (int y = row * line; y < (row + 1) * line; ++y)
                    if (contrastRatio(pixel(x, y), background) > contrastRatio(ink, background))
                        ink = pixel(x, y);
            return ink;
        };
        EXPECT_GE(contrastRatio(inkOf(0, c.base), c.base), ViewColours::kLeastContrast);
        EXPECT_EQ(inkOf(0, c.base), c.sideA);
        EXPECT_EQ(inkOf(1, c.selection), c.selectionText);

        // The focus frame: around the rows of the view with the focus only.
        const QImage framed = hex->grab().toImage();
        const QPoint side(hex->viewport()->x() - 1, hex->height() / 2);
        EXPECT_EQ(toRgb(framed.pixelColor(side)), c.focusFrame);
        ascii->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(toRgb(hex->grab().toImage().pixelColor(side)), c.base);
        EXPECT_EQ(toRgb(ascii->grab().toImage().pixelColor(side)), c.focusFrame);
    }
}

} // namespace
