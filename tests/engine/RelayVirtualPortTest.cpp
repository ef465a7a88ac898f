#include "engine/BrevantEngine.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;
using virtualtest::Peer;

namespace {

// Answers the OK/Cancel question from a script and records it.
class AskingFrontEnd : public FakeFrontEnd {
public:
    std::function<bool()> answer = [] { return false; };
    QStringList okCancelQuestions;
    bool askOkCancel(const QString& text) override {
        okCancelQuestions << text;
        return answer();
    }
};

// The message of a virtual port that cannot be made: the cause right below the first lines.
QString virtualFailure(const QString& cause) {
    return "Unable to open the port !!!\nMaybe it is in use !\n" + cause +
           "\n\nEnsure, that the ports folder exists and can be written!";
}

// One side (the parameter) is virtual port COM7, the other uses COM1 or COM2 of the ports
// folder, a pty pair whose master the test holds as the device.
class RelayVirtualPortTest : public ::testing::TestWithParam<Side> {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::link(deviceA.slavePath(), ports.filePath("COM1")));
        ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
        makeVirtual(virtualSide());
    }
    Side virtualSide() const { return GetParam(); }
    Side serialSide() const { return virtualSide() == Side::A ? Side::B : Side::A; }
    PtyPair& device() { return serialSide() == Side::A ? deviceA : deviceB; }
    PortSettings& sideSettings(Side side) {
        return side == Side::A ? engine.parameters().sideA : engine.parameters().sideB;
    }
    void makeVirtual(Side side) {
        sideSettings(side).useSerial = false;
        sideSettings(side).useVirtual = true;
        sideSettings(side).portNumber = 7;
    }
    QString link() const { return ports.filePath("COM7"); }
    bool startBoth() { return relay.start(Side::A) && relay.start(Side::B); }

    QTemporaryDir ports;
    serialtest::EnvGuard portsFolder{"BREVANT_PORTS", ports.path().toLocal8Bit()};
    PtyPair deviceA, deviceB;
    AskingFrontEnd frontEnd;
    BrevantEngine engine{frontEnd, frontEnd};
    Relay& relay = engine.relay();
};

INSTANTIATE_TEST_SUITE_P(BothSides, RelayVirtualPortTest, ::testing::Values(Side::A, Side::B),
                         [](const auto& info) { return info.param == Side::A ? "A" : "B"; });

TEST_P(RelayVirtualPortTest, RelaysBetweenTheProgramOnThePortAndTheOtherSide) {
    ASSERT_TRUE(startBoth());
    EXPECT_TRUE(relay.virtualOpen(virtualSide()));
    EXPECT_EQ(QFileInfo(link()).symLinkTarget(),
              relay.virtualPort(virtualSide()).control().slavePath());
    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());

    // Both ends send and receive at once, each on threads of its own.
    const QByteArray fromPeer = testsupport::pattern(400000, 1);
    const QByteArray fromDevice = testsupport::pattern(300000, 2);
    auto sendPeer = std::async(std::launch::async, [&] { return peer.write(fromPeer); });
    auto sendDevice = std::async(std::launch::async, [&] { device().write(fromDevice); });
    auto atDevice =
        std::async(std::launch::async, [&] { return device().read(fromPeer.size(), 20000); });
    auto atPeer =
        std::async(std::launch::async, [&] { return peer.read(fromDevice.size(), 20000); });
    auto ready = [](auto& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(waitUntil([&] { return ready(atDevice) && ready(atPeer); }, 25000));
    EXPECT_TRUE(sendPeer.get());
    EXPECT_TRUE(atDevice.get() == fromPeer);
    EXPECT_TRUE(atPeer.get() == fromDevice);
    const qint64 shownVirtual = virtualSide() == Side::A ? frontEnd.totalA : frontEnd.totalB;
    EXPECT_EQ(shownVirtual, fromPeer.size());

    // Shown in the colour of the side it came from.
    ASSERT_TRUE(peer.write("Z"));
    ASSERT_TRUE(waitUntil([&] { return frontEnd.traffic.back().hex.endsWith("5A "); }));
    EXPECT_EQ(frontEnd.traffic.back().side, virtualSide());

    peer.close();
    relay.stop(virtualSide());
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
    EXPECT_TRUE(frontEnd.okCancelQuestions.isEmpty());
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

// A program finds the other side's line on the port (a pseudo-terminal keeps rate and stop
// bits), not the pseudo-terminal's default: a program that restores the line it found when it
// ends then leaves the other side's device as it was.
TEST_P(RelayVirtualPortTest, AProgramFindsTheOtherSidesLineOnThePort) {
    PortSettings& device = sideSettings(serialSide());
    device.baudRate = 57600;
    device.stopBits = 1; // two stop bits
    ASSERT_TRUE(startBoth());
    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());
    SerialLine found;
    ASSERT_TRUE(readLine(peer.fd(), found));
    EXPECT_EQ(found.baudRate, 57600);
    EXPECT_EQ(found.stopBits, 2);
}

TEST_P(RelayVirtualPortTest, AFailedStartShowsItsMessageAndLeavesTheSideStopped) {
    QFile blocker(link()); // not a link: the port cannot be placed
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(relay.start(virtualSide()));
    // Below the message: the entry in the way.
    EXPECT_EQ(frontEnd.messages.join("|"),
              virtualFailure(link() + " already exists and is no link"));
    EXPECT_FALSE(relay.started(virtualSide()));
    EXPECT_FALSE(relay.virtualOpen(virtualSide()));
    EXPECT_TRUE(QFileInfo(link()).isFile());
    EXPECT_TRUE(frontEnd.stateChanges.empty());

    // Both sides on the same virtual port: the second cannot have it.
    QFile::remove(link());
    makeVirtual(serialSide());
    EXPECT_TRUE(relay.start(virtualSide()));
    EXPECT_FALSE(relay.start(serialSide()));
    const QString slave = relay.virtualPort(virtualSide()).control().slavePath();
    EXPECT_EQ(frontEnd.messages.last(),
              virtualFailure(QString("%1 already exists and points to %2, held by %3 (PID %4)")
                                 .arg(link(), slave,
                                      QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                 .arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(relay.started(virtualSide()));
    EXPECT_FALSE(relay.started(serialSide()));
}

TEST_P(RelayVirtualPortTest, StoppingWhileAProgramHoldsThePortAsksUntilItIsFreeOrCancelled) {
    ASSERT_TRUE(relay.start(virtualSide()));
    const QString slave = relay.virtualPort(virtualSide()).control().slavePath();
    virtualtest::Holder holder(link());
    ASSERT_TRUE(waitUntil([&] { return holder.holds(); }));
    const QString question =
        QStringLiteral("Serial port 'COM7' is in use by 'sleep (PID %1)'!\nPlease close it "
                       "there first. Otherwise I am unable to delete the port!\n\nPress 'OK' "
                       "after closing the port in the other application!\n\nPress 'Cancel' to "
                       "abort: the port then stays for that program as long as Brevant runs!")
            .arg(holder.pid());

    // Cancel: the side stops anyway, the port stays for its program.
    relay.stop(virtualSide());
    EXPECT_EQ(frontEnd.okCancelQuestions, QStringList{question});
    EXPECT_FALSE(relay.started(virtualSide()));
    EXPECT_FALSE(relay.virtualOpen(virtualSide()));
    EXPECT_TRUE(QFileInfo(link()).isSymLink());

    // Started again, the side takes the port that stayed, with what its program wrote.
    {
        Peer peer(link());
        ASSERT_TRUE(peer.write("kept"));
        ASSERT_TRUE(relay.start(serialSide()));
        ASSERT_TRUE(relay.start(virtualSide()));
        EXPECT_EQ(relay.virtualPort(virtualSide()).control().slavePath(), slave);
        EXPECT_EQ(device().read(4), "kept");
    }

    // OK while the program still has the port asks again; OK after it let go deletes it.
    frontEnd.okCancelQuestions.clear();
    frontEnd.answer = [&] {
        if (frontEnd.okCancelQuestions.size() == 2)
            holder.stop();
        return true;
    };
    relay.stop(virtualSide());
    EXPECT_EQ(frontEnd.okCancelQuestions, (QStringList{question, question}));
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
    EXPECT_FALSE(relay.virtualPort(virtualSide()).isOpen());
}

TEST_P(RelayVirtualPortTest,
       BytesForAProgramThatDoesNotReadAreKeptUpToALimitThenDroppedAndReported) {
    engine.display().setEnabled(false);
    ASSERT_TRUE(startBoth());
    const QByteArray stream = testsupport::pattern(int(VirtualPortControl::kMaxQueued) + 500000, 3);
    auto send = std::async(std::launch::async, [&] { device().write(stream); });
    ASSERT_TRUE(waitUntil(
        [&] { return send.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000));
    const QString loss = QStringLiteral("The program using the virtual port COM7 does not take "
                                        "the data !\nData that did not fit into the port's "
                                        "buffer (16 MiB) was dropped.");
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.messages.isEmpty(); }));
    device().write("more");
    testsupport::spin(100);
    EXPECT_EQ(frontEnd.messages, QStringList{loss}); // once

    // The program that opens the port at last gets an unbroken start of the stream.
    Peer peer(link());
    const QByteArray got = peer.read(stream.size(), 2000);
    EXPECT_GE(got.size(), VirtualPortControl::kMaxQueued);
    EXPECT_LT(got.size(), stream.size());
    EXPECT_TRUE(got == stream.left(got.size()));
}

} // namespace

namespace {

// What the program on side A's virtual port writes takes the road of side A's COM port:
// eXchange replaces, also across separate writes.
TEST_P(RelayVirtualPortTest, BytesFromTheProgramOnSideAPassExchange) {
    if (virtualSide() != Side::A)
        GTEST_SKIP() << "eXchange works on side A only";
    ExchangeSet& set = engine.parameters().exchange.stored[0];
    set.active = true;
    set.searchBytes = "abc";
    set.replaceBytes = "XY";
    engine.parameters().exchange.rebuildWorkingSets();
    ASSERT_TRUE(startBoth());
    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(peer.write("1ab"));
    testsupport::spin(20);
    ASSERT_TRUE(peer.write("c2abc3"));
    EXPECT_EQ(deviceB.read(7, 3000), "1XY2XY3");
}

} // namespace
