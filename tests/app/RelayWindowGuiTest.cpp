#include "app/CBrevantDlg.h"
#include "app/ControlIds.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// The window relaying between two pty pairs linked as COM1 and COM2.
class RelayWindowGuiTest : public WindowFixture {
protected:
    QPlainTextEdit* view(int id) { return get<QPlainTextEdit>(id); }
};

TEST_F(RelayWindowGuiTest, StartRelaysRedAndGreenAndLocksThePanels) {
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    EXPECT_TRUE(window.messages.isEmpty()) << window.messages.join('|').toStdString();
    for (const ids::PanelIds& p : {ids::PanelA, ids::PanelB}) {
        EXPECT_FALSE(window.control(p.start)->isEnabled());
        EXPECT_TRUE(window.control(p.stop)->isEnabled());
        EXPECT_FALSE(window.control(p.portList)->isEnabled());
        EXPECT_FALSE(window.control(p.parity[0])->isEnabled());
        EXPECT_TRUE(window.control(p.dtr)->isEnabled()); // the COM port is open
    }

    deviceA.write("AB");
    EXPECT_EQ(deviceB.read(2), "AB");
    deviceB.write("\r");
    EXPECT_EQ(deviceA.read(1), "\r");
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->toPlainText() == "41 42 0D "; }));
    EXPECT_EQ(view(ids::AsciiView)->toPlainText(), QString("AB") + QChar(127));
    EXPECT_EQ(colourAt(ids::HexView, 0), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(ids::AsciiView, 1), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(ids::HexView, 6), QColor(0, 128, 0));
    EXPECT_EQ(colourAt(ids::AsciiView, 2), QColor(0, 128, 0));
    EXPECT_EQ(get<QLabel>(ids::BytesReceived)->text(), "Total : ComA = 2, ComB = 1");

    // The port configuration of a running side is refused.
    qobject_cast<QPushButton*>(window.control(ids::PanelA.configure))->click();
    EXPECT_EQ(window.messages, QStringList{"Close the Comport first !"});

    click(ids::PanelA.stop);
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());
    EXPECT_FALSE(window.control(ids::PanelA.stop)->isEnabled());
    EXPECT_TRUE(window.control(ids::PanelA.portList)->isEnabled());
    deviceB.write("z"); // side A is stopped: shown, but relayed nowhere
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->toPlainText().endsWith("7A "); }));
    EXPECT_EQ(deviceA.read(1, 200), "");
}

TEST_F(RelayWindowGuiTest, StartFailuresAreReportedAndLeaveTheSideStopped) {
    click(ids::PanelA.serial); // no back end left
    click(ids::PanelA.start);
    EXPECT_EQ(window.messages.value(0),
              "You have to select at least one communication type (Serial / Ethernet / Virtual)");
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());

    click(ids::PanelA.serial);
    get<QComboBox>(ids::PanelA.portList)->setCurrentIndex(199); // COM200: no device
    click(ids::PanelA.start);
    EXPECT_EQ(window.messages.value(1), "Unable to open the port !!!\nMaybe it is in use !");
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());
    EXPECT_FALSE(window.control(ids::PanelA.stop)->isEnabled());
}

TEST_F(RelayWindowGuiTest, DisplayCommandsRowWidthAndSymbols) {
    click(ids::PanelA.start);
    auto* rowWidth = get<QLineEdit>(ids::BytesPerRow);
    for (auto [typed, shown] : {std::pair{"500", "128"}, {"0", "1"}, {"-3", "1"}, {"4", "4"}}) {
        rowWidth->setText(typed);
        emit rowWidth->editingFinished();
        EXPECT_EQ(rowWidth->text(), shown);
    }
    deviceA.write("123456");
    ASSERT_TRUE(waitUntil([&] { return view(ids::AsciiView)->toPlainText() == "1234\n56"; }));

    click(ids::Clear);
    EXPECT_EQ(view(ids::AsciiView)->toPlainText(), "");
    EXPECT_EQ(get<QLabel>(ids::BytesReceived)->text(), "Total : ComA = 0, ComB = 0");

    window.command(ids::UseHexSymbols)->trigger();
    EXPECT_TRUE(window.engine().parameters().useHexSymbols);
    deviceA.write("\r");
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->toPlainText() == "CR "; }));

    click(ids::Enable); // disabled: counted, not shown
    EXPECT_EQ(get<QPushButton>(ids::Enable)->text(), "Enable");
    deviceA.write("x");
    ASSERT_TRUE(waitUntil(
        [&] { return get<QLabel>(ids::BytesReceived)->text() == "Total : ComA = 2, ComB = 0"; }));
    testsupport::spin(60);
    EXPECT_EQ(view(ids::HexView)->toPlainText(), "CR ");
    click(ids::Enable);
    EXPECT_EQ(get<QPushButton>(ids::Enable)->text(), "Disable");

    window.command(ids::LocalEchoA)->trigger();
    EXPECT_TRUE(window.engine().parameters().sideA.localEcho);
    deviceA.write("e");
    EXPECT_EQ(deviceA.read(1), "e");
}

} // namespace
