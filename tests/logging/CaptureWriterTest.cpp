#include "logging/CaptureWriter.h"
#include "serial/FrameRule.h"
#include "support/RecordingNotices.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A pcapng file read back block by block, as a reader that knows nothing of the writer does.
struct Block {
    quint32 type = 0;
    QByteArray body; // between the two length fields
};

struct Option {
    quint16 code = 0;
    QByteArray value;
};

quint16 le16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 le32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Splits the file into blocks; every length must be a multiple of 4 and repeated at the end.
std::vector<Block> readBlocks(const QByteArray& file) {
    std::vector<Block> blocks;
    int at = 0;
    while (at < file.size()) {
        EXPECT_LE(at + 12, file.size());
        const quint32 total = le32(file, at + 4);
        EXPECT_EQ(total % 4, 0u) << "block at " << at;
        EXPECT_LE(at + int(total), file.size());
        if (total % 4 || at + int(total) > file.size() || total < 12)
            break;
        EXPECT_EQ(le32(file, at + int(total) - 4), total) << "block at " << at;
        blocks.push_back({le32(file, at), file.mid(at + 8, int(total) - 12)});
        at += int(total);
    }
    return blocks;
}

// The options from `at` to the end of the body; they must end with opt_endofopt.
std::vector<Option> readOptions(const QByteArray& body, int at) {
    std::vector<Option> options;
    bool ended = false;
    while (at + 4 <= body.size()) {
        const quint16 code = le16(body, at), length = le16(body, at + 2);
        if (code == 0) {
            EXPECT_EQ(length, 0);
            ended = true;
            at += 4;
            break;
        }
        options.push_back({code, body.mid(at + 4, length)});
        at += 4 + ((length + 3) & ~3);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(at, body.size());
    return options;
}

QByteArray option(const std::vector<Option>& options, quint16 code) {
    for (const Option& o : options)
        if (o.code == code)
            return o.value;
    return QByteArray();
}

qint64 nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Frame {
    Side side;
    qint64 offsetUs; // from the moment the test began
    QByteArray bytes;
    bool cut = false;
};

// Each protocol name gives another padding of the dissector tag (a name of 4, 5, 6, 7 and 8
// characters); the frames cover both sides, a single byte, bytes that need padding and none
// that does, and a frame cut at the longest length with its rest.
TEST(CaptureWriterTest, WritesTheHeaderBothInterfacesAndOnePacketPerFrame) {
    const QByteArray longest = testsupport::pattern(FrameRule::kMaxFrame);
    const std::vector<Frame> frames = {
        {Side::A, 0, QByteArray("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8)},
        {Side::B, 1500, QByteArray("\x01\x03\x04\x00\x07\x00\x07\x3B\xF0", 9)},
        {Side::A, 2000000, QByteArray("x")},
        {Side::B, 2000001, QByteArray("\x00\x00\x00\x00", 4)},
        {Side::A, 3000000, longest, true},
        {Side::A, 3000002, QByteArray("rest")},
    };
    for (const char* protocol : {"data", "mbrtu", "serial", "abcdefg", "abcdefgh"}) {
        SCOPED_TRACE(protocol);
        QTemporaryDir dir;
        CaptureWriter writer;
        RecordingNotices notices;
        writer.setMessageSink(&notices);
        const qint64 wallBefore = nowUs();
        ASSERT_TRUE(writer.open(dir.filePath("c.pcapng"), protocol, "COM1: /dev/ttyUSB0 115200 8N1",
                                "Network"))
            << writer.failureCause().toStdString();
        const qint64 baseUs = monotonicUs();
        for (const Frame& f : frames)
            writer.writeFrame(f.side, baseUs + f.offsetUs, f.bytes.constData(), int(f.bytes.size()),
                              f.cut);
        EXPECT_EQ(writer.frames(), qint64(frames.size()));
        ASSERT_TRUE(writer.close());
        EXPECT_TRUE(notices.writeFailures.isEmpty());

        const std::vector<Block> blocks = readBlocks(readFile(dir.filePath("c.pcapng")));
        ASSERT_EQ(blocks.size(), 3 + frames.size());
        // Section header: byte order, version 1.0, no section length, the program.
        EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
        EXPECT_EQ(le32(blocks[0].body, 0), 0x1A2B3C4Du);
        EXPECT_EQ(le16(blocks[0].body, 4), 1);
        EXPECT_EQ(le16(blocks[0].body, 6), 0);
        EXPECT_TRUE(option(readOptions(blocks[0].body, 16), 4).startsWith("Brevant "));
        // One interface per side: exported PDUs, its name and device, microseconds.
        const char* names[2] = {"Comport A", "Comport B"};
        const char* descriptions[2] = {"COM1: /dev/ttyUSB0 115200 8N1", "Network"};
        for (int i = 0; i < 2; ++i) {
            const Block& idb = blocks[1 + i];
            EXPECT_EQ(idb.type, 1u);
            EXPECT_EQ(le16(idb.body, 0), 252);
            const std::vector<Option> options = readOptions(idb.body, 8);
            EXPECT_EQ(option(options, 2), names[i]);
            EXPECT_EQ(option(options, 3), descriptions[i]);
            EXPECT_EQ(option(options, 9), QByteArray(1, 6));
        }
        // The packets: interface of the side, wall-clock time, the tags, the bytes, inbound.
        const qint64 wallAfter = nowUs();
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Block& epb = blocks[3 + i];
            const Frame& f = frames[i];
            EXPECT_EQ(epb.type, 6u);
            EXPECT_EQ(le32(epb.body, 0), f.side == Side::A ? 0u : 1u);
            const qint64 stamp = (qint64(le32(epb.body, 4)) << 32) | le32(epb.body, 8);
            EXPECT_GE(stamp, wallBefore + f.offsetUs);
            EXPECT_LE(stamp, wallAfter + f.offsetUs);
            if (i > 0) { // the distances between frames are kept to the microsecond
                const Block& before = blocks[2 + i];
                const qint64 previous = (qint64(le32(before.body, 4)) << 32) | le32(before.body, 8);
                EXPECT_EQ(stamp - previous, f.offsetUs - frames[i - 1].offsetUs);
            }
            const quint32 captured = le32(epb.body, 12);
            EXPECT_EQ(le32(epb.body, 16), captured);
            const QByteArray packet = epb.body.mid(20, int(captured));
            // Tag 12, its length (big-endian) counting the NULs up to a multiple of 4.
            const QByteArray name(protocol);
            const int padded = (int(name.size()) + 3) & ~3;
            EXPECT_EQ(qFromBigEndian<quint16>(packet.constData()), 12);
            EXPECT_EQ(qFromBigEndian<quint16>(packet.constData() + 2), padded);
            EXPECT_EQ(packet.mid(4, padded), name + QByteArray(padded - name.size(), '\0'));
            EXPECT_EQ(packet.mid(4 + padded, 4), QByteArray(4, '\0')); // end of the tags
            EXPECT_EQ(packet.mid(8 + padded), f.bytes);
            const std::vector<Option> options =
                readOptions(epb.body, 20 + ((int(captured) + 3) & ~3));
            ASSERT_EQ(option(options, 2).size(), 4);
            EXPECT_EQ(le32(option(options, 2), 0) & 3, 1u); // inbound
            EXPECT_EQ(option(options, 1), f.cut ? "Frame cut at 65536 bytes" : "");
        }
    }
}

TEST(CaptureWriterTest, TakesOnlyProtocolNamesWiresharkCanHave) {
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {"data", true},
        {"mbrtu", true},
        {"a", true},
        {QString(64, 'x'), true},
        {"m-b_r.t/u:1", true},
        {"", false},
        {QString(65, 'x'), false},
        {"mb rtu", false},
        {"mbrtu\t", false},
        {QString::fromUtf8("modbüs"), false},
        {QString("data") + QChar(0x7F), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString error;
        EXPECT_EQ(CaptureWriter::validProtocol(c.name, &error), c.valid);
        EXPECT_EQ(error.isEmpty(), c.valid);
        QTemporaryDir dir;
        CaptureWriter writer;
        EXPECT_EQ(writer.open(dir.filePath("c.pcapng"), c.name, "", ""), c.valid);
        EXPECT_EQ(writer.failureCause(), error);
    }
}

TEST(CaptureWriterTest, APathThatCannotBeCreatedOrAFifoWithoutReaderFailsAtOnce) {
    QTemporaryDir dir;
    CaptureWriter writer;
    EXPECT_FALSE(writer.open(dir.filePath("missing/c.pcapng"), "data", "", ""));
    EXPECT_EQ(writer.failureCause(),
              QString("Cannot create the capture file '%1': No such file or directory.")
                  .arg(dir.filePath("missing/c.pcapng")));
    EXPECT_FALSE(writer.active());

    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(writer.open(fifo, "data", "", ""));
    EXPECT_EQ(writer.failureCause(),
              QString("Cannot create the capture file '%1': no program reads the fifo.").arg(fifo));
}

// Makes the fifo `path` and opens it for reading without waiting: the read end, -1 when either
// failed.
int fifoWithReader(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return ::mkfifo(name.constData(), 0600) == 0 ? ::open(name.constData(), O_RDONLY | O_NONBLOCK)
                                                 : -1;
}

// The reader of a fifo goes away: the next write fails with EPIPE (SIGPIPE, whose default
// action would end this test program, is not raised), the capture ends with one message and
// takes no more frames.
TEST(CaptureWriterTest, AFifoWhoseReaderWentAwayEndsTheCaptureWithAMessage) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    const int reader = fifoWithReader(fifo);
    ASSERT_GE(reader, 0);
    CaptureWriter writer;
    RecordingNotices notices;
    writer.setMessageSink(&notices);
    const QStringList& failures = notices.writeFailures;
    ASSERT_TRUE(writer.open(fifo, "data", "", "")) << writer.failureCause().toStdString();
    char header[4];
    EXPECT_EQ(::read(reader, header, 4), 4); // the header went out at once
    ::close(reader);

    writer.writeFrame(Side::A, monotonicUs(), "abc", 3, false);
    EXPECT_TRUE(writer.active()); // buffered: nothing written yet
    EXPECT_FALSE(writer.flush());
    EXPECT_FALSE(writer.active());
    writer.writeFrame(Side::B, monotonicUs(), "def", 3, false);
    EXPECT_FALSE(writer.flush());
    EXPECT_TRUE(writer.close());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0], QString("Writing the capture file '%1' failed: Broken pipe.\n"
                                   "Capture stopped.")
                               .arg(fifo));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)); // none left for later either
}

// A frame waits in the buffer at most about a second: the writer's timer, on the thread that
// writes, puts it into the file while no other frame comes.
TEST(CaptureWriterTest, ABufferedFrameReachesTheFileWithinAboutASecond) {
    QTemporaryDir dir;
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(dir.filePath("c.pcapng"), "data", "", ""));
    const qint64 headerSize = QFileInfo(dir.filePath("c.pcapng")).size();
    writer.writeFrame(Side::A, monotonicUs(), "hello", 5, false);
    EXPECT_EQ(QFileInfo(dir.filePath("c.pcapng")).size(), headerSize);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return QFileInfo(dir.filePath("c.pcapng")).size() > headerSize; }, 3000));
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(readFile(dir.filePath("c.pcapng")).contains("hello"));
}

// A reader that watches live (here a fifo; a pipe or standard output alike) gets each frame a
// few milliseconds after it was written, while no other frame comes, not a second later as a
// file may: one after the other, each whole.
TEST(CaptureWriterTest, EachFrameReachesALiveReaderAtOnce) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    const int reader = fifoWithReader(fifo);
    ASSERT_GE(reader, 0);
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(fifo, "data", "", "")) << writer.failureCause().toStdString();
    QByteArray got;
    char buffer[4096];
    const auto readNow = [&] {
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        return got;
    };
    readNow(); // the header
    for (const QByteArray frame : {"first", "second", "third"}) {
        writer.writeFrame(Side::A, monotonicUs(), frame.constData(), int(frame.size()), false);
        EXPECT_TRUE(testsupport::waitUntil([&] { return readNow().contains(frame); }, 500))
            << frame.constData();
    }
    EXPECT_TRUE(writer.close());
    ::close(reader);
}

} // namespace

// A line event is a packet of no bytes of its side, named by its comment, with an error bit in
// its flags; a note on a device likewise, without an error bit. The frames around them are
// unchanged.
TEST(CaptureWriterTest, LineEventsAndDeviceNotesArePacketsWithAComment) {
    QTemporaryDir dir;
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(dir.filePath("e.pcapng"), "data", "A", "B"));
    const qint64 t = monotonicUs();
    writer.writeFrame(Side::A, t, "ab", 2, false);
    writer.writeLineEvent(Side::A, t + 10, LineEvent{LineEvent::Kind::Break});
    writer.writeLineEvent(Side::B, t + 20, LineEvent{LineEvent::Kind::Parity, 0, 0x41, 0});
    writer.writeNote(Side::B, t + 30, "COM2 (/dev/ttyUSB0) gone");
    ASSERT_TRUE(writer.close());
    const std::vector<Block> blocks = readBlocks(readFile(dir.filePath("e.pcapng")));
    ASSERT_EQ(blocks.size(), 7u);
    const struct {
        quint32 interface;
        QByteArray comment;
        quint32 flags;
    } expected[] = {{0, "Break", 1u | 1u << 31},
                    {1, "Parity error (0x41 as received)", 1u | 1u << 24},
                    {1, "COM2 (/dev/ttyUSB0) gone", 1u}};
    for (int i = 0; i < 3; ++i) {
        const Block& epb = blocks[4 + i];
        EXPECT_EQ(le32(epb.body, 0), expected[i].interface);
        const quint32 captured = le32(epb.body, 12);
        EXPECT_EQ(captured, 12u); // the dissector tag alone
        const std::vector<Option> options = readOptions(epb.body, 20 + int(captured));
        EXPECT_EQ(option(options, 1), expected[i].comment);
        EXPECT_EQ(le32(option(options, 2), 0), expected[i].flags);
    }
}

namespace {

// The packets of a pcapng file of "data" packets: the side of each and its bytes. Every file
// of a ring must stand alone: a section header and both interfaces before its packets.
std::vector<std::pair<Side, QByteArray>> packetsOf(const QString& path) {
    const std::vector<Block> blocks = readBlocks(readFile(path));
    EXPECT_GE(blocks.size(), 3u);
    std::vector<std::pair<Side, QByteArray>> packets;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const quint32 expected = i == 0 ? 0x0A0D0D0Au : i < 3 ? 1u : 6u;
        EXPECT_EQ(blocks[i].type, expected) << "block " << i;
        if (i < 3 || blocks[i].type != 6u)
            continue;
        const QByteArray& body = blocks[i].body;
        const QByteArray bytes = body.mid(20 + 12, int(le32(body, 12)) - 12); // after the tags
        packets.emplace_back(le32(body, 0) == 0 ? Side::A : Side::B, bytes);
    }
    return packets;
}

} // namespace

// Into a ring of 4 KiB files, each file is a whole capture of its own that holds no more than
// its limit (a frame larger than that one alone), and its files hold every frame once, in
// order; files=2 keeps the newest two.
TEST(CaptureWriterTest, ARingSplitsTheCaptureBetweenFramesIntoFilesThatStandAlone) {
    std::vector<std::pair<Side, QByteArray>> frames;
    for (int i = 0; i < 120; ++i)
        frames.emplace_back(i % 3 ? Side::A : Side::B, testsupport::pattern(1 + i * 37 % 300, i));
    frames.emplace(frames.begin() + 60, Side::A, testsupport::pattern(6000, 9)); // > a file
    for (const int keep : {0, 2}) {
        SCOPED_TRACE(keep);
        QTemporaryDir dir;
        CaptureWriter writer;
        RecordingNotices notices;
        writer.setMessageSink(&notices);
        const RingRule rule{4096, 0, false, keep};
        ASSERT_TRUE(
            writer.open(dir.filePath("bench.pcapng"), "data", "COM1:", "COM2:", false, rule))
            << writer.failureCause().toStdString();
        EXPECT_TRUE(writer.ringActive());
        for (const auto& [side, bytes] : frames)
            writer.writeFrame(side, monotonicUs(), bytes.constData(), int(bytes.size()), false);
        const QStringList files = writer.ring().files();
        EXPECT_EQ(writer.path(), files.last());
        ASSERT_TRUE(writer.close());
        EXPECT_TRUE(notices.writeFailures.isEmpty());

        QStringList present = QDir(dir.path()).entryList(QDir::Files);
        present.sort();
        QStringList named;
        for (const QString& file : files)
            named << QFileInfo(file).fileName();
        EXPECT_EQ(present, named);
        std::vector<std::pair<Side, QByteArray>> captured;
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith("bench_0000"));
            const auto packets = packetsOf(file);
            EXPECT_FALSE(packets.empty());
            EXPECT_TRUE(QFileInfo(file).size() <= 4096 ||
                        (packets.size() == 1 && packets[0].second.size() == 6000));
            captured.insert(captured.end(), packets.begin(), packets.end());
        }
        if (keep == 0) {
            EXPECT_GT(files.size(), 5);
            EXPECT_EQ(captured, frames);
        } else {
            ASSERT_EQ(files.size(), 2);
            ASSERT_LE(captured.size(), frames.size());
            EXPECT_TRUE(std::equal(captured.begin(), captured.end(),
                                   frames.end() - qsizetype(captured.size())));
        }
    }
}

// The time of a file passes by the ring's clock, a reopen begins the next file at once, and a
// next file that cannot be created ends the capture with a message naming it.
TEST(CaptureWriterTest, ARingMovesOnByTimeOrReopenAndEndsWhereItCannotCreateAFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("captures");
    ASSERT_TRUE(QDir().mkpath(folder));
    QDateTime now(QDate(2026, 12, 17), QTime(19, 35, 0));
    CaptureWriter writer;
    RecordingNotices notices;
    writer.setMessageSink(&notices);
    writer.setRingClock([&] { return now; });
    ASSERT_TRUE(writer.open(folder + "/bench.pcapng", "data", "COM1:", "COM2:", false,
                            RingRule{0, 3600, false, 0}));
    auto frame = [&](const char* text) {
        writer.writeFrame(Side::A, monotonicUs(), text, int(std::strlen(text)), false);
    };
    frame("one");
    now = now.addSecs(3599);
    frame("two");
    now = now.addSecs(1);
    frame("three");
    ASSERT_TRUE(writer.startNextFile());
    frame("four");
    EXPECT_TRUE(writer.flush());
    const QStringList files = writer.ring().files();
    ASSERT_EQ(files, QStringList({folder + "/bench_00001_20261217T193500.pcapng",
                                  folder + "/bench_00002_20261217T203500.pcapng",
                                  folder + "/bench_00003_20261217T203500.pcapng"}));
    const std::vector<std::vector<QByteArray>> expected = {{"one", "two"}, {"three"}, {"four"}};
    for (int i = 0; i < 3; ++i) {
        std::vector<QByteArray> bytes;
        for (const auto& packet : packetsOf(files[i]))
            bytes.push_back(packet.second);
        EXPECT_EQ(bytes, expected[size_t(i)]) << i;
    }

    // The folder goes: the next file cannot be created, and the capture ends there.
    ASSERT_TRUE(QDir().rename(folder, dir.filePath("moved")));
    now = now.addSecs(3600);
    frame("five");
    EXPECT_FALSE(writer.active());
    EXPECT_FALSE(writer.running());
    EXPECT_EQ(notices.writeFailures,
              QStringList("Writing the capture file '" + folder +
                          "/bench_00004_20261217T213500.pcapng' failed: No such file or "
                          "directory.\nCapture stopped."));
    EXPECT_EQ(packetsOf(dir.filePath("moved/bench_00003_20261217T203500.pcapng")).size(), 1u);

    // Standard output and a fifo cannot be split into files.
    const QString fifo = dir.filePath("live");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(writer.open("-", "data", "", "", false, RingRule{4096, 0, false, 0}));
    EXPECT_EQ(writer.failureCause(), "A capture to standard output cannot go into numbered files.");
    EXPECT_FALSE(writer.open(fifo, "data", "", "", false, RingRule{4096, 0, false, 0}));
    EXPECT_EQ(writer.failureCause(), "Cannot write numbered files named after '" + fifo +
                                         "': it is not a regular file (a fifo, a device or a "
                                         "folder).");
}
