#include "engine/BrevantEngine.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// Records what the trigger tells the front end as well.
class ManipulationFrontEnd : public FakeFrontEnd {
public:
    QStringList triggerStates;
    std::vector<HitMark> marks;
    int switchedOff = 0;

    void showTriggerState(const QString& label) override { triggerStates << label; }
    void markTriggerHit(const HitMark& mark) override { marks.push_back(mark); }
    void displaySwitchedOff() override { ++switchedOff; }

    QString asciiOf(Side side) const {
        QString all;
        for (const Shown& s : traffic) {
            if (s.side == side)
                all += s.ascii;
        }
        return all;
    }
};

// The relay between two pty pairs linked as COM1 (side A) and COM2 (side B).
class ManipulationRelayTest : public EngineFixture<ManipulationFrontEnd> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineFixture<ManipulationFrontEnd>::SetUp());
        // A low rate lets held bytes wait longer for the rest of their match, so that a
        // busy machine does not release them between the writes of a test.
        params.sideA.baudRate = 150;
    }

    void exchange(int index, const QByteArray& search, const QByteArray& replace) {
        ExchangeSet& s = params.exchange.stored[index];
        s.active = true;
        s.searchBytes = search;
        s.replaceBytes = replace;
        params.exchange.rebuildWorkingSets();
    }
    void startBoth() {
        ASSERT_TRUE(relay.start(Side::A));
        ASSERT_TRUE(relay.start(Side::B));
    }
    // Writes to the device on A and waits until side A has read everything.
    void sendA(const QByteArray& bytes) {
        const qint64 before = frontEnd.totalA + relay.pendingA();
        deviceA.write(bytes);
        ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA + relay.pendingA() > before; }));
    }
};

TEST_F(ManipulationRelayTest, ReplacementsReachSideBAndTheDisplayAlsoWhenAMatchIsCut) {
    exchange(0, "AB", "XYZ");
    exchange(1, "\r\n", "");
    startBoth();
    deviceA.write("1AB2\r\n");
    EXPECT_EQ(deviceB.read(5), "1XYZ2");

    // The writer stops inside a match: what came before goes on, the rest waits.
    sendA("3A");
    EXPECT_EQ(deviceB.read(1), "3");
    EXPECT_EQ(relay.pendingA(), 1);
    QThread::msleep(20);
    sendA("B\r");
    EXPECT_EQ(relay.pendingA(), 1); // the CR may begin a CR LF
    QThread::msleep(20);
    deviceA.write("\n4");
    EXPECT_EQ(deviceB.read(4), "XYZ4");
    EXPECT_EQ(frontEnd.asciiOf(Side::A), "1XYZ23XYZ4");

    // Side B's bytes are never changed.
    deviceB.write("AB\r\n");
    EXPECT_EQ(deviceA.read(4), "AB\r\n");
}

// Three chained sets turn each 'A' into half a mebibyte: side A passes all of it on, in
// order, and goes on with what comes after.
TEST_F(ManipulationRelayTest, AHugeExpansionGoesOnWholeAndSideAGoesOn) {
    exchange(0, "A", QByteArray(80, 'B') + "\r\n");
    exchange(1, "B", QByteArray(80, 'C') + "\r\n");
    exchange(2, "C", QByteArray(80, 'D') + "\r\n");
    startBoth();
    const QByteArray one = (QByteArray(80, 'D') + "\r\n").repeated(80).append("\r\n");
    const QByteArray row = one.repeated(80).append("\r\n");
    const QByteArray expected = "1" + row + "2" + row + "3";
    ASSERT_EQ(row.size(), 524962);
    // More than a pty holds: side B's device reads on a thread of its own.
    auto atB =
        std::async(std::launch::async, [&] { return deviceB.read(int(expected.size()), 60000); });
    deviceA.write("1A2A3");
    ASSERT_TRUE(waitUntil(
        [&] { return atB.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 65000));
    const QByteArray got = atB.get();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == expected.size(); }));
    EXPECT_EQ(relay.pendingA(), 0);
}

TEST_F(ManipulationRelayTest, HeldBytesGoOnWhenSideAStaysSilent) {
    exchange(0, "AB", "XYZ");
    startBoth();
    sendA("1A");
    EXPECT_EQ(deviceB.read(1), "1");
    EXPECT_EQ(relay.pendingA(), 1);
    // Without any receive event the timer releases them.
    EXPECT_EQ(deviceB.read(1, 5000), "A");
    EXPECT_EQ(relay.pendingA(), 0);
    EXPECT_EQ(frontEnd.asciiOf(Side::A), "1A");
}

TEST_F(ManipulationRelayTest, HeldBytesGoOnAtThe52ndReceiveEventWithoutNewsForSideA) {
    exchange(0, "AB", "XYZ");
    startBoth();
    sendA("1A");
    ASSERT_EQ(relay.pendingA(), 1);
    // Receive events served straight away, before the release timer can act.
    for (int i = 0; i < Relay::kIdleRelease + 1; ++i)
        relay.receive();
    EXPECT_EQ(relay.pendingA(), 1);
    relay.receive();
    EXPECT_EQ(relay.pendingA(), 0);
    EXPECT_EQ(deviceB.read(2), "1A");
}

TEST_F(ManipulationRelayTest, StoppingSideAPassesHeldBytesOn) {
    exchange(0, "AB", "XYZ");
    startBoth();
    sendA("1A");
    relay.stop(Side::A);
    EXPECT_EQ(deviceB.read(2), "1A");
    EXPECT_EQ(frontEnd.asciiOf(Side::A), "1A");
}

TEST_F(ManipulationRelayTest, TriggerSeesTheReplacedBytesMarksTheHitAndSwitchesTheDisplayOff) {
    exchange(0, "b", "B");
    params.trigger.active = true;
    params.trigger.pattern = "AB";
    startBoth();
    sendA("xA");
    EXPECT_TRUE(frontEnd.triggerStates.isEmpty());
    sendA("bz");
    EXPECT_EQ(frontEnd.triggerStates, QStringList{"Triggered !!!"});
    // The hit reached into the block before: two bytes before the last one.
    ASSERT_EQ(frontEnd.marks.size(), 1u);
    EXPECT_EQ(frontEnd.marks[0], (HitMark{2, 1}));
    EXPECT_EQ(frontEnd.switchedOff, 0);

    // Postscaler 0 and "Auto Deactivate": the next block without a hit ends it.
    sendA("q");
    EXPECT_EQ(frontEnd.triggerStates, (QStringList{"Triggered !!!", "Waiting ..."}));
    EXPECT_EQ(frontEnd.switchedOff, 1);
    EXPECT_FALSE(engine.display().enabled());
    EXPECT_EQ(frontEnd.asciiOf(Side::A), "xABzq");
    EXPECT_EQ(frontEnd.totalA, 5);

    // Not shown any more, so a hit is not marked; still counted and relayed.
    sendA("AB");
    EXPECT_EQ(frontEnd.triggerStates.size(), 3);
    EXPECT_EQ(frontEnd.marks.size(), 1u);
    EXPECT_EQ(frontEnd.totalA, 7);
    EXPECT_EQ(deviceB.read(7), "xABzqAB");
}

TEST_F(ManipulationRelayTest, PulseDrivesTheChosenLineForItsDurationAndBack) {
    auto lines = serialtest::useFakeDevice(relay.port(Side::A));
    using Bit = SerialDevice::ModemBit;
    params.sideA.rts = true;
    params.sideA.dtr = true;
    TriggerSettings& t = params.trigger;
    t.active = true;
    t.pattern = "!";
    t.outputActive = true;
    t.useDtr = false;
    t.useRts = true;
    t.levelHigh = false;
    t.durationMs = 300;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_EQ(lines->lines.load(), Bit::Dtr | Bit::Rts);

    QElapsedTimer sent;
    sent.start();
    deviceA.write("!");
    ASSERT_TRUE(waitUntil([&] { return !(lines->lines & Bit::Rts); }));
    EXPECT_TRUE(lines->lines & Bit::Dtr);
    ASSERT_TRUE(waitUntil([&] { return (lines->lines & Bit::Rts) != 0; }));
    EXPECT_GE(sent.elapsed(), t.durationMs);
    EXPECT_EQ(lines->lines.load(), Bit::Dtr | Bit::Rts);
    EXPECT_EQ(frontEnd.triggerStates, QStringList{"Triggered !!!"});
}

} // namespace
