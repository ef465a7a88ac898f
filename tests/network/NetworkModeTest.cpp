#include "engine/BrevantEngine.h"
#include "network/NetTestKit.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using nettest::frame;
using nettest::Listener;
using nettest::Peer;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

template <class F> bool ready(F& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The engine with COM1 (side A) and COM2 (side B) on pty pairs whose masters the test holds;
// the test also is the network peer, speaking raw frames.
class NetworkModeTest : public EngineFixture<> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineFixture<>::SetUp());
        params.network.tcpPort = port;
    }

    // Side A on its COM port, side B on the network as server (with its COM port too when
    // asked); both started.
    void startServerOnB(bool serialToo) {
        params.sideB.useNetwork = true;
        params.sideB.useSerial = serialToo;
        ASSERT_TRUE(relay.start(Side::A));
        ASSERT_TRUE(relay.start(Side::B));
        ASSERT_TRUE(relay.network().isOpen(Side::B));
    }
    Peer connectClient() {
        Peer peer = Peer::connectTo(port);
        EXPECT_TRUE(waitUntil([&] { return relay.network().connected(); }));
        return peer;
    }
    // The blocks shown for a side, one entry per block, as bytes.
    QList<QByteArray> blocksShown(Side side) const {
        QList<QByteArray> blocks;
        for (const FakeFrontEnd::Shown& s : frontEnd.traffic) {
            if (s.side == side)
                blocks << QByteArray::fromHex(s.hex.toLatin1());
        }
        return blocks;
    }

    quint16 port = nettest::freePort();
};

TEST_F(NetworkModeTest, ServerSideSendsOneFrameABlockAndTakesDataFramesOnly) {
    startServerOnB(false);
    Peer client = connectClient();

    const QByteArray block = testsupport::pattern(300, 1);
    deviceA.write(block);
    EXPECT_EQ(client.read(303), QByteArray::fromHex("00012C") + block);

    // In one segment: a frame of another type, a data frame, an empty frame, a data frame.
    ASSERT_TRUE(
        client.send(frame("\x01\x02\x03\x04", 7) + frame("hi") + frame("") + frame("there")));
    EXPECT_EQ(deviceA.read(7), "hithere");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 7; }));
    EXPECT_EQ(blocksShown(Side::B), QList<QByteArray>({"hi", "there"}));
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.messages.isEmpty(); }));
    EXPECT_TRUE(frontEnd.messages.first().startsWith(
        "The network peer sent a frame of unknown type 7 (4 bytes)"));
}

// A peer that is no copy of Brevant sends bare bytes: "hel" of "hello" reads as the header of
// a frame of type 'h' and 25964 bytes, and the rest is skipped. The user hears of it once per
// connection.
TEST_F(NetworkModeTest, APeerSendingBareBytesIsReportedOncePerConnection) {
    startServerOnB(true);
    const QString told = "The network peer sent a frame of unknown type 104 (25964 bytes): it "
                         "was skipped.\nThe peer may not be a copy of Brevant: it has to send "
                         "its data in frames. For netcat, socat or a terminal program choose the "
                         "protocol \"Raw TCP\" in Connections -> Network..., for an RFC 2217 "
                         "client \"RFC 2217\".";
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(testing::Message() << "connection " << connection);
        Peer client = connectClient();
        ASSERT_TRUE(client.send("hello\r\n"));
        ASSERT_TRUE(waitUntil([&] { return frontEnd.messages.contains(told); }));
        // The next frame of another type in the same connection is not told again.
        ASSERT_TRUE(client.send(QByteArray(25964 - 4, 'x') + frame("y", 9) + frame("ok")));
        EXPECT_EQ(deviceA.read(2), "ok");
        EXPECT_EQ(frontEnd.messages.count(told), 1);
        client.close();
        ASSERT_TRUE(
            waitUntil([&] { return frontEnd.messages.endsWith("Socket closed by Client !"); }));
        frontEnd.messages.clear();
    }
}

// A frame is taken whole however its bytes are cut on the way, with any pause between them.
TEST_F(NetworkModeTest, AFrameArrivingInPiecesIsTakenWhole) {
    startServerOnB(false);
    Peer client = connectClient();
    const QByteArray payload = testsupport::pattern(1000, 2);
    const QByteArray bytes = frame(payload) + frame("next");
    const int cuts[] = {1, 3, 500, 1003, 1004, int(bytes.size())};
    int at = 0;
    for (int cut : cuts) {
        ASSERT_TRUE(client.send(bytes.mid(at, cut - at)));
        at = cut;
        testsupport::spin(cut == 500 ? 700 : 50); // longer than a read waits for a rest
    }
    EXPECT_EQ(deviceA.read(1004), payload + "next");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 1004; }));
    EXPECT_EQ(blocksShown(Side::B), QList<QByteArray>({payload, "next"}));
}

// A frame longer than a block is passed on in pieces of a block, the stream stays in step,
// and the user hears of it once.
TEST_F(NetworkModeTest, AnOverlongFrameIsPassedOnInPiecesAndReportedOnce) {
    startServerOnB(false);
    Peer client = connectClient();
    const QByteArray big = testsupport::pattern(25000, 3);
    // More than a pty holds: the device reads on a thread of its own, as a real one does.
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(37005, 10000); });
    ASSERT_TRUE(client.send(frame(big) + frame("after") + frame(big.left(12000))));
    ASSERT_TRUE(waitUntil([&] { return ready(atA); }, 12000));
    EXPECT_EQ(atA.get(), big + "after" + big.left(12000));
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB == 37005; }));
    const QList<QByteArray> blocks = blocksShown(Side::B);
    ASSERT_EQ(blocks.size(), 6);
    EXPECT_EQ(blocks[0].size(), 10240);
    EXPECT_EQ(blocks[2].size(), 25000 - 2 * 10240);
    EXPECT_EQ(blocks[3], "after");
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.messages.isEmpty(); }));
    testsupport::spin(50); // no second one comes
    EXPECT_EQ(frontEnd.messages,
              QStringList{"The network peer sent a frame of 25000 bytes, more than 10240 !\n"
                          "It is passed on in pieces of 10240 bytes."});
}

// A client that sends its frames and closes at once: every frame that arrived before the end
// goes on, also behind empty frames, which end a turn of reading.
TEST_F(NetworkModeTest, EveryFrameSentBeforeTheClientClosesGoesOn) {
    startServerOnB(true);
    for (int empties : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << empties << " empty frames");
        Peer client = connectClient();
        const QByteArray payload = "frame after " + QByteArray::number(empties);
        ASSERT_TRUE(
            client.send(frame("").repeated(empties) + frame(payload) + frame("") + frame("last")));
        client.close();
        EXPECT_EQ(deviceA.read(int(payload.size()) + 4), payload + "last");
        ASSERT_TRUE(waitUntil([&] { return !relay.network().connected(); }));
    }
    EXPECT_TRUE(relay.started(Side::B));
}

TEST_F(NetworkModeTest, ANetworkOnlyServerSideStopsWhenItsClientLeaves) {
    startServerOnB(false);
    Peer client = connectClient();
    client.close();
    ASSERT_TRUE(waitUntil([&] { return !relay.started(Side::B); }));
    EXPECT_EQ(frontEnd.messages, QStringList{"Socket closed by Client !"});
    EXPECT_FALSE(relay.network().anyOpen());
    EXPECT_TRUE(relay.started(Side::A));
    // The stopped side listens no more.
    EXPECT_FALSE(nettest::listening(port));
    int error = 0;
    EXPECT_FALSE(Peer::connectTo(port, &error).valid());
}

TEST_F(NetworkModeTest, AServerSideWithItsComPortGoesOnAndTakesTheNextClient) {
    startServerOnB(true);
    // No client yet: the block still reaches the COM port; the refusal is shown once.
    deviceA.write("a");
    EXPECT_EQ(deviceB.read(1), "a");
    deviceA.write("b");
    EXPECT_EQ(deviceB.read(1), "b");
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.messages.isEmpty(); }));
    EXPECT_EQ(frontEnd.messages, QStringList{"Socket is not initialised !"});

    Peer first = connectClient();
    deviceA.write("c");
    EXPECT_EQ(first.read(4), frame("c"));
    EXPECT_EQ(deviceB.read(1), "c"); // the frame first, then the COM port
    first.close();
    ASSERT_TRUE(waitUntil([&] { return frontEnd.messages.size() == 2; }));
    EXPECT_EQ(frontEnd.messages.last(), "Socket closed by Client !");
    EXPECT_TRUE(relay.started(Side::B));
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }));
    deviceA.write("d");
    EXPECT_EQ(deviceB.read(1), "d");
    deviceA.write("e");
    EXPECT_EQ(deviceB.read(1), "e");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.messages.size() == 3; }));
    EXPECT_EQ(frontEnd.messages.last(), "Not connect to Client !");
    EXPECT_EQ(frontEnd.messages.size(), 3);

    Peer second = connectClient();
    deviceA.write("f");
    EXPECT_EQ(second.read(4), frame("f"));
    ASSERT_TRUE(second.send(frame("to A")));
    EXPECT_EQ(deviceA.read(4), "to A");
    EXPECT_EQ(frontEnd.messages.size(), 3);
}

// Side A as client: what the server sends enters side A as if its COM port had received it,
// eXchange included, and nothing is lost when eXchange holds bytes as a full block arrives.
// Without reconnecting, as before it existed.
TEST_F(NetworkModeTest, ClientOnSideAFeedsItsChainAndStopsWhenTheServerCloses) {
    Listener server(port);
    ASSERT_TRUE(server.ok());
    params.network.reconnect = false;
    params.network.actAsServer = false;
    params.network.serverAddress = "127.0.0.1";
    params.sideA.useNetwork = true;
    params.sideA.useSerial = false;
    params.sideA.baudRate = 150; // held bytes wait long for the rest of their match
    ExchangeSet& set = params.exchange.stored[0];
    set.active = true;
    set.searchBytes = "ab";
    set.replaceBytes = "XY";
    params.exchange.rebuildWorkingSets();
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    Peer peer = server.accept();
    ASSERT_TRUE(peer.valid());

    ASSERT_TRUE(peer.send(frame("1ab2")));
    EXPECT_EQ(deviceB.read(4), "1XY2");
    const QByteArray full = QByteArray(10240, 'z');
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(2 + 10240 + 1, 10000); });
    ASSERT_TRUE(peer.send(frame("3a") + frame(full) + frame("b")));
    ASSERT_TRUE(waitUntil([&] { return ready(atB); }, 12000));
    EXPECT_EQ(atB.get(), "3a" + full + "b");

    deviceB.write("pong");
    EXPECT_EQ(peer.read(7), frame("pong"));

    peer.close();
    ASSERT_TRUE(waitUntil([&] { return !relay.started(Side::A); }));
    EXPECT_EQ(frontEnd.messages, QStringList{"Socket closed by Server !"});
    EXPECT_TRUE(relay.started(Side::B));
}

// A client whose server is not up yet, or closes, connects again (1 s after, then 2 s, ...),
// says so, and keeps what its side sends meanwhile for the next connection: every byte arrives.
TEST_F(NetworkModeTest, AClientConnectsAgainAndLosesNothingWhileItsServerIsAway) {
    params.network.actAsServer = false;
    params.network.serverAddress = "127.0.0.1";
    params.network.protocol = NetworkProtocol::Raw;
    params.sideB.useNetwork = true;
    params.sideB.useSerial = false;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B)); // the server is not up: it tries again
    const QString waiting =
        QString("Comport B: Reconnecting to 127.0.0.1:%1 in 1 s (attempt 1)").arg(port);
    EXPECT_TRUE(waitUntil([&] { return frontEnd.networkStates.contains(waiting); }, 3000))
        << frontEnd.networkStates.join('\n').toStdString();
    deviceA.write("early ");

    Listener server(port);
    ASSERT_TRUE(server.ok());
    const auto reconnecting = [&] {
        return frontEnd.networkStates.filter("Comport B: Reconnecting to").size();
    };
    QByteArray waited = "early ";
    for (const QByteArray& now : {QByteArray("first"), QByteArray("second")}) {
        Peer peer = server.accept(5000);
        ASSERT_TRUE(peer.valid());
        EXPECT_EQ(peer.read(waited.size(), 5000), waited);
        deviceA.write(now);
        EXPECT_EQ(peer.read(now.size(), 5000), now);
        const auto before = reconnecting();
        peer.close(); // the server restarts
        ASSERT_TRUE(waitUntil([&] { return reconnecting() > before; }, 5000));
        waited = "between ";
        deviceA.write(waited);
    }
    Peer last = server.accept(5000);
    ASSERT_TRUE(last.valid());
    EXPECT_EQ(last.read(8, 5000), "between ");
    EXPECT_TRUE(relay.started(Side::B));
    EXPECT_EQ(frontEnd.messages,
              QStringList({QString("The attempt to connect was rejected !\n127.0.0.1:%1: %2")
                               .arg(port)
                               .arg(std::strerror(ECONNREFUSED)),
                           "Socket closed by Server !", "Socket closed by Server !"}));
}

// A front end whose message boxes let events in while they are open, as a window's do.
class ModalFrontEnd : public FakeFrontEnd {
public:
    void showMessage(const QString& text) override {
        messages << text;
        testsupport::spin(300);
    }
};

// A refused block is reported while traffic goes on both ways: the message must not let the
// next blocks in while the refused one is still on its way.
TEST(NetworkModeMessageTest, AMessageDuringTrafficLosesOrRepeatsNothing) {
    QTemporaryDir ports;
    serialtest::EnvGuard portsFolder{"BREVANT_PORTS", ports.path().toLocal8Bit()};
    PtyPair deviceA, deviceB;
    ASSERT_TRUE(QFile::link(deviceA.slavePath(), ports.filePath("COM1")));
    ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
    ModalFrontEnd frontEnd;
    BrevantEngine engine{frontEnd, frontEnd};
    engine.parameters().network.tcpPort = nettest::freePort();
    engine.parameters().sideB.useNetwork = true; // and its COM port; no client comes
    ASSERT_TRUE(engine.relay().start(Side::A));
    ASSERT_TRUE(engine.relay().start(Side::B));

    const int size = 400000;
    const QByteArray toB = testsupport::pattern(size, 8), toA = testsupport::pattern(size, 9);
    // Side B sends at a steady pace all the time the message is open.
    auto sendB = std::async(std::launch::async, [&] {
        for (int at = 0; at < size; at += 1000) {
            deviceB.write(toA.mid(at, 1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(size, 20000); });
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(size, 20000); });
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalB > 0; }));
    auto sendA = std::async(std::launch::async, [&] { deviceA.write(toB); });
    ASSERT_TRUE(waitUntil([&] { return ready(atA) && ready(atB); }, 25000));
    EXPECT_TRUE(atB.get() == toB);
    EXPECT_TRUE(atA.get() == toA);
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == size && frontEnd.totalB == size; }));
    EXPECT_EQ(QByteArray::fromHex(frontEnd.hexOf(Side::A).toLatin1()), toB);
    EXPECT_EQ(frontEnd.messages, QStringList{"Socket is not initialised !"});
}

TEST_F(NetworkModeTest, StartChecksKeepTheOtherSideFromStartingWithoutAPeer) {
    params.sideA.useNetwork = true;
    params.sideA.useSerial = false;
    ASSERT_TRUE(relay.start(Side::A)); // the server side starts without a client

    params.sideB.useNetwork = true;
    EXPECT_FALSE(relay.start(Side::B));
    EXPECT_EQ(frontEnd.messages,
              QStringList({"Only one network connection can be open at the same time !\n"
                           "Comport A is already open - Close this one first.",
                           "Before starting Comport B ensure that Comport A is connected via "
                           "network !\nOtherwise the data, received by Comport B cannot be "
                           "processed to Comport A !"}));
    params.sideB.useNetwork = false;
    frontEnd.messages.clear();
    EXPECT_FALSE(relay.start(Side::B));
    EXPECT_EQ(frontEnd.messages.size(), 1);
    EXPECT_FALSE(relay.started(Side::B));
    EXPECT_FALSE(relay.serialOpen(Side::B));

    Peer client = connectClient();
    EXPECT_TRUE(relay.start(Side::B));
    EXPECT_EQ(frontEnd.messages.size(), 1);

    // After a stop the settings may change: the next start uses them.
    relay.stop(Side::B);
    relay.stop(Side::A);
    EXPECT_TRUE(client.closedByOtherEnd());
    const quint16 next = nettest::freePort();
    params.network.tcpPort = next;
    ASSERT_TRUE(relay.start(Side::A));
    EXPECT_TRUE(nettest::listening(next));
    EXPECT_FALSE(nettest::listening(port));
}

TEST_F(NetworkModeTest, AFailedOpenLeavesTheSideStoppedAndALaterStartWorks) {
    params.network.reconnect = false;
    params.network.actAsServer = false;
    params.network.serverAddress = "127.0.0.1";
    params.sideA.useNetwork = true; // and its COM port
    // Refused at once, or a moment later: then the side that started meanwhile stops.
    relay.start(Side::A);
    ASSERT_TRUE(waitUntil([&] { return !relay.started(Side::A); }));
    EXPECT_EQ(frontEnd.messages,
              QStringList{QString("The attempt to connect was rejected !\n127.0.0.1:%1: %2")
                              .arg(port)
                              .arg(std::strerror(ECONNREFUSED))});
    EXPECT_FALSE(relay.network().anyOpen());
    EXPECT_FALSE(relay.serialOpen(Side::A));

    // A server that is slow to answer: the side shows that it connects, side B may start
    // meanwhile, and what it receives reaches the server once the connection is made.
    Listener server(port, false, 0);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.fill());
    frontEnd.networkStates.clear();
    EXPECT_TRUE(relay.start(Side::A));
    EXPECT_TRUE(relay.network().connecting());
    EXPECT_EQ(frontEnd.networkStates,
              QStringList{QString("Comport A: Connecting to 127.0.0.1:%1\u2026").arg(port)});
    EXPECT_TRUE(relay.start(Side::B));
    deviceB.write("x"); // relayed to side A: kept for the network, then its COM port
    EXPECT_EQ(deviceA.read(1), "x");
    Peer filler = server.accept();
    Peer peer = server.accept(5000);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(waitUntil([&] { return relay.network().connected(); }));
    EXPECT_TRUE(frontEnd.networkStates.last().startsWith("Comport A: Connected to 127.0.0.1:"))
        << frontEnd.networkStates.join('|').toStdString();
    EXPECT_EQ(peer.read(4), frame("x"));
    deviceB.write("y"); // relayed to side A: its network, then its COM port
    EXPECT_EQ(peer.read(4), frame("y"));
    EXPECT_EQ(deviceA.read(1), "y");
    EXPECT_EQ(frontEnd.messages.size(), 1);

    // A server whose port is taken.
    relay.stop(Side::B);
    relay.stop(Side::A);
    params.network.actAsServer = true;
    frontEnd.messages.clear();
    EXPECT_FALSE(relay.start(Side::A));
    EXPECT_EQ(frontEnd.messages, QStringList{"The specified address is already in use !"});
    EXPECT_FALSE(relay.serialOpen(Side::A));
}

} // namespace

namespace {

QByteArray comPortSub(std::initializer_list<int> values) {
    QByteArray out("\xFF\xFA\x2C");
    for (int v : values)
        out.append(char(v));
    return out + "\xFF\xF0";
}

// A COM port client on side B's network works side A's port: the line, DTR (the panel's box
// follows), the port's modem lines as notifications, and data with IAC both ways.
TEST_F(NetworkModeTest, Rfc2217ClientWorksTheOtherSidesPort) {
    params.network.protocol = NetworkProtocol::Rfc2217;
    auto device = serialtest::useFakeDevice(relay.port(Side::A));
    device->lines = SerialDevice::Dsr;
    startServerOnB(false);
    Peer client = connectClient();
    QByteArray got;
    auto receivedContains = [&](const QByteArray& wanted) {
        return waitUntil([&] {
            got += client.read(4096, 10);
            return got.contains(wanted);
        });
    };
    // The opening asks for the option; agreeing brings the port's modem state.
    ASSERT_TRUE(receivedContains(QByteArray::fromHex("FFFD2C")));
    ASSERT_TRUE(client.send(QByteArray::fromHex("FFFB2C")));
    EXPECT_TRUE(receivedContains(comPortSub({107, 0x20})));

    device->lines = SerialDevice::Dsr | SerialDevice::Cts;
    EXPECT_TRUE(receivedContains(comPortSub({107, 0x31})));

    ASSERT_TRUE(client.send(comPortSub({5, 8}) + comPortSub({1, 0, 0, 0xE1, 0})));
    EXPECT_TRUE(receivedContains(comPortSub({105, 8}) + comPortSub({101, 0, 0, 0xE1, 0})));
    EXPECT_TRUE(device->lines & SerialDevice::Dtr);
    EXPECT_TRUE(params.sideA.dtr);
    EXPECT_EQ(params.sideA.baudRate, 57600);
    EXPECT_EQ(frontEnd.lineSettings, QStringList{"Comport A: 57600 8N1"});

    ASSERT_TRUE(client.send(QByteArray("ab\xFF\xFF"
                                       "c")));
    EXPECT_EQ(deviceA.read(4), "ab\xFF"
                               "c");
    got.clear();
    deviceA.write("\xFFz");
    EXPECT_TRUE(receivedContains("\xFF\xFFz"));
    EXPECT_TRUE(frontEnd.messages.isEmpty()) << frontEnd.messages.join('\n').toStdString();
}

// A program on side A's virtual port sets its line: the RFC 2217 device server that side B is a
// client of sets its port alike, as a serial port on side B would be.
TEST_F(NetworkModeTest, AProgramsLineReachesTheRfc2217ServerSideBIsAClientOf) {
    Listener server(port);
    ASSERT_TRUE(server.ok());
    params.network = {false, QStringLiteral("127.0.0.1"), port, NetworkProtocol::Rfc2217};
    params.sideA.useSerial = false;
    params.sideA.useVirtual = true;
    params.sideA.portNumber = 7;
    params.sideA.passSettings = true;
    params.sideB.useSerial = false;
    params.sideB.useNetwork = true;
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    Peer deviceServer = server.accept(5000);
    ASSERT_TRUE(deviceServer.valid());
    QByteArray got;
    auto receivedContains = [&](const QByteArray& wanted) {
        return waitUntil([&] {
            got += deviceServer.read(4096, 10);
            return got.contains(wanted);
        });
    };
    ASSERT_TRUE(receivedContains(QByteArray::fromHex("FFFB2C"))); // the client offers the option
    ASSERT_TRUE(deviceServer.send(QByteArray::fromHex("FFFD2C")));
    ASSERT_TRUE(receivedContains(comPortSub({1, 0, 0, 0x25, 0x80}))); // side B's own 9600
    got.clear();

    virtualtest::Peer program(ports.filePath("COM7"));
    ASSERT_TRUE(program.isOpen());
    ASSERT_TRUE(writeLine(program.fd(), {57600, 8, 'N', 2}));
    EXPECT_TRUE(receivedContains(comPortSub({1, 0, 0, 0xE1, 0x00}))); // SET-BAUDRATE 57600
    EXPECT_TRUE(receivedContains(comPortSub({4, 2})));                // SET-STOPSIZE 2
}

} // namespace
