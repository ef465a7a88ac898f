#include "support/RelayProgram.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <asm/termbits.h>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// brevant-relay as a user runs it: in a folder of its own, with COM1 and COM2 of its ports
// folder linked to two pty pairs whose masters the test holds.
class RelayProgramTest : public RelayProgramFixture {
protected:
    // Waits until a byte from side A passes to side B, i.e. both sides run. Bytes sent
    // before side A opened its port wait in the pty for it.
    bool relaying() {
        deviceA.write("?");
        return deviceB.read(1, 10000) == "?";
    }
};

TEST_F(RelayProgramTest, SixteenMebibytesEachWayAtOnceArriveCompleteAndInOrder) {
    start({"--quiet"});
    ASSERT_TRUE(relaying());
    const int size = 16 << 20;
    const QByteArray toB = testsupport::pattern(size, 3);
    const QByteArray toA = testsupport::pattern(size, 4);
    auto sendA = std::async(std::launch::async, [&] { deviceA.write(toB); });
    auto sendB = std::async(std::launch::async, [&] { deviceB.write(toA); });
    auto atB = std::async(std::launch::async, [&] { return deviceB.read(size, 120000); });
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(size, 120000); });
    const QByteArray gotB = atB.get(), gotA = atA.get();
    EXPECT_EQ(gotB.size(), size);
    EXPECT_EQ(gotA.size(), size);
    EXPECT_TRUE(gotB == toB) << "side A to side B differs";
    EXPECT_TRUE(gotA == toA) << "side B to side A differs";
    EXPECT_EQ(terminate(), 0);
    EXPECT_FALSE(QFile::exists(work.filePath("Brevant.dat"))); // written only with --save
}

TEST_F(RelayProgramTest, WritesRowsWithTheirSidesWhenStdoutIsNotATerminal) {
    start({});
    ASSERT_TRUE(relaying());         // "?" shown as side A's first byte
    deviceA.write("0123456789ABCD"); // side B's first byte completes the row of 16
    EXPECT_EQ(deviceB.read(14), "0123456789ABCD");
    deviceB.write("xyz");
    EXPECT_EQ(deviceA.read(3), "xyz");
    EXPECT_EQ(terminate(), 0);
    const QString out = QString::fromUtf8(relay.readAllStandardOutput());
    const QStringList rows = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << out.toStdString();
    EXPECT_EQ(rows[0], "A 3F 30 31 32 33 34 35 36 37 38 39 41 42 43 44 B 78  | "
                       "A ?0123456789ABCDB x");
    EXPECT_TRUE(rows[1].startsWith("B 79 7A ")) << rows[1].toStdString();
    EXPECT_TRUE(rows[1].endsWith("| B yz")) << rows[1].toStdString();
}

TEST_F(RelayProgramTest, SavesOnlyWhenAskedAndEndsAfterTheGivenSeconds) {
    start({"--seconds", "1", "--save", "--sides", "A"});
    EXPECT_EQ(finish(), 0);
    QFile saved(work.filePath("Brevant.dat"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readLine().startsWith("Datafile Brevant V6.01\r\n"));
}

// Rates above the rate list reach the device as the parameter file gives them: 2,000,000 has
// a B constant of its own, 3,333,333 goes through BOTHER.
TEST_F(RelayProgramTest, CustomRatesFromTheParameterFileReachTheDevices) {
    Parameters p;
    p.sideA.baudRate = 2000000;
    p.sideB.baudRate = 3333333;
    writeParameterFile("Brevant.dat", p);
    start({"--quiet"});
    ASSERT_TRUE(relaying());
    for (const auto& [device, rate] :
         {std::pair{&deviceA, 2000000u}, std::pair{&deviceB, 3333333u}}) {
        termios2 t{};
        ASSERT_EQ(::ioctl(device->master(), TCGETS2, &t), 0);
        EXPECT_EQ(t.c_ospeed, rate);
        EXPECT_EQ(t.c_cflag & CBAUD, rate == 2000000u ? unsigned(B2000000) : unsigned(BOTHER));
    }
    EXPECT_EQ(terminate(), 0);
}

// A Brevant.dat that is there but cannot be read ends the program before it starts a side,
// with --save too, and stays as it was.
TEST_F(RelayProgramTest, AnUnreadableDefaultFileEndsWithStatus2AndStaysAsItWas) {
    const QByteArray later = "Datafile Brevant V7.00\r\nsettings of a later version\r\n";
    QFile file(path("Brevant.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(later);
    file.close();
    start({"--save", "--seconds", "1"});
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(relay.readAllStandardError(),
              "Error while reading parameters !\nPlease check your adjustment !\n");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), later);
}

// Device B stops reading while device A streams more than B's output queue holds: the other
// direction goes on whole and in order, the user hears of the stuck device once, of the
// dropped and the discarded bytes once each, and SIGTERM ends the run at once.
TEST_F(RelayProgramTest, DeviceThatStopsReadingHoldsNeitherTheOtherDirectionNorTheEnd) {
    start({"--quiet"});
    ASSERT_TRUE(relaying());
    const QByteArray toB = testsupport::pattern(20 << 20, 5);
    auto sendA = std::async(std::launch::async, [&] { deviceA.write(toB); });
    ASSERT_EQ(sendA.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the relay stopped reading side A";

    const QByteArray toA = testsupport::pattern(256 << 10, 6);
    auto atA = std::async(std::launch::async, [&] { return deviceA.read(int(toA.size()), 20000); });
    deviceB.write(toA);
    EXPECT_TRUE(atA.get() == toA) << "side B to side A differs";

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(terminate(), 0);
    RecordProperty("sigtermMs", int(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 2000);
    const QString err = QString::fromUtf8(relay.readAllStandardError());
    EXPECT_EQ(err.count("COM2 of Comport B does not take the data !"), 1) << err.toStdString();
    EXPECT_EQ(err.count("into its output queue (16 MiB) were dropped."), 1) << err.toStdString();
    EXPECT_EQ(err.count("before it was closed; they were discarded."), 1) << err.toStdString();
}

// A device that vanishes and comes back behind the same ports folder name: its side waits for
// it and relays again; stderr says that it waits, the rows and the log show when it went and
// when it came back.
TEST_F(RelayProgramTest, ADeviceThatVanishesIsWaitedForMarkedAndRelayedAgain) {
    start({"--log", path("traffic.log")});
    ASSERT_TRUE(relaying());
    const QString before = QFileInfo(deviceA.slavePath()).canonicalFilePath();
    deviceA.closeMaster();
    PtyPair returned;
    returned.releaseSlave();
    ASSERT_TRUE(QFile::remove(ports.filePath("COM1")));
    ASSERT_TRUE(QFile::link(returned.slavePath(), ports.filePath("COM1")));
    returned.write("!");
    EXPECT_EQ(deviceB.read(1, 5000), "!");
    EXPECT_EQ(terminate(), 0);

    const QString out = QString::fromUtf8(relay.readAllStandardOutput());
    const QString err = QString::fromUtf8(relay.readAllStandardError());
    const QString gone = "! Comport A: COM1 (" + before + ") gone";
    const QString back = "! Comport A: COM1 (" + returned.slavePath() + ") back";
    EXPECT_TRUE(out.contains(gone + "\n" + back + "\nA 21 ")) << out.toStdString();
    EXPECT_EQ(err, "Waiting for " + before + " to come back…\n");
    QFile logFile(path("traffic.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(log.contains(gone) && log.contains(back)) << log.toStdString();
}

// --help and --version answer on stdout and end at once; a wrong option keeps status 2 with
// the usage on stderr.
TEST_F(RelayProgramTest, HelpAndVersionAnswerOnStdoutAndAWrongOptionOnStderr) {
    const struct {
        QStringList args;
        int status;
        const char* outStart; // what stdout begins with
        const char* errStart; // what stderr begins with
    } cases[] = {
        {{"--help"}, 0, "usage: brevant-relay [--params FILE]", ""},
        {{"--quiet", "-h"}, 0, "usage: brevant-relay [--params FILE]", ""},
        {{"--version"}, 0, "brevant-relay 6.01\n", ""},
        {{"--bogus"}, 2, "", "unknown or incomplete option\nusage: brevant-relay"},
        {{"--seconds"}, 2, "", "unknown or incomplete option\nusage: brevant-relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        start(c.args);
        EXPECT_EQ(finish(), c.status);
        const QByteArray out = relay.readAllStandardOutput();
        const QByteArray err = relay.readAllStandardError();
        EXPECT_TRUE(out.startsWith(c.outStart)) << out.toStdString();
        EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
        EXPECT_EQ(out.isEmpty(), *c.outStart == 0);
        EXPECT_EQ(err.isEmpty(), *c.errStart == 0);
    }
    EXPECT_FALSE(QFile::exists(work.filePath("Brevant.dat")));
}

// The devices present, for scripts: the test's ptys, which the ports folder links as COM1 and
// COM2, each on a line of its own with its number and path.
TEST_F(RelayProgramTest, ListsThePortsPresentWithTheirNumbers) {
    start({"--list-ports"});
    EXPECT_EQ(finish(), 0);
    const QStringList lines = QString::fromUtf8(relay.readAllStandardOutput()).split('\n');
    for (const auto& [number, device] :
         {std::pair{"COM1", &deviceA}, std::pair{"COM2", &deviceB}}) {
        const QString line = QString("%1\t%2\t%3 – pseudo-terminal of ")
                                 .arg(number, device->slavePath(), device->slavePath().mid(5));
        EXPECT_EQ(lines.filter(line).size(), 1) << lines.join('\n').toStdString();
    }
}

TEST_F(RelayProgramTest, FailuresEndWithStatus2AndTheirMessage) {
    start({"--params", work.filePath("missing.dat")});
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(relay.readAllStandardError(),
              "Error while reading parameters !\nPlease check your adjustment !\n");

    QFile::remove(ports.filePath("COM2")); // side B's device is missing
    start({});
    EXPECT_EQ(finish(), 2);
    // The message, then what the system said of the device COM2 falls back to.
    const QByteArray told = relay.readAllStandardError();
    EXPECT_TRUE(
        told.startsWith("Unable to open the port !!!\nThe device does not exist !\n/dev/ttyS1: "))
        << told.toStdString();
    // Side A had started: it was closed again, so another program can open its port.
    start({"--sides", "A", "--seconds", "1"});
    EXPECT_EQ(finish(), 0);

    start({"--sides", "C"});
    EXPECT_EQ(finish(), 2);
}

} // namespace

namespace {

// The ASCII parts of the rows brevant-relay wrote, after "| ".
QStringList asciiParts(const QByteArray& out) {
    QStringList parts;
    for (const QString& row : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts))
        parts << row.mid(row.indexOf("| ") + 2);
    return parts;
}

} // namespace

// A pause is measured between the reads of a side: bytes written 2 and 5 ms apart stay in one
// frame of a 20 ms rule, 50 ms apart they begin a new one; a frame longer than the row goes on
// in rows marked "+ ", and the other side's bytes end the open frame.
TEST_F(RelayProgramTest, FramesByPauseBeginRowsOfTheirOwn) {
    start({"--frames", "gap=20ms"});
    ASSERT_TRUE(relaying()); // "?": a frame of its own, 50 ms before the next
    testsupport::spin(50);
    for (const auto& [bytes, pauseMs] : std::vector<std::pair<QByteArray, int>>{
             {"ab", 2}, {"cd", 5}, {"ef", 50}, {"gh", 50}, {"0123456789ABCDEFGHI", 50}}) {
        deviceA.write(bytes);
        testsupport::spin(pauseMs);
    }
    deviceA.write("jk");
    deviceB.write("xy"); // ends side A's frame "jk" at once
    EXPECT_EQ(deviceA.read(2), "xy");
    EXPECT_EQ(deviceB.read(29).size(), 29);
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(
        asciiParts(relay.readAllStandardOutput()),
        (QStringList{"A ?", "A abcdef", "A gh", "A 0123456789ABCDEF", "+ A GHI", "A jk", "B xy"}));
}

TEST_F(RelayProgramTest, FramesByDelimiterAndModbusChecksAreCountedAtTheEnd) {
    start({"--frames", "delim=0D0A"});
    ASSERT_TRUE(relaying());
    deviceA.write("\r\nab\r"); // the delimiter split over two reads
    testsupport::spin(20);
    deviceA.write("\ncd\r\n");
    EXPECT_EQ(deviceB.read(10).size(), 10);
    EXPECT_EQ(terminate(), 0);
    const QStringList rows = asciiParts(relay.readAllStandardOutput());
    EXPECT_EQ(rows, (QStringList{"A ?\x7F\x7F", "A ab\x7F\x7F", "A cd\x7F\x7F"}));

    // One good and one broken Modbus request, 50 ms apart.
    start({"--frames", "gap=3.5c,modbus"});
    ASSERT_TRUE(relaying());
    testsupport::spin(50);
    deviceA.write(QByteArray::fromHex("01030000000AC5CD"));
    testsupport::spin(50);
    deviceA.write(QByteArray::fromHex("01030000000B00AB"));
    EXPECT_EQ(deviceB.read(16).size(), 16);
    EXPECT_EQ(terminate(), 0);
    const QString out = QString::fromUtf8(relay.readAllStandardOutput());
    EXPECT_TRUE(out.contains("! Comport A: CRC expected 0x0D04, got 0xAB00 (8 bytes)\n"))
        << out.toStdString();
    EXPECT_EQ(relay.readAllStandardError(),
              "Modbus RTU frames: 1 good, 2 with a bad CRC\n"); // "?" is a bad frame too
}

// A save that cannot be written is told and fails the run (here the default file is a link
// into a folder that does not exist: nothing to read, nowhere to write).
TEST_F(RelayProgramTest, ASaveThatFailsIsToldAndEndsWithStatus1) {
    ASSERT_TRUE(QFile::link(path("missing/Brevant.dat"), path("Brevant.dat")));
    start({"--seconds", "1", "--save", "--sides", "A"});
    EXPECT_EQ(finish(), 1);
    const QString err = QString::fromLocal8Bit(relay.readAllStandardError());
    EXPECT_TRUE(err.contains("Writing the parameter file '") &&
                err.contains("Brevant.dat' failed: No such file or directory."))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(path("missing")));
}

// An open that waits for a fifo's other end gives way to SIGTERM: a capture into a fifo that
// no program reads yet, a parameter file from a fifo that no program writes.
TEST_F(RelayProgramTest, SigtermEndsAWaitForTheOtherEndOfAFifo) {
    const QByteArray fifo = QFile::encodeName(path("the.fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    for (const QStringList& args : {QStringList{"--quiet", "--pcap", "the.fifo"},
                                    QStringList{"--quiet", "--params", "the.fifo"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        start(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // now waiting in the open
        ASSERT_EQ(relay.state(), QProcess::Running);
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(relay.processId()), SIGTERM);
        EXPECT_TRUE(relay.waitForFinished(2000));
        EXPECT_LT(timer.elapsed(), 1000);
    }
}

// Texts from outside reach the terminal as text: an escape in a device's name cannot colour or
// move the user's terminal.
TEST_F(RelayProgramTest, ControlCharactersOfADevicesNameReachStderrAsText) {
    ASSERT_TRUE(QFile::remove(ports.filePath("COM1")));
    ASSERT_TRUE(QFile::link(work.filePath("gone\x1b[31m"), ports.filePath("COM1")));
    start({"--sides", "A"});
    EXPECT_EQ(finish(), 2);
    const QByteArray err = relay.readAllStandardError();
    EXPECT_FALSE(err.contains('\x1b')) << err.toStdString();
    EXPECT_TRUE(err.contains("gone\\x1b[31m")) << err.toStdString();
}
