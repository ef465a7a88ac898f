#include "app/PortsFolderDialog.h"

#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::PtyPair;

namespace {

QStringList rows(const QTableWidget* table) {
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown << table->item(row, 0)->text() + " " + table->item(row, 1)->text() + " " +
                     table->item(row, 2)->text();
    return shown;
}

// The user links a device to a number, is stopped from overwriting a live link, and removes
// one, all in the dialog; the folder shows each step.
TEST(PortsFolderDialogGuiTest, LinksAndRemovesDevicesWithoutATerminal) {
    QTemporaryDir base;
    const QString folder = base.filePath("ports");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(base.filePath("gone"), folder + "/COM3"));
    PtyPair adapter;

    PortsFolderDialog dialog(folder);
    EXPECT_EQ(rows(dialog.table()),
              QStringList{"COM3 " + base.filePath("gone") + " target missing"});

    dialog.number()->setValue(5);
    dialog.device()->setCurrentText(adapter.slavePath());
    QTest::mouseClick(dialog.linkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.problem(), "");
    EXPECT_EQ(QFileInfo(folder + "/COM5").symLinkTarget(), adapter.slavePath());
    EXPECT_EQ(rows(dialog.table()),
              QStringList({"COM3 " + base.filePath("gone") + " target missing",
                           "COM5 " + adapter.slavePath() + " present"}));

    // A live link stays until it is removed; a dead one is simply replaced.
    dialog.device()->setCurrentText("/dev/null");
    QTest::mouseClick(dialog.linkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.problem(),
              folder + "/COM5 already leads to " + adapter.slavePath() + ": remove it first");
    dialog.number()->setValue(3);
    dialog.device()->setCurrentText(adapter.slavePath());
    QTest::mouseClick(dialog.linkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.problem(), "");
    EXPECT_EQ(rows(dialog.table()).first(), "COM3 " + adapter.slavePath() + " present");

    dialog.table()->selectRow(1); // COM5: the form takes it over
    EXPECT_EQ(dialog.number()->value(), 5);
    QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo(folder + "/COM5").isSymLink());
    EXPECT_EQ(rows(dialog.table()), QStringList{"COM3 " + adapter.slavePath() + " present"});
}

} // namespace
