#include "logging/CaptureDialog.h"
#include "widgets/ControlIds.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using D = CaptureDialog;

// A path in a folder of the user's shows whole in the file field: the end of the text is as
// far from its beginning as the text is wide (the field did not scroll) and inside the field.
TEST(CaptureDialogGuiTest, AFolderPathShowsWholeInTheFileField) {
    const QString path = "/home/user/captures/bench_20261217.pcapng";
    D dialog(path, "data");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* field = childWithId<QLineEdit>(&dialog, D::kPathId);
    field->setFocus();
    field->home(false);
    dialog.grab(); // the field places its text when it draws
    const auto cursor = [field] { return field->inputMethodQuery(Qt::ImCursorRectangle).toRect(); };
    const int start = cursor().center().x();
    field->end(false);
    dialog.grab();
    const QRect end = cursor();
    EXPECT_EQ(end.center().x() - start, field->fontMetrics().horizontalAdvance(path));
    EXPECT_LE(end.center().x(), field->contentsRect().right());
}

// The open protocol list: every entry in sight, each row taller than the font with room
// above and below the text.
TEST(CaptureDialogGuiTest, TheProtocolListHasRowsWithRoomAroundTheirText) {
    D dialog("x.pcapng", "data");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* protocols = childWithId<QComboBox>(&dialog, D::kProtocolId);
    protocols->showPopup();
    QAbstractItemView* list = protocols->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const int line = list->fontMetrics().lineSpacing();
    int rows = 0;
    for (int row = 0; row < protocols->count(); ++row) {
        const QRect rect = list->visualRect(protocols->model()->index(row, 0));
        EXPECT_GE(rect.height(), line + 6) << row;
        EXPECT_TRUE(list->viewport()->rect().contains(rect)) << row;
        rows += rect.height();
    }
    EXPECT_GE(list->viewport()->height(), rows);
    protocols->hidePopup();
}

// The numbered files: the fields show a rule rounded up to whole MB and minutes, the files
// kept count while a limit is on, and the fields read back into the rule.
TEST(CaptureDialogGuiTest, TheNumberedFilesFieldsShowAndMakeTheRule) {
    constexpr qint64 kMiB = 1024 * 1024;
    const struct {
        const char* name;
        RingRule given;
        int shownMb, shownMinutes;
        int mb, minutes, keep; // set by the user: 0 turns a limit off
        RingRule result;
    } cases[] = {
        {"one file to every half hour", {}, 100, 60, 0, 30, 4, {0, 1800, false, 4}},
        {"rounded up, size off",
         {3 * kMiB + 1, 3601, false, 2},
         4,
         61,
         0,
         61,
         2,
         {0, 3660, false, 2}},
        {"back to one file", {kMiB, 60, false, 3}, 1, 1, 0, 0, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D dialog("x.pcapng", "data", c.given);
        auto* everyMb = childWithId<QCheckBox>(&dialog, D::kEveryMbId);
        auto* everyMinutes = childWithId<QCheckBox>(&dialog, D::kEveryMinutesId);
        auto* keep = childWithId<QSpinBox>(&dialog, D::kKeepId);
        EXPECT_EQ(childWithId<QSpinBox>(&dialog, D::kMbId)->value(), c.shownMb);
        EXPECT_EQ(childWithId<QSpinBox>(&dialog, D::kMinutesId)->value(), c.shownMinutes);
        EXPECT_EQ(keep->isEnabled(), c.given.active());
        everyMb->setChecked(c.mb > 0);
        if (c.mb > 0)
            childWithId<QSpinBox>(&dialog, D::kMbId)->setValue(c.mb);
        everyMinutes->setChecked(c.minutes > 0);
        if (c.minutes > 0)
            childWithId<QSpinBox>(&dialog, D::kMinutesId)->setValue(c.minutes);
        EXPECT_EQ(keep->isEnabled(), c.result.active());
        keep->setValue(c.keep);
        EXPECT_EQ(dialog.ring(), c.result);
    }
}

} // namespace
