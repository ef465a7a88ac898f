// The main window on a small screen: the port panels fold to one line each and the traffic
// views take the room; the choice is kept for the next run.
#include "app/BrevantApplication.h"
#include "app/MainWindow.h"
#include "app/PortPanel.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "terminal/TerminalDialog.h"
#include "traffic/TrafficRowsView.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SmallScreenGuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(inDir.entered()); }

    // Rows each traffic view shows with the window at `width` x `height`.
    static QList<int> rowsInSight(MainWindow& window, int width, int height) {
        window.resize(width, height);
        window.show();
        QApplication::processEvents();
        QList<int> rows;
        for (int id : {ids::AsciiView, ids::HexView})
            rows << qobject_cast<TrafficRowsView*>(window.control(id))->pageRows();
        return rows;
    }

    // Each test has a configuration folder of its own, where the window keeps its settings.
    QTemporaryDir dir, config;
    testsupport::CurrentFolder inDir{dir.path()};
    serialtest::EnvGuard configHome{"XDG_CONFIG_HOME", config.path().toLocal8Bit()};
};

TEST_F(SmallScreenGuiTest, FoldedPanelsLeaveTheViewsAtLeast25RowsAt1280x720) {
    MainWindow window(true); // a screen below 800 pixels: folded at first
    window.initialise();     // the settings of a first run
    ASSERT_TRUE(window.panelsFolded());
    EXPECT_TRUE(window.command(ids::FoldPanels)->isChecked());
    EXPECT_LE(window.minimumSizeHint().height(), 720);
    // With BREVANT_SCREENSHOTS set to a folder, the window is saved there at each size.
    const QString folder = qEnvironmentVariable("BREVANT_SCREENSHOTS");
    // 1280x650: a 1280x720 screen less a desktop's panel and the window's title bar.
    for (auto [width, height] : {std::pair{1280, 720}, {1280, 650}, {1366, 768}}) {
        for (int rows : rowsInSight(window, width, height))
            EXPECT_GE(rows, 25) << width << "x" << height;
        if (!folder.isEmpty())
            window.grab().save(
                QStringLiteral("%1/small-screen-%2x%3.png").arg(folder).arg(width).arg(height));
    }

    // Unfolded the panels take their room again, and the views give it.
    const QList<int> folded = rowsInSight(window, 1280, 720);
    window.command(ids::FoldPanels)->trigger();
    EXPECT_FALSE(window.panelsFolded());
    const QList<int> unfolded = rowsInSight(window, 1280, 720);
    EXPECT_LT(unfolded[0], folded[0]);
}

// The first start on a screen of 1280x720 (the offscreen platform given such a screen, as the
// ctest entry FirstStartOnA1280x720Screen does, with BREVANT_SCREEN_1280X720 set): the window
// opens maximised and each view shows at least 25 rows. On another screen the test has nothing
// to look at.
TEST_F(SmallScreenGuiTest, TheFirstStartOnA1280x720ScreenShowsAtLeast25Rows) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const bool given = qEnvironmentVariableIsSet("BREVANT_SCREEN_1280X720");
    if (!given)
        GTEST_SKIP() << "needs a screen of 1280x720";
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->geometry().size(), QSize(1280, 720));
    MainWindow window(BrevantApplication::isSmallScreen(BrevantApplication::screenHeight()));
    window.initialise(); // no geometry kept yet
    window.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isMaximized(); }));
    QApplication::processEvents();
    EXPECT_TRUE(window.smallScreen());
    EXPECT_TRUE(window.panelsFolded());
    EXPECT_LE(window.frameGeometry().height(), 720);
    EXPECT_GE(window.height(), 700);
    for (int id : {ids::AsciiView, ids::HexView})
        EXPECT_GE(qobject_cast<TrafficRowsView*>(window.control(id))->pageRows(), 25) << id;
}

// Folded, a panel is one line: port, rate, Start, Stop and the side's state; unfolded every
// control is back in its place and works as before.
TEST_F(SmallScreenGuiTest, AFoldedPanelIsOneLineAndUnfoldsAsItWas) {
    MainWindow window(false);
    window.resize(1280, 1000);
    window.show();
    ASSERT_FALSE(window.panelsFolded()); // a tall screen opens unfolded
    auto* panel = window.findChildren<PortPanel*>().value(1);
    ASSERT_NE(panel, nullptr);
    const int unfoldedHeight = panel->sizeHint().height();
    auto* port = qobject_cast<QComboBox*>(window.control(ids::PanelB.portList));
    const QPoint portPlace = port->mapTo(panel, QPoint());
    auto shown = [&](int id) { return window.control(id)->isVisible(); };

    window.command(ids::FoldPanels)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(window.panelsFolded());
    for (int id : {ids::PanelB.portList, ids::PanelB.rateList, ids::PanelB.start, ids::PanelB.stop,
                   ids::Terminal})
        EXPECT_TRUE(shown(id)) << id;
    for (int id : {ids::PanelB.customRate, ids::PanelB.getIt, ids::PanelB.parity[0],
                   ids::PanelB.dtr, ids::PanelB.serial, ids::PanelB.legend})
        EXPECT_FALSE(shown(id)) << id;
    auto* state = panel->findChild<QLabel*>("B.state");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isVisible());
    EXPECT_EQ(state->text(), "Stopped");
    // One line: everything in it side by side.
    const int line = port->mapTo(panel, QPoint()).y();
    for (QWidget* w : {window.control(ids::PanelB.rateList), window.control(ids::PanelB.start),
                       window.control(ids::PanelB.stop), static_cast<QWidget*>(state)})
        EXPECT_LT(
            std::abs(w->mapTo(panel, QPoint()).y() + w->height() / 2 - (line + port->height() / 2)),
            port->height() / 2)
            << w->metaObject()->className();
    EXPECT_LT(panel->sizeHint().height(), unfoldedHeight / 2);

    window.command(ids::FoldPanels)->trigger();
    QApplication::processEvents();
    for (int id : {ids::PanelB.portList, ids::PanelB.customRate, ids::PanelB.parity[0],
                   ids::PanelB.dtr, ids::PanelB.serial, ids::PanelB.start, ids::Terminal})
        EXPECT_TRUE(shown(id)) << id;
    EXPECT_FALSE(state->isVisible());
    EXPECT_EQ(panel->sizeHint().height(), unfoldedHeight);
    EXPECT_EQ(port->mapTo(panel, QPoint()), portPlace);
}

TEST_F(SmallScreenGuiTest, TheFoldedStateIsKeptForTheNextRun) {
    {
        MainWindow window(true);
        EXPECT_TRUE(window.panelsFolded());
        window.command(ids::FoldPanels)->trigger();
    }
    MainWindow small(true), tall(false);
    EXPECT_FALSE(small.panelsFolded()); // the user's choice beats the screen
    EXPECT_FALSE(tall.panelsFolded());
    small.setPanelsFolded(true);
    EXPECT_TRUE(MainWindow(false).panelsFolded());
}

// The terminal window keeps at least 20 lines of its view in sight, also in the short
// layout of a small screen.
TEST_F(SmallScreenGuiTest, TheTerminalWindowShowsAtLeast20Lines) {
    for (bool small : {true, false}) {
        MainWindow window(small);
        TerminalDialog* terminal = window.terminalDialog();
        ASSERT_NE(terminal, nullptr);
        terminal->show();
        QApplication::processEvents();
        QPlainTextEdit* view = terminal->view();
        const int lines = view->viewport()->height() / view->fontMetrics().lineSpacing();
        EXPECT_GE(lines, 20) << small;
        if (small) {
            EXPECT_LE(terminal->frameGeometry().height(), 720);
        }
    }
}

} // namespace
