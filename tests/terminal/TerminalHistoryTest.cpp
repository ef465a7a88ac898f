#include "terminal/TerminalHistory.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using terminal::TerminalHistory;

namespace {

struct TerminalHistoryTest : ::testing::Test {
    QTemporaryDir dir;
    // In a folder that does not exist yet, as Brevant's configuration folder on a first run.
    QString path = dir.filePath("config/Brevant/terminal-history");
};

TEST_F(TerminalHistoryTest, KeepsTheNewestLinesWithoutRepeatsAcrossRuns) {
    TerminalHistory history(path);
    history.load(); // no file yet: empty
    for (const char* line : {"ATZ", "ATZ", "", "AT+CSQ", "ATZ", "a\\b\nc\rd"})
        EXPECT_TRUE(history.add(line));
    const QStringList kept = {"ATZ", "AT+CSQ", "ATZ", "a\\b\nc\rd"};
    EXPECT_EQ(history.entries(), kept);

    TerminalHistory nextRun(path);
    nextRun.load();
    EXPECT_EQ(nextRun.entries(), kept); // a backslash and line ends inside a line survive

    for (int i = 0; i < TerminalHistory::kMaxEntries + 5; ++i)
        nextRun.add(QString::number(i));
    TerminalHistory third(path);
    third.load();
    ASSERT_EQ(third.entries().size(), TerminalHistory::kMaxEntries);
    EXPECT_EQ(third.entries().front(), "5");
    EXPECT_EQ(third.entries().back(), QString::number(TerminalHistory::kMaxEntries + 4));
}

TEST_F(TerminalHistoryTest, AFileWithMoreLinesThanKeptGivesItsNewest) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 150; ++i)
        file.write(QByteArray::number(i) + (i % 2 ? "\r\n" : "\n"));
    file.close();
    TerminalHistory history(path);
    history.load();
    ASSERT_EQ(history.entries().size(), TerminalHistory::kMaxEntries);
    EXPECT_EQ(history.entries().front(), "50");
    EXPECT_EQ(history.entries().back(), "149");
}

// Up walks back to the oldest and stays there; Down walks forward to the line that was being
// edited and then does nothing; a line sent starts the walk again at the newest.
TEST_F(TerminalHistoryTest, UpAndDownWalkTheLinesAndBringBackTheLineBeingEdited) {
    TerminalHistory history; // in memory
    EXPECT_EQ(history.older("typed"), std::nullopt);
    for (const char* line : {"one", "two", "three"})
        history.add(line);
    EXPECT_EQ(history.newer(), std::nullopt);
    EXPECT_EQ(history.older("half"), "three");
    EXPECT_EQ(history.older("three"), "two");
    EXPECT_EQ(history.older("two"), "one");
    EXPECT_EQ(history.older("one"), std::nullopt);
    EXPECT_EQ(history.newer(), "two");
    EXPECT_EQ(history.newer(), "three");
    EXPECT_EQ(history.newer(), "half");
    EXPECT_EQ(history.newer(), std::nullopt);
    history.older("x");
    history.add("four");
    EXPECT_EQ(history.older(""), "four");
}

TEST_F(TerminalHistoryTest, AHistoryThatCannotBeWrittenSaysWhy) {
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TerminalHistory history(dir.filePath("file/terminal-history")); // a file stands in the way
    EXPECT_FALSE(history.add("ATZ"));
    EXPECT_FALSE(history.failureCause().isEmpty());
    EXPECT_EQ(history.entries(), QStringList({"ATZ"})); // kept for this run
}

} // namespace
