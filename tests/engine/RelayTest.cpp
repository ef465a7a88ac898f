#include "engine/BrevantEngine.h"
#include "serial/PortResolver.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// Two pty pairs mapped as COM1 (side A) and COM2 (side B) in a ports folder of the test; the
// test holds the masters, i.e. the devices on both sides.
class RelayTest : public EngineFixture<> {
protected:
    // What arrives at a device within a short time (nothing is expected).
    static QByteArray nothingArrives(PtyPair& device) { return device.read(1, 200); }
};

TEST_F(RelayTest, RelaysBothDirectionsUnchangedAndShowsThem) {
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    EXPECT_TRUE(frontEnd.messages.isEmpty());

    // Both devices send and receive at once, each on threads of its own, as real devices do.
    const QByteArray toB = testsupport::pattern(300000, 1); // every byte value, many blocks
    const QByteArray toA = testsupport::pattern(200000, 2);
    auto sendA = std::async(std::launch::async, [&] { deviceA.write(toB); });
    auto sendB = std::async(std::launch::async, [&] { deviceB.write(toA); });
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(toB.size(), 20000); });
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(toA.size(), 20000); });
    auto ready = [](auto& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(waitUntil([&] { return ready(atA) && ready(atB); }, 25000));
    EXPECT_EQ(atB.get(), toB);
    EXPECT_EQ(atA.get(), toA);
    ASSERT_TRUE(
        waitUntil([&] { return frontEnd.totalA == toB.size() && frontEnd.totalB == toA.size(); }));
    // Shown as relayed: the hex text of each side holds its whole stream.
    EXPECT_EQ(frontEnd.hexOf(Side::A).remove('\n').size(), toB.size() * 3);

    deviceA.write("\x41");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == toB.size() + 1; }));
    EXPECT_EQ(frontEnd.traffic.back().side, Side::A);
    EXPECT_TRUE(frontEnd.traffic.back().hex.endsWith("41 "));
    EXPECT_TRUE(frontEnd.traffic.back().ascii.endsWith("A"));
}

// Request and reply: every receive event serves both ports, so one port's bytes are often
// read while the event of the other port is handled. Neither side may take that for a
// vanished device.
TEST_F(RelayTest, ThousandsOfRoundTripsKeepBothSidesRunning) {
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    auto trips = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3000; ++i) {
            const QByteArray byte(1, char(i));
            deviceA.write(byte);
            if (deviceB.read(1, 2000) != byte)
                return i;
            deviceB.write(byte);
            if (deviceA.read(1, 2000) != byte)
                return i;
        }
        return 3000;
    });
    ASSERT_TRUE(waitUntil(
        [&] { return trips.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000));
    EXPECT_EQ(trips.get(), 3000);
    EXPECT_TRUE(relay.started(Side::A));
    EXPECT_TRUE(relay.started(Side::B));
    EXPECT_TRUE(frontEnd.messages.isEmpty()) << frontEnd.messages.join('|').toStdString();
}

TEST_F(RelayTest, LocalEchoSendsBytesBackToTheirOwnSide) {
    engine.parameters().sideA.localEcho = true;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    deviceA.write("ping");
    EXPECT_EQ(deviceA.read(4), "ping");
    EXPECT_EQ(deviceB.read(4), "ping");
    deviceB.write("pong"); // side B has no echo
    EXPECT_EQ(deviceA.read(4), "pong");
    EXPECT_EQ(nothingArrives(deviceB), "");
}

TEST_F(RelayTest, ASideNotStartedGetsNothingButTrafficIsStillShown) {
    ASSERT_TRUE(relay.start(Side::A));
    deviceA.write("abc");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == 3; }));
    EXPECT_EQ(frontEnd.hexOf(Side::A), "61 62 63 ");
    EXPECT_EQ(nothingArrives(deviceB), "");
}

TEST_F(RelayTest, StartChecksAndFailuresLeaveTheSideStopped) {
    engine.parameters().sideA.useSerial = false;
    EXPECT_FALSE(relay.start(Side::A));
    EXPECT_EQ(frontEnd.messages.takeLast(),
              "You have to select at least one communication type (Serial / Ethernet / Virtual)");

    engine.parameters().sideA.useSerial = true;
    engine.parameters().sideA.portNumber = 200; // no COM200 in the ports folder
    EXPECT_FALSE(relay.start(Side::A));
    // Below the message: what the system said.
    EXPECT_EQ(frontEnd.messages.takeLast(),
              "Unable to open the port !!!\nThe device does not exist !\nCOM200: no such port; "
              "link a device as COM200 in " +
                  PortResolver::portsFolder());
    // No port chosen (a first start without an adapter), for a serial or a virtual port.
    engine.parameters().sideA.portNumber = 0;
    for (bool virtualPort : {false, true}) {
        engine.parameters().sideA.useSerial = !virtualPort;
        engine.parameters().sideA.useVirtual = virtualPort;
        EXPECT_FALSE(relay.start(Side::A));
        EXPECT_EQ(frontEnd.messages.takeLast(), "Unable to open the port !!!\nNo port is chosen "
                                                "for Comport A: pick one in its list.");
    }
    engine.parameters().sideA.useSerial = true;
    engine.parameters().sideA.useVirtual = false;
    // A ports folder entry that leads nowhere.
    ASSERT_TRUE(QFile::link(ports.filePath("nothing"), ports.filePath("COM3")));
    engine.parameters().sideA.portNumber = 3;
    EXPECT_FALSE(relay.start(Side::A));
    EXPECT_TRUE(frontEnd.messages.takeLast().startsWith(
        "Unable to open the port !!!\nThe device does not exist !\n"));
    EXPECT_FALSE(relay.started(Side::A));
    EXPECT_FALSE(relay.serialOpen(Side::A));
    EXPECT_TRUE(frontEnd.stateChanges.empty());

    // A port another program holds.
    SerialPort holder;
    QString error;
    ASSERT_TRUE(serialtest::openDefault(holder, deviceB.slavePath(), error));
    EXPECT_FALSE(relay.start(Side::B));
    const QString failed = "Unable to open the port !!!\nMaybe it is in use !\n";
    EXPECT_EQ(frontEnd.messages.takeLast(),
              failed + QString("%1 -> %2: Device or resource busy\nIt is held by %3 (PID %4).")
                           .arg(PortResolver::portsFolder() + "/COM2", deviceB.slavePath(),
                                QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                           .arg(QCoreApplication::applicationPid()));
    holder.close();
    EXPECT_TRUE(relay.start(Side::B));
    EXPECT_EQ(frontEnd.stateChanges, std::vector<Side>{Side::B});
}

TEST_F(RelayTest, WithoutReconnectingAVanishedDeviceStopsItsSideOnly) {
    params.network.reconnect = false;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    deviceA.write("last");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == 4; }));
    deviceA.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !relay.started(Side::A); }));
    EXPECT_EQ(frontEnd.messages,
              QStringList{"The device of Comport A is gone !\nComport A has been stopped."});
    EXPECT_FALSE(relay.port(Side::A).isWatcherThreadRunning());
    EXPECT_FALSE(relay.port(Side::A).isOpen());

    deviceB.write("still");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 5; }));
    EXPECT_TRUE(relay.started(Side::B));
}

// With reconnecting on, a side whose device vanished keeps running and waits for it: a new
// device linked under the same ports folder name is opened with the side's line and relayed
// again, and what the other side sent meanwhile reaches it. A stop while it waits tells what
// waited for the device.
TEST_F(RelayTest, AVanishedDeviceIsWaitedForAndRelayedAgainWhenItComesBack) {
    params.sideA.baudRate = 57600;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    const QString waiting = "Comport A: Waiting for " +
                            QFileInfo(deviceA.slavePath()).canonicalFilePath() + " to come back…";
    deviceA.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !relay.serialOpen(Side::A); }));
    EXPECT_TRUE(relay.started(Side::A));
    EXPECT_EQ(frontEnd.deviceWaiting, QStringList{waiting});
    EXPECT_TRUE(frontEnd.messages.isEmpty()) << frontEnd.messages.join('|').toStdString();
    deviceB.write("meanwhile");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 9; }));

    PtyPair returned; // the device back, behind another pty
    const QString entry = ports.filePath("COM1");
    ASSERT_TRUE(QFile::remove(entry));
    ASSERT_TRUE(QFile::link(returned.slavePath(), entry));
    ASSERT_TRUE(waitUntil([&] { return relay.serialOpen(Side::A); }, 3000));
    EXPECT_EQ(returned.read(9), "meanwhile");
    returned.write("again");
    EXPECT_EQ(deviceB.read(5), "again");
    termios2 line{}; // a pty master reads its slave's line
    ASSERT_EQ(::ioctl(returned.master(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_ospeed, 57600u);
    EXPECT_EQ(frontEnd.deviceWaiting, (QStringList{waiting, "Comport A: "}));

    returned.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !relay.serialOpen(Side::A); }));
    deviceB.write("lost");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 13; }));
    relay.stop(Side::A);
    EXPECT_EQ(frontEnd.messages,
              QStringList{"COM1 of Comport A did not take 4 bytes before it was closed; they "
                          "were discarded."});
    EXPECT_EQ(frontEnd.deviceWaiting.last(), "Comport A: ");
}

// The rate box turns red above 200 bytes a second; the warning blinks only while the display
// falls behind, whatever the rate.
TEST_F(RelayTest, RateWarningBlinksOnlyWhileTheDisplayFallsBehind) {
    ASSERT_TRUE(relay.start(Side::A));
    auto tickAfter = [&](int bytes, bool behind) {
        const int before = frontEnd.totalA;
        deviceA.write(QByteArray(bytes, 'x'));
        EXPECT_TRUE(waitUntil([&] { return frontEnd.totalA == before + bytes; }));
        return relay.tickRate(behind);
    };
    Relay::RateTick tick = tickAfter(200, false);
    EXPECT_EQ(tick.rateText, "200 c/s");
    EXPECT_FALSE(tick.tooHigh);
    EXPECT_EQ(tick.infoLine, "");
    tick = tickAfter(5000, false);
    EXPECT_TRUE(tick.tooHigh);
    EXPECT_EQ(tick.infoLine, "") << "a high rate alone is no risk";

    const QString warning = QStringLiteral(
        "Characters per second too high! Risk of data loss! Disable output fields!!!");
    QStringList lines;
    for (int i = 0; i < 3; ++i) {
        tick = tickAfter(201, true);
        EXPECT_TRUE(tick.tooHigh);
        EXPECT_EQ(tick.rateText, "201 c/s");
        lines << tick.infoLine;
    }
    EXPECT_EQ(lines, (QStringList{warning, "", warning}));
    tick = relay.tickRate(false); // the count starts again at every tick
    EXPECT_EQ(tick.rateText, "0 c/s");
    EXPECT_EQ(tick.infoLine, "");
}

// Modem lines need the fake device: ptys have none.
TEST_F(RelayTest, AutoOnBothSidesMirrorsCtsToRtsAndDsrToDtr) {
    auto linesA = serialtest::useFakeDevice(relay.port(Side::A));
    auto linesB = serialtest::useFakeDevice(relay.port(Side::B));
    using Bit = SerialDevice::ModemBit;
    linesA->lines = Bit::Dsr; // present before the start: copied at once
    engine.parameters().sideA.autoHandshake = true;
    engine.parameters().sideB.autoHandshake = true;
    engine.parameters().sideA.dtr = true; // mirroring overrides it once both ports run
    ASSERT_TRUE(relay.start(Side::A));
    EXPECT_TRUE(linesA->lines & Bit::Dtr);
    ASSERT_TRUE(relay.start(Side::B));
    EXPECT_TRUE(relay.mirroringActive());
    EXPECT_TRUE(linesB->lines & Bit::Dtr);  // A's DSR
    EXPECT_FALSE(linesA->lines & Bit::Dtr); // B's DSR is off

    linesA->lines |= Bit::Cts; // the device on A raises CTS
    ASSERT_TRUE(waitUntil([&] { return (linesB->lines & Bit::Rts) != 0; }));
    EXPECT_FALSE(linesA->lines & Bit::Rts);
    // The box of side B shows it (the mirroring reports both directions on every change).
    const auto& shown = frontEnd.linesShown;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const FakeFrontEnd::LineShown& l) {
        return l.side == Side::B && l.line == FrontEnd::Line::Rts && l.on;
    }));

    linesB->lines |= Bit::Dsr; // the device on B raises DSR, then drops it
    ASSERT_TRUE(waitUntil([&] { return (linesA->lines & Bit::Dtr) != 0; }));
    linesB->lines &= ~Bit::Dsr;
    ASSERT_TRUE(waitUntil([&] { return (linesA->lines & Bit::Dtr) == 0; }));

    // "Auto" off on one side: the lines are left alone from then on.
    engine.parameters().sideB.autoHandshake = false;
    relay.applyAuto(Side::B);
    EXPECT_FALSE(relay.mirroringActive());
    linesA->lines &= ~Bit::Cts;
    linesB->lines |= Bit::Dsr;
    testsupport::spin(100);
    EXPECT_TRUE(linesB->lines & Bit::Rts);
    EXPECT_FALSE(linesA->lines & Bit::Dtr);
}

TEST_F(RelayTest, LineBoxesApplyAtOnceToAnOpenPortOnly) {
    auto lines = serialtest::useFakeDevice(relay.port(Side::A));
    using Bit = SerialDevice::ModemBit;
    engine.parameters().sideA.dtr = true;
    relay.applyDtr(Side::A); // stopped: only the setting counts
    EXPECT_EQ(lines->lines.load(), 0);
    ASSERT_TRUE(relay.start(Side::A));
    EXPECT_EQ(lines->lines.load(), int(Bit::Dtr));
    engine.parameters().sideA.rts = true;
    relay.applyRts(Side::A);
    EXPECT_EQ(lines->lines.load(), Bit::Dtr | Bit::Rts);
    engine.parameters().sideA.dtr = false;
    relay.applyDtr(Side::A);
    EXPECT_EQ(lines->lines.load(), int(Bit::Rts));
}

} // namespace
