#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// brevant-relay's capture for Wireshark, read back by tshark: --pcap into a file, a fifo and
// stdout, Modbus RTU between two pymodbus peers, and the live capture of Wireshark's extcap
// interface.

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

bool haveProgram(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

bool pythonHas(const char* module) {
    QProcess p;
    p.start(kPython, {"-c", QString("import %1").arg(module)});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// tshark's fields of every packet of `file`, one list per packet.
QList<QStringList> tsharkFields(const QString& file, const QStringList& fields,
                                const QStringList& extra = {}) {
    QStringList args{"-r", file, "-T", "fields", "-E", "separator=|"};
    args << extra;
    for (const QString& f : fields)
        args << "-e" << f;
    QProcess tshark;
    tshark.start("tshark", args);
    EXPECT_TRUE(tshark.waitForFinished(60000));
    EXPECT_EQ(tshark.exitCode(), 0) << tshark.readAllStandardError().toStdString();
    QList<QStringList> rows;
    for (const QByteArray& line : tshark.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split('|');
    return rows;
}

// A program holds the device `path` open (brevant-relay locks the ports it opens).
bool held(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// The process `pid` has the device `path` open (a program that takes no lock).
bool openedBy(qint64 pid, const QString& path) {
    const std::string device = QFileInfo(path).canonicalFilePath().toStdString();
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (!device.empty() && std::filesystem::read_symlink(fd.path(), error) == device)
            return true;
    }
    return false;
}

// The bytes of the packets of each interface, one after the other, as tshark shows them.
QMap<QString, QByteArray> capturedBytes(const QString& file) {
    QMap<QString, QByteArray> bytes;
    for (const QStringList& row : tsharkFields(file, {"frame.interface_name", "data.data"}))
        bytes[row.value(0)] += QByteArray::fromHex(row.value(1).toLatin1());
    return bytes;
}

class CaptureProgramTest : public RelayProgramFixture {
protected:
    void SetUp() override {
        if (!haveProgram("tshark"))
            GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
        RelayProgramFixture::SetUp();
    }
    QByteArray read(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// What both sides received goes into the capture, frame by frame on the side's interface, and
// tshark reads the file; "-" writes the same to stdout when the rows do not use it.
TEST_F(CaptureProgramTest, CapturesWhatBothSidesReceiveIntoAFileOrStdout) {
    start({"--quiet", "--pcap", path("run.pcapng")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(path("run.pcapng")); }, 5000));
    const QByteArray fromA = testsupport::pattern(3000, 1), fromB = testsupport::pattern(700, 2);
    deviceA.write(fromA);
    EXPECT_EQ(deviceB.read(int(fromA.size()), 10000), fromA);
    deviceB.write(fromB);
    EXPECT_EQ(deviceA.read(int(fromB.size()), 10000), fromB);
    EXPECT_EQ(terminate(), 0);
    const QMap<QString, QByteArray> bytes = capturedBytes(path("run.pcapng"));
    EXPECT_EQ(bytes.value("Comport A"), fromA);
    EXPECT_EQ(bytes.value("Comport B"), fromB);
    const QList<QStringList> rows =
        tsharkFields(path("run.pcapng"), {"frame.packet_flags_direction", "frame.protocols"});
    ASSERT_FALSE(rows.isEmpty());
    for (const QStringList& row : rows)
        EXPECT_EQ(row, QStringList({"0x00000001", "exported_pdu:data"})); // inbound, as "data"

    start({"--quiet", "--pcap", "-", "--pcap-protocol", "mbrtu"});
    deviceA.write(QByteArray("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8));
    EXPECT_EQ(deviceB.read(8, 10000).size(), 8);
    EXPECT_EQ(terminate(), 0);
    QFile out(path("stdout.pcapng"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(relay.readAllStandardOutput());
    out.close();
    EXPECT_EQ(tsharkFields(path("stdout.pcapng"), {"frame.interface_name", "modbus.func_code"}),
              QList<QStringList>({{"Comport A", "3"}}));
}

TEST_F(CaptureProgramTest, WrongCaptureOptionsAndPathsEndTheRunWithStatus2) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    const struct {
        QStringList args;
        QByteArray message;
    } runs[] = {
        {{"--pcap", path("missing/x.pcapng")},
         "Cannot create the capture file '" + path("missing/x.pcapng").toUtf8() +
             "': No such file or directory.\n"},
        {{"--pcap", "x.pcapng", "--pcap-protocol", "mod bus"},
         "--pcap-protocol takes 1 to 64 printable ASCII characters, no blanks\n"},
        {{"--pcap-protocol", "mbrtu"}, "--pcap-protocol needs --pcap\n"},
        {{"--pcap", "-"}, "--pcap - writes to stdout: it needs --quiet and no --terminal\n"},
        {{"--pcap-rotate", "size=4k"}, "--pcap-rotate needs --pcap\n"},
        {{"--quiet", "--pcap", "-", "--pcap-rotate", "size=4k"},
         "--pcap-rotate writes numbered files: it cannot go with --pcap -\n"},
        {{"--pcap", path("fifo"), "--pcap-rotate", "seconds=60"},
         "--pcap-rotate writes numbered regular files: it cannot go with a fifo\n"},
        {{"--pcap", "x.pcapng", "--pcap-rotate", "size=100MB"},
         "--pcap-rotate: size takes a whole number of bytes with k, M or G, from 1k to 1048576G "
         "(size=100M)\n"},
        {{"--pcap", "x.pcapng", "--pcap-rotate", "files=10"},
         "--pcap-rotate: size=N, seconds=N or daily is needed: when the next file begins\n"},
        {{"--pcap", "/dev/null", "--pcap-rotate", "size=1M"},
         "Cannot write numbered files named after '/dev/null': it is not a regular file (a "
         "fifo, a device or a folder).\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.message.toStdString());
        start(run.args);
        EXPECT_EQ(finish(), 2);
        EXPECT_TRUE(relay.readAllStandardError().startsWith(run.message));
    }
}

// A capture into a ring of 4 KiB files: tshark reads each file on its own, and the files'
// packets add up to everything both sides received, in order; SIGHUP begins the next file at
// once. With files=2 only the newest two stay.
TEST_F(CaptureProgramTest, ARingOfCaptureFilesAddsUpToEveryFrame) {
    // As a service runs it: without a controlling terminal SIGHUP begins the next file.
    relay.setChildProcessModifier([] { ::setsid(); });
    auto ringFiles = [&](const char* stem) {
        QStringList files = QDir(work.path()).entryList({QString(stem) + "_*.pcapng"});
        files.sort();
        return files;
    };
    for (const int keep : {0, 2}) {
        SCOPED_TRACE(keep);
        const char* stem = keep ? "kept" : "bench";
        start({"--quiet", "--pcap", path(stem) + ".pcapng", "--pcap-rotate",
               QStringLiteral("size=4k,files=%1").arg(keep)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return ringFiles(stem).size() == 1; }, 5000));
        QByteArray sentA, sentB;
        for (int i = 0; i < 24; ++i) {
            const QByteArray a = testsupport::pattern(700, i), b = testsupport::pattern(90, i);
            deviceA.write(a);
            EXPECT_EQ(deviceB.read(int(a.size()), 10000), a);
            deviceB.write(b);
            EXPECT_EQ(deviceA.read(int(b.size()), 10000), b);
            sentA += a;
            sentB += b;
            if (i == 12 && keep == 0) {
                const qsizetype before = ringFiles(stem).size();
                ::kill(pid_t(relay.processId()), SIGHUP);
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return ringFiles(stem).size() == before + 1; }, 5000));
            }
        }
        EXPECT_EQ(terminate(), 0);
        EXPECT_EQ(relay.readAllStandardError(), "");
        EXPECT_FALSE(QFile::exists(path(stem) + ".pcapng"));
        const QStringList files = ringFiles(stem);
        QByteArray capturedA, capturedB;
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_LE(QFileInfo(work.filePath(file)).size(), 4096);
            const QMap<QString, QByteArray> bytes = capturedBytes(work.filePath(file));
            capturedA += bytes.value("Comport A");
            capturedB += bytes.value("Comport B");
        }
        if (keep == 0) {
            EXPECT_GT(files.size(), 4);
            EXPECT_EQ(capturedA, sentA);
            EXPECT_EQ(capturedB, sentB);
        } else {
            EXPECT_EQ(files.size(), 2);
            EXPECT_TRUE(sentA.endsWith(capturedA) && sentB.endsWith(capturedB));
            EXPECT_FALSE(capturedA.isEmpty());
        }
    }
}

// The reader of a live capture goes away (a fifo's while no frame comes, standard output's
// pipe while frames flow): the run ends by itself with status 0 and says why in one line.
TEST_F(CaptureProgramTest, ALiveCapturesReaderGoingAwayEndsTheRun) {
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    for (const bool toStdout : {false, true}) {
        SCOPED_TRACE(toStdout ? "stdout" : "fifo");
        // Standard output goes into the fifo, as into a pipe. The relay must not inherit the
        // reader.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        if (toStdout)
            relay.setStandardOutputFile(path("fifo"));
        start({"--quiet", "--pcap", toStdout ? "-" : path("fifo")});
        char magic[4] = {};
        ASSERT_TRUE(testsupport::waitUntil([&] { return ::read(reader, magic, 4) == 4; }, 5000));
        EXPECT_EQ(QByteArray(magic, 4), QByteArray("\x0A\x0D\x0D\x0A", 4));
        deviceA.write("one");
        EXPECT_EQ(deviceB.read(3, 10000), "one");
        ::close(reader);
        // While frames flow the next write fails; while none flows the watch sees it.
        for (int i = 0; toStdout && i < 20 && relay.state() == QProcess::Running; ++i) {
            deviceA.write("more");
            deviceB.read(4, 100);
        }
        EXPECT_EQ(finish(5000), 0);
        EXPECT_EQ(relay.readAllStandardError(), "The capture's reader has gone: the run ends.\n");
    }
    relay.setStandardOutputFile(QProcess::nullDevice());

    // Called by Wireshark, the reader's going away is the end of the capture too, silently.
    char magic[4] = {};
    const QString extcap = path("brevant-extcap");
    ASSERT_TRUE(QFile::link(BREVANT_RELAY_PATH, extcap));
    relay.start(extcap, {"--capture", "--extcap-interface", "brevant", "--fifo", path("fifo")});
    ASSERT_TRUE(relay.waitForStarted());
    const int wireshark = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(wireshark, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::read(wireshark, magic, 4) == 4; }, 5000));
    deviceA.write("four");
    EXPECT_EQ(deviceB.read(4, 10000), "four");
    ::close(wireshark);
    EXPECT_EQ(finish(5000), 0);
}

// Modbus RTU between pymodbus peers: a client on side A's device, a server on side B's, both
// sides cut by the Modbus RTU pause. Every request and answer is one packet that Wireshark
// decodes as Modbus with its function code, on the interface of the side that received it,
// and the request whose bytes eXchange changed on the way shows as a CRC error.
TEST_F(CaptureProgramTest, ModbusRtuBetweenTwoPeersDecodesFrameByFrame) {
    if (!haveProgram("socat"))
        GTEST_SKIP() << "socat is not installed";
    if (!pythonHas("pymodbus"))
        GTEST_SKIP() << "pymodbus is not installed (apt-get install python3-pymodbus)";
    // pymodbus opens its device by name: socat joins a pty it opens to one the relay opens.
    QProcess links[2];
    const char* sides[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        links[i].start("socat", {QString("pty,raw,echo=0,link=%1").arg(path("relay") + sides[i]),
                                 QString("pty,raw,echo=0,link=%1").arg(path("peer") + sides[i])});
        ASSERT_TRUE(links[i].waitForStarted());
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QFile::exists(path("peerA")) && QFile::exists(path("peerB")); }, 5000));
    ASSERT_TRUE(QFile::remove(ports.filePath("COM1")) && QFile::remove(ports.filePath("COM2")));
    ASSERT_TRUE(QFile::link(path("relayA"), ports.filePath("COM1")));
    ASSERT_TRUE(QFile::link(path("relayB"), ports.filePath("COM2")));

    Parameters p;
    ASSERT_TRUE(FrameRule::parse("gap=3.5c,modbus", p.sideA.frames));
    p.sideB.frames = p.sideA.frames;
    ExchangeSet& set = p.exchange.stored[0];
    set.active = true;
    set.asciiMode = false;
    set.searchBytes = QByteArray("\x00\x02\xAB\xCD", 4); // register 2, value 0xABCD
    set.replaceBytes = QByteArray("\x00\x02\xAB\xCE", 4);
    p.exchange.rebuildWorkingSets();

    const QString peer = QString(BREVANT_TESTS_DIR) + "/logging/modbus_peer.py";
    QProcess server;
    server.start(kPython, {peer, "server", path("peerB")});
    ASSERT_TRUE(server.waitForStarted());
    start({"--params", writeParameterFile("modbus.dat", p), "--quiet", "--pcap",
           path("modbus.pcapng"), "--pcap-protocol", "mbrtu"});
    // The capture begins first, then the sides open their devices. The server must hold its
    // device before the first request: opening a port empties what waits in it.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return QFile::exists(path("modbus.pcapng")) && held(path("relayA")) &&
                   held(path("relayB")) && openedBy(server.processId(), path("peerB"));
        },
        20000));

    QProcess client;
    client.start(kPython, {peer, "client", path("peerA")});
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    testsupport::spin(300); // the last answer's frame ends after its pause
    EXPECT_EQ(terminate(), 0);
    server.kill();
    server.waitForFinished();
    for (QProcess& link : links) {
        link.terminate();
        link.waitForFinished();
    }

    // What the peers sent and heard: "<function code> <answered>" per request.
    QList<QStringList> expected;
    int unanswered = 0;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        const QString code = QString::fromLatin1(parts.value(0));
        const bool answered = parts.value(1) == "1";
        expected << QStringList{"Comport A", "0x00000001", code, answered ? "1" : "0"};
        if (answered)
            expected << QStringList{"Comport B", "0x00000001", code, "1"};
        else
            ++unanswered;
    }
    ASSERT_EQ(expected.size(), 11) << "six requests, five answers";
    EXPECT_EQ(unanswered, 1); // the changed request, which the server dropped
    EXPECT_EQ(tsharkFields(path("modbus.pcapng"),
                           {"frame.interface_name", "frame.packet_flags_direction",
                            "modbus.func_code", "mbrtu.crc16.status"},
                           {"-o", "mbrtu.crc_verification:TRUE"}),
              expected);
    // The changed request is Wireshark's CRC error.
    EXPECT_EQ(tsharkFields(path("modbus.pcapng"), {"frame.number"},
                           {"-o", "mbrtu.crc_verification:TRUE", "-Y", "mbrtu.crc16.incorrect"})
                  .size(),
              1);
}

// Wireshark's live capture through the extcap interface: tshark finds brevant-relay, linked
// as brevant-extcap, in WIRESHARK_EXTCAP_DIR, runs the relay with its defaults (Brevant.dat in
// the current folder, the ports of BREVANT_PORTS) and captures what it relays, byte for byte.
// tshark lists extcap programs only for a user other than root: run as root, it runs as
// nobody, with files all may use.
TEST_F(CaptureProgramTest, WiresharkCapturesALiveRelayThroughTheExtcapInterface) {
    QTemporaryDir shared; // for nobody too
    ASSERT_TRUE(shared.isValid());
    for (const QString& dir : {shared.path(), ports.path(), work.path()})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    for (const QString& slave : {deviceA.slavePath(), deviceB.slavePath()})
        ASSERT_EQ(::chmod(QFile::encodeName(slave).constData(), 0666), 0);
    ASSERT_TRUE(QDir(shared.path()).mkdir("extcap"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared.filePath("extcap")).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(BREVANT_RELAY_PATH, shared.filePath("extcap/brevant-extcap")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BREVANT_PORTS", ports.path());
    env.insert("WIRESHARK_EXTCAP_DIR", shared.filePath("extcap"));
    env.insert("HOME", shared.path());
    QStringList command{"tshark"};
    if (::geteuid() == 0)
        command =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "tshark"};
    auto tshark = [&](const QStringList& args) {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(work.path());
        p->start(command.first(), command.mid(1) + args);
        return p;
    };

    std::unique_ptr<QProcess> list(tshark({"-D"}));
    ASSERT_TRUE(list->waitForFinished(30000));
    ASSERT_TRUE(list->readAllStandardOutput().contains("brevant (Brevant serial relay)"));

    const QString file = shared.filePath("live.pcapng");
    std::unique_ptr<QProcess> capture(tshark({"-i", "brevant", "-a", "duration:6", "-w", file}));
    ASSERT_TRUE(capture->waitForStarted());
    // tshark starts, then the relay, which opens the devices.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return held(deviceA.slavePath()) && held(deviceB.slavePath()); }, 20000));
    QByteArray sentA, sentB;
    for (int round = 0; round < 4; ++round) {
        const QByteArray a = testsupport::pattern(200 + round * 300, round);
        const QByteArray b = testsupport::pattern(50 + round, 10 + round);
        deviceA.write(a);
        EXPECT_EQ(deviceB.read(int(a.size()), 5000), a);
        deviceB.write(b);
        EXPECT_EQ(deviceA.read(int(b.size()), 5000), b);
        sentA += a;
        sentB += b;
    }
    ASSERT_TRUE(capture->waitForFinished(30000));
    EXPECT_EQ(capture->exitCode(), 0) << capture->readAllStandardError().toStdString();
    const QMap<QString, QByteArray> bytes = capturedBytes(file);
    EXPECT_EQ(bytes.value("Comport A"), sentA);
    EXPECT_EQ(bytes.value("Comport B"), sentB);
    // The relay ended with the capture: the devices are free again.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            QFile probe(deviceA.slavePath());
            return probe.open(QIODevice::ReadWrite) &&
                   ::flock(probe.handle(), LOCK_EX | LOCK_NB) == 0;
        },
        5000));
}

// The questions Wireshark asks an extcap program before it captures.
TEST_F(CaptureProgramTest, AnswersWiresharksExtcapQuestions) {
    const QString extcap = path("brevant-extcap");
    ASSERT_TRUE(QFile::link(BREVANT_RELAY_PATH, extcap));
    const struct {
        QStringList args;
        int status;
        QStringList lines; // each must be in the output (stdout, then stderr)
    } calls[] = {
        {{"--extcap-interfaces", "--extcap-version=4.0"},
         0,
         {"extcap {version=6.01}", "interface {value=brevant}{display=Brevant serial relay}"}},
        {{"--extcap-dlts", "--extcap-interface", "brevant"}, 0, {"dlt {number=252}"}},
        {{"--extcap-config", "--extcap-interface", "brevant"},
         0,
         {"arg {number=0}{call=--params}{display=Parameter file}{type=fileselect}",
          "arg {number=1}{call=--protocol}{display=Protocol}{type=editselector}",
          "value {arg=1}{value=data}", "value {arg=1}{value=mbrtu}"}},
        {{"--extcap-dlts", "--extcap-interface", "other"}, 2, {"no interface 'other'"}},
        {{"--capture", "--extcap-interface", "brevant"}, 2, {"--capture needs --fifo PATH"}},
        {{"--capture", "--extcap-interface", "brevant", "--fifo", path("f"), "--protocol", ""},
         2,
         {"The protocol name is empty."}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.args.join(' ').toStdString());
        QProcess p;
        p.start(extcap, call.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), call.status);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        for (const QString& line : call.lines)
            EXPECT_TRUE(out.contains(line)) << out.toStdString();
    }
}

} // namespace
