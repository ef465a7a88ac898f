#include "traffic/TrafficRowsView.h"

#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "traffic/TrafficView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QColor red(255, 0, 0), green(0, 128, 0), blue(0, 0, 255);

// The two views over one model, laid out side by side as in the main window.
class TrafficViewGuiTest : public ::testing::Test {
protected:
    TrafficViewGuiTest() {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(ascii);
        layout->addWidget(hex);
        window.resize(600, 300);
        window.show();
        params.bytesPerRow = 8;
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
    TrafficModel model{params};
    QWidget window;
    TrafficRowsView* ascii = new TrafficRowsView(model, TrafficRowsView::Kind::Ascii, &window);
    TrafficRowsView* hex = new TrafficRowsView(model, TrafficRowsView::Kind::Hex, &window);
    TrafficViews views{model, ascii, hex};
};

TEST_F(TrafficViewGuiTest, ShowsEachSideInItsColourAndTheMarksBlue) {
    show(Side::A, "hello");
    show(Side::B, "abcdef");
    model.markHit(1, 3); // the byte of side A before its last three: "e"
    views.refresh();
    EXPECT_EQ(ascii->shownText(), "helloabc\ndef");
    EXPECT_EQ(hex->shownText(), "68 65 6C 6C 6F 61 62 63 \n64 65 66 ");
    EXPECT_EQ(ascii->colourAt(0), red);
    EXPECT_EQ(ascii->colourAt(1), blue);
    EXPECT_EQ(ascii->colourAt(4), red);
    EXPECT_EQ(ascii->colourAt(5), green);
    EXPECT_EQ(hex->colourAt(3), blue);
    EXPECT_EQ(hex->colourAt(15), green);
    EXPECT_EQ(hex->colourAt(25), green); // "64 " on the second row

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

TEST_F(TrafficViewGuiTest, CopyTakesTheAsciiSelectionFirstThenTheHexOneAndCopyBytesTheBytes) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText("before");
    show(Side::A, "abcdefgh12");
    show(Side::B, "\r");
    views.copySelection(); // nothing selected: the clipboard keeps what it had
    EXPECT_EQ(clipboard->text(), "before");

    selectRows(hex, 0, 1);
    views.copySelection();
    EXPECT_EQ(clipboard->text(), "61 62 63 64 65 66 67 68 \n31 32 0D ");
    EXPECT_FALSE(hex->hasSelection());

    selectRows(hex, 0, 0);
    selectRows(ascii, 1, 1);
    views.copySelection();
    EXPECT_EQ(clipboard->text(), QString("12") + QChar(127));
    EXPECT_FALSE(ascii->hasSelection());
    EXPECT_FALSE(hex->hasSelection());

    selectRows(ascii, 1, 1);
    views.copyBytes(false);
    EXPECT_EQ(clipboard->mimeData()->data("application/octet-stream"), "12\r");
    EXPECT_EQ(clipboard->text(), "31 32 0D");
    views.copyBytes(true);
    EXPECT_EQ(clipboard->text(), "31 32 0D");

    // With time stamps on, the copied rows carry their time as shown.
    views.setShowStamps(true);
    views.copySelection();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\+\\d+\\.\\d\\d\\d  12")
                    .match(clipboard->text())
                    .hasMatch())
        << clipboard->text().toStdString();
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

} // namespace
