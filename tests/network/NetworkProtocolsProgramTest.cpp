// brevant-relay against peers that are no copy of Brevant: pyserial's RFC 2217 client and port
// manager, and plain TCP sockets, each a program of its own (tcp_peer.py).

#include "network/NetTestKit.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <asm/termbits.h>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

using nettest::Peer;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// The pattern of tcp_peer.py: byte i is (i * 131 + (i >> 11) * 7 + seed) & 255.
QByteArray peerPattern(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 11) * 7 + seed) & 255);
    return bytes;
}

// The line of a pty's slave, read through its master.
termios2 lineOf(const PtyPair& pty) {
    termios2 t{};
    EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &t), 0);
    return t;
}

class NetworkProtocolsProgramTest : public RelayProgramFixture {
protected:
    // brevant-relay with side A on device A and side B on the network only.
    void startRelay(NetworkProtocol protocol, bool server, const PortSettings* sideB = nullptr,
                    ComPortRole role = ComPortRole::ByConnection) {
        Parameters p;
        if (sideB)
            p.sideB = *sideB;
        p.sideB.useSerial = false;
        p.sideB.useNetwork = true;
        p.network = {server, QStringLiteral("127.0.0.1"), port, protocol};
        p.network.comPortRole = role;
        start({"--params", writeParameterFile("Brevant.dat", p), "--quiet"});
    }
    void startPeer(const QStringList& args) {
        peer.setWorkingDirectory(work.path());
        peer.start("/usr/bin/python3",
                   QStringList{BREVANT_TESTS_DIR "/network/tcp_peer.py"} + args);
        ASSERT_TRUE(peer.waitForStarted());
    }
    // Waits for a line of the peer's output that begins with `start`; the line.
    QByteArray peerLine(const QByteArray& start, int timeoutMs = 20000) {
        QByteArray line;
        waitUntil(
            [&] {
                while (peer.canReadLine()) {
                    line = peer.readLine().trimmed();
                    if (line.startsWith(start))
                        return true;
                }
                return peer.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return line.startsWith(start) ? line : peer.readAllStandardError();
    }
    // The peer's first byte reached device A: the relay has the connection; the peer goes on.
    void peerConnected() {
        ASSERT_EQ(peerLine("connected"), "connected");
        ASSERT_EQ(deviceA.read(1, 10000), "!");
        go();
    }
    void go() {
        peer.write("go\n");
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
    }
    // Device A sends `size` bytes of pattern 2 and must receive pattern 1 from the peer.
    void exchangeWithDeviceA(int size) {
        const QByteArray toPeer = peerPattern(size, 2);
        auto send = std::async(std::launch::async, [&] { deviceA.write(toPeer); });
        auto got = std::async(std::launch::async, [&] { return deviceA.read(size, 150000); });
        const QByteArray received = got.get();
        send.get();
        EXPECT_EQ(received.size(), size) << relayErrors().toStdString();
        EXPECT_TRUE(received == peerPattern(size, 1)) << "the peer's bytes differ at device A";
        EXPECT_EQ(peerLine("received", 150000), "received " + QByteArray::number(size) + " same");
    }
    bool peerEnded() { return peer.state() == QProcess::NotRunning || peer.waitForFinished(10000); }
    QByteArray relayErrors() { return relay.readAllStandardError(); }
    // Nothing the peer sent or asked for was out of order. (A peer that reads slowly under load
    // may be told as one that does not take the data: that is no fault of the protocol.)
    void expectNoProtocolNotice() {
        const QByteArray errors = relayErrors();
        for (const char* notice : {"The network peer sent", "refused the COM port", "asked for",
                                   "The remote serial port took"})
            EXPECT_FALSE(errors.contains(notice)) << errors.toStdString();
    }

    void TearDown() override {
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished();
        }
        RelayProgramFixture::TearDown();
    }

    const quint16 port = nettest::freePort(4000, 9999);
    QProcess peer;
};

// pyserial's client opens at 9600 8N1 and then asks for 57600 baud, odd parity and two stop
// bits: device A's line follows (a pty keeps rate, stop bits and the odd flag of the parity);
// then 8 MiB go each way, every byte value among them.
TEST_F(NetworkProtocolsProgramTest, Rfc2217ServerSetsItsPortForPyserialAndRelaysBothWays) {
    startRelay(NetworkProtocol::Rfc2217, true);
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
    const int size = 8 << 20;
    startPeer({"rfc2217-client", QString::number(port), QString::number(size)});
    ASSERT_EQ(peerLine("set"), "set");
    const termios2 line = lineOf(deviceA);
    EXPECT_EQ(line.c_cflag & CBAUD, unsigned(B57600));
    EXPECT_EQ(line.c_cflag & (PARODD | CSTOPB), unsigned(PARODD | CSTOPB));
    go();
    exchangeWithDeviceA(size);
    ASSERT_TRUE(peerEnded());
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(terminate(), 0);
    expectNoProtocolNotice();
}

// As a client, the side's settings go to the remote port when the server agrees to the option;
// bytes with IAC among them pass both ways. The same when the device server connects to the
// relay (as those that dial out to a listener do) and the relay is the COM port client by
// choice.
class Rfc2217ClientProgramTest : public NetworkProtocolsProgramTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(Rfc2217ClientProgramTest, SetsTheRemotePortFromTheSideAndRelays) {
    const bool dialOut = GetParam();
    PtyPair remote;
    PortSettings b = PortSettings::defaults(false);
    b.baudRate = 19200, b.parity = 2, b.dataBits = 1, b.stopBits = 1; // 19200 8O2
    if (dialOut) {
        startRelay(NetworkProtocol::Rfc2217, true, &b, ComPortRole::Client);
        ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
        startPeer({"rfc2217-dial-out", QString::number(port), remote.slavePath()});
        ASSERT_EQ(peerLine("connected"), "connected");
    } else {
        startPeer({"rfc2217-server", QString::number(port), remote.slavePath()});
        ASSERT_EQ(peerLine("listening"), "listening");
        startRelay(NetworkProtocol::Rfc2217, false, &b);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            const termios2 t = lineOf(remote);
            return (t.c_cflag & CBAUD) == B19200 &&
                   (t.c_cflag & (PARODD | CSTOPB)) == (PARODD | CSTOPB);
        },
        10000))
        << relayErrors().toStdString() << peer.readAllStandardError().toStdString();

    const QByteArray up = peerPattern(65536, 3), down = peerPattern(65536, 4);
    deviceA.write(up);
    EXPECT_TRUE(remote.read(up.size(), 10000) == up);
    remote.write(down);
    EXPECT_TRUE(deviceA.read(down.size(), 10000) == down);
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(peerLine("client left"), "client left");
    expectNoProtocolNotice();
}

INSTANTIATE_TEST_SUITE_P(WhoConnects, Rfc2217ClientProgramTest, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "DeviceServerDialsOut" : "RelayConnects";
                         });

// Raw TCP: the bytes as they are, 8 MiB each way with a plain socket client; as a client, to a
// plain server.
TEST_F(NetworkProtocolsProgramTest, RawTcpCarriesTheBytesAsTheyAreEachWay) {
    startRelay(NetworkProtocol::Raw, true);
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
    const int size = 8 << 20;
    startPeer({"raw-client", QString::number(port), QString::number(size)});
    peerConnected();
    exchangeWithDeviceA(size);
    ASSERT_TRUE(peerEnded());
    // The client's end reads as its having stopped sending, as a half close does: the next
    // client takes its place.
    Peer next;
    EXPECT_TRUE(waitUntil([&] { return (next = Peer::connectTo(port)).valid(); }));
    EXPECT_TRUE(waitUntil(
        [&] { return relay.readAllStandardError().contains("Socket closed by Client !"); }, 5000));
    EXPECT_EQ(terminate(), 0);

    const quint16 serverPort = nettest::freePort(4000, 9999);
    QProcess& server = peer;
    server.start("/usr/bin/python3", {BREVANT_TESTS_DIR "/network/tcp_peer.py", "raw-server",
                                      QString::number(serverPort), QString::number(1 << 20)});
    ASSERT_EQ(peerLine("listening"), "listening");
    Parameters p;
    p.sideB.useSerial = false;
    p.sideB.useNetwork = true;
    p.network = {false, QStringLiteral("127.0.0.1"), serverPort, NetworkProtocol::Raw};
    start({"--params", writeParameterFile("Client.dat", p), "--quiet"});
    peerConnected();
    exchangeWithDeviceA(1 << 20);
    EXPECT_EQ(terminate(), 0);
}

// A client started before its server is up says on stderr that it tries again, and relays
// once the server came up.
TEST_F(NetworkProtocolsProgramTest, AClientStartedBeforeItsServerConnectsOnceItIsUp) {
    const quint16 serverPort = nettest::freePort(4000, 9999);
    Parameters p;
    p.sideB.useSerial = false;
    p.sideB.useNetwork = true;
    p.network = {false, QStringLiteral("127.0.0.1"), serverPort, NetworkProtocol::Raw};
    start({"--params", writeParameterFile("Client.dat", p), "--quiet"});
    QByteArray errors;
    EXPECT_TRUE(waitUntil(
        [&] {
            errors += relayErrors();
            return errors.contains("Reconnecting to 127.0.0.1:" + QByteArray::number(serverPort) +
                                   " in 1 s (attempt 1)\n");
        },
        5000))
        << errors.constData();
    peer.start("/usr/bin/python3", {BREVANT_TESTS_DIR "/network/tcp_peer.py", "raw-server",
                                    QString::number(serverPort), QString::number(1 << 16)});
    ASSERT_EQ(peerLine("listening"), "listening");
    peerConnected();
    exchangeWithDeviceA(1 << 16);
    EXPECT_EQ(terminate(), 0);
}

// An RFC 2217 device server that restarts twice: the client connects again each time, sends
// the side's line again (each run serves a fresh port at the pty's default line) and relays.
TEST_F(NetworkProtocolsProgramTest, AnRfc2217ClientSetsTheLineAgainAfterEachReconnect) {
    PortSettings b = PortSettings::defaults(false);
    b.baudRate = 19200, b.parity = 2, b.dataBits = 1, b.stopBits = 1; // 19200 8O2
    startRelay(NetworkProtocol::Rfc2217, false, &b);                  // the server is not up yet
    QByteArray errors;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        PtyPair remote;
        startPeer({"rfc2217-server", QString::number(port), remote.slavePath()});
        ASSERT_EQ(peerLine("listening"), "listening");
        ASSERT_TRUE(waitUntil(
            [&] {
                const termios2 t = lineOf(remote);
                return (t.c_cflag & CBAUD) == B19200 &&
                       (t.c_cflag & (PARODD | CSTOPB)) == (PARODD | CSTOPB);
            },
            10000));
        const QByteArray word = "run " + QByteArray::number(run);
        deviceA.write(word);
        EXPECT_EQ(remote.read(word.size(), 5000), word);
        remote.write(word);
        EXPECT_EQ(deviceA.read(word.size(), 5000), word);
        peer.kill(); // the device server restarts
        peer.waitForFinished();
        ASSERT_TRUE(waitUntil(
            [&] {
                errors += relayErrors();
                // the first came before the server was up
                return errors.count("Reconnecting to 127.0.0.1:") >= run + 2;
            },
            5000))
            << errors.constData();
    }
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(errors.count("Socket closed by Server !"), 3) << errors.constData();
}

// A port server serves client after client: the next one is taken after the first left (a raw
// client that merely stopped sending makes room for it), and the side goes on.
TEST_F(NetworkProtocolsProgramTest, RawAndRfc2217ServersTakeTheNextClientAfterOneLeft) {
    for (NetworkProtocol protocol : {NetworkProtocol::Raw, NetworkProtocol::Rfc2217}) {
        startRelay(protocol, true);
        ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
        for (const QByteArray& word : {QByteArray("first"), QByteArray("second")}) {
            Peer client;
            ASSERT_TRUE(waitUntil([&] { return (client = Peer::connectTo(port)).valid(); }));
            ASSERT_TRUE(client.send(word));
            EXPECT_EQ(deviceA.read(word.size(), 5000), word) << int(protocol);
            deviceA.write("to " + word);
            QByteArray got;
            EXPECT_TRUE(waitUntil([&] {
                return (got += client.read(64, 10)).endsWith("to " + word);
            })) << int(protocol)
                << got.toStdString();
        }
        EXPECT_TRUE(waitUntil([&] { return nettest::listening(port); }));
        EXPECT_EQ(relay.state(), QProcess::Running);
        EXPECT_EQ(terminate(), 0);
        // Each client that left is told; the last raw one closed after it stopped sending,
        // which no send found out before the end.
        const QByteArray left = "Socket closed by Client !\n";
        EXPECT_EQ(relayErrors(), protocol == NetworkProtocol::Raw ? left : left + left)
            << int(protocol);
    }
}

// A raw client that shuts down its sending side (nc -N) still gets what the device sends.
TEST_F(NetworkProtocolsProgramTest, ARawClientThatHalfClosesStillGetsTheDevicesBytes) {
    startRelay(NetworkProtocol::Raw, true);
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
    Peer client = Peer::connectTo(port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.send("query"));
    ASSERT_EQ(deviceA.read(5, 5000), "query");
    ::shutdown(client.fd(), SHUT_WR);
    testsupport::spin(200);
    deviceA.write("the answer");
    EXPECT_EQ(client.read(10), "the answer");
    deviceA.write(" and more");
    EXPECT_EQ(client.read(9), " and more");
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(relayErrors(), "");
}

// As a client: a server that answers only after about a second (its accept queue is full
// until it accepts), one on ::1, and localhost where it names ::1.
TEST_F(NetworkProtocolsProgramTest, AClientReachesASlowServerAndAnIPv6One) {
    const struct {
        const char* host;
        bool ipv6;
        bool slow;
    } cases[] = {{"127.0.0.1", false, true}, {"::1", true, false}, {"localhost", true, true}};
    for (const auto& c : cases) {
        if (c.ipv6 && !nettest::hasIpv6Loopback()) {
            std::printf("skipped %s: this system has no ::1\n", c.host);
            continue;
        }
        if (QByteArray(c.host) == "localhost" && !nettest::resolvesTo("localhost", AF_INET6)) {
            std::printf("skipped localhost: it does not name ::1 on this system\n");
            continue;
        }
        const quint16 serverPort = nettest::freePort(4000, 9999);
        nettest::Listener server(serverPort, c.ipv6, c.slow ? 0 : 5);
        ASSERT_TRUE(server.ok()) << c.host;
        Peer filler;
        if (c.slow) {
            // Filled from the same family, so the connect from the relay is the one dropped.
            if (c.ipv6) {
                filler = Peer(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
                const sockaddr_in6 a = nettest::loopback6(serverPort);
                ASSERT_EQ(::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a),
                          0);
            } else {
                ASSERT_TRUE(server.fill());
            }
        }
        Parameters p;
        p.sideB.useSerial = false;
        p.sideB.useNetwork = true;
        p.network = {false, QString::fromLatin1(c.host), serverPort, NetworkProtocol::Raw};
        start({"--params", writeParameterFile("Client.dat", p), "--quiet"});
        Peer peer;
        if (c.slow) {
            testsupport::spin(500);
            Peer first = server.accept(); // the connection that filled the queue
            peer = server.accept(5000);
        } else {
            peer = server.accept(5000);
        }
        ASSERT_TRUE(peer.valid()) << c.host << relayErrors().toStdString();
        ASSERT_TRUE(peer.send("!"));
        EXPECT_EQ(deviceA.read(1, 5000), "!") << c.host;
        deviceA.write("over");
        EXPECT_EQ(peer.read(4), "over") << c.host;
        EXPECT_EQ(terminate(), 0);
        EXPECT_EQ(relayErrors(), "") << c.host;
    }
}

// As a client that cannot connect: the message names the reason, and the program ends as for
// a side that cannot start.
TEST_F(NetworkProtocolsProgramTest, AClientThatCannotConnectSaysWhyAndEnds) {
    const quint16 nobody = nettest::freePort(4000, 9999);
    const struct {
        const char* host;
        QByteArray text;   // the table's text
        QByteArray reason; // the start of the line with the system's reason
    } cases[] = {
        {"no-such-host.invalid", "Invalid Parameter !", "no-such-host.invalid: "},
        {"127.0.0.1", "The attempt to connect was rejected !",
         QString("127.0.0.1:%1: %2").arg(nobody).arg(std::strerror(ECONNREFUSED)).toUtf8()},
    };
    for (const auto& c : cases) {
        Parameters p;
        p.sideB.useSerial = false;
        p.sideB.useNetwork = true;
        p.network = {false, QString::fromLatin1(c.host), nobody, NetworkProtocol::Raw};
        start({"--params", writeParameterFile("Client.dat", p), "--quiet", "--no-reconnect"});
        EXPECT_EQ(finish(15000), 2) << c.host;
        const QList<QByteArray> lines = relayErrors().split('\n');
        ASSERT_GE(lines.size(), 2) << c.host;
        EXPECT_EQ(lines[0], c.text);
        EXPECT_TRUE(lines[1].startsWith(c.reason)) << lines[1].toStdString();
        EXPECT_GT(lines[1].size(), qsizetype(std::strlen(c.host)) + 3) << lines[1].toStdString();
    }
}

} // namespace
