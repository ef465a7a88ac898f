#include "logging/SerialRecorder.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

using testsupport::PtyPair;

namespace {

// brevant-relay with logging, recording and playback, between two pty pairs linked as COM1
// and COM2, in a working folder of its own.
class LoggingProgramTest : public RelayProgramFixture {
protected:
    QByteArray read(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A parameter file whose log has a line a byte ("41\tA\t..." for an 'A' of side A); its path.
    QString singleHexLog() {
        Parameters p;
        p.log.layout = LogConfig::SingleHex;
        return writeParameterFile("hex.dat", p);
    }
};

// --quiet with --log writes no rows, but the log still gets the traffic of the display.
TEST_F(LoggingProgramTest, LogsInTheLayoutOfTheParameterFileAlsoWhenQuiet) {
    start({"--params", singleHexLog(), "--quiet", "--log", path("run.log"), "--record",
           path("run.rec")});
    deviceA.write("A");
    EXPECT_EQ(deviceB.read(1, 10000), "A");
    deviceB.write("\x0F");
    EXPECT_EQ(deviceA.read(1), "\x0F");
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(relay.readAllStandardOutput(), "");
    const QList<QByteArray> lines = read("run.log").split('\n');
    ASSERT_GE(lines.size(), 7) << read("run.log").toStdString();
    EXPECT_EQ(lines[0], "Logfile Brevant Version 6.01\r");
    EXPECT_TRUE(lines[5].startsWith("41\tA\t")) << lines[5].toStdString();
    EXPECT_TRUE(lines[6].startsWith("0F\tB\t")) << lines[6].toStdString();
    EXPECT_EQ(read("run.rec"), QByteArray("\0\0\0\0A", 5)); // side A only
}

// SIGHUP after a log rotation moved the log and the capture away: the run goes on, new files
// under the old names take what follows, the moved ones keep what came before, and no byte
// falls between them.
TEST_F(LoggingProgramTest, SighupBeginsTheLogAndTheCaptureAnewUnderTheirNames) {
    // As a service runs it: without a controlling terminal (with one, SIGHUP is its hang-up).
    relay.setChildProcessModifier([] { ::setsid(); });
    start({"--params", singleHexLog(), "--quiet", "--log", path("run.log"), "--pcap",
           path("run.pcapng")});
    const auto logged = [&](const char* name, int lines) {
        return testsupport::waitUntil([&] { return read(name).count("\tA\t") >= lines; }, 5000);
    };
    deviceA.write("before");
    EXPECT_EQ(deviceB.read(6, 10000), "before");
    ASSERT_TRUE(logged("run.log", 6));
    ASSERT_TRUE(QFile::rename(path("run.log"), path("run.log.1")));
    ASSERT_TRUE(QFile::rename(path("run.pcapng"), path("run.pcapng.1")));
    // Logged between the move and the signal: into a file under the name, kept after the
    // new header.
    deviceA.write("mid");
    EXPECT_EQ(deviceB.read(3, 10000), "mid");
    ASSERT_TRUE(logged("run.log", 3));
    ::kill(pid_t(relay.processId()), SIGHUP);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return read("run.log").startsWith("Logfile") && QFile::exists(path("run.pcapng")); },
        5000));
    deviceA.write("after!");
    EXPECT_EQ(deviceB.read(6, 10000), "after!");
    ASSERT_TRUE(logged("run.log", 9));
    // A signal without a rotation leaves the log as it is.
    ::kill(pid_t(relay.processId()), SIGHUP);
    deviceA.write("?");
    EXPECT_EQ(deviceB.read(1, 10000), "?");
    ASSERT_TRUE(logged("run.log", 10));
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(relay.readAllStandardError(), "");
    const struct {
        const char* name;
        const char* bytes; // logged there, in order
    } logs[] = {{"run.log.1", "before"},
                {"run.log", "mid"
                            "after!"
                            "?"}};
    for (const auto& log : logs) {
        SCOPED_TRACE(log.name);
        const QByteArray text = read(log.name);
        EXPECT_EQ(text.count("Logfile Brevant Version 6.01\r\n"), 1);
        EXPECT_TRUE(text.startsWith("Logfile Brevant Version 6.01\r\n"));
        QByteArray bytes;
        for (const QByteArray& line : text.split('\n')) {
            if (line.mid(2, 3) == "\tA\t")
                bytes += char(line.left(2).toInt(nullptr, 16));
        }
        EXPECT_EQ(bytes, log.bytes);
    }
    EXPECT_TRUE(read("run.pcapng.1").contains("before"));
    EXPECT_FALSE(read("run.pcapng.1").contains("after!"));
    EXPECT_TRUE(read("run.pcapng").contains("after!"));
    EXPECT_FALSE(read("run.pcapng").contains("before"));
}

// A log of a line a byte into numbered files, by the parameter file's rule or by
// --log-rotate over it: each file begins with the header and ends with a whole line, none grows
// beyond its limit, and their lines are every byte both sides received, in order. SIGHUP
// begins the next file at once.
TEST_F(LoggingProgramTest, ARingOfLogFilesHoldsEveryByteInWholeLines) {
    relay.setChildProcessModifier([] { ::setsid(); }); // as a service: SIGHUP reopens
    const struct {
        const char* fileRule; // the parameter file's LogRotate
        QStringList options;
        qint64 limit;
    } runs[] = {
        {"size=2k", {}, 2048},
        {"daily", {"--log-rotate", "size=3k,files=0"}, 3072},
    };
    int run = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.fileRule);
        Parameters p;
        p.log.layout = LogConfig::SingleHex;
        ASSERT_TRUE(RingRule::parse(r.fileRule, p.log.ring));
        const QString stem = QStringLiteral("run%1").arg(++run);
        start(QStringList{"--params", writeParameterFile("ring.dat", p), "--quiet", "--log",
                          path(stem.toLatin1() + ".log")} +
              r.options);
        auto ringFiles = [&] {
            QStringList files = QDir(work.path()).entryList({stem + "_*.log"});
            files.sort();
            return files;
        };
        QByteArray expected;
        for (int i = 0; i < 30; ++i) {
            if (i == 15) {
                const qsizetype before = ringFiles().size();
                ::kill(pid_t(relay.processId()), SIGHUP);
                ASSERT_TRUE(
                    testsupport::waitUntil([&] { return ringFiles().size() == before + 1; }, 5000));
            }
            const QByteArray a = testsupport::pattern(40, i), b = testsupport::pattern(9, i);
            deviceA.write(a);
            EXPECT_EQ(deviceB.read(int(a.size()), 10000), a);
            deviceB.write(b);
            EXPECT_EQ(deviceA.read(int(b.size()), 10000), b);
            for (char c : a)
                expected += QByteArray(1, c).toHex().toUpper() + "\tA";
            for (char c : b)
                expected += QByteArray(1, c).toHex().toUpper() + "\tB";
        }
        EXPECT_EQ(terminate(), 0);
        EXPECT_EQ(relay.readAllStandardError(), "");
        const QStringList files = ringFiles();
        EXPECT_GT(files.size(), 3);
        QByteArray logged;
        for (const QString& name : files) {
            SCOPED_TRACE(name.toStdString());
            QFile file(work.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            EXPECT_LE(bytes.size(), r.limit);
            EXPECT_TRUE(bytes.startsWith("Logfile Brevant Version 6.01\r\n"));
            EXPECT_TRUE(bytes.endsWith("\r\n"));
            // "41\tA\t<delay>" a byte, after the header's empty line
            for (const QByteArray& line : bytes.mid(bytes.indexOf("\r\n\r\n") + 4).split('\n'))
                if (!line.isEmpty())
                    logged += line.left(4);
        }
        EXPECT_EQ(logged, expected);
    }

    // A rule without --log, or one that cannot be read.
    for (const auto& [args, message] :
         {std::pair{QStringList{"--log-rotate", "daily"}, "--log-rotate needs --log\n"},
          {QStringList{"--log", "x.log", "--log-rotate", "seconds=0"},
           "--log-rotate: seconds takes a whole number from 1 to 31622400\n"}}) {
        start(args);
        EXPECT_EQ(finish(), 2);
        EXPECT_TRUE(relay.readAllStandardError().startsWith(message));
    }
}

TEST_F(LoggingProgramTest, PlaysARecordingToSideAWithItsProgressAndEndsWhenDone) {
    QByteArray records;
    for (char c : QByteArray("hello")) {
        char r[recorder::kRecordSize];
        recorder::encodeRecord(20, c, r);
        records.append(r, recorder::kRecordSize);
    }
    QFile rec(path("hello.rec"));
    ASSERT_TRUE(rec.open(QIODevice::WriteOnly));
    rec.write(records);
    rec.close();

    start({"--sides", "A", "--quiet", "--play", path("hello.rec")});
    EXPECT_EQ(deviceA.read(5, 10000), "hello");
    EXPECT_EQ(finish(), 0); // without --seconds the end of playback ends the program
    EXPECT_EQ(relay.readAllStandardError(), "Playback: 20 %\nPlayback: 40 %\nPlayback: 60 %\n"
                                            "Playback: 80 %\nPlayback: 100 %\n");

    // Side A not running: the byte cannot go out.
    start({"--sides", "B", "--play", path("hello.rec")});
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(relay.readAllStandardError(), "Comport A is not open for serial connection !\n");
}

TEST_F(LoggingProgramTest, FilesThatCannotBeUsedEndTheRunWithStatus2) {
    QFile broken(path("short.rec"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("1234");
    broken.close();
    const struct {
        QStringList args;
        const char* message;
    } runs[] = {
        {{"--play", path("short.rec")}, "Error during checking recorder file\n"},
        {{"--play", path("missing.rec")}, "Unable to open file, sorry !\n"},
        {{"--record", path("missing/x.rec")}, "Unable to create file, sorry !\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.message);
        start(run.args);
        EXPECT_EQ(finish(), 2);
        EXPECT_EQ(relay.readAllStandardError(), run.message);
    }
    start({"--log", path("missing/x.log")});
    EXPECT_EQ(finish(), 2);
    EXPECT_TRUE(relay.readAllStandardError().endsWith("Unable to create file, sorry !\n"));
}

// --record onto a full medium: the recording ends at its first failed write with a message
// that names the file and the reason, the relay goes on, and the run ends with status 1. The
// same for a log whose medium fills up while it runs.
TEST_F(LoggingProgramTest, AFailedWriteIsToldAndTheRunEndsWithStatus1) {
    start({"--quiet", "--record", "/dev/full"});
    deviceA.write("A");
    EXPECT_EQ(deviceB.read(1, 10000), "A");
    deviceA.write("B");
    EXPECT_EQ(deviceB.read(1, 10000), "B");
    EXPECT_EQ(terminate(), 1);
    EXPECT_EQ(relay.readAllStandardError(),
              "Writing the recorder file '/dev/full' failed: No space left on device.\n"
              "Recording stopped.\n");

    ASSERT_TRUE(QFile::link(path("real.log"), path("link.log")));
    Parameters p;
    p.log.layout = LogConfig::PlainAscii;
    start({"--quiet", "--log", path("link.log"), "--params", writeParameterFile("plain.dat", p)});
    deviceA.write("C");
    EXPECT_EQ(deviceB.read(1, 10000), "C");
    ASSERT_TRUE(testsupport::waitUntil([&] { return read("real.log").endsWith("C"); }, 5000));
    ASSERT_TRUE(QFile::remove(path("link.log")));
    ASSERT_TRUE(QFile::link("/dev/full", path("link.log")));
    deviceA.write("D");
    EXPECT_EQ(deviceB.read(1, 10000), "D");
    EXPECT_EQ(terminate(), 1);
    EXPECT_EQ(relay.readAllStandardError(),
              "Writing the log file '" + path("link.log").toUtf8() +
                  "' failed: No space left on device.\nLogging stopped.\n");
    EXPECT_TRUE(read("real.log").endsWith("C"));
}

// A playback longer than --seconds is ended with the run.
TEST_F(LoggingProgramTest, SecondsEndALongPlayback) {
    char r[recorder::kRecordSize];
    recorder::encodeRecord(60000, 'x', r);
    QFile rec(path("long.rec"));
    ASSERT_TRUE(rec.open(QIODevice::WriteOnly));
    rec.write(r, recorder::kRecordSize);
    rec.close();
    start({"--sides", "A", "--seconds", "1", "--play", path("long.rec")});
    EXPECT_EQ(finish(5000), 0);
    EXPECT_EQ(deviceA.read(1, 200), "");
}

} // namespace
