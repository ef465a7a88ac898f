// Side B as the terminal in the engine that runs on its own thread, as the window and
// brevant-relay drive it: side A's device is a pty, the user's input comes as commands.
#include "support/EngineFixture.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

class TerminalEngineTest : public EngineFixture<FakeFrontEnd, BrevantEngine::Mode::OwnThread> {
protected:
    void startTerminal() {
        ASSERT_TRUE(engine.startSides(true, false));
        ASSERT_TRUE(engine.startTerminal());
        ASSERT_TRUE(engine.terminalMode());
    }
    static terminal::TerminalKeyboard::Output typed(QList<QByteArray> blocks,
                                                    QByteArray echo = {}) {
        return {std::move(blocks), std::move(echo)};
    }
};

TEST_F(TerminalEngineTest, SideAsBytesGoToTheTerminalAndTheUsersBytesToSideA) {
    startTerminal();
    deviceA.write("OK\r\n");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.terminalShown == "OK\r\n"; }, 5000));
    EXPECT_EQ(deviceB.read(1, 200), ""); // side B's port is not open at all

    engine.terminalSend(typed({"A", "T", "\r\n"}));
    EXPECT_EQ(deviceA.read(4), "AT\r\n");
    // Shown as side B received them, after side A's bytes.
    EXPECT_TRUE(waitUntil([&] { return frontEnd.hexOf(Side::B).contains("41 54 0D 0A"); }));
    EXPECT_TRUE(frontEnd.hexOf(Side::A).startsWith("4F 4B 0D 0A"));

    // A long block is relayed whole.
    const QByteArray paste = testsupport::pattern(30000, 7);
    engine.terminalSend(typed({paste}));
    EXPECT_EQ(deviceA.read(int(paste.size()), 10000), paste);
}

TEST_F(TerminalEngineTest, StopBEndsTheTerminalAndItsDownload) {
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.bin");
    startTerminal();
    ASSERT_TRUE(engine.startDownload(path));
    engine.terminalSend(typed({"x"}, "x"));
    EXPECT_EQ(deviceA.read(1), "x");
    deviceA.write("reply\b");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.terminalShown.endsWith("\b"); }, 5000));
    engine.stop(Side::B);
    EXPECT_FALSE(engine.terminalMode());
    EXPECT_FALSE(engine.started(Side::B));
    EXPECT_EQ(frontEnd.downloadStates, std::vector<bool>({true, false}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "xreply\b"); // the echo and what came, unchanged

    // Input after the end goes nowhere; side A's bytes go to nobody but the display.
    engine.terminalSend(typed({"late"}));
    EXPECT_EQ(deviceA.read(4, 300), "");
    frontEnd.terminalShown.clear();
    deviceA.write("more");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.hexOf(Side::A).contains("6D 6F 72 65"); }, 5000));
    EXPECT_EQ(frontEnd.terminalShown, "");

    EXPECT_FALSE(engine.startDownload(dir.filePath("missing/x.bin")));
    EXPECT_TRUE(frontEnd.messages.contains("Unable to create file !"));
}

// The capture ends at its first failed write: the front end sees it end and hears which
// file failed and why; the terminal goes on.
TEST_F(TerminalEngineTest, AFailedWriteEndsTheDownloadAndIsTold) {
    startTerminal();
    ASSERT_TRUE(engine.startDownload("/dev/full"));
    deviceA.write("lost");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.terminalShown == "lost"; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return frontEnd.downloadStates.size() == 2; }, 5000));
    EXPECT_EQ(frontEnd.downloadStates, std::vector<bool>({true, false}));
    EXPECT_EQ(frontEnd.writeFailures,
              QStringList{"Writing the download file '/dev/full' failed: No space left on "
                          "device.\nDownload stopped."});
    deviceA.write("more");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.terminalShown == "lostmore"; }, 5000));
    engine.stopDownload(); // ended already: nothing more is told
    EXPECT_EQ(frontEnd.downloadStates.size(), 2u);
    EXPECT_EQ(frontEnd.writeFailures.size(), 1);
}

TEST_F(TerminalEngineTest, NetworkOnSideAIsRefusedWhileSideBIsTheTerminal) {
    ASSERT_TRUE(engine.startTerminal());
    params.sideA.useNetwork = true;
    EXPECT_FALSE(engine.start(Side::A));
    EXPECT_EQ(frontEnd.messages.last(),
              "You want to open a network connection.\nClose terminal window first, because "
              "network connection\nwill not be connected immediately and data cannot be "
              "processed !");
    EXPECT_FALSE(engine.started(Side::A));
}

} // namespace
