#include "logging/FileRing.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The ring of numbered files the log and the capture share: its rule as the options and the
// parameter file write it, the names of its files, when it moves on (by size, by a clock the
// test moves, by the date) and which files it deletes, with real files in a folder of their
// own.

namespace {

constexpr qint64 kMiB = 1024 * 1024;

TEST(RingRuleTest, ReadsWhatTheOptionsTakeAndWritesItBack) {
    const struct {
        const char* text;
        RingRule rule;
        const char* written; // as text() gives it back
    } cases[] = {
        {"size=100M,files=10", {100 * kMiB, 0, false, 10}, "size=100M,files=10"},
        {"seconds=3600", {0, 3600, false, 0}, "seconds=3600"},
        {"size=100M,seconds=3600,files=10",
         {100 * kMiB, 3600, false, 10},
         "size=100M,seconds=3600,files=10"},
        // any order, blanks, upper case keys and suffixes, an empty part
        {" files=3 , DAILY,,size=2g", {2048 * kMiB, 0, true, 3}, "size=2G,daily,files=3"},
        {"size=1536k", {1536 * 1024, 0, false, 0}, "size=1536k"},
        {"size=1025", {1025, 0, false, 0}, "size=1025"},
        {"size=1k,files=0", {1024, 0, false, 0}, "size=1k"},
        {"size=1048576G", {qint64(1) << 50, 0, false, 0}, "size=1048576G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RingRule rule;
        QString error;
        ASSERT_TRUE(RingRule::parse(QString::fromLatin1(c.text), rule, &error))
            << error.toStdString();
        EXPECT_EQ(rule, c.rule);
        EXPECT_EQ(rule.text(), QString::fromLatin1(c.written));
        RingRule again;
        ASSERT_TRUE(RingRule::parse(rule.text(), again));
        EXPECT_EQ(again, rule);
    }
    EXPECT_EQ(RingRule().text(), QString());
    EXPECT_EQ((RingRule{0, 0, false, 5}).text(), QString()); // no limit: no ring
}

TEST(RingRuleTest, AWrongRuleSaysWhatIsWrongAndChangesNothing) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "size=N, seconds=N or daily is needed: when the next file begins"},
        {"files=10", "size=N, seconds=N or daily is needed: when the next file begins"},
        {"size=100MB", "size takes a whole number of bytes with k, M or G, from 1k to 1048576G "
                       "(size=100M)"},
        {"size=1023", "size takes a whole number of bytes with k, M or G, from 1k to 1048576G "
                      "(size=100M)"},
        {"size=-5M", "size takes a whole number of bytes with k, M or G, from 1k to 1048576G "
                     "(size=100M)"},
        {"size=1048577G", "size takes a whole number of bytes with k, M or G, from 1k to "
                          "1048576G (size=100M)"},
        {"size=99999999999999999999", "size takes a whole number of bytes with k, M or G, from "
                                      "1k to 1048576G (size=100M)"},
        {"size=", "size takes a whole number of bytes with k, M or G, from 1k to 1048576G "
                  "(size=100M)"},
        {"seconds=0", "seconds takes a whole number from 1 to 31622400"},
        {"seconds=1.5", "seconds takes a whole number from 1 to 31622400"},
        {"size=1M,files=-1", "files takes a whole number up to 1000000 (0 keeps all)"},
        {"size=1M,files=ten", "files takes a whole number up to 1000000 (0 keeps all)"},
        {"size=1M,size=2M", "size is given twice"},
        {"size=1M,minutes=5", "'minutes=5' is none of size=N, seconds=N, daily and files=K"},
        {"daily=1", "'daily=1' is none of size=N, seconds=N, daily and files=K"},
        {"size", "'size' is none of size=N, seconds=N, daily and files=K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RingRule rule{5 * kMiB, 60, true, 2};
        const RingRule before = rule;
        QString error;
        EXPECT_FALSE(RingRule::parse(QString::fromLatin1(c.text), rule, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.error));
        EXPECT_EQ(rule, before);
    }
}

TEST(FileRingTest, NamesCarryTheNumberAndTheStartTimeBeforeTheExtension) {
    const QDateTime start(QDate(2026, 12, 17), QTime(19, 35, 0));
    const struct {
        const char* base;
        qint64 number;
        const char* name;
    } cases[] = {
        {"/data/bench.pcapng", 1, "/data/bench_00001_20261217T193500.pcapng"},
        {"/data/bench.pcapng", 12345, "/data/bench_12345_20261217T193500.pcapng"},
        {"/data/bench.pcapng", 123456, "/data/bench_123456_20261217T193500.pcapng"},
        {"/data/run.2.log", 2, "/data/run.2_00002_20261217T193500.log"},
        {"/data/traffic", 3, "/data/traffic_00003_20261217T193500"},
        {"/data/.hidden", 4, "/data/.hidden_00004_20261217T193500"},
        {"/data.d/log", 5, "/data.d/log_00005_20261217T193500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileRing::fileName(QString::fromLatin1(c.base), c.number, start),
                  QString::fromLatin1(c.name));
}

// A ring in a folder of its own whose clock the test sets.
class FileRingFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ring.setClock([this] { return now; });
    }
    // Creates the file the ring names next, as a writer does, and prunes.
    QString create() {
        const QString path = ring.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.close();
        ring.prune();
        return path;
    }
    QStringList present() const {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    QString base = dir.filePath("bench.pcapng");
    QDateTime now{QDate(2026, 12, 17), QTime(23, 0, 0)};
    FileRing ring;
};

TEST_F(FileRingFilesTest, MovesOnBySizeByItsSecondsAndByTheDate) {
    // Each step: seconds that pass, then whether a piece of `count` bytes into a file that
    // holds `written` (`empty`: only its header) belongs into the next file.
    struct Step {
        int afterSeconds;
        qint64 written, count;
        bool empty, due;
    };
    const struct {
        const char* rule;
        std::vector<Step> steps;
    } cases[] = {
        {"size=4k",
         {{0, 0, 4096, false, false},
          {0, 1, 4096, false, true},
          {0, 4000, 96, false, false},
          {0, 4000, 97, false, true},
          // a piece larger than a whole file goes into a file that holds nothing else
          {0, 200, 10000, true, false},
          {100000, 0, 1, false, false}}},
        {"seconds=60", {{59, 0, 1, false, false}, {1, 0, 1, false, true}, {0, 0, 1, true, true}}},
        // 23:00 the file begins; the day changes at midnight, not 24 hours later
        {"daily", {{3599, 0, 1, false, false}, {1, 0, 1, false, true}}},
        {"size=1M,seconds=600",
         {{599, 1000, 1000, false, false}, {0, kMiB, 1, false, true}, {1, 0, 1, false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        RingRule rule;
        ASSERT_TRUE(RingRule::parse(QString::fromLatin1(c.rule), rule));
        now = QDateTime(QDate(2026, 12, 17), QTime(23, 0, 0));
        ASSERT_TRUE(ring.start(base, rule));
        create();
        for (const Step& step : c.steps) {
            now = now.addSecs(step.afterSeconds);
            ring.add(step.written - ring.written());
            EXPECT_EQ(ring.due(step.count, step.empty), step.due)
                << now.toString(Qt::ISODate).toStdString() << " written " << step.written
                << " count " << step.count;
        }
        // The next file begins with its own time and size.
        create();
        EXPECT_EQ(ring.written(), 0);
        EXPECT_FALSE(ring.due(1, false));
    }
}

// files=3 keeps the newest three of this ring; the numbers go on after those an earlier run
// left in the folder, whose files and other files stay.
TEST_F(FileRingFilesTest, KeepsTheNewestFilesOfItsOwnAndNumbersOnAfterEarlierRuns) {
    const QStringList earlier{"bench_00007_20261216T080000.pcapng", "bench.pcapng",
                              "bench_00099_2026.pcapng", "other_00050_20261216T080000.pcapng",
                              "bench_00060_20261216T080000.log"};
    for (const QString& name : earlier) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    RingRule rule;
    ASSERT_TRUE(RingRule::parse("seconds=60,files=3", rule));
    ASSERT_TRUE(ring.start(base, rule));
    QStringList written;
    for (int i = 0; i < 5; ++i) {
        written << QFileInfo(create()).fileName();
        now = now.addSecs(61);
    }
    EXPECT_EQ(
        written,
        QStringList({"bench_00008_20261217T230000.pcapng", "bench_00009_20261217T230101.pcapng",
                     "bench_00010_20261217T230202.pcapng", "bench_00011_20261217T230303.pcapng",
                     "bench_00012_20261217T230404.pcapng"}));
    QStringList expected = earlier + written.mid(2);
    expected.sort();
    EXPECT_EQ(present(), expected);
    QStringList kept;
    for (const QString& path : ring.files())
        kept << QFileInfo(path).fileName();
    EXPECT_EQ(kept, written.mid(2));

    // A file of the ring that went meanwhile is skipped; files=0 keeps everything.
    ASSERT_TRUE(QFile::remove(dir.filePath(written[2])));
    create();
    EXPECT_EQ(ring.files().size(), 3);
    ASSERT_TRUE(RingRule::parse("seconds=60", rule));
    ASSERT_TRUE(ring.start(base, rule));
    for (int i = 0; i < 4; ++i)
        create();
    EXPECT_EQ(ring.files().size(), 4);
    EXPECT_TRUE(QFileInfo(ring.files().first()).fileName().startsWith("bench_00014_"));
}

TEST_F(FileRingFilesTest, OnlyARegularFilesNameCanBeARing) {
    RingRule rule;
    ASSERT_TRUE(RingRule::parse("size=1M", rule));
    const QString fifo = dir.filePath("live.pcapng");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const QString& path : {fifo, dir.filePath("folder"), QStringLiteral("/dev/null")}) {
        EXPECT_FALSE(ring.start(path, rule));
        EXPECT_FALSE(ring.active());
        EXPECT_EQ(ring.failureCause(),
                  QStringLiteral("Cannot write numbered files named after '%1': it is not a "
                                 "regular file (a fifo, a device or a folder).")
                      .arg(path));
    }
    // A file that exists, or none yet.
    QFile existing(base);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    EXPECT_TRUE(ring.start(base, rule));
    EXPECT_TRUE(ring.start(dir.filePath("new.log"), rule));
    EXPECT_EQ(ring.failureCause(), QString());
}

} // namespace
