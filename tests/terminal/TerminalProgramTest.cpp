// brevant-relay --terminal: standard input and output take the place of side B's device.
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The resident memory of a process in KiB (VmRSS of /proc/<pid>/status); -1 if unknown.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class TerminalProgramTest : public RelayProgramFixture {
protected:
    QString params(const std::function<void(TerminalSettings&)>& edit) {
        Parameters p;
        edit(p.terminal);
        return writeParameterFile("terminal.dat", p);
    }
    QString file(const char* name, const QByteArray& content) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    // Waits until the program's output holds `size` bytes; all of it.
    QByteArray output(int size) {
        testsupport::waitUntil(
            [&] { return out.append(relay.readAllStandardOutput()).size() >= size; }, 10000);
        return out;
    }
    QByteArray out;
};

TEST_F(TerminalProgramTest, PipedLinesReachSideAWithTheEnterModeAndRepliesReachStdout) {
    start({"--terminal", "--params", params([](TerminalSettings& t) { t.enterMode = 1; })});
    relay.write("ATZ\nAT&F\r\nx\b");
    EXPECT_EQ(deviceA.read(11), QByteArray("ATZ\rAT&F\rx\b"));
    deviceA.write(QByteArray("OK\r\n\x00\xFF", 6));
    EXPECT_EQ(output(6), QByteArray("OK\r\n\x00\xFF", 6));
    // The end of the input stops side B; the run goes on, side A with it.
    relay.closeWriteChannel();
    testsupport::spin(300);
    deviceA.write("late");
    testsupport::spin(300);
    EXPECT_EQ(relay.readAllStandardOutput(), "");
    EXPECT_EQ(relay.state(), QProcess::Running);
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(relay.readAllStandardError(), "");
}

TEST_F(TerminalProgramTest, EchoAndHexInputFromAPipe) {
    start({"--terminal", "--params", params([](TerminalSettings& t) {
               t.echoTyped = true;
               t.hexInput = true;
           })});
    relay.write("4142\n");
    EXPECT_EQ(deviceA.read(4), "AB\r\n");
    EXPECT_EQ(output(6), "4142\r\n"); // the echo shows the digits and the line break
    EXPECT_EQ(terminate(), 0);
}

TEST_F(TerminalProgramTest, UploadArrivesCompleteAndInOrderUnpacedAndPaced) {
    const QByteArray content = testsupport::pattern(1 << 20, 9);
    const QString name = file("up.bin", content);
    for (bool paced : {false, true}) {
        const QString p = params([paced](TerminalSettings& t) {
            t.uploadDelay = paced;
            t.delayMs = "1";
            t.delayBytes = "64";
        });
        start({"--terminal", "--params", p, "--upload", name});
        relay.closeWriteChannel(); // no typed input: side B waits for the upload
        EXPECT_TRUE(deviceA.read(int(content.size()), 60000) == content) << paced;
        EXPECT_EQ(finish(60000), 0); // the run ends with the upload
        const QByteArray progress = relay.readAllStandardError();
        EXPECT_TRUE(progress.endsWith("Upload: 100 %\n")) << progress.right(40).constData();
    }
}

TEST_F(TerminalProgramTest, DownloadHoldsExactlyWhatWasShown) {
    const QString capture = path("down.bin");
    start({"--terminal", "--download", capture, "--params",
           params([](TerminalSettings& t) { t.echoTyped = true; })});
    relay.write("hi\n");
    EXPECT_EQ(deviceA.read(4), "hi\r\n");
    const QByteArray reply = testsupport::pattern(100000, 3);
    deviceA.write(reply);
    const QByteArray shown = output(4 + int(reply.size()));
    EXPECT_EQ(terminate(), 0);
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray captured = f.readAll();
    EXPECT_EQ(captured.size(), shown.size());
    EXPECT_TRUE(captured == shown);
    EXPECT_TRUE(captured.startsWith("hi\r\n"));
}

// The capture onto a full medium ends at its first failed write, with a message naming the
// file and the reason; the terminal goes on, and the run ends with status 1.
TEST_F(TerminalProgramTest, AFailedWriteOfTheDownloadIsToldAndTheRunEndsWithStatus1) {
    start({"--terminal", "--download", "/dev/full"});
    relay.write("x"); // once it arrives, both sides are up
    EXPECT_EQ(deviceA.read(1), "x");
    deviceA.write("lost");
    EXPECT_EQ(output(4), "lost");
    relay.write("y"); // the terminal goes on
    EXPECT_EQ(deviceA.read(1), "y");
    EXPECT_EQ(terminate(), 1);
    EXPECT_EQ(relay.readAllStandardError(),
              "Writing the download file '/dev/full' failed: No space left on device.\n"
              "Download stopped.\n");
}

// A file whose read fails (here at once: /proc/self/mem at address 0) ends the upload with a
// message, never with "100 %", and the run ends with status 1.
TEST_F(TerminalProgramTest, AnUploadWhoseReadFailsEndsWithAMessageAndStatus1) {
    start({"--terminal", "--upload", "/proc/self/mem"});
    relay.closeWriteChannel();
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(relay.readAllStandardError(),
              "Reading the upload file '/proc/self/mem' failed: Input/output error.\n"
              "Upload stopped.\n");
    EXPECT_EQ(deviceA.read(1, 200), "");
}

// A pipe much faster than side A's device: standard input is read only as fast as the engine
// relays it, so the program's memory stays where it was while 8 MiB wait in the pipe, and
// SIGTERM ends the program at once instead of after the pile.
TEST_F(TerminalProgramTest, APipeFasterThanTheDeviceIsReadOnlyAsFastAsItIsRelayed) {
    start({"--terminal"});
    constexpr qint64 kFed = 8 << 20;
    relay.write(QByteArray(kFed, 'p'));
    // The device reads about 5 kB/s.
    QByteArray atDevice = deviceA.read(500, 5000);
    ASSERT_FALSE(atDevice.isEmpty());
    testsupport::spin(300);
    const qint64 pid = relay.processId();
    const qint64 before = residentKiB(pid);
    ASSERT_GT(before, 0);
    qint64 most = before;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        testsupport::spin(100);
        atDevice += deviceA.read(500, 10);
        most = std::max(most, residentKiB(pid));
    }
    // What the program took from its input: the pipe holds 64 KiB, the rest is still with
    // this process, unwritten.
    const qint64 taken = kFed - relay.bytesToWrite() - (64 << 10);
    EXPECT_LT(taken, 4 << 20) << "the program read its input ahead of the device";
    EXPECT_LT(most - before, 6 << 10)
        << "resident memory grew from " << before << " KiB to " << most << " KiB";
    EXPECT_EQ(atDevice, QByteArray(atDevice.size(), 'p'));
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_EQ(finish(3000), 0);
    EXPECT_LT(ending.elapsed(), 1000);
}

TEST_F(TerminalProgramTest, OptionAndFileFailuresEndWithStatus2) {
    start({"--terminal", "--upload", path("missing.bin")});
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(relay.readAllStandardError(), "File not found !!!\n");
    start({"--upload", file("x.bin", "x")});
    EXPECT_EQ(finish(), 2);
    start({"--terminal", "--sides", "A"});
    EXPECT_EQ(finish(), 2);
}

} // namespace
