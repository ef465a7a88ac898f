#include "traffic/TrafficView.h"

#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "traffic/TrafficDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The display stage feeding the views, as the main window wires them.
class ViewSink : public DisplaySink {
public:
    explicit ViewSink(TrafficViews& views) : m_views(views) {}
    void showTraffic(Side side, const QString& ascii, const QString& hex) override {
        m_views.showTraffic(side, ascii, hex);
    }
    void showTotals(qint64, qint64) override {}
    void clearTraffic() override { m_views.clearTraffic(); }

private:
    TrafficViews& m_views;
};

class TrafficViewGuiTest : public ::testing::Test {
protected:
    TrafficViewGuiTest() {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(ascii);
        layout->addWidget(hex);
        for (QPlainTextEdit* view : {ascii, hex})
            view->setLineWrapMode(QPlainTextEdit::NoWrap);
        window.resize(600, 300);
        window.show();
    }

    void show(Side side, const QByteArray& bytes) {
        display.show(side, bytes.constData(), int(bytes.size()));
    }

    // The colour of the character at `position` of a view.
    static QColor colourAt(QPlainTextEdit* view, int position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(position);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        return cursor.charFormat().foreground().color();
    }

    static QString line(QPlainTextEdit* view, int n) {
        return view->document()->findBlockByNumber(n).text();
    }

    static void select(QPlainTextEdit* view, int from, int to) {
        QTextCursor cursor(view->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }

    QWidget window;
    QPlainTextEdit* ascii = new QPlainTextEdit(&window);
    QPlainTextEdit* hex = new QPlainTextEdit(&window);
    TrafficViews views{ascii, hex, 23};
    ViewSink sink{views};
    Parameters params;
    TrafficDisplay display{params, sink};
};

TEST_F(TrafficViewGuiTest, InsertsEachSideInItsColourInOrder) {
    EXPECT_TRUE(ascii->isReadOnly());
    EXPECT_TRUE(hex->isReadOnly());
    params.bytesPerRow = 8;
    show(Side::A, "AAAAA");
    show(Side::B, "\rBBBB");
    show(Side::A, "a");
    // Drawing waits for the timer.
    EXPECT_TRUE(ascii->toPlainText().isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !views.hasPending(); }));

    EXPECT_EQ(ascii->toPlainText(), QString("AAAAA") + QChar(char16_t(127)) + "BB\nBBa");
    EXPECT_EQ(line(hex, 0), "41 41 41 41 41 0D 42 42 ");
    EXPECT_EQ(line(hex, 1), "42 42 61 ");
    const QColor red(255, 0, 0), green(0, 128, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(colourAt(ascii, i), red) << i;
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(colourAt(ascii, i), green) << i;
    EXPECT_EQ(colourAt(ascii, 9), green); // second row
    EXPECT_EQ(colourAt(ascii, 11), red);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(colourAt(hex, i), red) << i;
    for (int i = 15; i < 24; ++i)
        EXPECT_EQ(colourAt(hex, i), green) << i;
    EXPECT_EQ(colourAt(hex, 25 + 6), red); // "61 " on the second row

    EXPECT_EQ(markColour(), QColor(0, 0, 255));
    EXPECT_EQ(markFormat().foreground().color(), markColour());
    QTextEdit legend;
    showLegend(&legend, Side::B);
    EXPECT_EQ(legend.toPlainText(), "Green");
    QTextCursor cursor(legend.document());
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    EXPECT_EQ(cursor.charFormat().foreground().color(), green);
}

// A row width that is not 16, and symbols of other lengths, must still leave whole rows.
TEST_F(TrafficViewGuiTest, TrimmingKeepsWholeRowsSideBySide) {
    params.bytesPerRow = 5;
    params.useAsciiSymbols = true;
    params.symbols.ascii['\r'] = "<CR>";
    QSignalSpy trimmedSpy(&views, &TrafficViews::trimmed);
    for (int row = 0; row < 150; ++row) {
        QByteArray bytes(5, char('a' + row % 26));
        bytes[0] = row % 3 == 0 ? '\r' : char('0' + row % 10);
        show(row % 2 ? Side::B : Side::A, bytes);
        if (row % 7 == 0)
            views.flush(); // several flushes, so trimming happens on the way
    }
    views.flush();

    const int lines = ascii->blockCount();
    EXPECT_LT(lines, TrafficViews::kTrimAt);
    EXPECT_GE(lines, TrafficViews::kTrimAt - TrafficViews::kTrimBy);
    EXPECT_EQ(hex->blockCount(), lines);
    EXPECT_EQ(views.rowsTrimmed(), 151 - lines); // 150 rows and the empty one after them
    EXPECT_GT(trimmedSpy.count(), 0);
    // The first remaining line is a whole row, the same row in both views.
    const int firstRow = 150 - (lines - 1);
    const QChar letter('a' + firstRow % 26);
    const QString first = firstRow % 3 == 0 ? QString("<CR>") : QString(QChar('0' + firstRow % 10));
    EXPECT_EQ(line(ascii, 0), first + QString(4, letter));
    EXPECT_TRUE(
        line(hex, 0).endsWith(QStringLiteral(" %1 ").arg(int(letter.unicode()), 2, 16).toUpper()))
        << line(hex, 0).toStdString();
    EXPECT_EQ(line(hex, 0).size(), 15);
    EXPECT_EQ(colourAt(ascii, 0), sideColour(firstRow % 2 ? Side::B : Side::A));
    // The newest rows are in sight in both views.
    for (QPlainTextEdit* view : {ascii, hex}) {
        QScrollBar* bar = view->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
    }
    EXPECT_GT(ascii->verticalScrollBar()->maximum(), 0);
}

// Far more rows between two flushes than the views keep: the views end up holding the
// newest rows, whole, in order and side by side, as if every row had been drawn and trimmed.
TEST_F(TrafficViewGuiTest, AFloodBetweenFlushesKeepsTheNewestRows) {
    params.bytesPerRow = 4;
    auto rowText = [](int row) { return QByteArray::number(row).rightJustified(4, '0'); };
    // Row r: its first byte from one side, the other three from the other side.
    auto firstSide = [](int row) { return row % 2 ? Side::B : Side::A; };
    auto otherSide = [](int row) { return row % 2 ? Side::A : Side::B; };
    // With 975 rows the queue was cut shortly before the flush, so the cut row stays in view.
    for (int total : {975, 1000}) {
        SCOPED_TRACE(total);
        display.clear();
        show(Side::A, "old!");
        views.flush();
        for (int row = 0; row < total; ++row) {
            show(firstSide(row), rowText(row).left(1));
            show(otherSide(row), rowText(row).mid(1));
        }
        show(Side::B, "pa"); // an unfinished row at the end
        views.flush();

        const int lines = ascii->blockCount();
        EXPECT_LT(lines, TrafficViews::kTrimAt);
        EXPECT_GE(lines, TrafficViews::kTrimAt - TrafficViews::kTrimBy);
        EXPECT_EQ(hex->blockCount(), lines);
        EXPECT_EQ(line(ascii, lines - 1), "pa");
        EXPECT_EQ(colourAt(ascii, ascii->document()->characterCount() - 2), sideColour(Side::B));
        for (int n = 0; n < lines - 1; ++n) {
            const int row = total - (lines - 1) + n;
            ASSERT_EQ(line(ascii, n), QString::fromLatin1(rowText(row))) << n;
            ASSERT_EQ(line(hex, n).size(), 12) << n;
            const int start = ascii->document()->findBlockByNumber(n).position();
            EXPECT_EQ(colourAt(ascii, start), sideColour(firstSide(row))) << n;
            EXPECT_EQ(colourAt(ascii, start + 1), sideColour(otherSide(row))) << n;
        }
        EXPECT_EQ(views.rowsTrimmed(), total + 1 - (lines - 1)); // "old!" and the rows gone
    }
}

TEST_F(TrafficViewGuiTest, ScrollingOneViewScrollsTheOther) {
    for (int row = 0; row < 80; ++row)
        show(Side::A, QByteArray(16, 'r'));
    views.flush();
    ASSERT_GT(ascii->verticalScrollBar()->maximum(), 10);
    ascii->verticalScrollBar()->setValue(5);
    EXPECT_EQ(hex->verticalScrollBar()->value(), 5);
    hex->verticalScrollBar()->setValue(9);
    EXPECT_EQ(ascii->verticalScrollBar()->value(), 9);
}

// Ctrl+wheel over either view zooms both alike, so their rows keep lining up; a plain wheel
// scrolls. Turns of a fine-grained wheel add up to whole steps.
TEST_F(TrafficViewGuiTest, CtrlWheelZoomsBothViewsTogether) {
    QSignalSpy zoomed(&views, &TrafficViews::zoomChanged);
    const qreal base = ascii->font().pointSizeF();
    auto wheel = [](QPlainTextEdit* view, int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(10, 10);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    const struct {
        QPlainTextEdit* view;
        int delta;
        Qt::KeyboardModifiers modifiers;
        int zoom;
    } steps[] = {
        {hex, 120, Qt::ControlModifier, 1},
        {ascii, 240, Qt::ControlModifier, 3},
        {hex, 120, Qt::NoModifier, 3},
        {ascii, 60, Qt::ControlModifier, 3},
        {ascii, 60, Qt::ControlModifier, 4},
        {hex, -120 * 20, Qt::ControlModifier, -4},
        {hex, 120 * 99, Qt::ControlModifier, TrafficViews::kMaxZoom},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "delta " << step.delta << " to zoom " << step.zoom);
        wheel(step.view, step.delta, step.modifiers);
        EXPECT_EQ(views.zoom(), step.zoom);
        for (QPlainTextEdit* view : {ascii, hex})
            EXPECT_EQ(view->font().pointSizeF(), base + step.zoom);
        EXPECT_EQ(ascii->fontMetrics().lineSpacing(), hex->fontMetrics().lineSpacing());
    }
    EXPECT_EQ(zoomed.count(), 5); // every change, none for a turn that changed nothing
    EXPECT_EQ(zoomed.last().at(0).toInt(), TrafficViews::kMaxZoom);
    views.setZoom(2); // as restored at start: told to nobody
    EXPECT_EQ(hex->font().pointSizeF(), base + 2);
    EXPECT_EQ(zoomed.count(), 5);
}

TEST_F(TrafficViewGuiTest, ClearEmptiesViewsAndQueue) {
    show(Side::A, "shown");
    views.flush();
    show(Side::B, "waiting");
    display.clear();
    EXPECT_FALSE(views.hasPending());
    views.flush();
    EXPECT_TRUE(ascii->toPlainText().isEmpty());
    EXPECT_TRUE(hex->toPlainText().isEmpty());
}

TEST_F(TrafficViewGuiTest, CopyTakesTheAsciiSelectionFirstThenTheHexOne) {
    show(Side::A, "Hello");
    views.flush();
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText("before");
    views.copySelection();
    EXPECT_EQ(clipboard->text(), "before"); // nothing selected: clipboard unchanged

    select(ascii, 1, 4);
    select(hex, 0, 5);
    views.copySelection();
    EXPECT_EQ(clipboard->text(), "ell");
    EXPECT_FALSE(ascii->textCursor().hasSelection());
    EXPECT_FALSE(hex->textCursor().hasSelection());

    select(hex, 3, 8);
    views.copySelection();
    EXPECT_EQ(clipboard->text(), "65 6C");
    EXPECT_FALSE(hex->textCursor().hasSelection());
}

} // namespace
