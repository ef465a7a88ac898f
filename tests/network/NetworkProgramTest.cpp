#include "network/NetTestKit.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// One brevant-relay in a working folder of its own, with its parameter file and its ports
// folder.
struct Copy {
    QTemporaryDir work, ports;
    QProcess process;

    bool setUp(const Parameters& params, int comNumber, const QString& device) {
        LineFile file;
        file.setShowErrors(false);
        if (!saveParameters(file, QDir(work.path()).filePath("Brevant.dat"), params, "test",
                            QDateTime::currentDateTime()) ||
            !QFile::link(device, ports.filePath(QStringLiteral("COM%1").arg(comNumber))))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BREVANT_PORTS", ports.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        return true;
    }
    bool start() {
        process.start(BREVANT_RELAY_PATH, {"--quiet"});
        return process.waitForStarted();
    }
    int terminate() {
        ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(10000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    ~Copy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

template <class F> bool ready(F& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A device on side A of copy 1, copy 1's side B on the network as server, copy 2's side A on
// the network as client, a device on side B of copy 2: one relay across two programs.
TEST(NetworkProgramTest, TwoCopiesRelayEightMebibytesEachWayAtOnceCompleteAndInOrder) {
    PtyPair device1, device2;
    device1.releaseSlave(); // each copy opens its slave as a port nobody else holds
    device2.releaseSlave();
    const quint16 port = nettest::freePort(4000, 9999); // the range a parameter file keeps

    Parameters first;
    first.sideB.useSerial = false;
    first.sideB.useNetwork = true;
    first.network.actAsServer = true;
    first.network.tcpPort = port;
    Parameters second;
    second.sideA.useSerial = false;
    second.sideA.useNetwork = true;
    second.network.actAsServer = false;
    second.network.serverAddress = "127.0.0.1";
    second.network.tcpPort = port;

    Copy copy1, copy2;
    ASSERT_TRUE(copy1.setUp(first, first.sideA.portNumber, device1.slavePath()));
    ASSERT_TRUE(copy2.setUp(second, second.sideB.portNumber, device2.slavePath()));
    ASSERT_TRUE(copy1.start());
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
    ASSERT_TRUE(copy2.start());

    // Bytes relayed before copy 2 is accepted are lost: probe until one passes, then take
    // whatever else of the probes came late.
    ASSERT_TRUE(waitUntil(
        [&] {
            device1.write("?");
            return device2.read(1, 200) == "?";
        },
        10000));
    device2.read(1000, 300);
    device2.write("!");
    ASSERT_EQ(device1.read(1, 5000), "!");

    const int size = 8 << 20;
    const QByteArray toDevice2 = testsupport::pattern(size, 11);
    const QByteArray toDevice1 = testsupport::pattern(size, 12);
    auto send1 = std::async(std::launch::async, [&] { device1.write(toDevice2); });
    auto send2 = std::async(std::launch::async, [&] { device2.write(toDevice1); });
    auto at2 = std::async(std::launch::async, [&] { return device2.read(size, 120000); });
    auto at1 = std::async(std::launch::async, [&] { return device1.read(size, 120000); });
    ASSERT_TRUE(waitUntil([&] { return ready(at1) && ready(at2); }, 130000));
    const QByteArray got2 = at2.get(), got1 = at1.get();
    EXPECT_EQ(got2.size(), size);
    EXPECT_EQ(got1.size(), size);
    EXPECT_TRUE(got2 == toDevice2) << "device 1 to device 2 differs";
    EXPECT_TRUE(got1 == toDevice1) << "device 2 to device 1 differs";

    // Copy 2 ends: copy 1 hears of it on stderr; its network-only side stops.
    EXPECT_EQ(copy2.terminate(), 0);
    QByteArray errors;
    EXPECT_TRUE(waitUntil(
        [&] {
            errors += copy1.process.readAllStandardError();
            return errors.contains("Socket closed by Client !\n");
        },
        10000))
        << errors.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !nettest::listening(port); }, 5000));
    EXPECT_EQ(copy1.terminate(), 0);
    EXPECT_EQ(copy2.process.readAllStandardError(), "");
}

} // namespace

namespace {

using nettest::frame;
using nettest::Peer;

// brevant-relay with COM1 on side A and side B on COM2 plus a network server; the test holds
// both devices and is the network client, one that may stop reading.
class SlowPeerProgramTest : public RelayProgramFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RelayProgramFixture::SetUp());
        Parameters p;
        p.sideB.useNetwork = true; // side B keeps its COM port as well
        p.network.actAsServer = true;
        p.network.tcpPort = port;
        start({"--params", writeParameterFile("Brevant.dat", p), "--quiet"});
        ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }, 10000));
        // A small receive buffer, so that the client soon holds up what is sent to it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        const sockaddr_in a = nettest::loopback(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        client = Peer(fd);
        // Accepted once what it sends reaches device A.
        ASSERT_TRUE(client.send(frame("hi")));
        ASSERT_EQ(deviceA.read(2, 5000), "hi");
    }
    QByteArray errors() {
        m_errors += relay.readAllStandardError();
        return m_errors;
    }

    // Bytes whose every 4-byte group is its own index: any piece of them is found where it
    // was cut out.
    static QByteArray counted(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i + 4 <= size; i += 4) {
            const quint32 n = quint32(i / 4);
            std::memcpy(bytes.data() + i, &n, 4);
        }
        return bytes;
    }

    const quint16 port = nettest::freePort(4000, 9999); // the range a parameter file keeps
    Peer client;

private:
    QByteArray m_errors;
};

// Writes to a device from any thread until all bytes are taken or `ms` passed; false then, so
// that a relay that stops reading fails the test instead of hanging it.
bool writeWithin(PtyPair& device, const QByteArray& bytes, int ms) {
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(device.master(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (clock.elapsed() > ms) {
            return false;
        } else {
            pollfd p{device.master(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return true;
}

const QByteArray kStallNotice = "The network peer does not take the data !\n"
                                "Up to 16 MiB are kept for it; what does not fit is dropped.\n";
const QByteArray kDropNotice = "The buffer for the network peer (16 MiB) is full !\n"
                               "Data sent to it is dropped until it takes data again.\n";

// The client reads nothing while device A sends twice what is kept for it: device B gets
// everything, device B's bytes reach device A, the user hears of the slow peer and then of
// the dropping, once each. When the client reads again it gets whole frames in order, the first
// 15 MiB without a gap.
TEST_F(SlowPeerProgramTest, APeerThatReadsNothingHoldsUpNoDeviceAndLaterGetsWholeFramesInOrder) {
    const int size = 32 << 20;
    const QByteArray stream = counted(size);
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(size, 60000); });
    auto fromA =
        std::async(std::launch::async, [&] { return writeWithin(deviceA, stream, 60000); });
    ASSERT_TRUE(waitUntil([&] { return ready(atB) && ready(fromA); }, 65000));
    EXPECT_TRUE(fromA.get());
    const QByteArray gotB = atB.get();
    EXPECT_EQ(gotB.size(), size);
    ASSERT_TRUE(gotB == stream) << "device A to device B differs";

    const QByteArray back = testsupport::pattern(1 << 20, 9);
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(1 << 20, 20000); });
    EXPECT_TRUE(writeWithin(deviceB, back, 20000));
    ASSERT_TRUE(waitUntil([&] { return ready(atA); }, 25000));
    EXPECT_TRUE(atA.get() == back) << "device B to device A differs";

    EXPECT_TRUE(waitUntil([&] { return errors().contains(kStallNotice); }, 5000))
        << errors().toStdString();
    EXPECT_EQ(errors(), kStallNotice + kDropNotice);

    // The client reads again: until nothing more comes for a while.
    QByteArray got;
    for (QByteArray more = client.read(size, 3000); !more.isEmpty(); more = client.read(size, 1000))
        got += more;
    QByteArray payloads;
    qsizetype at = 0, from = 0;
    bool inOrder = true;
    while (at + 3 <= got.size()) {
        const int length = quint8(got[at + 1]) * 256 + quint8(got[at + 2]);
        ASSERT_EQ(got[at], 0) << "a frame header at " << at;
        ASSERT_GE(length, 1);
        ASSERT_LE(length, 10240);
        ASSERT_LE(at + 3 + length, got.size()) << "the last frame is cut";
        const QByteArray payload = got.mid(at + 3, length);
        const qsizetype found = stream.indexOf(payload, from);
        inOrder = inOrder && found >= 0;
        from = found + length;
        payloads += payload;
        at += 3 + length;
    }
    EXPECT_EQ(at, got.size());
    EXPECT_TRUE(inOrder);
    EXPECT_LT(payloads.size(), size); // some were dropped
    EXPECT_TRUE(payloads.left(15 << 20) == stream.left(15 << 20));
    EXPECT_EQ(terminate(), 0);
}

// While the client reads nothing and device A keeps sending, SIGTERM still ends the program.
TEST_F(SlowPeerProgramTest, SigtermEndsTheProgramWhileThePeerReadsNothing) {
    std::atomic<bool> stop = false;
    auto drainB = std::async(std::launch::async, [&] {
        while (!stop)
            deviceB.read(1 << 20, 100);
    });
    EXPECT_TRUE(writeWithin(deviceA, testsupport::pattern(12 << 20, 4), 30000));
    EXPECT_TRUE(waitUntil([&] { return errors().contains(kStallNotice); }, 5000))
        << errors().toStdString();
    EXPECT_EQ(terminate(), 0);
    stop = true;
    drainB.get();
}

} // namespace
