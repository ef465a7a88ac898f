/*
 * GUI tests that drive the main window: the quick-access boxes of the exchange sets, the exchange
 * and trigger dialogs opened through window commands, and the colours a trigger hit leaves in the
 * ASCII and hex views. A dialog is answered by calling whenDialogOpens before triggering its
 * command. The command blocks in exec(), and the polling timer, still firing inside that nested
 * event loop, fills in controls and presses a button. That press closes the dialog, so trigger()
 * returns and the test checks the engine's parameters, the window's messages and the traffic
 * views.
 */
#include "app/MainWindow.h"
#include "manipulation/ExchangeDialog.h"
#include "manipulation/TriggerDialog.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "traffic/TrafficView.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// Searches every descendant of root, since findChildren is recursive by default, and returns the
// first W whose control-id property equals id, or nullptr when none matches; press and the dialog
// lambdas dereference the result at once, so the id must exist in that dialog.
template <class W> W* byId(QWidget* root, int id) {
    for (W* w : root->findChildren<W*>()) {
        if (w->property(ids::kControlIdProperty).toInt() == id)
            return w;
    }
    return nullptr;
}

// Acts on the next modal dialog once it is open (the command runs it with exec()).
void whenDialogOpens(std::function<void(QDialog*)> act) {
    // The timer has no parent and must be started before the command runs exec(); it checks every
    // 5 ms for an active modal QDialog.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopping first means one call acts on exactly one dialog, and deleteLater frees the
            // timer once the event loop resumes.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start(5);
}

void press(QDialog* dialog, int id) {
    byId<QPushButton>(dialog, id)->click();
}

// The window between two pty pairs linked as COM1 and COM2.
class ManipulationWindowGuiTest : public WindowFixture {
protected:
    // Offsets from QuickSet1, so quick(1) is the box of set index 1, the second set.
    QCheckBox* quick(int i) { return get<QCheckBox>(ids::QuickSet1 + i); }
    // The colour of each character of a view: r(ed), g(reen), b(lue); "|" for a row break.
    QString colours(int viewId) {
        QString out;
        const QString shown = text(viewId);
        for (int i = 0; i < shown.size(); ++i) {
            if (shown[i] == QLatin1Char('\n')) {
                out += QLatin1Char('|');
                continue;
            }
            // Anything other than the two side colours, including the hit marking, counts as 'b'.
            const QColor c = colourAt(viewId, i);
            out += QLatin1Char(c == sideColour(Side::A)   ? 'r'
                               : c == sideColour(Side::B) ? 'g'
                                                          : 'b');
        }
        return out;
    }

    // Bound when the fixture is built, so the tests read the same stored and working copies that
    // the boxes and dialog change.
    ExchangeSets& sets = window.engine().parameters().exchange;
};

TEST_F(ManipulationWindowGuiTest, QuickAccessBoxesFollowTheSetsAndRefuseSetsWithoutData) {
    // Set 1 has no search data yet, so the click is refused with one message and the box stays
    // off.
    QTest::mouseClick(quick(1), Qt::LeftButton);
    EXPECT_FALSE(quick(1)->isChecked());
    EXPECT_EQ(window.messages, QStringList{"No Data entered for this parameter set."});
    EXPECT_FALSE(sets.stored[1].active);

    whenDialogOpens([](QDialog* d) {
        const auto& set2 = ExchangeDialog::kSetIds[1];
        byId<QCheckBox>(d, set2.activate)->click();
        byId<QLineEdit>(d, set2.search)->setText("AB");
        byId<QLineEdit>(d, set2.replace)->setText("XYZ");
        press(d, ExchangeDialog::kOkId);
    });
    // trigger() returns only after OK has closed the dialog, so the checks below see the applied
    // set.
    window.command(ids::ExchangeDefine)->trigger();
    EXPECT_TRUE(quick(1)->isChecked());
    EXPECT_TRUE(sets.working[1].active);

    QTest::mouseClick(quick(1), Qt::LeftButton); // off, in both copies
    EXPECT_FALSE(sets.stored[1].active);
    EXPECT_FALSE(sets.working[1].active);
    QTest::mouseClick(quick(1), Qt::LeftButton);
    EXPECT_TRUE(sets.stored[1].active);
    // Still one message: switching on a set that has data prompts nothing.
    EXPECT_EQ(window.messages.size(), 1);

    // Cancel changes no set but shows the working sets again.
    sets.working[1].active = sets.stored[1].active = false;
    whenDialogOpens([](QDialog* d) { press(d, ExchangeDialog::kCancelId); });
    window.command(ids::ExchangeDefine)->trigger();
    EXPECT_FALSE(quick(1)->isChecked());

    // The stream takes the sets switched on here.
    QTest::mouseClick(quick(1), Qt::LeftButton);
    QTest::mouseClick(get<QPushButton>(ids::PanelA.start), Qt::LeftButton);
    QTest::mouseClick(get<QPushButton>(ids::PanelB.start), Qt::LeftButton);
    deviceA.write("1AB2");
    EXPECT_EQ(deviceB.read(5), "1XYZ2");
}

TEST_F(ManipulationWindowGuiTest, TriggerLabelAndBlueHitInBothViews) {
    auto* label = get<QPushButton>(ids::TriggerButton);
    whenDialogOpens([](QDialog* d) { press(d, TriggerDialog::kCancelId); });
    window.command(ids::TriggerDefine)->trigger();
    EXPECT_EQ(label->text(), "Inactive");

    whenDialogOpens([](QDialog* d) {
        byId<QCheckBox>(d, TriggerDialog::kActivateId)->click();
        byId<QLineEdit>(d, TriggerDialog::kPatternId)->setText("AB");
        press(d, TriggerDialog::kOkId);
    });
    window.command(ids::TriggerDefine)->trigger();
    EXPECT_EQ(label->text(), "Waiting ...");

    QTest::mouseClick(get<QPushButton>(ids::PanelA.start), Qt::LeftButton);
    QTest::mouseClick(get<QPushButton>(ids::PanelB.start), Qt::LeftButton);
    // Three bytes per row; in the hex view each byte takes three characters ("78 "), coloured as
    // one.
    window.engine().parameters().display.bytesPerRow = 3;
    // The hit is cut by a byte of side B, in a row of its own: only A's bytes are marked.
    deviceA.write("xA");
    ASSERT_TRUE(waitUntil([&] { return text(ids::AsciiView) == "xA"; }));
    deviceB.write("b");
    ASSERT_TRUE(waitUntil([&] { return text(ids::AsciiView) == "xA\nb"; }));
    deviceA.write("Bz");
    ASSERT_TRUE(waitUntil([&] { return label->text() == "Triggered !!!"; }));
    ASSERT_TRUE(waitUntil([&] { return text(ids::AsciiView) == "xA\nb\nBz"; }));
    // The pattern AB is cut by side B's "b": A ends row one and B starts row three, both blue,
    // while x and z stay red and b stays green.
    EXPECT_EQ(colours(ids::AsciiView), "rb|g|br");
    EXPECT_EQ(text(ids::HexView), "78 41 \n62 \n42 7A ");
    EXPECT_EQ(colours(ids::HexView), "rrrbbb|ggg|bbbrrr");

    // The next block without a hit ends the count: the display goes off.
    deviceA.write("q");
    ASSERT_TRUE(waitUntil([&] { return label->text() == "Waiting ..."; }));
    // The Enable button's label returns to its enabling text once the trigger has switched the
    // display off.
    EXPECT_EQ(get<QPushButton>(ids::Enable)->text(), "Ena&ble");
    EXPECT_FALSE(window.engine().display().enabled());
    EXPECT_EQ(deviceB.read(5), "xABzq");
}

} // namespace
