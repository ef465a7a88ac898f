// The engine on a thread of its own, driven as the window drives it: commands from this
// thread, notices and the traffic to show coming back through the outbox.
#include "engine/BrevantEngine.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using testsupport::waitUntil;

namespace {

// A message box serves the event loop while it is up, as a modal box does.
class BoxFrontEnd : public FakeFrontEnd {
public:
    int boxMs = 0;
    void showMessage(const QString& text) override {
        messages << text;
        testsupport::spin(boxMs);
    }
};

class EngineThreadTest : public EngineFixture<BoxFrontEnd, BrevantEngine::Mode::OwnThread> {
protected:
    void startBoth() { ASSERT_TRUE(engine.startSides(true, true)); }
    // Sends `data` from one device and reads it at the other, on threads of their own, while
    // this thread serves its event loop; what arrived within `ms`.
    QByteArray carry(testsupport::PtyPair& from, testsupport::PtyPair& to, const QByteArray& data,
                     int ms = 20000) {
        auto sent = std::async(std::launch::async, [&] { from.write(data); });
        auto got = std::async(std::launch::async, [&] { return to.read(int(data.size()), ms); });
        waitUntil(
            [&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            ms + 1000);
        sent.get();
        return got.get();
    }
    qint64 pending() {
        return engine.run([this] { return relay.pendingA(); });
    }
};

TEST_F(EngineThreadTest, AMessageBoxUpWhileBothDevicesSendLosesAndDoublesNothing) {
    // The log folder goes away under a running log: the next write fails and its message
    // box stays up for a while, serving events, while both devices keep sending.
    QTemporaryDir logs;
    const QString folder = logs.filePath("gone");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(engine.startLog(folder + "/run.log"));
    startBoth();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    frontEnd.boxMs = 1500;

    const QByteArray toB = testsupport::pattern(300000, 1);
    const QByteArray toA = testsupport::pattern(200000, 2);
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(int(toB.size()), 15000); });
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(int(toA.size()), 15000); });
    auto sendA = std::async(std::launch::async, [&] { deviceA.write(toB); });
    auto sendB = std::async(std::launch::async, [&] { deviceB.write(toA); });
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.messages.isEmpty(); }, 5000));
    auto ready = [](auto& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(waitUntil([&] { return ready(atA) && ready(atB); }, 16000));
    sendA.get();
    sendB.get();
    EXPECT_TRUE(atB.get() == toB);
    EXPECT_TRUE(atA.get() == toA);
    // A doubled block would have brought more than was sent.
    EXPECT_TRUE(deviceB.read(1, 300).isEmpty());
    EXPECT_TRUE(deviceA.read(1, 300).isEmpty());
    EXPECT_EQ(frontEnd.messages.size(), 1) << frontEnd.messages.join('|').toStdString();
}

TEST_F(EngineThreadTest, StopWhileTrafficFlowsLeavesAnUnbrokenPrefixAndTheSideStartsAgain) {
    startBoth();
    const QByteArray stream = testsupport::pattern(4 << 20, 3);
    std::atomic<bool> halt{false};
    std::atomic<int> written{0};
    // About 1 MB/s in small pieces, so that a piece written after the stop still fits into
    // the pty.
    auto writer = std::async(std::launch::async, [&] {
        for (int at = 0; at < stream.size() && !halt; at += 1024) {
            deviceA.write(stream.mid(at, 1024));
            written = at + 1024;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QByteArray received;
    auto reader =
        std::async(std::launch::async, [&] { return deviceB.read(int(stream.size()), 1500); });
    ASSERT_TRUE(waitUntil([&] { return written > 200000; }, 10000));
    engine.stop(Side::A);
    EXPECT_FALSE(engine.started(Side::A));
    halt = true;
    writer.get();
    received = reader.get();
    ASSERT_GT(received.size(), 100000);
    EXPECT_TRUE(received == stream.left(received.size())) << "a block was lost or doubled";

    // What the device sent while the side was stopped stays in its line; new bytes follow
    // once the side runs again.
    ASSERT_TRUE(engine.start(Side::A));
    const QByteArray rest = deviceB.read(int(written - received.size()), 3000);
    EXPECT_TRUE(received + rest == stream.left(written));
    EXPECT_EQ(carry(deviceA, deviceB, "again"), "again");
}

TEST_F(EngineThreadTest, NewExchangeSetsPassOnWhatTheOldOnesHeld) {
    params.sideA.baudRate = 150; // held bytes wait long for the rest of their match
    ExchangeSet& set = params.exchange.stored[0];
    set.active = true;
    set.searchBytes = "AB";
    set.replaceBytes = "XYZ";
    params.exchange.rebuildWorkingSets();
    startBoth();
    deviceA.write("1A");
    EXPECT_EQ(deviceB.read(1), "1");
    ASSERT_TRUE(waitUntil([&] { return pending() == 1; }));

    set.searchBytes = "AC";
    set.replaceBytes = "Q";
    params.exchange.rebuildWorkingSets();
    engine.settingsChanged();
    // The held 'A' was judged by the sets that held it: no match yet, so it goes on as it is,
    // and the new sets work on what follows.
    EXPECT_EQ(deviceB.read(1), "A");
    EXPECT_EQ(pending(), 0);
    deviceA.write("B2AC3");
    EXPECT_EQ(deviceB.read(4), "B2Q3");
}

TEST_F(EngineThreadTest, AFrontEndThatCannotKeepUpMissesRowsButNoByteOrCount) {
    startBoth();
    const QByteArray data = testsupport::pattern(12 << 20, 4);
    auto got =
        std::async(std::launch::async, [&] { return deviceB.read(int(data.size()), 20000); });
    auto sent = std::async(std::launch::async, [&] { deviceA.write(data); });
    // This thread does not serve its event loop until the devices are done: the relay does
    // not wait for it.
    EXPECT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    sent.get();
    EXPECT_TRUE(got.get() == data);
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == data.size(); }));
    EXPECT_GT(engine.droppedDisplayBytes(), 0);
    EXPECT_LT(engine.droppedDisplayBytes(), data.size());

    // The rows go on where the dropped bytes would have left them: the next block starts
    // at its column.
    frontEnd.traffic.clear();
    const qint64 before = frontEnd.totalA;
    EXPECT_EQ(carry(deviceA, deviceB, "z"), "z");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == before + 1; }));
    ASSERT_FALSE(frontEnd.traffic.empty());
    const int rowWidth = params.display.bytesPerRow;
    const bool endsRow = (before + 1) % rowWidth == 0;
    EXPECT_EQ(frontEnd.traffic.back().hex, endsRow ? QString("7A \n") : QString("7A "));
}

// A window asks for a steady stream in batches: what comes after a quiet spell is shown at
// once, what follows it within the interval waits for the next batch. The relay waits for
// neither.
TEST_F(EngineThreadTest, AfterAQuietSpellTrafficShowsAtOnceWhatFollowsWithTheNextBatch) {
    engine.setDeliveryInterval(1500);
    startBoth();
    testsupport::spin(1600); // the interval since the last delivery (the sides' states) passed
    EXPECT_EQ(carry(deviceA, deviceB, "a"), "a");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.hexOf(Side::A).contains("61"); }, 1000));
    EXPECT_EQ(carry(deviceA, deviceB, "b"), "b");
    testsupport::spin(500);
    EXPECT_FALSE(frontEnd.hexOf(Side::A).contains("62"));
    ASSERT_TRUE(waitUntil([&] { return frontEnd.hexOf(Side::A).contains("62"); }, 3000));
    EXPECT_EQ(frontEnd.totalA, 2);
}

TEST_F(EngineThreadTest, ADeviceThatDoesNotReadHoldsNeitherTheOtherSideNorAStop) {
    startBoth();
    // Device B reads nothing: once its line is full, what is relayed to it waits in its
    // port's queue, and side A is read on, far beyond what the lines hold.
    std::atomic<bool> halt{false};
    std::atomic<qint64> written{0};
    auto sender = std::async(std::launch::async,
                             [&] { testsupport::sendUntilHalted(deviceA, halt, written); });
    EXPECT_TRUE(waitUntil([&] { return written > (4 << 20); }, 20000)) << written;
    QElapsedTimer timer;
    timer.start();
    engine.stop(Side::B);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(engine.started(Side::B));
    // Side A goes on: what device A sends is taken again.
    const qint64 before = written;
    EXPECT_TRUE(waitUntil([&] { return written > before + 100000; }, 5000));
    halt = true;
    sender.get();
}

} // namespace
