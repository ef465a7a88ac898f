/*
 * Checks LineFile, which reads and writes files line by line. Numbers, flags and text are read
 * from CR LF lines and decoded from Windows-1252, and writes are encoded back with CR LF. Each
 * failure is mapped to a cause and keeps the system's error number. Each test gets a fresh
 * temporary folder, and the fixture routes the file's messages into a RecordingNotices sink, so
 * tests can tell a failure that was only recorded from one that was also shown. Table-driven tests
 * reopen the same LineFile for each case and close it afterwards, so every case starts at the
 * first byte.
 */
#include "base/LineFile.h"
#include "support/QtPrinters.h"
#include "support/RecordingNotices.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using Cause = LineFile::Cause;

class LineFileTest : public ::testing::Test {
protected:
    // The sink is set before any open, so every message the object shows lands in m_messages.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file.setMessageSink(&m_sink);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The QFile closes when it goes out of scope, so the bytes are on disk before openFile reads
    // them. With the default name, each call overwrites the same data.txt.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("data.txt")) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    void openWith(const QByteArray& bytes) {
        ASSERT_TRUE(m_file.openFile(write(bytes), LineFile::kModeRead));
    }

    // An unreadable file gives a marker instead of an empty array, so a missing output can never
    // match an expected empty content.
    QByteArray contents(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    RecordingNotices m_sink;
    // This reference is declared after m_sink, so it binds to a member that is already
    // constructed.
    QStringList& m_messages = m_sink.messages;
    LineFile m_file;
};

// readInt skips leading spaces, takes an optional sign and digits, and stops at the first other
// byte. A line without digits still succeeds with 0. Only an empty file fails, and then the -1 in
// value is left untouched.
TEST_F(LineFileTest, ReadIntTakesTheLeadingNumberOfACrLfLine) {
    const struct {
        QByteArray content;
        bool ok;
        qint32 value;
    } cases[] = {
        {"7", true, 7}, // last line without terminator
        {"5\n6\r\n", true, 5},
        {"  -12abc\r\n", true, -12},
        {"+8\r\n", true, 8},
        {"abc\r\n", true, 0},
        {"\r\n", true, 0},
        {"99999999999\r\n", true, INT_MAX}, // saturates instead of wrapping
        {"-99999999999\r\n", true, INT_MIN},
        {"", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        openWith(c.content);
        qint32 value = -1;
        EXPECT_EQ(m_file.readInt(value), c.ok);
        EXPECT_EQ(value, c.value);
        m_file.close();
    }
}

// A failed read must leave value unchanged. For example, "1" without a terminator returns false
// and keeps the preset false.
TEST_F(LineFileTest, ReadBoolAcceptsOnlyADigitWithTwoTerminatorBytes) {
    const struct {
        QByteArray content;
        bool ok;
        bool value;
    } cases[] = {
        {"1\r\n", true, true},   {"0\r\n", true, false},   {"1", false, false},
        {"1\n", false, false},   {"01\r\n", false, false}, {"1 \r\n", false, false},
        {"2\r\n", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        openWith(c.content);
        bool value = !c.value; // a failed read must leave it alone
        EXPECT_EQ(m_file.readBool(value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : !c.value);
        m_file.close();
    }
}

// The text ends at CR LF or at a lone LF, and a CR elsewhere stays in the text. In these cases,
// the one-byte lines without CR LF fail and keep "unchanged", while "AB" is returned whole.
TEST_F(LineFileTest, ReadTextStripsTheTerminatorAndDecodesWindows1252) {
    const struct {
        QByteArray content;
        bool ok;
        QString value;
    } cases[] = {
        {"\r\n", true, ""},
        {"\n", false, "unchanged"},
        {"A", false, "unchanged"},
        {"AB", true, "AB"},
        {"Z\xE4hler \x80\r\n", true, u"Z\u00E4hler \u20AC"_s},
        {"A\rB\r\n", true, "A\rB"},
        {"A\r\r\n", true, "A\r"},
        {"one\ntwo\r\n", true, "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        openWith(c.content);
        QString value = QStringLiteral("unchanged");
        EXPECT_EQ(m_file.readText(value), c.ok);
        EXPECT_EQ(value, c.value);
        m_file.close();
    }
}

TEST_F(LineFileTest, ReadLineLeavesThePositionBehindTheLastByteReturned) {
    // A line longer than any internal chunk, a CR LF split across a chunk boundary, a lone
    // LF inside a CR LF line, and a final line without terminator.
    const QByteArray longLine = QByteArray(255, 'x') + "\r\n";
    // Layout: 257 bytes, then "ab\ncd\r\n", then 1002 bytes, then "rest" with no terminator.
    const QByteArray content = longLine + "ab\ncd\r\n" + QByteArray(1000, 'y') + "\r\nrest";
    openWith(content);
    EXPECT_EQ(m_file.readLine(false), longLine);
    // Passing true lets the lone LF end the line. Passing false, as on the previous line, reads on
    // to CR LF.
    EXPECT_EQ(m_file.readLine(true), QByteArray("ab\n"));
    char c = 0;
    // The next byte is 'c', so the position sits exactly behind the returned bytes even though
    // reading goes by chunks.
    ASSERT_EQ(m_file.readBlock(&c, 1), 1);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(m_file.readLine(false), QByteArray("d\r\n"));
    EXPECT_EQ(m_file.readLine(false), QByteArray(1000, 'y') + "\r\n");
    EXPECT_EQ(m_file.readLine(false), QByteArray("rest"));
    // At the end of the file, readLine returns an empty array.
    EXPECT_EQ(m_file.readLine(false), QByteArray());

    ASSERT_TRUE(m_file.rewind());
    // A limit of 10 returns only the first 10 x's. The rest of the line is 245 x's plus CR LF,
    // which is 247 bytes on the next line.
    EXPECT_EQ(m_file.readLine(false, 10), QByteArray(10, 'x'));
    EXPECT_EQ(m_file.readLine(false).size(), 247);
    EXPECT_EQ(m_file.Length(), content.size());
}

// A FIFO cannot seek back, so read-ahead bytes must stay in the object between readLine calls.
TEST_F(LineFileTest, ReadLineOnAPipeGivesTheSameLines) {
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR); // never blocks
    ASSERT_GE(writer, 0);
    const QByteArray content = "ab\ncd\r\nef\r\n";
    ASSERT_EQ(::write(writer, content.constData(), size_t(content.size())), content.size());
    ASSERT_TRUE(m_file.openFile(fifo, LineFile::kModeRead));
    EXPECT_EQ(m_file.readLine(false), QByteArray("ab\ncd\r\n"));
    // The leftover of the first read must still be served here, giving the whole third line.
    EXPECT_EQ(m_file.readLine(true), QByteArray("ef\r\n"));
    m_file.close();
    ::close(writer);
}

// Values outside 1..48 are replaced by the fallback 16, and the read still counts as success. A
// message appears only when both warn and showErrors are set, and 1 and 48 themselves are
// accepted. An empty file fails and leaves value at -1.
TEST_F(LineFileTest, ReadIntInRangeReplacesOutOfRangeValuesByTheFallback) {
    const QString expectedMessage =
        u"Der Wert 'Bytes' liegt au\u00DFerhalb des Wertebereiches !\nMinimum = 1   Maximum = 48\n"
        u"Eingelesener Wert = 0 gesetzt auf 16 !"_s;
    const struct {
        QByteArray line;
        bool warn;
        bool show;
        qint32 value;
        QStringList messages;
    } cases[] = {
        {"0\r\n", false, true, 16, {}},
        {"0\r\n", true, false, 16, {}},
        {"0\r\n", true, true, 16, {expectedMessage}},
        {"49\r\n", false, true, 16, {}},
        {"1\r\n", true, true, 1, {}},
        {"48\r\n", true, true, 48, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        m_messages.clear();
        m_file.setShowErrors(c.show);
        openWith(c.line);
        qint32 value = -1;
        EXPECT_TRUE(m_file.readIntInRange(value, 1, 48, 16, QStringLiteral("Bytes"), c.warn));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(m_messages, c.messages);
        m_file.close();
    }
    openWith("");
    qint32 value = -1;
    EXPECT_FALSE(m_file.readIntInRange(value, 1, 48, 16, QString(), true));
    EXPECT_EQ(value, -1);
}

// After close, each read, write and seek returns its failure value (false, empty, 0 or -1), leaves
// its output arguments alone and shows no message. exists still answers.
TEST_F(LineFileTest, AClosedObjectAnswersEveryOperationWithoutAMessage) {
    const QString file = write("1\r\n");
    ASSERT_TRUE(m_file.openFile(file, LineFile::kModeRead));
    m_file.close();
    ASSERT_FALSE(m_file.isOpen());

    qint32 number = -1;
    bool flag = true;
    QString text = QStringLiteral("unchanged");
    char buffer[4] = {};
    EXPECT_FALSE(m_file.readInt(number));
    EXPECT_FALSE(m_file.readIntInRange(number, 0, 1, 0, QString(), true));
    EXPECT_FALSE(m_file.readBool(flag));
    EXPECT_FALSE(m_file.readText(text));
    EXPECT_EQ(m_file.readLine(false), QByteArray());
    EXPECT_EQ(m_file.readBlock(buffer, 4), 0);
    EXPECT_EQ(m_file.Length(), -1);
    EXPECT_FALSE(m_file.writeBlock("x", 1));
    EXPECT_FALSE(m_file.writeLine(QStringLiteral("x")));
    EXPECT_FALSE(m_file.writeBool(true));
    EXPECT_FALSE(m_file.rewind());
    EXPECT_FALSE(m_file.seekEnd());
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, QStringLiteral("unchanged"));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(m_file.exists(file)); // works in either state
}

// With showErrors on, which is the default here, one message names the cause and the full native
// path.
TEST_F(LineFileTest, OpeningInAMissingFolderNamesTheCauseAndTheFullPath) {
    const QString missing = path(QStringLiteral("no-such-folder/params.dat"));
    EXPECT_FALSE(m_file.openFile(missing, LineFile::kModeRead));
    EXPECT_FALSE(m_file.isOpen());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], u"'Ung\u00FCltiger Pfad' beim Zugriff auf die Datei '"_s +
                                 QDir::toNativeSeparators(missing) + u"'"_s);

    m_messages.clear();
    m_file.setShowErrors(false);
    // With showErrors off, the cause is still recorded but no message reaches the sink.
    EXPECT_FALSE(m_file.openFile(missing, LineFile::kModeCreateWrite));
    EXPECT_EQ(m_file.lastCause(), Cause::badPath);
    EXPECT_TRUE(m_messages.isEmpty()); // built, not shown
}

// A folder opened for reading maps to accessDenied, and a path below a plain file maps to badPath.
// Each failed open shows one message that starts with its quoted cause text.
TEST_F(LineFileTest, FailuresOfTheSystemMapToTheirCauses) {
    write("x", QStringLiteral("plain"));
    const struct {
        QString path;
        unsigned mode;
        Cause cause;
    } opens[] = {
        {path(QStringLiteral("missing.dat")), LineFile::kModeRead, Cause::fileNotFound},
        {path(QStringLiteral("gone/missing.dat")), LineFile::kModeRead, Cause::badPath},
        {path(QStringLiteral("plain/below.dat")), LineFile::kModeCreateWrite, Cause::badPath},
        {m_dir.path(), LineFile::kModeRead, Cause::accessDenied}, // a folder is no file
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.path.toStdString());
        m_messages.clear();
        EXPECT_FALSE(m_file.openFile(c.path, c.mode));
        EXPECT_EQ(m_file.lastCause(), c.cause);
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_TRUE(m_messages[0].startsWith(u"'"_s + LineFile::causeText(c.cause) + u"'"_s));
    }

    // Opening /dev/full succeeds, but writing to it fails for lack of space, which maps to
    // diskFull.
    ASSERT_TRUE(m_file.openFile(QStringLiteral("/dev/full"), LineFile::kModeCreateWrite));
    EXPECT_FALSE(m_file.writeLine(QStringLiteral("lost")));
    EXPECT_EQ(m_file.lastCause(), Cause::diskFull);
    m_file.close();

    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(m_file.openFile(fifo, LineFile::kModeRead));
    // A FIFO cannot be rewound, so rewind fails with badSeek.
    EXPECT_FALSE(m_file.rewind());
    EXPECT_EQ(m_file.lastCause(), Cause::badSeek);
    m_file.close();
    ::close(writer);

    m_messages.clear();
    // A missing file, even below a plain file, gives false with no message.
    EXPECT_FALSE(m_file.exists(path(QStringLiteral("missing.dat"))));
    EXPECT_FALSE(m_file.exists(path(QStringLiteral("plain/below.dat"))));
    EXPECT_TRUE(m_messages.isEmpty()); // not existing is an answer, not an error
}

// causeFromErrno maps errno values. EINVAL maps to badSeek only when seeking is true, and an
// unlisted errno such as EXDEV gives genericException.
TEST_F(LineFileTest, ErrnoValuesWithoutARealSituationHereMapAsWell) {
    const struct {
        int error;
        bool seeking;
        Cause cause;
    } cases[] = {
        {EMFILE, false, Cause::tooManyOpenFiles},
        {ENFILE, false, Cause::tooManyOpenFiles},
        {EPERM, false, Cause::accessDenied},
        {EACCES, false, Cause::accessDenied},
        {EDQUOT, false, Cause::diskFull},
        {EBADF, false, Cause::invalidFile},
        {EIO, false, Cause::hardIO},
        {EINVAL, true, Cause::badSeek},
        {EINVAL, false, Cause::genericException},
        {EXDEV, false, Cause::genericException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(LineFile::causeFromErrno(c.error, c.seeking), c.cause);
    }
    // A cause outside the known values has an empty text.
    EXPECT_EQ(LineFile::causeText(Cause(99)), QString());
}

// writeBool writes 1 or 0, writeInt writes decimal, and writeLine encodes to Windows-1252 and adds
// CR LF. writeText adds no terminator, so "no end" is the last bytes.
TEST_F(LineFileTest, WritersEmitWindows1252WithCrLf) {
    ASSERT_TRUE(m_file.openFile(path(QStringLiteral("out.txt")), LineFile::kModeCreateWrite));
    EXPECT_TRUE(m_file.writeBool(true));
    EXPECT_TRUE(m_file.writeBool(false));
    EXPECT_TRUE(m_file.writeInt(-42));
    EXPECT_TRUE(m_file.writeLine(u"Z\u00E4hler \u20AC"_s));
    EXPECT_TRUE(m_file.writeText(QStringLiteral("no end")));
    EXPECT_TRUE(m_file.close());
    EXPECT_EQ(contents(QStringLiteral("out.txt")),
              QByteArray("1\r\n0\r\n-42\r\nZ\xE4hler \x80\r\nno end"));
}

TEST_F(LineFileTest, CreateTruncatesAndCreateWithoutTruncationAppends) {
    write("old content\r\n", QStringLiteral("f.txt"));
    // kModeCreateAppend keeps the old content, and seekEnd places the write behind it.
    ASSERT_TRUE(m_file.openFile(path(QStringLiteral("f.txt")), LineFile::kModeCreateAppend));
    ASSERT_TRUE(m_file.seekEnd());
    m_file.writeLine(QStringLiteral("more"));
    m_file.close();
    EXPECT_EQ(contents(QStringLiteral("f.txt")), QByteArray("old content\r\nmore\r\n"));

    // kModeCreateWrite truncates, so only the new line remains.
    ASSERT_TRUE(m_file.openFile(path(QStringLiteral("f.txt")), LineFile::kModeCreateWrite));
    m_file.writeLine(QStringLiteral("new"));
    m_file.close();
    EXPECT_EQ(contents(QStringLiteral("f.txt")), QByteArray("new\r\n"));
}

// Lengths and positions are 64 bits: a sparse file of 5 GiB (beyond both 2^31 and 2^32) is
// measured, and read and written where it ends.
TEST_F(LineFileTest, LengthsAndPositionsBeyond4GiBAreExact) {
    const QString big = path(QStringLiteral("big.bin"));
    // 5 << 30 is 5368709120 bytes, so the size is 5368709127, beyond both 2^31 and 2^32.
    const qint64 size = (qint64(5) << 30) + 7;
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size)); // a hole: no disk space
    }
    ASSERT_TRUE(m_file.openFile(big, LineFile::modeReadWrite));
    EXPECT_EQ(m_file.Length(), size);
    ASSERT_TRUE(m_file.seek(size - 3));
    EXPECT_EQ(m_file.position(), size - 3);
    // Writing "end" over the last three bytes moves the position to the end but leaves the length
    // the same.
    EXPECT_TRUE(m_file.writeBlock("end", 3));
    EXPECT_EQ(m_file.position(), size);
    EXPECT_EQ(m_file.Length(), size);
    ASSERT_TRUE(m_file.seek(size - 4));
    char buffer[8] = {};
    // Eight bytes are asked for but only four remain from size - 4. The first of them lies in the
    // hole and reads as zero.
    EXPECT_EQ(m_file.readBlock(buffer, 8), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("\0end", 4));
    // The file holds data only at its end: the rest is a hole (where the file system keeps
    // holes; else everything counts as data).
    const qint64 data = m_file.nextData(0);
    // nextData(0) is either 0, where holes are not kept, or an offset between 1 MiB below the 5
    // GiB mark and the written bytes, allowing for the file system's block size.
    EXPECT_TRUE(data == 0 || (data >= (qint64(5) << 30) - (1 << 20) && data <= size - 3)) << data;
    EXPECT_EQ(m_file.nextData(size - 3), size - 3);
    ASSERT_TRUE(m_file.seekEnd());
    EXPECT_EQ(m_file.position(), size);
    m_file.close();
    // Once closed, length and position report -1 and seek fails, still without any message.
    EXPECT_EQ(m_file.Length(), -1);
    EXPECT_EQ(m_file.position(), -1);
    EXPECT_FALSE(m_file.seek(0));
    EXPECT_TRUE(m_messages.isEmpty());
}

// The system's error number of a failure is kept beside its cause.
TEST_F(LineFileTest, TheSystemsErrorNumberOfAFailureIsKept) {
    // Before any failure the error number is 0.
    EXPECT_EQ(m_file.lastSystemError(), 0);
    ASSERT_TRUE(m_file.openFile(QStringLiteral("/dev/full"), LineFile::kModeCreateWrite));
    EXPECT_FALSE(m_file.writeBlock("x", 1));
    EXPECT_EQ(m_file.lastCause(), Cause::diskFull);
    EXPECT_EQ(m_file.lastSystemError(), ENOSPC);
    m_file.close();
    EXPECT_FALSE(m_file.openFile(path(QStringLiteral("gone/x.dat")), LineFile::kModeRead));
    EXPECT_EQ(m_file.lastSystemError(), ENOENT);
    // A cause with no system error behind it resets the kept number to 0.
    m_file.reportFileError(Cause::endOfFile);
    EXPECT_EQ(m_file.lastSystemError(), 0);
}

} // namespace
