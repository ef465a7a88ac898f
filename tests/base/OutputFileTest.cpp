/*
 * Checks OutputFile, a writer that empties the file it creates, counts the bytes it was given and
 * has them on disk by the time write returns. The first failed write closes it for good. It keeps
 * the errno and builds a failure text that names the file and the cause, followed by the note
 * given at construction. A file that cannot be created records only its errno: it sets no failure
 * text and accepts no write.
 */
#include "base/OutputFile.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Gives "<missing>" for a file that cannot be opened, so a missing file never compares equal to
// expected content, not even to empty content.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(OutputFileTest, WritesWholeBlocksAndEmptiesAnExistingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    // Filled beforehand so the check against "ab" + big shows that create empties the file; if
    // create appended, the contents would begin with "old content".
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();

    OutputFile file(QStringLiteral("capture file"), QStringLiteral("Capture stopped."));
    ASSERT_TRUE(file.create(path));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.path(), path);
    // One write of 1,048,576 bytes. With "ab" and the zero-length write, which succeeds and adds
    // nothing, written() must be 1,048,578.
    const QByteArray big(1 << 20, 'b');
    EXPECT_TRUE(file.write("ab", 2));
    EXPECT_TRUE(file.write(big.constData(), big.size()));
    EXPECT_TRUE(file.write("", 0));
    EXPECT_EQ(file.written(), 2 + big.size());
    EXPECT_EQ(contents(path), "ab" + big); // on disk when write returns
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.failure().isEmpty());
    EXPECT_FALSE(file.write("x", 1)); // closed
}

// The first write that fails ends the file and says which file failed and why; the file is
// never written again.
TEST(OutputFileTest, TheFirstFailedWriteEndsTheFileAndSaysWhy) {
    OutputFile file(QStringLiteral("capture file"), QStringLiteral("Capture stopped."));
    // On /dev/full, opening succeeds but every write fails with ENOSPC, so create passes and the
    // first write is the one that fails.
    ASSERT_TRUE(file.create(QStringLiteral("/dev/full")));
    EXPECT_FALSE(file.write("lost", 4));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.error(), ENOSPC);
    EXPECT_EQ(file.failure(), "Writing the capture file '/dev/full' failed: No space left on "
                              "device.\nCapture stopped.");
    EXPECT_FALSE(file.write("more", 4));
    // The failed write already closed the file, so close has nothing to do and reports success,
    // while error() still holds ENOSPC.
    EXPECT_TRUE(file.close()); // nothing left to close
    EXPECT_EQ(file.error(), ENOSPC);

    // With an empty note the text ends after the cause, with no line break.
    EXPECT_EQ(OutputFile::failureText("log file", "/x/a.log", EIO, QString()),
              "Writing the log file '/x/a.log' failed: Input/output error.");
}

TEST(OutputFileTest, AFileThatCannotBeCreatedIsNoWriteFailure) {
    QTemporaryDir dir;
    OutputFile file(QStringLiteral("capture file"), QString());
    // The parent folder does not exist, so create fails with ENOENT; failure() stays empty because
    // no write failed.
    EXPECT_FALSE(file.create(dir.filePath("missing/out.bin")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.error(), ENOENT);
    EXPECT_TRUE(file.failure().isEmpty());
    EXPECT_FALSE(file.write("x", 1));
}

} // namespace
