#include "app/BrevantApplication.h"
#include "app/MainWindow.h"
#include "serial/DeviceCatalog.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "traffic/TrafficRowsView.h"
#include "widgets/ControlIds.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Runs each test in a folder of its own, where the window reads and writes Brevant.dat.
class MainWindowGuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(inDir.entered()); }

    template <class W> W* get(MainWindow& window, int id) {
        auto* w = qobject_cast<W*>(window.control(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }

    QTemporaryDir dir;
    testsupport::CurrentFolder inDir{dir.path()};
};

TEST_F(MainWindowGuiTest, ShowsEveryControlAndTheWholeMenu) {
    MainWindow window(false);
    window.initialise();
    window.show();

    const int controls[] = {
        ids::Dummy,         ids::BytesPerRow,      ids::AsciiView,         ids::HexView,
        ids::BytesReceived, ids::LoggingIndicator, ids::RecorderIndicator, ids::Clear,
        ids::Copy,          ids::Enable,           ids::QuickSet1,         ids::QuickSet2,
        ids::QuickSet3,     ids::TriggerButton,    ids::RateBox,           ids::InfoLine,
        ids::Terminal};
    for (int id : controls)
        EXPECT_NE(window.control(id), nullptr) << id;
    for (const ids::PanelIds& p : {ids::PanelA, ids::PanelB}) {
        for (int id : {p.parity[0],   p.parity[1],   p.parity[2],  p.stopBits[0], p.stopBits[1],
                       p.dataBits[0], p.dataBits[1], p.dtr,        p.rts,         p.autoHandshake,
                       p.portList,    p.rateList,    p.customRate, p.getIt,       p.serial,
                       p.network,     p.virtualPort, p.start,      p.stop,        p.configure,
                       p.legend})
            EXPECT_NE(window.control(id), nullptr) << id;
    }
    EXPECT_FALSE(window.control(ids::Dummy)->isVisible());
    EXPECT_FALSE(window.control(ids::PanelA.configure)->isVisible());
    EXPECT_FALSE(window.control(ids::LoggingIndicator)->isVisible());
    EXPECT_FALSE(window.control(ids::RecorderIndicator)->isVisible());
    EXPECT_EQ(get<QPushButton>(window, ids::Enable)->text(), "Disa&ble");
    EXPECT_EQ(get<QPushButton>(window, ids::TriggerButton)->text(), "Inactive");
    EXPECT_EQ(get<QLabel>(window, ids::BytesReceived)->text(), "Total : ComA = 0, ComB = 0");
    EXPECT_EQ(get<QLineEdit>(window, ids::BytesPerRow)->text(), "16");
    auto* portsA = get<QComboBox>(window, ids::PanelA.portList);
    EXPECT_EQ(portsA->count() - portsA->findText("COM1:", Qt::MatchStartsWith), 256);
    // A first start keeps COM2 only where the ports folder links it (not here).
    const int choiceB = DeviceCatalog::preselected(DeviceCatalog::present(), {1, 2}).sideB;
    EXPECT_NE(choiceB, 2);
    EXPECT_EQ(window.engine().parameters().sideB.portNumber, choiceB);
    if (choiceB == 0) {
        EXPECT_EQ(get<QComboBox>(window, ids::PanelB.portList)->currentIndex(), -1);
    }
    EXPECT_EQ(get<QComboBox>(window, ids::PanelA.rateList)->currentText(), "9600");
    EXPECT_FALSE(get<QPushButton>(window, ids::PanelA.stop)->isEnabled());
    EXPECT_EQ(window.windowTitle(), "Brevant VSP Edition");

    // Built commands work; every other command is shown, but disabled.
    const int built[] = {ids::FileOpen,
                         ids::FileSave,
                         ids::FileSaveAs,
                         ids::FileClose,
                         ids::LocalEchoA,
                         ids::LocalEchoB,
                         ids::UseAsciiSymbols,
                         ids::UseHexSymbols,
                         ids::AsciiSymbols[0],
                         ids::AsciiSymbols[3],
                         ids::HexSymbols[0],
                         ids::HexSymbols[3],
                         ids::ExchangeDefine,
                         ids::TriggerDefine,
                         ids::LogStart,
                         ids::LogConfigure,
                         ids::RecordStart,
                         ids::PlaybackStart,
                         ids::Network,
                         ids::PortsFolder,
                         ids::Priority,
                         ids::Identifier,
                         ids::Configure,
                         ids::Help,
                         ids::About};
    // Stopping logging or the recorder waits for a start.
    const int later[] = {ids::LogStop, ids::RecordStop};
    for (int id : built) {
        ASSERT_NE(window.command(id), nullptr) << id;
        EXPECT_TRUE(window.command(id)->isEnabled()) << id;
    }
    for (int id : later) {
        ASSERT_NE(window.command(id), nullptr) << id;
        EXPECT_FALSE(window.command(id)->isEnabled()) << id;
    }
    EXPECT_EQ(window.command(ids::FileSaveAs)->text(), "Save &as...");
    EXPECT_EQ(window.command(ids::HexSymbols[3])->text(), "Set 192...255");
}

// Every button of the window has a mnemonic, and no two keys of the window (mnemonics of its
// buttons and menus, shortcuts of its commands) are the same: an ambiguous key does nothing.
TEST_F(MainWindowGuiTest, EveryButtonHasAKeyOfItsOwn) {
    MainWindow window(false);
    window.initialise();
    window.show();
    QStringList keys;
    const auto mnemonic = [](const QString& text) {
        const qsizetype at = text.indexOf('&');
        return at < 0 || at + 1 >= text.size() ? QString()
                                               : QStringLiteral("Alt+") + text.at(at + 1).toUpper();
    };
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        // The trigger's button shows the trigger's state in the engine's words.
        if (button->isHidden() || button->window() != &window ||
            button == window.control(ids::TriggerButton))
            continue;
        const QString key = mnemonic(button->text());
        EXPECT_FALSE(key.isEmpty()) << button->text().toStdString();
        keys << key;
    }
    for (QAction* menu : window.menuBar()->actions())
        keys << mnemonic(menu->text());
    for (QAction* action : window.findChildren<QAction*>()) {
        for (const QKeySequence& shortcut : action->shortcuts())
            keys << shortcut.toString();
    }
    keys.removeAll(QString());
    for (const QString& key : keys)
        EXPECT_EQ(keys.count(key), 1) << key.toStdString();
    EXPECT_TRUE(keys.contains("Ctrl+Q") && keys.contains("Ctrl+F") && keys.contains("F5"));
}

TEST_F(MainWindowGuiTest, LayoutFollowsTheScreenHeight) {
    EXPECT_FALSE(BrevantApplication::isSmallScreen(800));
    EXPECT_TRUE(BrevantApplication::isSmallScreen(799));

    MainWindow tall(false), small(true);
    EXPECT_EQ(tall.visibleRows(), 23);
    EXPECT_EQ(small.visibleRows(), 11);
    auto hasViewLabels = [](const MainWindow& w) {
        for (const QLabel* label : w.findChildren<QLabel*>()) {
            if (label->text() == "ASCII")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(hasViewLabels(tall));
    EXPECT_FALSE(hasViewLabels(small));
}

TEST_F(MainWindowGuiTest, EscapeAndEnterDoNothingAndClosingSavesTheSettings) {
    {
        MainWindow window(false);
        window.initialise();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(QFile::exists("Brevant.dat"));

        // An edit in the panel is what gets saved.
        QTest::mouseClick(get<QCheckBox>(window, ids::PanelB.dtr), Qt::LeftButton);
        window.command(ids::FileClose)->trigger();
        EXPECT_FALSE(window.isVisible());
    }
    QFile file("Brevant.dat");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.startsWith("Datafile Brevant V6.01\r\n"));
    // The numbered lines, then the key lines NetworkProtocol, PassSettingsA, PassSettingsB and
    // Reconnect.
    EXPECT_EQ(content.count("\r\n"), kParameterLines + 4);
    EXPECT_EQ(content.count('\n'), kParameterLines + 4);
    EXPECT_TRUE(content.endsWith("\r\n"));
    EXPECT_EQ(content.split('\n').at(77), "1\r"); // line 78: Comport B DTR

    // The next start shows what was saved.
    MainWindow again(false);
    again.initialise();
    EXPECT_TRUE(get<QCheckBox>(again, ids::PanelB.dtr)->isChecked());
}

// A save at close that fails is told, with the choice to stay: the window stays open on No
// and closes on Yes.
TEST_F(MainWindowGuiTest, ASaveThatFailsAtCloseLeavesTheChoiceToStay) {
    ASSERT_TRUE(QFile::link(dir.filePath("missing/Brevant.dat"), "Brevant.dat"));
    MainWindow window(false);
    window.initialise();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, &answering, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked << box->text();
            box->button(answer)->click();
        }
    });
    answering.start(20);
    window.command(ids::FileClose)->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Writing the parameter file '")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains("failed: No such file or directory.")) << asked[0].toStdString();
    EXPECT_TRUE(window.isVisible());

    answer = QMessageBox::Yes;
    window.command(ids::FileClose)->trigger();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowGuiTest, PanelKeepsSerialAndVirtualApartAndTakesCustomRates) {
    MainWindow window(false);
    window.initialise();
    window.show();
    Parameters& p = window.engine().parameters();

    auto* serialB = get<QCheckBox>(window, ids::PanelB.serial);
    auto* virtualB = get<QCheckBox>(window, ids::PanelB.virtualPort);
    ASSERT_TRUE(serialB->isChecked());
    QTest::mouseClick(virtualB, Qt::LeftButton);
    EXPECT_TRUE(virtualB->isChecked());
    EXPECT_FALSE(serialB->isChecked());
    window.commitEdits();
    EXPECT_FALSE(p.sideB.useSerial);
    EXPECT_TRUE(p.sideB.useVirtual);
    QTest::mouseClick(get<QCheckBox>(window, ids::PanelB.network), Qt::LeftButton);
    QTest::mouseClick(serialB, Qt::LeftButton);
    EXPECT_FALSE(virtualB->isChecked());
    EXPECT_TRUE(get<QCheckBox>(window, ids::PanelB.network)->isChecked());

    auto* edit = get<QLineEdit>(window, ids::PanelA.customRate);
    auto* rates = get<QComboBox>(window, ids::PanelA.rateList);
    edit->setText("250000");
    QTest::mouseClick(get<QPushButton>(window, ids::PanelA.getIt), Qt::LeftButton);
    EXPECT_EQ(p.sideA.baudRate, 250000);
    EXPECT_EQ(rates->currentText(), "special");
    edit->setText("abc");
    QTest::mouseClick(get<QPushButton>(window, ids::PanelA.getIt), Qt::LeftButton);
    EXPECT_EQ(edit->text(), "250000"); // refused: the current rate is shown again
    EXPECT_EQ(p.sideA.baudRate, 250000);

    QTest::mouseClick(get<QAbstractButton>(window, ids::PanelA.parity[1]), Qt::LeftButton);
    QTest::mouseClick(get<QAbstractButton>(window, ids::PanelA.stopBits[1]), Qt::LeftButton);
    EXPECT_EQ(p.sideA.parity, 1);
    EXPECT_EQ(p.sideA.stopBits, 1);
}

} // namespace

namespace {

void ctrlWheel(QWidget* view, int delta) {
    QWidget* viewport = qobject_cast<QAbstractScrollArea*>(view)->viewport();
    const QPointF at(5, 5);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// The views share the width by what their whole rows need, not half and half: each view's
// share of the room is its rows' share, at the row width in force with the columns it shows,
// and at 1280 pixels both show a row of 16 bytes whole. A new column or row width shares the
// width again.
TEST_F(MainWindowGuiTest, TheViewsShareTheWidthByWhatTheirRowsNeed) {
    MainWindow window(false);
    window.initialise();
    window.resize(1280, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* ascii = qobject_cast<TrafficRowsView*>(window.control(ids::AsciiView));
    auto* hex = qobject_cast<TrafficRowsView*>(window.control(ids::HexView));
    auto* bytesPerRow = get<QLineEdit>(window, ids::BytesPerRow);
    const auto expectShares = [&](int bytes) {
        QApplication::processEvents();
        const double needA = ascii->contentWidth(bytes), needH = hex->contentWidth(bytes);
        const double shareA = ascii->width() / double(ascii->width() + hex->width());
        EXPECT_NEAR(shareA, needA / (needA + needH), 0.01) << bytes << " bytes a row";
    };
    expectShares(16);
    for (TrafficRowsView* view : {ascii, hex})
        EXPECT_GE(view->width(), view->contentWidth(16)) << int(view->kind());
    const int hexBefore = hex->width();
    window.command(ids::ViewHexTimeStamps)->trigger(); // the Hex view needs more now
    expectShares(16);
    EXPECT_GT(hex->width(), hexBefore);
    window.command(ids::ViewTimeStamps)->trigger(); // the ASCII view less
    expectShares(16);
    bytesPerRow->setText("32");
    emit bytesPerRow->editingFinished();
    expectShares(32);
    window.resize(1000, 900);
    expectShares(32);
}

} // namespace

// The window's own settings (geometry, view zoom, time stamps of each view and side column) come
// back at the next start from the user's configuration folder and never enter the parameter file;
// the rate box shows the widest rate whole; the information line names the parameter file chosen.
TEST_F(MainWindowGuiTest, OwnSettingsSurviveARunApartFromTheParameterFile) {
    QTemporaryDir config;
    serialtest::EnvGuard home("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qreal zoomed = 0;
    {
        TestWindow window; // answers the file dialog from the test
        window.initialise();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(1000, 860);
        // The system's fixed-width font at its own size; zoomed by the wheel and the menu.
        const qreal base = window.control(ids::AsciiView)->font().pointSizeF();
        EXPECT_EQ(base, QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSizeF());
        ctrlWheel(window.control(ids::AsciiView), 3 * 120);
        EXPECT_EQ(window.control(ids::HexView)->font().pointSizeF(), base + 3);
        window.command(ids::ViewZoomOut)->trigger();
        zoomed = window.control(ids::HexView)->font().pointSizeF();
        EXPECT_EQ(zoomed, base + 2);
        EXPECT_EQ(window.command(ids::ViewZoomNormal)->shortcut(),
                  QKeySequence(Qt::CTRL | Qt::Key_0));
        // Time stamps and the side column are on at first, the Hex view's time stamps off.
        EXPECT_TRUE(window.command(ids::ViewTimeStamps)->isChecked());
        EXPECT_TRUE(window.command(ids::ViewSideColumn)->isChecked());
        EXPECT_FALSE(window.command(ids::ViewHexTimeStamps)->isChecked());
        auto* hex = qobject_cast<TrafficRowsView*>(window.control(ids::HexView));
        EXPECT_FALSE(hex->showStamps());
        window.command(ids::ViewSideColumn)->trigger();
        window.command(ids::ViewHexTimeStamps)->trigger();
        EXPECT_TRUE(hex->showStamps());
        EXPECT_EQ(window.command(ids::ViewHexTimeStamps)->shortcut(),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));

        auto* rate = get<QTextEdit>(window, ids::RateBox);
        rate->setPlainText("4294967295 c/s");
        EXPECT_LE(rate->document()->idealWidth(), rate->viewport()->width());
        EXPECT_EQ(rate->document()->lineCount(), 1);

        window.fileToSave = dir.filePath("other.dat");
        window.command(ids::FileSaveAs)->trigger();
        EXPECT_EQ(get<QLineEdit>(window, ids::InfoLine)->text(),
                  "Parameter file: " + dir.filePath("other.dat"));
        window.close();
    }
    EXPECT_TRUE(QFile::exists(config.filePath("Brevant/Brevant.conf")));
    QFile saved(dir.filePath("other.dat"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().count("\r\n"), kParameterLines + 4);

    MainWindow again(false);
    again.initialise();
    EXPECT_EQ(again.control(ids::AsciiView)->font().pointSizeF(), zoomed);
    EXPECT_EQ(again.control(ids::HexView)->font().pointSizeF(), zoomed);
    EXPECT_TRUE(again.command(ids::ViewTimeStamps)->isChecked());
    EXPECT_FALSE(again.command(ids::ViewSideColumn)->isChecked());
    EXPECT_FALSE(qobject_cast<TrafficRowsView*>(again.control(ids::HexView))->showSides());
    EXPECT_TRUE(again.command(ids::ViewHexTimeStamps)->isChecked());
    EXPECT_TRUE(qobject_cast<TrafficRowsView*>(again.control(ids::HexView))->showStamps());
    EXPECT_TRUE(qobject_cast<TrafficRowsView*>(again.control(ids::AsciiView))->showStamps());
    EXPECT_EQ(again.size(), QSize(1000, 860));
}
