/*
 * Exercises SerialPort against real pseudo-terminals from PtyPair. Many tests add a fake device
 * layer from useFakeDevice, which records the termios2 settings and the read requests, holds the
 * modem lines, and can misreport or refuse a rate. Opening is checked for bad arguments, line
 * parameters, busy devices, non-tty files and rate read-back. Later tests cover line changes,
 * reads into rxBuffer, and the modem lines. Writes go through an output queue whose Stalled,
 * Dropped, Discarded and Failed reports reach the output listener. Error texts are compared word
 * for word, so any change to a message must be made here too.
 */
#include "serial/SerialPort.h"

#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

using serialtest::EnvGuard;
using serialtest::openDefault;
using serialtest::useFakeDevice;
using testsupport::PtyPair;

namespace {

// The line settings of the pty slave as the kernel holds them.
termios2 slaveAttributes(const QString& path) {
    termios2 t{};
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    // TCGETS2 fills the termios2 form, whose c_ospeed carries the rate of a BOTHER setting.
    EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0);
    ::close(fd);
    return t;
}

// Puts the slave into the cooked state of a fresh terminal, so that opening must undo it.
void makeSlaveCooked(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios2 t{};
    ASSERT_EQ(::ioctl(fd, TCGETS2, &t), 0);
    // The port must clear all of these flags. Setting CRTSCTS and clearing CLOCAL checks that the
    // port also takes charge of those two.
    t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag |= CRTSCTS;
    t.c_cflag &= ~CLOCAL;
    ASSERT_EQ(::ioctl(fd, TCSETS2, &t), 0);
    ::close(fd);
}

int openDescriptorCount() {
    // Counts the entries of /proc/self/fd, so a descriptor left behind by a failed open shows as a
    // higher count.
    return int(QDir("/proc/self/fd").entryList(QDir::Files).size());
}

std::int64_t slaveRate(const termios2& t) {
    // -1 marks a rate set by a standard B-code. Only with BOTHER does c_ospeed hold the rate, for
    // example 250000.
    return (t.c_cflag & CBAUD) == BOTHER ? std::int64_t(t.c_ospeed) : -1;
}

} // namespace

// Each case breaks one rule: a rate of 74, 9 or 6 data bits, 3 or 0 stop bits, the parity letter x
// or NUL, or an empty name. The text shows parity upper-cased and a NUL as nothing. The name %1%2
// must appear as typed, so the text is not built by filling placeholders into the name.
TEST(OpenPortTest, BadArgumentsAreNamedInTheTextAndLeaveThePortClosed) {
    PtyPair pty;
    const QString path = pty.slavePath();
    const struct {
        QString name;
        int rate;
        char parity;
        int dataBits;
        int stopBits;
        QString shown; // the arguments as the text shows them
    } cases[] = {
        {path, 74, 'N', 8, 1, "'" + path + "',74,N,8,1"},
        {path, 9600, 'N', 9, 1, "'" + path + "',9600,N,9,1"},
        {path, 9600, 'N', 6, 1, "'" + path + "',9600,N,6,1"},
        {path, 9600, 'N', 8, 3, "'" + path + "',9600,N,8,3"},
        {path, 9600, 'N', 8, 0, "'" + path + "',9600,N,8,0"},
        {path, 9600, 'x', 8, 1, "'" + path + "',9600,X,8,1"},
        {path, 9600, '\0', 8, 1, "'" + path + "',9600,,8,1"},
        {"", 9600, 'N', 8, 1, "'',9600,N,8,1"},
        {"%1%2", 74, 'N', 8, 1, "'%1%2',74,N,8,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        SerialPort port;
        const SerialPort::OpenResult& result =
            port.open(c.name, {c.rate, c.dataBits, c.parity, c.stopBits});
        EXPECT_EQ(result.kind, SerialPort::OpenResult::Kind::BadParameters);
        EXPECT_EQ(result.text, "Fehlerhafter Parameter in (" + c.shown + ")");
        EXPECT_FALSE(port.isOpen());
    }
    // Nothing was left holding the device.
    SerialPort port;
    QString error;
    // A good open on the same device succeeds, so no failed case kept it.
    EXPECT_TRUE(openDefault(port, path, error)) << error.toStdString();
}

// Lower-case parity letters act as upper case. M sets PARENB, PARODD and CMSPAR, and S sets PARENB
// and CMSPAR. 250000 and 31250 have no B-code, so they go by BOTHER with the rate in c_ospeed.
TEST(OpenPortTest, LineParametersReachTheDevice) {
    const struct {
        int rate;
        char parity;
        int dataBits;
        int stopBits;
        unsigned rateCode;      // CBAUD bits the kernel holds
        std::int64_t otherRate; // the rate of a BOTHER setting, else -1
        unsigned parityBits;    // PARENB | PARODD | CMSPAR part
    } cases[] = {
        {9600, 'N', 8, 1, B9600, -1, 0},
        {75, 'E', 7, 2, B75, -1, PARENB},
        {19200, 'e', 8, 1, B19200, -1, PARENB},
        {921600, 'O', 8, 1, B921600, -1, PARENB | PARODD},
        {250000, 'M', 7, 1, BOTHER, 250000, PARENB | PARODD | CMSPAR},
        {31250, 's', 8, 2, BOTHER, 31250, PARENB | CMSPAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PtyPair pty;
        // Starting cooked proves that the port clears these flags itself rather than finding them
        // clear.
        makeSlaveCooked(pty.slavePath());
        SerialPort port;
        auto fake = useFakeDevice(port);
        const SerialPort::OpenResult& result =
            port.open(pty.slavePath(), {c.rate, c.dataBits, c.parity, c.stopBits});
        ASSERT_TRUE(result) << result.text.toStdString();
        EXPECT_TRUE(result.text.isEmpty() && result.cause.isEmpty());
        const termios2 t = slaveAttributes(pty.slavePath());
        EXPECT_EQ(t.c_cflag & CBAUD, c.rateCode);
        EXPECT_EQ(slaveRate(t), c.otherRate);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stopBits == 2);
        // A pty forces 8 bits without parity, so these are checked where they enter the device.
        const tcflag_t asked = fake->lastSet.c_cflag;
        EXPECT_EQ(asked & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ(asked & CSIZE, c.dataBits == 7 ? unsigned(CS7) : unsigned(CS8));
        // Raw, local, receiving, and no kernel flow control.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), unsigned(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    }
}

TEST(OpenPortTest, OpenOnAnOpenPortFailsAndKeepsTheFirstConfiguration) {
    PtyPair pty;
    SerialPort port;
    QString error;
    // The first open sets 19200, even parity and two stop bits; the second open is refused without
    // touching the line.
    ASSERT_TRUE(port.open(pty.slavePath(), {19200, 8, 'E', 2}));
    EXPECT_FALSE(openDefault(port, pty.slavePath(), error));
    EXPECT_EQ(error, "Schnittstelle '" + pty.slavePath() + "' ist bereits initialisert !!!");
    EXPECT_TRUE(port.isOpen());
    const termios2 t = slaveAttributes(pty.slavePath());
    EXPECT_EQ(t.c_cflag & CBAUD, unsigned(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

// A missing path and a COM250 with neither a folder entry nor a fixed range both give the handle
// text. So does a device that another SerialPort in this process holds, until that port closes.
TEST(OpenPortTest, MissingOrHeldDeviceGivesTheHandleText) {
    const auto handleText = [](const QString& name) {
        return "Handle für '" + name +
               "' konnte nicht erzeugt werden !!!\nVermutlich ist der Port in Gebrauch !";
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EnvGuard ports("BREVANT_PORTS", folder.path().toLocal8Bit());
    for (const QString& missing : {QString("/nonexistent/tty0"), QString("\\\\.\\COM250")}) {
        SerialPort port;
        QString error;
        EXPECT_FALSE(openDefault(port, missing, error));
        EXPECT_EQ(error, handleText(missing));
        EXPECT_FALSE(port.isOpen());
    }

    PtyPair pty;
    SerialPort first;
    SerialPort second;
    QString error;
    ASSERT_TRUE(openDefault(first, pty.slavePath(), error));
    EXPECT_FALSE(openDefault(second, pty.slavePath(), error));
    EXPECT_EQ(error, handleText(pty.slavePath()));
    EXPECT_FALSE(second.isOpen());
    first.close();
    EXPECT_TRUE(openDefault(second, pty.slavePath(), error)) << error.toStdString();
}

// Another program with the device open: python3 opening it as a terminal program does,
// with or without the advisory lock. It says "ready" once it holds the device and lets go
// when its input closes; with "try" it only tells whether it could lock the device.
class DeviceHolderProgram {
public:
    DeviceHolderProgram(const QString& path, const char* mode) {
        // Starts python3 with the device path and the mode as sys.argv[1] and sys.argv[2]; the
        // modes are open, lock, rename and try. In every mode but try, the process keeps the
        // device until its standard input closes.
        m_process.start(
            "/usr/bin/python3",
            {"-c",
             "import fcntl, os, sys\n"
             "def hold():\n"
             "    return os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
             "if sys.argv[2] == 'try':\n"
             "    try:\n"
             "        fcntl.flock(hold(), fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
             "        print('locked', flush=True)\n"
             "    except OSError:\n"
             "        print('refused', flush=True)\n"
             "    sys.exit(0)\n"
             "if sys.argv[2] == 'rename':\n"
             "    import ctypes\n"
             "    ctypes.CDLL(None).prctl(15, b'<b>x</b>\\x1b\\n!', 0, 0, 0)\n"
             "fd = hold()\n"
             "if sys.argv[2] == 'lock':\n"
             "    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
             "print('ready', flush=True)\n"
             "sys.stdin.read()\n",
             path, mode});
    }
    ~DeviceHolderProgram() { release(); }
    // The first line the program wrote.
    QString answer() {
        // Waits in steps of up to 5 s until a whole line has arrived, and stops at the first step
        // that brings no data. The answer is then empty, so the caller's comparison fails instead
        // of hanging.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    qint64 pid() const { return m_process.processId(); }
    void release() {
        // Closing stdin ends sys.stdin.read(), so the script exits and gives up its descriptor and
        // lock; the destructor calls this too.
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

// In both modes the open fails with the handle text. lastOpen().cause adds the EBUSY message
// together with the holder's process name and PID, and after release the same port object opens.
TEST(OpenPortTest, DeviceAnotherProgramHoldsIsBusyAndNamesIt) {
    PtyPair pty; // the test holds the slave too: its own process does not count
    for (const char* mode : {"open", "lock"}) {
        SCOPED_TRACE(mode);
        DeviceHolderProgram holder(pty.slavePath(), mode);
        ASSERT_EQ(holder.answer(), "ready");
        SerialPort port;
        QString error;
        EXPECT_FALSE(openDefault(port, pty.slavePath(), error));
        EXPECT_EQ(error, "Handle für '" + pty.slavePath() +
                             "' konnte nicht erzeugt werden !!!\nVermutlich ist der Port in "
                             "Gebrauch !");
        EXPECT_EQ(port.lastOpen().cause,
                  QString("%1: Device or resource busy\nIt is held by python3 (PID %2).")
                      .arg(pty.slavePath())
                      .arg(holder.pid()));
        EXPECT_FALSE(port.isOpen());

        holder.release();
        EXPECT_TRUE(openDefault(port, pty.slavePath(), error)) << error.toStdString();
    }

    // A program's name is its own choice: markup stays text, control characters show as text.
    {
        // In the rename mode the holder changes its process name before opening the device.
        DeviceHolderProgram holder(pty.slavePath(), "rename");
        ASSERT_EQ(holder.answer(), "ready");
        SerialPort port;
        QString error;
        EXPECT_FALSE(openDefault(port, pty.slavePath(), error));
        // The expected cause keeps the tags as plain characters and shows the escape and newline
        // bytes as backslash text rather than as raw bytes.
        EXPECT_EQ(port.lastOpen().cause,
                  QString("%1: Device or resource busy\nIt is held by <b>x</b>\\x1b\\n! (PID %2).")
                      .arg(pty.slavePath())
                      .arg(holder.pid()));
    }

    // An open port holds the lock until it is closed.
    SerialPort port;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error)) << error.toStdString();
    // A try holder's non-blocking flock is refused while the port is open and granted after close,
    // so the port holds a flock for exactly its open time.
    EXPECT_EQ(DeviceHolderProgram(pty.slavePath(), "try").answer(), "refused");
    port.close();
    EXPECT_EQ(DeviceHolderProgram(pty.slavePath(), "try").answer(), "locked");
}

// socat's pty pairs keep their slaves open beside the masters: the maker of a pair reads
// nothing from the slave, so the port is not busy for it.
TEST(OpenPortTest, ThePairMakerOfAPseudoTerminalDoesNotHoldIt) {
    QTemporaryDir dir;
    QProcess socat;
    // Each side makes a raw pty without echo and links its slave under the temporary folder.
    socat.start("socat", {"pty,raw,echo=0,link=" + dir.filePath("one"),
                          "pty,raw,echo=0,link=" + dir.filePath("two")});
    if (!socat.waitForStarted())
        GTEST_SKIP() << "socat is not installed";
    // Waiting for the second link ensures both links exist before the open.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(dir.filePath("two")); }, 5000));
    SerialPort port;
    QString error;
    // socat keeps the slave behind "one" open, yet the open must succeed; on failure, the cause
    // explains why.
    EXPECT_TRUE(openDefault(port, dir.filePath("one"), error))
        << port.lastOpen().cause.toStdString();
    port.close();
    socat.terminate();
    socat.waitForFinished();
}

TEST(OpenPortTest, DeviceThatIsNoTtyFailsWithoutKeepingADescriptor) {
    SerialPort port;
    QString error;
    const int before = openDescriptorCount();
    // /dev/null opens but is no tty, so taking its line settings fails. An equal descriptor count
    // before and after shows that the failure path closes what it opened.
    EXPECT_FALSE(openDefault(port, "/dev/null", error));
    EXPECT_EQ(error, "Status für '/dev/null' konnte nicht übernommen werden !!!\n");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(openDescriptorCount(), before);

    // The port is closed, not half open: the next open goes ahead.
    PtyPair pty;
    EXPECT_TRUE(openDefault(port, pty.slavePath(), error)) << error.toStdString();
}

// The fake either reads back a different rate or refuses the setting. 255000 is 2% below 250000
// and still opens, while 262500 is 5% above and fails, so the allowed deviation lies between the
// two. After each failure another port can open the device, so it was let go.
TEST(OpenPortTest, RateTheDeviceRefusesFailsTheOpen) {
    const struct {
        const char* what;
        speed_t reported;
        speed_t refused;
        bool opens;
    } cases[] = {
        {"read back 2% off", 255000, 0, true},
        {"read back 5% off", 262500, 0, false},
        {"read back far off", 9600, 0, false},
        {"setting refused", 0, 250000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPair pty;
        SerialPort port;
        auto fake = useFakeDevice(port);
        fake->reportedRate = c.reported;
        fake->refusedRate = c.refused;
        const SerialPort::OpenResult& result = port.open(pty.slavePath(), {250000, 8, 'N', 1});
        EXPECT_EQ(bool(result), c.opens);
        EXPECT_EQ(port.isOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(result.kind, SerialPort::OpenResult::Kind::RateRefused);
            EXPECT_EQ(result.text,
                      "Baudrate 250000 für '" + pty.slavePath() + "' wird nicht unterstützt !!!");
            QString error;
            SerialPort other; // the device was let go
            EXPECT_TRUE(openDefault(other, pty.slavePath(), error)) << error.toStdString();
        }
    }
}

// Changing the line of an open port: what reaches the device, what the port reports it took,
// and a refused rate that leaves the line as it was.
TEST(SetLineTest, NewLineReachesTheOpenPortOrLeavesItUnchanged) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error)) << error.toStdString();

    SerialLine took;
    // took returns the line the port now uses.
    ASSERT_TRUE(port.setLine({57600, 7, 'O', 2}, took, error)) << error.toStdString();
    EXPECT_EQ(took, (SerialLine{57600, 7, 'O', 2}));
    termios2 t = slaveAttributes(pty.slavePath());
    EXPECT_EQ(t.c_cflag & CBAUD, unsigned(B57600));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // Parity and data bits are read from the fake's lastSet, because the pty itself forces 8 bits
    // without parity.
    EXPECT_EQ(fake->lastSet.c_cflag & (PARENB | PARODD | CMSPAR | CSIZE),
              unsigned(PARENB | PARODD | CS7));

    fake->refusedRate = 250000;
    // A refused rate fails with the rate text, took keeps 57600, and the device keeps B57600 and
    // two stop bits.
    EXPECT_FALSE(port.setLine({250000, 8, 'N', 1}, took, error));
    EXPECT_EQ(error, "Baudrate 250000 für '" + pty.slavePath() + "' wird nicht unterstützt !!!");
    EXPECT_EQ(took.baudRate, 57600);
    t = slaveAttributes(pty.slavePath());
    EXPECT_EQ(t.c_cflag & CBAUD, unsigned(B57600));
    EXPECT_TRUE(t.c_cflag & CSTOPB);

    // Bad data bits or a bad parity letter fail on an open port, as they do at open.
    EXPECT_FALSE(port.setLine({9600, 9, 'N', 1}, took, error));
    EXPECT_FALSE(port.setLine({9600, 8, 'X', 1}, took, error));
    fake->refusedRate = 0;
    ASSERT_TRUE(port.setLine({31250, 8, 'N', 1}, took, error)); // any rate, by BOTHER
    EXPECT_EQ(slaveRate(slaveAttributes(pty.slavePath())), 31250);

    // Purge drops what waits to be read.
    ASSERT_EQ(::write(pty.master(), "abc", 3), 3);
    // Bytes written to the master reach the slave asynchronously, so the count is polled.
    ASSERT_TRUE(testsupport::waitUntil([&] { return port.inputCount() == 3; }));
    EXPECT_TRUE(port.purge(true, false));
    EXPECT_EQ(port.inputCount(), 0);
    port.close();
    // A closed port refuses any line change.
    EXPECT_FALSE(port.setLine({9600, 8, 'N', 1}, took, error));
}

// The name \\.\COM7 resolves through the folder's link to the pty. portName keeps the name as
// given, not the device path, and close clears it.
TEST(OpenPortTest, PortNumberOpensTheDeviceOfItsPortsFolderEntry) {
    PtyPair pty;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EnvGuard ports("BREVANT_PORTS", folder.path().toLocal8Bit());
    ASSERT_TRUE(QFile::link(pty.slavePath(), folder.filePath("COM7")));

    SerialPort port;
    QString error;
    ASSERT_TRUE(openDefault(port, "\\\\.\\COM7", error)) << error.toStdString();
    EXPECT_EQ(port.portName(), "\\\\.\\COM7");
    pty.write("via COM7");
    ASSERT_TRUE(testsupport::waitUntil([&] { return port.inputCount() == 8; }));
    int got = 0;
    ASSERT_TRUE(port.read(8, got, 1));
    EXPECT_EQ(QByteArray(port.rxBuffer(), got), "via COM7");
    port.close();
    EXPECT_TRUE(port.portName().isEmpty());
}

// Each test gets a port opened on a fresh pty with the fake layer installed first, so fake records
// every read request and setting the port makes.
class OpenPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = useFakeDevice(port);
        QString error;
        ASSERT_TRUE(openDefault(port, pty.slavePath(), error)) << error.toStdString();
    }
    void waitForInput(int count) {
        // Bytes written to the master reach the port asynchronously, so the count is polled until
        // it matches exactly.
        ASSERT_TRUE(testsupport::waitUntil([&] { return port.inputCount() == count; }))
            << port.inputCount();
    }

    PtyPair pty;
    SerialPort port;
    std::shared_ptr<serialtest::FakeState> fake;
};

// read(0) succeeds with got set to 0. A time-out with nothing read fails and also sets got to 0,
// and a negative time-out fails without asking the device.
TEST_F(OpenPtyTest, ReadOfNothingZeroOrWhenClosed) {
    int got = -5;
    EXPECT_TRUE(port.read(0, got, 1));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(port.read(10, got, 20)); // nothing arrives within the time-out
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(port.read(10, got, -1));
    // One request found nothing and waited out the time-out; a negative time-out asks nothing.
    EXPECT_EQ(fake->reads, std::vector<std::size_t>{10});

    pty.write("x");
    waitForInput(1);
    port.close();
    EXPECT_FALSE(port.read(1, got, 1));
    // A closed port reports -1, which keeps it apart from an open port with nothing waiting.
    EXPECT_EQ(port.inputCount(), -1);
}

// The whole waiting block comes in one device request of 2500 bytes, as fake->reads shows.
// readAvailable returns what waits, 0 without waiting when nothing does, and -1 when the port is
// closed.
TEST_F(OpenPtyTest, WaitingBlockIsFetchedInOneRequest) {
    const QByteArray data = testsupport::pattern(2500);
    pty.write(data);
    waitForInput(2500);
    int got = 0;
    ASSERT_TRUE(port.read(2500, got, 1));
    EXPECT_EQ(got, 2500);
    EXPECT_EQ(fake->reads, std::vector<std::size_t>{2500});
    EXPECT_EQ(QByteArray(port.rxBuffer(), got), data);

    pty.write("xyz");
    waitForInput(3);
    EXPECT_EQ(port.readAvailable(), 3);
    EXPECT_EQ(QByteArray(port.rxBuffer(), 3), "xyz");
    EXPECT_EQ(port.readAvailable(), 0); // nothing waits: no wait either
    port.close();
    EXPECT_EQ(port.readAvailable(), -1);
}

TEST_F(OpenPtyTest, CountBeyondTheBufferIsClampedAndTheRestStaysQueued) {
    const QByteArray data = testsupport::pattern(SerialPort::kRxBufferSize + 5000, 3);
    // The writer runs on another thread, so its write can go on while the port reads.
    auto writer = std::async(std::launch::async, [&] { pty.write(data); });
    int got = 0;
    ASSERT_TRUE(port.read(2 * SerialPort::kRxBufferSize, got, 500));
    // A request for twice kRxBufferSize gets only kRxBufferSize; the other 5000 bytes stay queued
    // for the next read.
    ASSERT_EQ(got, SerialPort::kRxBufferSize);
    EXPECT_EQ(QByteArray(port.rxBuffer(), got), data.left(SerialPort::kRxBufferSize));
    ASSERT_TRUE(port.read(5000, got, 500));
    EXPECT_EQ(QByteArray(port.rxBuffer(), got), data.mid(SerialPort::kRxBufferSize));
    // get() rejoins the writer thread before data goes out of scope.
    writer.get();
}

TEST_F(OpenPtyTest, InputCountFollowsTheBytesWaiting) {
    EXPECT_EQ(port.inputCount(), 0);
    pty.write(testsupport::pattern(37));
    waitForInput(37);
    int got = 0;
    ASSERT_TRUE(port.read(37, got, 1));
    EXPECT_EQ(port.inputCount(), 0);
}

// A port that was never opened and a closed port both show an empty name, since close clears the
// name.
TEST(WritePortTest, ClosedPortNamesThePort) {
    SerialPort port;
    QString error;
    EXPECT_FALSE(port.write("abc", 3, error));
    EXPECT_EQ(error, "Schnittstelle '' ist nicht initialisert !!!");

    PtyPair pty;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    port.close();
    EXPECT_FALSE(port.write("abc", 3, error));
    EXPECT_EQ(error, "Schnittstelle '' ist nicht initialisert !!!");
}

TEST_F(OpenPtyTest, WrittenBytesArriveUnchanged) {
    // Pattern 7 holds CR, LF, XON and XOFF bytes, so an equal read-back shows that no output
    // translation or software flow control acts. The stale error must be emptied on success.
    const QByteArray data = testsupport::pattern(4000, 7); // CR, LF and XON/XOFF included
    QString error = "stale";
    ASSERT_TRUE(port.write(data.constData(), int(data.size()), error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(pty.read(int(data.size())), data);
}

namespace {

// Fills the way from the slave to the master, which nobody reads, through a second
// descriptor: the port's own writes then find no room. Returns the bytes written.
qint64 fillUntilFull(const PtyPair& pty) {
    // A second writer on the slave fills the slave-to-master direction, since nothing reads the
    // master.
    const int filler =
        ::open(QFile::encodeName(pty.slavePath()).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(filler, 0);
    const QByteArray block(4096, 'f');
    qint64 filled = 0;
    // Three rounds with 20 ms pauses write again, in case room appears after the first round has
    // ended.
    for (int round = 0; round < 3; ++round) {
        // On a full non-blocking pty, write returns -1, which ends the inner loop.
        for (ssize_t n; (n = ::write(filler, block.constData(), size_t(block.size()))) > 0;)
            filled += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(filler);
    return filled;
}

// Reads the filler and then what the port sent after it.
QByteArray readAfterFiller(PtyPair& pty, qint64 filled, qint64 expected) {
    // The 20000 ms time-out gives the port's queued output time to drain behind the filler.
    const QByteArray got = pty.read(int(filled + expected), 20000);
    EXPECT_EQ(got.left(filled), QByteArray(filled, 'f'));
    return got.mid(filled);
}

using Report = SerialPort::OutputReport;
using Kind = Report::Kind;

// Records every output report the port passes to its listener, in order of arrival.
struct ReportLog {
    explicit ReportLog(SerialPort& port) {
        port.setOutputListener([this](const Report& r) { reports.push_back(r); });
    }
    std::vector<Report> reports;
    int count(Kind kind) const {
        return int(std::count_if(reports.begin(), reports.end(),
                                 [kind](const Report& r) { return r.kind == kind; }));
    }
};

} // namespace

// A device that takes nothing never holds the caller: the bytes wait in the queue, the
// stall is told once with the line that holds them back, and they follow in order once the
// device takes data again.
TEST_F(OpenPtyTest, DeviceThatTakesNothingQueuesAndIsToldOnce) {
    using B = SerialDevice::ModemBit;
    // Each case holds output back another way: a full device buffer with both lines on, or the
    // asked handshake line off. cause is the text the stall report must carry, and it is empty for
    // a full buffer.
    const struct {
        bool cts, dsr; // output handshakes
        int lines;     // the modem lines of the device
        bool fill;     // the device's buffer is full
        const char* cause;
    } cases[] = {
        {false, false, B::Cts | B::Dsr, true, ""},
        {true, false, B::Dsr, false, "CTS off"},
        {false, true, B::Cts, false, "DSR off"},
    };
    for (const auto& c : cases) {
        PtyPair pty;
        SerialPort port;
        auto fake = useFakeDevice(port);
        fake->lines = c.lines;
        ReportLog log(port);
        QString error;
        // The last two arguments turn on the CTS and DSR output handshakes of each case.
        ASSERT_TRUE(port.open(pty.slavePath(), {9600, 8, 'N', 1}, c.cts, c.dsr));
        const qint64 filled = c.fill ? fillUntilFull(pty) : 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(port.write("0123456789", 10, error)) << error.toStdString();
        // Three writes that return within a second show the caller is not blocked by the stall.
        EXPECT_LT(timer.elapsed(), 1000) << c.cause;
        EXPECT_EQ(port.queuedBytes(), 30);

        // Waiting past kStallMs lets the single Stalled report arrive, with 30 bytes.
        testsupport::spin(SerialPort::kStallMs + 500);
        ASSERT_EQ(log.reports.size(), 1u) << c.cause;
        EXPECT_EQ(log.reports[0].kind, Kind::Stalled);
        EXPECT_EQ(log.reports[0].bytes, 30);
        EXPECT_EQ(log.reports[0].cause, c.cause);

        fake->lines = B::Cts | B::Dsr;
        port.resumeOutput(); // as the watcher's line event does
        EXPECT_EQ(readAfterFiller(pty, filled, 30), QByteArray("0123456789").repeated(3))
            << c.cause;
        EXPECT_TRUE(testsupport::waitUntil([&] { return port.queuedBytes() == 0; }));
        // Recovery itself sends no further report.
        EXPECT_EQ(log.reports.size(), 1u);
    }
}

// Beyond the queue's bound a block is dropped whole; the drops are counted and told once
// the queue takes blocks again, and nothing that was queued is lost or reordered.
TEST_F(OpenPtyTest, BlocksBeyondTheQueueAreDroppedWholeAndCounted) {
    // With the device full, 1 MiB blocks are queued up to kMaxQueued. Each following 4-byte write
    // is then dropped whole and fails with 0 of 4 sent.
    ReportLog log(port);
    const qint64 filled = fillUntilFull(pty);
    const QByteArray block = testsupport::pattern(1 << 20, 5);
    QString error;
    for (qint64 queued = 0; queued < SerialPort::kMaxQueued; queued += block.size())
        ASSERT_TRUE(port.write(block.constData(), int(block.size()), error));
    EXPECT_FALSE(port.write("lost", 4, error));
    EXPECT_EQ(error, "Es konnten 0 von 4 über " + pty.slavePath() + " versandt werden !!!");
    EXPECT_FALSE(port.write("gone", 4, error));
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].kind, Kind::Stalled);

    const QByteArray got = readAfterFiller(pty, filled, SerialPort::kMaxQueued);
    // All queued blocks arrive in order behind the filler.
    EXPECT_TRUE(got == block.repeated(int(SerialPort::kMaxQueued / block.size())));
    ASSERT_TRUE(port.write("next", 4, error)) << error.toStdString();
    EXPECT_EQ(pty.read(4), "next");
    ASSERT_EQ(log.count(Kind::Dropped), 1);
    // The Dropped report comes once the queue accepts "next", and it counts both dropped writes: 4
    // + 4 = 8 bytes.
    EXPECT_EQ(log.reports.back().bytes, 8);
}

// Closing gives the device a short time and then discards, saying how much; a device that
// fails discards what waits and says why.
TEST_F(OpenPtyTest, CloseAndFailureDiscardWhatWaitsAndSaySo) {
    ReportLog log(port);
    fillUntilFull(pty);
    QString error;
    ASSERT_TRUE(port.write("0123456789", 10, error));
    QElapsedTimer timer;
    timer.start();
    // Close gives the full device a short wait and then reports the 10 unsent bytes as Discarded,
    // all within 2 s.
    port.close();
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_EQ(log.count(Kind::Discarded), 1);
    EXPECT_EQ(log.reports.back().bytes, 10);

    PtyPair second;
    ASSERT_TRUE(openDefault(port, second.slavePath(), error));
    fillUntilFull(second);
    ASSERT_TRUE(port.write("abc", 3, error));
    second.closeMaster(); // the device is gone: its writes fail
    testsupport::spin(200);
    // This write meets the failed device. One Failed report with a cause follows, and the queue is
    // emptied.
    port.write("def", 3, error);
    ASSERT_EQ(log.count(Kind::Failed), 1);
    EXPECT_FALSE(log.reports.back().cause.isEmpty());
    EXPECT_EQ(port.queuedBytes(), 0);
}

// Only the lines asked for change. For example, from Dtr|Cts with neither line asked, the lines
// stay Dtr|Cts and rtsOn is ignored because setRts is false.
TEST_F(OpenPtyTest, ControlLinesChangeOnlyTheLinesAsked) {
    using B = SerialDevice::ModemBit;
    const struct {
        int before;
        bool setDtr, dtrOn, setRts, rtsOn;
        int after;
    } cases[] = {
        {B::Rts, true, true, false, false, B::Dtr | B::Rts},
        {B::Dtr | B::Rts, false, true, true, false, B::Dtr},
        {B::Dtr, true, false, true, true, B::Rts},
        {B::Dtr | B::Cts, false, false, false, true, B::Dtr | B::Cts},
        {B::Dtr | B::Rts | B::Dsr, true, false, true, false, B::Dsr},
    };
    for (const auto& c : cases) {
        fake->lines = c.before;
        EXPECT_TRUE(port.setControlLines(c.setDtr, c.dtrOn, c.setRts, c.rtsOn));
        EXPECT_EQ(fake->lines.load(), c.after) << "from " << c.before;
    }
}

TEST_F(OpenPtyTest, ModemStatusReportsTheFourInputLines) {
    using B = SerialDevice::ModemBit;
    const struct {
        int lines;
        bool cts, dsr, ring, rlsd;
    } cases[] = {
        {0, false, false, false, false},
        {B::Cts | B::Ri | B::Dtr, true, false, true, false},
        {B::Dsr | B::Dcd | B::Rts, false, true, false, true},
    };
    for (const auto& c : cases) {
        fake->lines = c.lines;
        // Each output starts at the opposite of the expected value, so a value left unwritten
        // shows. Ri reads as ring and Dcd as rlsd, while Dtr and Rts do not show.
        bool cts = !c.cts, dsr = !c.dsr, ring = !c.ring, rlsd = !c.rlsd;
        ASSERT_TRUE(port.modemStatus(cts, dsr, ring, rlsd));
        EXPECT_EQ(cts, c.cts);
        EXPECT_EQ(dsr, c.dsr);
        EXPECT_EQ(ring, c.ring);
        EXPECT_EQ(rlsd, c.rlsd);
    }
}

// A pty has no modem lines, so both modem calls fail, yet setHandshake succeeds and writes still
// go out.
TEST(ModemLinesTest, PtyWithoutModemLinesReportsFailure) {
    PtyPair pty;
    SerialPort port;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    bool cts, dsr, ring, rlsd;
    EXPECT_FALSE(port.setControlLines(true, true, true, true));
    EXPECT_FALSE(port.modemStatus(cts, dsr, ring, rlsd));
    // An output handshake cannot hold anything back on such a device.
    ASSERT_TRUE(port.setHandshake(true, true, true, true));
    EXPECT_TRUE(port.write("ok", 2, error)) << error.toStdString();
    EXPECT_EQ(pty.read(2), "ok");
}

TEST(ModemLinesTest, SwitchingTheHandshakeOffLetsHeldBytesGo) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    fake->lines = SerialDevice::Cts;
    QString error;
    // Only the DSR handshake is on while the fake holds DSR off, so abc is held back.
    ASSERT_TRUE(port.open(pty.slavePath(), {9600, 8, 'N', 1}, false, true));
    EXPECT_TRUE(port.write("abc", 3, error)) << error.toStdString();
    // Nothing arriving within 100 ms shows that the bytes are held.
    EXPECT_TRUE(pty.read(1, 100).isEmpty());

    // The new handshake lets the held bytes go without another write.
    ASSERT_TRUE(port.setHandshake(true, false, false, false));
    EXPECT_EQ(pty.read(3), "abc");
}
