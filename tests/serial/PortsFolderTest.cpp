#include "serial/PortsFolder.h"

#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::PtyPair;

// Linking and removing entries as the ports folder dialog does: a live link and an entry that
// is no link stay unless the user removes the link; a link whose target is gone is replaced.
TEST(PortsFolderTest, LinksListsAndRemovesEntries) {
    QTemporaryDir base;
    const QString folder = base.filePath("ports"); // made by the first link
    PtyPair first, second;
    QString error;

    EXPECT_TRUE(PortsFolder::link(folder, 12, first.slavePath(), false, error))
        << error.toStdString();
    EXPECT_TRUE(PortsFolder::link(folder, 3, base.filePath("gone"), false, error));
    QFile plain(QDir(folder).filePath("COM7"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link(first.slavePath(), QDir(folder).filePath("notes")));

    QList<PortsFolder::Entry> entries = PortsFolder::entries(folder);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].number, 3);
    EXPECT_FALSE(entries[0].live);
    EXPECT_EQ(entries[1].number, 7);
    EXPECT_TRUE(entries[1].target.isEmpty());
    EXPECT_EQ(entries[2].number, 12);
    EXPECT_EQ(entries[2].target, first.slavePath());
    EXPECT_TRUE(entries[2].live);

    const struct {
        int number;
        bool replace;
        bool linked;
        QString error;
    } cases[] = {
        {12, false, false,
         QDir(folder).filePath("COM12") + " already leads to " + first.slavePath() +
             ": remove it first"},
        {7, true, false,
         QDir(folder).filePath("COM7") + " exists and is no link: it is left alone"},
        {3, true, true, ""}, // the dead link is replaced
        {0, false, false, "The port number must lie in 1..256"},
        {257, false, false, "The port number must lie in 1..256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(PortsFolder::link(folder, c.number, second.slavePath(), c.replace, error),
                  c.linked);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(QFileInfo(QDir(folder).filePath("COM3")).symLinkTarget(), second.slavePath());

    EXPECT_TRUE(PortsFolder::remove(folder, 12, error));
    EXPECT_FALSE(QFileInfo(QDir(folder).filePath("COM12")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(first.slavePath())); // only the link went
    EXPECT_FALSE(PortsFolder::remove(folder, 7, error));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("COM7")));
    EXPECT_FALSE(PortsFolder::remove(folder, 99, error));
}
