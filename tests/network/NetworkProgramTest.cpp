#include "network/NetTestKit.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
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
        CFileNeu file;
        file.SetShowErrors(false);
        if (!SaveParameters(file, QDir(work.path()).filePath("Brevant.dat"), params, "test",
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
