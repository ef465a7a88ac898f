/*
 * GUI tests of TriggerDialog editing a TriggerSettings it was built on. The dialog opens showing
 * those values, and its Activate box enables or disables every other input. OK checks the duration
 * first: on a refused value it prompts and stays open without touching the settings, and on an
 * accepted one it writes every control back. An empty pattern switches the trigger off. Escape
 * does not close the dialog; Cancel closes it and leaves the settings as they were. Prompts go to
 * a list instead of a message box, so the tests never block.
 */
#include "manipulation/TriggerDialog.h"
#include "support/QtPrinters.h"
#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using D = TriggerDialog;

// The dialog with its prompts recorded instead of shown.
class TestDialog : public TriggerDialog {
public:
    using TriggerDialog::TriggerDialog;
    // Each prompt the dialog would have shown, in order; the last entry is the newest.
    QStringList messages;

protected:
    void showMessage(const QString& text) override { messages << text; }
};

// A hex CR LF pattern, which the dialog shows as "0D0A", with active left at its default, which
// the first test expects to appear unchecked.
TriggerSettings someSettings() {
    TriggerSettings s;
    s.asciiMode = false;
    s.pattern = "\r\n";
    s.postscaler = -3;
    s.autoDeactivate = false;
    s.outputActive = true;
    s.useDtr = false;
    s.useRts = true;
    s.levelHigh = false;
    s.durationMs = 250;
    return s;
}

class TriggerDialogGuiTest : public ::testing::Test {
protected:
    void SetUp() override { dialog.show(); }
    // On a missing id this records a non-fatal failure naming it and returns nullptr.
    template <class W> W* at(int id) {
        for (W* w : dialog.findChildren<W*>()) {
            if (w->property(ids::kControlIdProperty).toInt() == id)
                return w;
        }
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
    void click(int id) { QTest::mouseClick(at<QAbstractButton>(id), Qt::LeftButton); }

    // Declared before dialog, so it is built first; the dialog writes into this object on OK.
    TriggerSettings settings = someSettings();
    TestDialog dialog{settings};
};

TEST_F(TriggerDialogGuiTest, OpensWithTheSettingsAndActivateEnablesEverythingElse) {
    EXPECT_EQ(at<QLineEdit>(D::kPatternId)->text(), "0D0A");
    EXPECT_EQ(at<QLineEdit>(D::kPostscalerId)->text(), "-3");
    EXPECT_EQ(at<QLineEdit>(D::kDurationId)->text(), "250");
    EXPECT_TRUE(at<QRadioButton>(D::kHexId)->isChecked());
    EXPECT_TRUE(at<QRadioButton>(D::kRtsId)->isChecked());
    EXPECT_TRUE(at<QRadioButton>(D::kLowId)->isChecked());
    EXPECT_FALSE(at<QCheckBox>(D::kAutoDeactivateId)->isChecked());
    EXPECT_TRUE(at<QCheckBox>(D::kOutputActivateId)->isChecked());
    EXPECT_FALSE(at<QCheckBox>(D::kActivateId)->isChecked());

    // Every input except Activate; OK and Cancel are not in the list.
    const int others[] = {D::kAsciiId,
                          D::kHexId,
                          D::kPatternId,
                          D::kPostscalerId,
                          D::kAutoDeactivateId,
                          D::kDurationId,
                          D::kOutputActivateId,
                          D::kDtrId,
                          D::kRtsId,
                          D::kHighId,
                          D::kLowId};
    for (int id : others)
        EXPECT_FALSE(at<QWidget>(id)->isEnabled()) << id;
    click(D::kActivateId);
    for (int id : others)
        EXPECT_TRUE(at<QWidget>(id)->isEnabled()) << id;
    // Unchecking disables them again, checked here on one control.
    click(D::kActivateId);
    EXPECT_FALSE(at<QWidget>(D::kLowId)->isEnabled());
}

TEST_F(TriggerDialogGuiTest, OkStaysOpenUntilTheDurationIsAWholeNumberFrom10To10000) {
    const TriggerSettings before = settings;
    const struct {
        const char* typed;
        const char* prompt;
    } refused[] = {
        {"abc", "Enter an integer."},
        {"", "Enter an integer."},
        {"12.5", "Enter an integer."},
        {"99999999999", "Enter an integer."},
        {"9", "Enter an integer between 10 and 10000."},
        {"10001", "Enter an integer between 10 and 10000."},
        {"-20", "Enter an integer between 10 and 10000."},
    };
    click(D::kActivateId);
    at<QLineEdit>(D::kPatternId)->setText("41");
    // "99999999999" fails as an integer because it does not fit an int, while "-20" parses but
    // falls outside 10 to 10000.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.typed);
        at<QLineEdit>(D::kDurationId)->setText(r.typed);
        click(D::kOkId);
        EXPECT_EQ(dialog.messages.value(dialog.messages.size() - 1), r.prompt);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(settings, before);
    }

    // Blanks around the number are accepted, and 10000 is the inclusive upper bound.
    at<QLineEdit>(D::kDurationId)->setText(" 10000 ");
    at<QLineEdit>(D::kPatternId)->setText("41 42"); // the blank is the digit 0 of " 4"
    // The postscaler keeps its leading digits, so "12abc" becomes 12.
    at<QLineEdit>(D::kPostscalerId)->setText("12abc");
    click(D::kDtrId);
    click(D::kHighId);
    click(D::kAutoDeactivateId);
    click(D::kOkId);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(settings.active);
    EXPECT_EQ(settings.pattern, "A\x04");
    EXPECT_EQ(settings.postscaler, 12);
    EXPECT_TRUE(settings.autoDeactivate);
    EXPECT_TRUE(settings.useDtr);
    EXPECT_FALSE(settings.useRts);
    EXPECT_TRUE(settings.levelHigh);
    EXPECT_EQ(settings.durationMs, 10000);
}

// Activate is checked, yet OK with an empty pattern leaves active false; the ASCII choice is still
// saved.
TEST_F(TriggerDialogGuiTest, AnEmptyPatternSwitchesTheTriggerOffAndCancelKeepsAll) {
    click(D::kActivateId);
    at<QLineEdit>(D::kPatternId)->setText("");
    click(D::kAsciiId);
    click(D::kOkId);
    EXPECT_FALSE(settings.active);
    EXPECT_TRUE(settings.asciiMode);
    EXPECT_TRUE(settings.pattern.isEmpty());

    const TriggerSettings before = settings;
    TestDialog again(settings);
    again.show();
    // Escape leaves the dialog open; only the Cancel button closes it.
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_TRUE(again.isVisible());
    // Searched by hand because at() only looks inside the fixture's dialog.
    for (QPushButton* b : again.findChildren<QPushButton*>()) {
        if (b->property(ids::kControlIdProperty).toInt() == D::kCancelId)
            b->click();
    }
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(settings, before);
}

} // namespace
