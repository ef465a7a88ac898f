#include "logging/CaptureDialog.h"
#include "widgets/ControlIds.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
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

} // namespace
