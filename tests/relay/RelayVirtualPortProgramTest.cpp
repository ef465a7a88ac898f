#include "base/LineFile.h"
#include "base/SerialLine.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>

using testsupport::PtyPair;
using testsupport::waitUntil;
using virtualtest::Peer;

namespace {

// brevant-relay with side A on virtual port COM7 and side B on COM2, a pty pair whose master
// the test holds as the device. The test also plays the program that opens COM7.
class RelayVirtualPortProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        deviceB.releaseSlave(); // the relay opens the slave as a port nobody else holds
        ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
        Parameters params;
        params.sideA.useSerial = false;
        params.sideA.useVirtual = true;
        params.sideA.portNumber = 7;
        LineFile file;
        ASSERT_TRUE(saveParameters(file, work.filePath("Brevant.dat"), params, "test",
                                   QDateTime::currentDateTime()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BREVANT_PORTS", ports.path());
        relay.setProcessEnvironment(env);
        relay.setWorkingDirectory(work.path());
        relay.start(BREVANT_RELAY_PATH, {"--quiet"});
        ASSERT_TRUE(relay.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(link()).isSymLink(); }, 5000));
    }
    void TearDown() override {
        if (relay.state() != QProcess::NotRunning) {
            relay.kill();
            relay.waitForFinished();
        }
    }
    QString link() const { return ports.filePath("COM7"); }
    // Ends the program as SIGTERM does; its exit code.
    int terminate() {
        ::kill(pid_t(relay.processId()), SIGTERM);
        EXPECT_TRUE(relay.waitForFinished(10000));
        return relay.exitStatus() == QProcess::NormalExit ? relay.exitCode() : -1;
    }
    // CPU time the program has used, in clock ticks.
    long cpuTicks() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(relay.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command name in parentheses; utime and stime are the 12th and
        // 13th of them.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
    }

    QTemporaryDir ports, work;
    PtyPair deviceB;
    QProcess relay;
};

TEST_F(RelayVirtualPortProgramTest, EightMebibytesEachWayAtOnceArriveCompleteAndInOrder) {
    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());
    const int size = 8 << 20;
    const QByteArray toDevice = testsupport::pattern(size, 5);
    const QByteArray toPeer = testsupport::pattern(size, 6);
    auto sendPeer = std::async(std::launch::async, [&] { return peer.write(toDevice, 60000); });
    auto sendDevice = std::async(std::launch::async, [&] { deviceB.write(toPeer); });
    auto atDevice = std::async(std::launch::async, [&] { return deviceB.read(size, 120000); });
    auto atPeer = std::async(std::launch::async, [&] { return peer.read(size, 60000); });
    const QByteArray gotDevice = atDevice.get(), gotPeer = atPeer.get();
    EXPECT_TRUE(sendPeer.get());
    EXPECT_EQ(gotDevice.size(), size);
    EXPECT_EQ(gotPeer.size(), size);
    EXPECT_TRUE(gotDevice == toDevice) << "program to device differs";
    EXPECT_TRUE(gotPeer == toPeer) << "device to program differs";

    peer.close();
    EXPECT_EQ(terminate(), 0);
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
    EXPECT_EQ(relay.readAllStandardError(), "");
}

TEST_F(RelayVirtualPortProgramTest, AProgramReopeningThePortKeepsExchangingAndClosedItCostsNoTime) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Peer peer(link());
        ASSERT_TRUE(peer.isOpen());
        const QByteArray up = "up" + QByteArray::number(round);
        const QByteArray down = "down" + QByteArray::number(round);
        ASSERT_TRUE(peer.write(up));
        EXPECT_EQ(deviceB.read(up.size()), up);
        deviceB.write(down);
        EXPECT_EQ(peer.read(down.size()), down);
    }
    // No program has the port open now: the relay waits instead of spinning. A busy loop
    // would use all of the second.
    const long before = cpuTicks();
    testsupport::spin(1000);
    const long used = cpuTicks() - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4);
    // Bytes sent meanwhile wait for the next program.
    deviceB.write("waiting");
    testsupport::spin(100);
    Peer peer(link());
    EXPECT_EQ(peer.read(7), "waiting");
}

TEST_F(RelayVirtualPortProgramTest, StoppingWhileAProgramHoldsThePortNamesItAndAnswersCancel) {
    virtualtest::Holder holder(link());
    ASSERT_TRUE(waitUntil([&] { return holder.holds(); }));
    EXPECT_EQ(terminate(), 0);
    const QString expected =
        QStringLiteral("Serial port 'COM7' is in use by 'sleep (PID %1)'!\nPlease close it "
                       "there first. Otherwise I am unable to delete the port!\n\nPress 'OK' "
                       "after closing the port in the other application!\n\nPress 'Cancel' to "
                       "abort: the port then stays for that program as long as Brevant "
                       "runs!\n(answered Cancel)\n")
            .arg(holder.pid());
    EXPECT_EQ(QString::fromUtf8(relay.readAllStandardError()), expected);
    // The program has ended: its port went with it.
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
}

TEST_F(RelayVirtualPortProgramTest, APyserialProgramsLineIsPassedOnToTheDeviceAndTold) {
    QProcess program;
    program.start("/usr/bin/python3",
                  {"-c",
                   "import serial, sys\n"
                   "port = serial.Serial(sys.argv[1], 57600, parity=serial.PARITY_ODD,"
                   " stopbits=serial.STOPBITS_TWO)\n"
                   "port.write(b'hi')\n"
                   "port.flush()\n",
                   link()});
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
    EXPECT_EQ(deviceB.read(2), "hi");
    SerialLine device;
    ASSERT_TRUE(readLine(deviceB.master(), device, true));
    EXPECT_EQ(device.text(), "57600 8O2");
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(relay.readAllStandardError(), "Comport B: line 57600 8O2\n");
}

} // namespace
