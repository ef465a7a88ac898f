/*
 * Drives SymbolTableDialog, which edits one set of 64 entries of either the ASCII or the hex
 * symbol table. TestDialog records messages instead of showing boxes, and byId finds controls by
 * their id property, so the layout can be checked by id. The tests show that the tables change
 * only when OK passes its check. Set default, Cancel, Enter and Escape never write to them.
 */
#include "traffic/SymbolTableDialog.h"

#include "base/SymbolTables.h"
#include "support/QtPrinters.h"
#include "widgets/ControlIds.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Keeps the messages instead of showing boxes.
class TestDialog : public SymbolTableDialog {
public:
    using SymbolTableDialog::SymbolTableDialog;
    // Each text passed to showMessage, in order; one OK with empty fields adds exactly one.
    QStringList messages;

protected:
    void showMessage(const QString& text) override { messages << text; }
};

// Looks through all descendants, first match first. When no control carries the id, it records a
// non-fatal failure and returns nullptr.
template <class W> W* byId(QWidget& parent, int id) {
    for (W* w : parent.findChildren<W*>()) {
        if (w->property(ids::kControlIdProperty).toInt() == id)
            return w;
    }
    ADD_FAILURE() << "no control " << id;
    return nullptr;
}

TEST(SymbolTableDialogGuiTest, ShowsTheSetWithItsIdsLabelsAndCaption) {
    SymbolTables tables;
    tables.ascii[100] = "hundred";
    // true picks the ASCII table and 64 the first value; field i then edits entry 64 + i.
    TestDialog dialog(tables, true, 64, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Define ASCII Symbols, Set 64 ... 127");

    // Column 1: edits 1126..1133, labels 1141, 1134..1140; then edits 1300.., labels 1299..
    EXPECT_EQ(byId<QLineEdit>(dialog, 1126), dialog.field(0));
    EXPECT_EQ(byId<QLineEdit>(dialog, 1133), dialog.field(7));
    EXPECT_EQ(byId<QLabel>(dialog, 1141)->text(), "64");
    EXPECT_EQ(byId<QLabel>(dialog, 1134)->text(), "65");
    EXPECT_EQ(byId<QLabel>(dialog, 1140)->text(), "71");
    EXPECT_EQ(byId<QLineEdit>(dialog, 1300), dialog.field(8));
    EXPECT_EQ(byId<QLabel>(dialog, 1299)->text(), "72");
    EXPECT_EQ(byId<QLineEdit>(dialog, 1410), dialog.field(63));
    EXPECT_EQ(byId<QLabel>(dialog, 1409)->text(), "127");
    // Each of the 64 fields has an edit id and a label id, so 128 distinct ids mean none is
    // shared.
    QSet<int> seen;
    for (int i = 0; i < SymbolTableDialog::kFields; ++i) {
        seen << SymbolTableDialog::editId(i) << SymbolTableDialog::labelId(i);
        EXPECT_EQ(dialog.field(i)->text(), tables.ascii[64 + i]) << i;
    }
    EXPECT_EQ(seen.size(), 128); // no id twice
    // Field 36 is entry 64 + 36 = 100, set above.
    EXPECT_EQ(dialog.field(36)->text(), "hundred");

    EXPECT_EQ(byId<QPushButton>(dialog, 1125)->text(), "Set default");
    EXPECT_EQ(byId<QPushButton>(dialog, 1121)->text(), "Help");
    EXPECT_EQ(byId<QPushButton>(dialog, 1123)->text(), "Cancel");
    EXPECT_EQ(byId<QPushButton>(dialog, 1124)->text(), "OK");
    // The default button is 1122, none of the four buttons named above.
    EXPECT_TRUE(byId<QPushButton>(dialog, 1122)->isDefault());

    // false picks the hex table.
    EXPECT_EQ(TestDialog(tables, false, 192, nullptr).windowTitle(),
              "Define Hex Symbols, Set 192 ... 255");
    // A first value off the grid still gives a set inside the table.
    EXPECT_EQ(TestDialog(tables, false, 250, nullptr).firstValue(), 192);
    // 100 goes down to 64, 250 to 192 and -7 up to 0: the set always starts at a multiple of 64
    // from 0 to 192.
    EXPECT_EQ(TestDialog(tables, false, -7, nullptr).firstValue(), 0);
    EXPECT_EQ(TestDialog(tables, false, 100, nullptr).firstValue(), 64);
}

TEST(SymbolTableDialogGuiTest, SetDefaultFillsTheFieldsOnly) {
    SymbolTables tables;
    tables.hex[0] = "zero";
    tables.hex[40] = "forty";
    // Copied so that only the fields, not the tables, can be shown to change.
    const SymbolTables before = tables;
    TestDialog dialog(tables, false, 0, nullptr);
    QTest::mouseClick(byId<QPushButton>(dialog, 1125), Qt::LeftButton);
    // Hex defaults are names for 0..31 and two upper-case digits from 32 on. Entry 40 shows "28",
    // not the "forty" the table holds.
    EXPECT_EQ(dialog.field(0)->text(), "NUL");
    EXPECT_EQ(dialog.field(13)->text(), "CR");
    EXPECT_EQ(dialog.field(31)->text(), "US");
    EXPECT_EQ(dialog.field(32)->text(), "20");
    EXPECT_EQ(dialog.field(40)->text(), "28");
    EXPECT_EQ(dialog.field(63)->text(), "3F");
    EXPECT_EQ(tables, before);

    // In the ASCII table the defaults are the characters, 127 for control bytes.
    TestDialog ascii(tables, true, 0, nullptr);
    ascii.setDefaults();
    // Byte 5 is a control byte, so its ASCII default is the character 127.
    EXPECT_EQ(ascii.field(5)->text(), QString(QChar(char16_t(127))));
    EXPECT_EQ(ascii.field(33)->text(), "!");
}

TEST(SymbolTableDialogGuiTest, OkWithEmptyFieldsNamesTheLastAndChangesNothing) {
    SymbolTables tables;
    const SymbolTables before = tables;
    TestDialog dialog(tables, true, 64, nullptr);
    dialog.show();
    dialog.field(3)->clear();
    dialog.field(10)->clear();
    dialog.field(20)->setText("changed");
    QTest::mouseClick(byId<QPushButton>(dialog, 1124), Qt::LeftButton);
    ASSERT_EQ(dialog.messages.size(), 1);
    // Fields 3 and 10 are empty, and the message names the last of them by its index. Field 20's
    // change is not stored either, and the dialog stays open.
    EXPECT_EQ(dialog.messages[0], "Empty edit fields are not allowed !\nField 10 is empty !");
    EXPECT_EQ(tables, before);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(SymbolTableDialogGuiTest, OkCopiesTheFieldsAsTyped) {
    SymbolTables tables;
    TestDialog dialog(tables, false, 128, nullptr);
    dialog.show();
    // Leading and trailing spaces are kept as typed.
    dialog.field(0)->setText(" a b ");
    dialog.field(63)->setText("last");
    QTest::mouseClick(byId<QPushButton>(dialog, 1124), Qt::LeftButton);
    EXPECT_TRUE(dialog.messages.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(tables.hex[128], " a b ");
    EXPECT_EQ(tables.hex[191], "last");
    // Entries outside 128..191 keep their defaults.
    EXPECT_EQ(tables.hex[192], "C0"); // outside the set
    EXPECT_EQ(tables.hex[127], "7F");
    EXPECT_EQ(tables.ascii, SymbolTables().ascii);
}

// A field takes no more than a symbol may hold, typed or pasted.
TEST(SymbolTableDialogGuiTest, AFieldTakesAtMostTheLongestSymbol) {
    SymbolTables tables;
    TestDialog dialog(tables, true, 0, nullptr);
    dialog.show();
    const int longest = SymbolTables::kMaxSymbolLength;
    // Both setText and typing stop at kMaxSymbolLength; the 50 and 3 extra characters are dropped.
    dialog.field(1)->setText(QString(longest + 50, QLatin1Char('p')));
    dialog.field(2)->clear();
    QTest::keyClicks(dialog.field(2), QString(longest + 3, QLatin1Char('t')));
    QTest::mouseClick(byId<QPushButton>(dialog, 1124), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(tables.ascii[1], QString(longest, QLatin1Char('p')));
    EXPECT_EQ(tables.ascii[2], QString(longest, QLatin1Char('t')));
}

TEST(SymbolTableDialogGuiTest, EnterAndEscapeDoNothingCancelClosesWithoutChange) {
    SymbolTables tables;
    const SymbolTables before = tables;
    TestDialog dialog(tables, true, 0, nullptr);
    dialog.show();
    dialog.field(5)->setText("typed");
    dialog.field(5)->setFocus();
    // None of these keys closes the dialog or writes field 5's text.
    QTest::keyClick(dialog.field(5), Qt::Key_Return);
    QTest::keyClick(dialog.field(5), Qt::Key_Enter);
    QTest::keyClick(dialog.field(5), Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(tables, before);

    // Only Cancel closes it, as Rejected, still without storing "typed".
    QTest::mouseClick(byId<QPushButton>(dialog, 1123), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(tables, before);
}

} // namespace
