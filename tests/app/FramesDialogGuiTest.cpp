#include "app/FramesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

// The dialog that edits a test's fields and records what it would have told the user.
class TestDialog : public FramesDialog {
public:
    using FramesDialog::FramesDialog;
    QStringList told;

protected:
    void showMessage(const QString& text) override { told << text; }
};

template <class W> QList<W*> fields(const QWidget& dialog) {
    return dialog.findChildren<W*>();
}

QPushButton* okButton(const QWidget& dialog) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "OK")
            return button;
    return nullptr;
}

TEST(FramesDialogGuiTest, ShowsTheRulesAndTakesWhatWasEdited) {
    FrameRule a, b;
    ASSERT_TRUE(FrameRule::parse("gap=20ms,modbus", a));
    ASSERT_TRUE(FrameRule::parse("delim=0D0A,starts", b));
    TestDialog dialog(a, b);
    const QList<QComboBox*> combos = fields<QComboBox>(dialog); // rule and unit of A, of B
    const QList<QLineEdit*> edits = fields<QLineEdit>(dialog);
    ASSERT_EQ(combos.size(), 4);
    EXPECT_EQ(combos[0]->currentIndex(), int(FrameRule::Kind::Gap));
    EXPECT_EQ(combos[2]->currentIndex(), int(FrameRule::Kind::Delimiter));

    // Side A becomes fixed length; side B's delimiter is edited, then one that is no hex.
    combos[0]->setCurrentIndex(int(FrameRule::Kind::Length));
    QLineEdit* delimiterB = nullptr;
    for (QLineEdit* edit : edits)
        if (edit->text() == "0D 0A")
            delimiterB = edit;
    ASSERT_NE(delimiterB, nullptr);
    delimiterB->setText("0D0G");
    okButton(dialog)->click();
    ASSERT_EQ(dialog.told.size(), 1);
    EXPECT_TRUE(dialog.told[0].startsWith("Comport B: A delimiter is"))
        << dialog.told[0].toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Rejected); // still open
    delimiterB->setText("03");
    okButton(dialog)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.rule(0).text(), "len=8,modbus");
    EXPECT_EQ(dialog.rule(1).text(), "delim=03,starts");
}

// Without a rule in use the dialog opens on a pause of 3.5 character times for both sides;
// "Same rule for both sides" gives side B side A's rule, whatever its own fields hold.
TEST(FramesDialogGuiTest, OpensOnAModbusPauseAndTakesOneRuleForBothSides) {
    TestDialog fresh{FrameRule(), FrameRule()};
    QCheckBox* same = nullptr;
    for (QCheckBox* box : fields<QCheckBox>(fresh))
        if (box->text() == "Same rule for both sides")
            same = box;
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(same->isChecked());
    okButton(fresh)->click();
    EXPECT_EQ(fresh.rule(0).text(), "gap=3.5c");
    EXPECT_EQ(fresh.rule(1).text(), "gap=3.5c");

    FrameRule a, b;
    ASSERT_TRUE(FrameRule::parse("len=8", a));
    ASSERT_TRUE(FrameRule::parse("delim=0D0A", b));
    TestDialog differing(a, b);
    for (QCheckBox* box : fields<QCheckBox>(differing)) {
        if (box->text() == "Same rule for both sides") {
            EXPECT_FALSE(box->isChecked());
            box->setChecked(true);
        }
    }
    okButton(differing)->click();
    EXPECT_EQ(differing.rule(0).text(), "len=8");
    EXPECT_EQ(differing.rule(1).text(), "len=8");
}

} // namespace
