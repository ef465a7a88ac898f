#include "app/MainWindow.h"
#include "serial/FrameRule.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "traffic/TrafficModel.h"
#include "traffic/TrafficView.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// The window relaying between two pty pairs linked as COM1 and COM2.
class RelayWindowGuiTest : public WindowFixture {
protected:
    TrafficRowsView* view(int id) { return get<TrafficRowsView>(id); }
};

// The Sides menu's commands (F5, Shift+F5, ...) press the panels' buttons.
TEST_F(RelayWindowGuiTest, TheSidesMenuStartsAndStopsTheSides) {
    window.command(ids::MenuStartA)->trigger();
    window.command(ids::MenuStartB)->trigger();
    deviceA.write("k");
    EXPECT_EQ(deviceB.read(1), "k");
    window.command(ids::MenuStopA)->trigger();
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());
    EXPECT_FALSE(window.control(ids::PanelB.start)->isEnabled());
    EXPECT_TRUE(window.messages.isEmpty()) << window.messages.join('|').toStdString();
}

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
    // A row holds one side's bytes.
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->shownText() == "41 42 \n0D "; }));
    EXPECT_EQ(view(ids::AsciiView)->shownText(), QString("AB\n") + QChar(127));
    EXPECT_EQ(colourAt(ids::HexView, 0), sideColour(Side::A));
    EXPECT_EQ(colourAt(ids::AsciiView, 1), sideColour(Side::A));
    EXPECT_EQ(colourAt(ids::HexView, 7), sideColour(Side::B));
    EXPECT_EQ(colourAt(ids::AsciiView, 3), sideColour(Side::B));
    EXPECT_EQ(get<QLabel>(ids::BytesReceived)->text(), "Total : ComA = 2, ComB = 1");

    // The port configuration of a running side is refused.
    qobject_cast<QPushButton*>(window.control(ids::PanelA.configure))->click();
    EXPECT_EQ(window.messages, QStringList{"Close the Comport first !"});

    click(ids::PanelA.stop);
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());
    EXPECT_FALSE(window.control(ids::PanelA.stop)->isEnabled());
    EXPECT_TRUE(window.control(ids::PanelA.portList)->isEnabled());
    deviceB.write("z"); // side A is stopped: shown, but relayed nowhere
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->shownText().endsWith("7A "); }));
    EXPECT_EQ(deviceA.read(1, 200), "");
}

// With a frame rule on side A each frame begins a row, and a frame that fails its Modbus
// check shows amber with the check's text: both reach the views through the engine's outbox.
TEST_F(RelayWindowGuiTest, FramesBeginRowsAndABadFrameShowsAmber) {
    ASSERT_TRUE(FrameRule::parse("gap=40ms,modbus", window.engine().parameters().sideA.frames));
    window.engine().settingsChanged();
    click(ids::PanelA.start);
    deviceA.write(QByteArray::fromHex("010300000001840A")); // a good request
    auto* hex = view(ids::HexView);
    ASSERT_TRUE(waitUntil([&] { return hex->shownText() == "01 03 00 00 00 01 84 0A "; }));
    testsupport::spin(150);
    deviceA.write(QByteArray::fromHex("0103000000010000")); // the same with a wrong CRC
    ASSERT_TRUE(waitUntil([&] { return colourAt(ids::HexView, 25) == badFrameColour(); }));
    EXPECT_EQ(hex->shownText(), "01 03 00 00 00 01 84 0A \n01 03 00 00 00 01 00 00 ");
    EXPECT_EQ(colourAt(ids::HexView, 0), sideColour(Side::A));
    const TrafficModel& model = window.trafficModel();
    EXPECT_EQ(model.rowKind(model.firstRow() + 1), TrafficModel::RowKind::Frame);
    EXPECT_EQ(model.badFrameText(8), "CRC expected 0x0A84, got 0x0000");
}

TEST_F(RelayWindowGuiTest, StartFailuresAreReportedAndLeaveTheSideStopped) {
    click(ids::PanelA.serial); // no back end left
    click(ids::PanelA.start);
    EXPECT_EQ(window.messages.value(0),
              "You have to select at least one communication type (Serial / Ethernet / Virtual)");
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());

    click(ids::PanelA.serial);
    selectPort(ids::PanelA.portList, 200); // no device
    click(ids::PanelA.start);
    EXPECT_TRUE(window.messages.value(1).startsWith(
        "Unable to open the port !!!\nThe device does not exist !\nCOM200: no such port"));
    // The missing device is a warning; the other message is information.
    EXPECT_EQ(window.icons,
              QList<QMessageBox::Icon>({QMessageBox::Information, QMessageBox::Warning}));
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
    ASSERT_TRUE(waitUntil([&] { return view(ids::AsciiView)->shownText() == "1234\n56"; }));

    click(ids::Clear);
    EXPECT_EQ(view(ids::AsciiView)->shownText(), "");
    EXPECT_EQ(get<QLabel>(ids::BytesReceived)->text(), "Total : ComA = 0, ComB = 0");

    window.command(ids::UseHexSymbols)->trigger();
    EXPECT_TRUE(window.engine().parameters().display.useHexSymbols);
    deviceA.write("\r");
    ASSERT_TRUE(waitUntil([&] { return view(ids::HexView)->shownText() == "CR "; }));

    click(ids::Enable); // disabled: counted, not shown
    EXPECT_EQ(get<QPushButton>(ids::Enable)->text(), "Ena&ble");
    deviceA.write("x");
    ASSERT_TRUE(waitUntil(
        [&] { return get<QLabel>(ids::BytesReceived)->text() == "Total : ComA = 2, ComB = 0"; }));
    testsupport::spin(60);
    EXPECT_EQ(view(ids::HexView)->shownText(), "CR ");
    click(ids::Enable);
    EXPECT_EQ(get<QPushButton>(ids::Enable)->text(), "Disa&ble");

    window.command(ids::LocalEchoA)->trigger();
    EXPECT_TRUE(window.engine().parameters().sideA.localEcho);
    deviceA.write("e");
    EXPECT_EQ(deviceA.read(1), "e");
}

} // namespace

namespace {

// The relay does not run on the window's thread: while that thread is blocked, both
// streams cross in full and on time.
TEST_F(RelayWindowGuiTest, TheWindowsThreadBlockedForTwoSecondsHoldsNoByteBack) {
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    using Clock = std::chrono::steady_clock;
    const QByteArray toB = testsupport::pattern(200000, 5);
    const QByteArray toA = testsupport::pattern(150000, 6);
    auto stream = [](PtyPair& from, PtyPair& to, const QByteArray& data) {
        auto writer = std::async(std::launch::async, [&from, &data] {
            for (qsizetype at = 0; at < data.size(); at += 4096)
                from.write(data.mid(at, 4096));
        });
        QByteArray got = to.read(int(data.size()), 5000);
        writer.get();
        return std::pair{got, Clock::now()};
    };
    auto atB = std::async(std::launch::async, stream, std::ref(deviceA), std::ref(deviceB), toB);
    auto atA = std::async(std::launch::async, stream, std::ref(deviceB), std::ref(deviceA), toA);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // no event is served meanwhile
    const Clock::time_point woke = Clock::now();
    const auto [gotB, doneB] = atB.get();
    const auto [gotA, doneA] = atA.get();
    EXPECT_TRUE(gotB == toB);
    EXPECT_TRUE(gotA == toA);
    EXPECT_LT(doneB, woke);
    EXPECT_LT(doneA, woke);
    // The views catch up afterwards, with the counts of every byte.
    ASSERT_TRUE(waitUntil([&] {
        return get<QLabel>(ids::BytesReceived)->text() == totalsText(toB.size(), toA.size());
    }));
}

// Device B stops reading while device A streams to it: side A goes on being read, the user
// hears of the stuck device once, and no command of the window waits for the device.
TEST_F(RelayWindowGuiTest, CommandsDoNotWaitForADeviceThatStopsReading) {
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    std::atomic<bool> halt{false};
    std::atomic<qint64> written{0};
    auto sender = std::async(std::launch::async,
                             [&] { testsupport::sendUntilHalted(deviceA, halt, written); });
    const QString stuck = QStringLiteral("COM2 of Comport B does not take the data !");
    EXPECT_TRUE(waitUntil([&] { return !window.messages.filter(stuck).isEmpty(); }, 10000));
    EXPECT_GT(written, 256 << 10) << "side A is no longer read";

    QElapsedTimer timer;
    timer.start();
    click(ids::Clear);
    const qint64 clearMs = timer.restart();
    click(ids::PanelB.stop);
    const qint64 stopMs = timer.elapsed();
    RecordProperty("clearMs", int(clearMs));
    RecordProperty("stopMs", int(stopMs));
    EXPECT_LT(clearMs, 2000);
    EXPECT_LT(stopMs, 2000);
    EXPECT_FALSE(window.control(ids::PanelB.stop)->isEnabled());
    halt = true;
    sender.get();
    EXPECT_TRUE(waitUntil([&] { return !window.messages.filter("were discarded").isEmpty(); }));
    EXPECT_EQ(window.messages.filter(stuck).size(), 1) << window.messages.join('|').toStdString();
}

} // namespace
