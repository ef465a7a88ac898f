/*
 * Drives LineSettingsDialog by finding its widgets through their "controlId" property, and checks
 * that OK returns the chosen port, parity, data bits, stop bits and rate. A typed custom rate
 * counts only once "Get It" accepts it, and only Cancel or OK close the dialog.
 */
#include "app/LineSettingsDialog.h"
#include "support/QtPrinters.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Returns the first child of type W whose "controlId" property equals id, or nullptr when there is
// none.
template <class W> W* control(QWidget& dialog, int id) {
    for (W* w : dialog.findChildren<W*>()) {
        if (w->property("controlId").toInt() == id)
            return w;
    }
    return nullptr;
}

// One case: the text typed in the custom-rate field, whether "Get It" is pressed, and the rate
// values() must then report.
struct DialogCase {
    const char* typed;
    bool getIt;
    int expectedRate;
};

TEST(LineSettingsDialogGuiTest, OkTakesTheListsAndTheRateThatGetItChose) {
    // Each case starts from 4800; "2147483648" is one past the largest int and "74" is also
    // refused, so both leave 4800 in place.
    const DialogCase cases[] = {
        {"250000", false, 4800}, // a number in the field alone does not change the rate
        {"250000", true, 250000},   {"abc", false, 9600}, // no rate in the field at all
        {"4000000", true, 4000000},                       // any custom rate up to the largest int
        {"2147483648", true, 4800}, // "Get It" refused it and showed the rate again
        {"74", true, 4800},
    };
    for (const DialogCase& c : cases) {
        // A new dialog for each case keeps one case's edits out of the next.
        LineSettingsDialog dialog(Side::B, {2, 0, 1, 0, 4800});
        EXPECT_EQ(dialog.windowTitle(), "Configure Comport B");
        control<QLineEdit>(dialog, 1084)->setText(c.typed);
        if (c.getIt)
            control<QPushButton>(dialog, 1085)->click();
        auto* ports = control<QComboBox>(dialog, 1109);
        // Port entries begin with a name such as "COM12:" and may carry device text after it,
        // hence MatchStartsWith.
        ports->setCurrentIndex(ports->findText("COM12:", Qt::MatchStartsWith));
        control<QRadioButton>(dialog, 1061)->click(); // Odd
        control<QRadioButton>(dialog, 1066)->click(); // 2 stop bits
        control<QPushButton>(dialog, LineSettingsDialog::kOkId)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const LinePanel::Values& v = dialog.values();
        EXPECT_EQ(v.baudRate, c.expectedRate) << c.typed;
        EXPECT_EQ(v.portNumber, 12);
        EXPECT_EQ(v.parity, 2);
        EXPECT_EQ(v.dataBits, 1);
        EXPECT_EQ(v.stopBits, 1);
    }
}

TEST(LineSettingsDialogGuiTest, ShowsTheSideAndOnlyCancelOrOkClose) {
    LineSettingsDialog dialog(Side::A, {5, 1, 0, 1, 11});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Configure Comport A");
    // The entry's name; a device that exists on this machine follows it.
    EXPECT_EQ(control<QComboBox>(dialog, 1109)->currentText().section(' ', 0, 0), "COM5:");
    EXPECT_EQ(control<QComboBox>(dialog, 1067)->currentText(), "115200"); // begins with "11"
    EXPECT_EQ(control<QLineEdit>(dialog, 1084)->text(), "11");
    EXPECT_TRUE(control<QRadioButton>(dialog, 1060)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog, 1062)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog, 1066)->isChecked());

    // Escape goes to the dialog and Return to the rate field; the dialog must still be visible
    // after both.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(control<QLineEdit>(dialog, 1084), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    control<QPushButton>(dialog, LineSettingsDialog::kCancelId)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace
