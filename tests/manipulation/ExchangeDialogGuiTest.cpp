/*
 * GUI tests that drive the exchange dialog through its own controls, found by their control id
 * property, and check what it shows and what it writes back. The fixture builds the sets first and
 * the dialog on them. Clicking OK parses each line edit in the mode its set now has into the
 * stored sets, then rebuilds the working sets. Cancel leaves both copies untouched. A further test
 * checks that showing or hiding a hint moves no widget. Each test shows the dialog before it
 * clicks, because visibility checks need a shown window.
 */
#include "manipulation/ExchangeDialog.h"
#include "support/QtPrinters.h"
#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Searches every descendant of type W for a matching control id. If none matches, it records a
// non-fatal failure and returns nullptr, so the test goes on and names the missing id.
template <class W> W* byId(QWidget* root, int id) {
    for (W* w : root->findChildren<W*>()) {
        if (w->property(ids::kControlIdProperty).toInt() == id)
            return w;
    }
    ADD_FAILURE() << "no control " << id;
    return nullptr;
}

using Ids = ExchangeDialog::SetIds;
// Indexes the dialog's table of control ids for each set. The index is 0-based, so set(1) holds
// the ids of the set the comments call set 2.
const Ids& set(int i) {
    return ExchangeDialog::kSetIds[i];
}

// Set 1 active in ASCII, set 2 inactive in hex, set 3 as new.
ExchangeSets someSets() {
    ExchangeSets sets;
    ExchangeSet& s1 = sets.stored[0];
    s1.active = true;
    s1.searchBytes = "AB";
    s1.replaceBytes = "XYZ";
    ExchangeSet& s2 = sets.stored[1];
    s2.asciiMode = false;
    s2.wildcard = true;
    s2.addEnterReplace = true;
    s2.searchBytes = "\r\n";
    s2.replaceBytes = "\x7F";
    // Derives the working copies from the stored ones. For example, addEnterReplace on set 2 gives
    // a working replacement of 7F followed by CR LF, which the OK test checks.
    sets.rebuildWorkingSets();
    return sets;
}

class ExchangeDialogGuiTest : public ::testing::Test {
protected:
    template <class W> W* at(int id) { return byId<W>(&dialog, id); }
    void click(int id) { QTest::mouseClick(at<QAbstractButton>(id), Qt::LeftButton); }

    // sets is declared before dialog so that it is built first. The dialog writes its results back
    // into this very object, as the OK test reads from sets.stored.
    ExchangeSets sets = someSets();
    ExchangeDialog dialog{sets};
};

TEST_F(ExchangeDialogGuiTest, OpensWithTheStoredSetsAndEnablesTextsOfActiveSetsOnly) {
    dialog.show();
    EXPECT_TRUE(at<QCheckBox>(set(0).activate)->isChecked());
    EXPECT_TRUE(at<QRadioButton>(set(0).ascii)->isChecked());
    EXPECT_EQ(at<QLineEdit>(set(0).search)->text(), "AB");
    EXPECT_EQ(at<QLineEdit>(set(0).replace)->text(), "XYZ");
    EXPECT_TRUE(at<QLineEdit>(set(0).search)->isEnabled());
    EXPECT_FALSE(at<QLabel>(set(0).hint)->isVisible());

    EXPECT_FALSE(at<QCheckBox>(set(1).activate)->isChecked());
    EXPECT_TRUE(at<QRadioButton>(set(1).hex)->isChecked());
    EXPECT_TRUE(at<QCheckBox>(set(1).wildcard)->isChecked());
    EXPECT_FALSE(at<QCheckBox>(set(1).addEnterSearch)->isChecked());
    EXPECT_TRUE(at<QCheckBox>(set(1).addEnterReplace)->isChecked());
    EXPECT_EQ(at<QLineEdit>(set(1).search)->text(), "0D 0A "); // without the added CR LF
    EXPECT_EQ(at<QLineEdit>(set(1).replace)->text(), "7F ");
    EXPECT_FALSE(at<QLineEdit>(set(1).search)->isEnabled());
    EXPECT_FALSE(at<QLineEdit>(set(1).replace)->isEnabled());
    EXPECT_TRUE(at<QLabel>(set(1).hint)->isVisible());
    EXPECT_EQ(at<QLabel>(set(1).hint)->text(), "Blanks may be used!");
    EXPECT_EQ(at<QLineEdit>(set(2).search)->font().family(), "Courier New");

    click(set(2).activate);
    EXPECT_TRUE(at<QLineEdit>(set(2).search)->isEnabled());
    EXPECT_TRUE(at<QLineEdit>(set(2).replace)->isEnabled());
    click(set(2).activate);
    EXPECT_FALSE(at<QLineEdit>(set(2).replace)->isEnabled());
    click(set(0).hex);
    EXPECT_TRUE(at<QLabel>(set(0).hint)->isVisible());
    click(set(0).ascii);
    EXPECT_FALSE(at<QLabel>(set(0).hint)->isVisible());
}

TEST_F(ExchangeDialogGuiTest, OkParsesEachSetInItsNewModeAndRebuildsTheWorkingSets) {
    dialog.show();
    click(set(0).hex);
    // The hex digits 4, 1, 4 and the 0 that "g" counts for pair up as 41 and 40, which gives "A@".
    at<QLineEdit>(set(0).search)->setText("4 1 4g"); // blanks go, "g" counts 0
    at<QLineEdit>(set(0).replace)->setText("7c7");   // the odd digit is ignored
    click(set(1).activate);
    // A blank search line yields no bytes, so OK stores the set as inactive with an empty search.
    at<QLineEdit>(set(1).search)->setText("   "); // no bytes: the set is switched off
    click(set(2).activate);
    at<QLineEdit>(set(2).search)->setText("OK");
    click(set(2).addEnterSearch);
    click(ExchangeDialog::kOkId);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(sets.stored[0].active);
    EXPECT_FALSE(sets.stored[0].asciiMode);
    EXPECT_EQ(sets.stored[0].searchBytes, "A@");
    EXPECT_EQ(sets.stored[0].replaceBytes, "|");
    EXPECT_FALSE(sets.stored[1].active);
    EXPECT_TRUE(sets.stored[1].searchBytes.isEmpty());
    EXPECT_TRUE(sets.stored[2].active);
    EXPECT_EQ(sets.stored[2].searchBytes, "OK");
    // Only the working copy gets the CR LF that Add Enter adds; the stored search keeps what was
    // typed.
    EXPECT_EQ(sets.working[2].searchBytes, "OK\r\n");
    // Set 2 is switched off, yet its working replacement is still rebuilt with the CR LF.
    EXPECT_EQ(sets.working[1].replaceBytes, "\x7F\r\n");
}

TEST_F(ExchangeDialogGuiTest, CancelChangesNothingAndEnterOrEscapeDoNotClose) {
    const ExchangeSets before = sets;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    at<QLineEdit>(set(0).search)->setText("changed");
    click(set(1).activate);
    // Neither Return nor Escape closes the dialog; only the Cancel button rejects it.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    click(ExchangeDialog::kCancelId);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The comparison covers the whole of both the stored and working copies, so any field the
    // dialog touched would show.
    EXPECT_EQ(sets, before);
}

} // namespace

// The hint "Blanks may be used!" comes and goes with the mode of its set; no control moves
// and the dialog keeps its size, so a click lands where the user aimed.
TEST_F(ExchangeDialogGuiTest, TheLayoutStaysStillWhenTheHintComesAndGoes) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Each child's top-left corner is mapped into dialog coordinates, so a shift inside a nested
    // layout shows up even when the child's local position is unchanged. The dialog's own geometry
    // catches any change of size.
    auto geometries = [this] {
        QList<QRect> all;
        for (QWidget* w : dialog.findChildren<QWidget*>())
            all << QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        all << dialog.geometry();
        return all;
    };
    const QList<QRect> before = geometries();
    const int clicks[] = {set(0).hex,   set(2).hex, set(1).ascii,
                          set(0).ascii, set(1).hex, set(2).ascii};
    for (int id : clicks) {
        SCOPED_TRACE(testing::Message() << "after clicking " << id);
        click(id);
        // Lets pending layout requests run before the geometry is measured, so a deferred move
        // would be caught.
        QCoreApplication::processEvents(); // layouts settle
        EXPECT_EQ(geometries(), before);
    }
    EXPECT_TRUE(at<QLabel>(set(0).hint)->isHidden());
    EXPECT_FALSE(at<QLabel>(set(1).hint)->isHidden()); // set 2 is in hex again
}
