// brevant-relay against peers that are no copy of Brevant: pyserial's RFC 2217 client and port
// manager, and plain TCP sockets, each a program of its own (tcp_peer.py).

#include "network/NetTestKit.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <asm/termbits.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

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
    void startRelay(NetworkProtocol protocol, bool server, const PortSettings* sideB = nullptr) {
        Parameters p;
        if (sideB)
            p.sideB = *sideB;
        p.sideB.useSerial = false;
        p.sideB.useNetwork = true;
        p.network = {server, QStringLiteral("127.0.0.1"), port, protocol};
        start({"--params", saveParameters("Brevant.dat", p), "--quiet"});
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
// bytes with IAC among them pass both ways.
TEST_F(NetworkProtocolsProgramTest, Rfc2217ClientSetsTheRemotePortFromTheSideAndRelays) {
    PtyPair remote;
    startPeer({"rfc2217-server", QString::number(port), remote.slavePath()});
    ASSERT_EQ(peerLine("listening"), "listening");
    PortSettings b = PortSettings::defaults(false);
    b.baudRate = 19200, b.parity = 2, b.dataBits = 1, b.stopBits = 1; // 19200 8O2
    startRelay(NetworkProtocol::Rfc2217, false, &b);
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
    start({"--params", saveParameters("Client.dat", p), "--quiet"});
    peerConnected();
    exchangeWithDeviceA(1 << 20);
    EXPECT_EQ(terminate(), 0);
}

} // namespace
