// brevant-relay --terminal: standard input and output take the place of side B's device.
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class TerminalProgramTest : public RelayProgramFixture {
protected:
    QString params(const std::function<void(TerminalSettings&)>& edit) {
        Parameters p;
        edit(p.terminal);
        return saveParameters("terminal.dat", p);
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
