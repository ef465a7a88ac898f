#include "base/JobControl.h"
#include "engine/BrevantEngine.h"
#include "engine/Playback.h"
#include "logging/SerialRecorder.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/RecordingNotices.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// A front end without a user that records the progress of a job and lets a test act while
// the job runs.
class JobFrontEnd : public FakeFrontEnd {
public:
    std::vector<int> progress;
    std::function<void(JobControl&)> whenJobRuns;

    void runJob(JobControl& job) override {
        QObject::connect(&job, &JobControl::progressChanged,
                         [this](int percent) { progress.push_back(percent); });
        if (whenJobRuns)
            whenJobRuns(job);
        FrontEnd::runJob(job);
    }
};

QByteArray record(quint32 delayMs, char byte) {
    char r[recorder::kRecordSize];
    recorder::encodeRecord(delayMs, byte, r);
    return QByteArray(r, recorder::kRecordSize);
}

// Side A on a pty pair linked as COM1, side B on one linked as COM2; the test holds the
// masters.
class RecorderTest : public EngineFixture<JobFrontEnd> {
protected:
    QString file(const char* name, const QByteArray& content) const {
        const QString path = work.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir work;
    Logging& logging = engine.logging();
};

TEST_F(RecorderTest, RecordsWhatSideAPassesOnWithTheDelayOfEachByte) {
    qint64 now = 5000;
    logging.recorder().setClock([&] { return now; });
    ASSERT_TRUE(engine.relay().start(Side::A));
    ASSERT_TRUE(engine.relay().start(Side::B));
    const QString path = work.filePath("a.rec");
    ASSERT_TRUE(logging.startRecording(path));

    deviceA.write("AB");
    ASSERT_EQ(deviceB.read(2), "AB");
    now += 1500;
    deviceA.write("C");
    ASSERT_EQ(deviceB.read(1), "C");
    deviceB.write("z"); // side B is not recorded
    ASSERT_EQ(deviceA.read(1), "z");
    now += 100000000; // more than a day: recorded as a day, so the file stays playable
    deviceA.write("D");
    ASSERT_EQ(deviceB.read(1), "D");
    logging.stopRecording();

    EXPECT_EQ(read(path).toHex(' '), "00 00 00 00 41 00 00 00 00 42 00 00 05 dc 43 "
                                     "05 26 5c 00 44");
    EXPECT_EQ(recorder::recordDelay("\x05\x26\x5c\x00"), recorder::kMaxDelayMs);
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(RecorderTest, AFileMustHoldWholeRecordsOfAtMostADayToBePlayed) {
    const struct {
        const char* name;
        QByteArray content;
        qint64 records;
    } files[] = {
        {"empty", "", -1},
        {"four bytes", QByteArray(4, '\0'), -1},
        {"twelve bytes: two records, the rest ignored", record(0, 'a') + record(9, 'b') + "xy", 2},
        {"a delay of a day", record(0, 'a') + record(recorder::kMaxDelayMs, 'b'), 2},
        {"a delay of a day and a millisecond", record(recorder::kMaxDelayMs + 1, 'a'), -1},
        {"the largest delay", record(0xFFFFFFFF, 'a'), -1},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        LineFile checked;
        ASSERT_TRUE(checked.openFile(file("check.rec", f.content), LineFile::kModeRead));
        EXPECT_EQ(recorder::checkFile(checked), f.records);
    }
}

// The first write that fails (here: a full medium) ends the recording; the file is closed,
// the front end hears which file failed and why, once, and the relay goes on.
TEST_F(RecorderTest, TheFirstFailedWriteEndsTheRecordingAndTellsTheFileAndTheReason) {
    ASSERT_TRUE(engine.relay().start(Side::A));
    ASSERT_TRUE(engine.relay().start(Side::B));
    ASSERT_TRUE(logging.startRecording("/dev/full"));
    EXPECT_TRUE(logging.recording());
    deviceA.write("AB");
    ASSERT_EQ(deviceB.read(2), "AB");
    EXPECT_FALSE(logging.recording());
    EXPECT_FALSE(logging.recorder().recordBytes("x", 1));
    deviceA.write("C");
    ASSERT_EQ(deviceB.read(1), "C");
    EXPECT_EQ(frontEnd.writeFailures,
              QStringList{"Writing the recorder file '/dev/full' failed: No space left on "
                          "device.\nRecording stopped."});
    EXPECT_EQ(frontEnd.messages, frontEnd.writeFailures);
    logging.stopRecording(); // nothing more to tell
    EXPECT_EQ(frontEnd.writeFailures.size(), 1);

    // A recording that works keeps what came before a failure: here, all of it.
    const QString path = work.filePath("fine.rec");
    ASSERT_TRUE(logging.startRecording(path));
    deviceA.write("D");
    ASSERT_EQ(deviceB.read(1), "D");
    logging.stopRecording();
    EXPECT_EQ(read(path).size(), recorder::kRecordSize);
    EXPECT_EQ(frontEnd.writeFailures.size(), 1);
}

// A recording beyond 2 GiB: a sparse file of 3 GiB whose last two records hold bytes. Its
// length, its check and the playback's count take it whole (lengths once stopped at 2^31),
// and playback reads records beyond 2 GiB, without playing the gigabytes before them.
TEST_F(RecorderTest, AFileBeyond2GiBIsCountedWholeAndReadBeyond2GiB) {
    const QString path = work.filePath("big.rec");
    const qint64 size = (qint64(3) << 30) + 3; // a remainder of 3 bytes is ignored
    const qint64 records = size / recorder::kRecordSize;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size)); // ftruncate: a hole, no disk space
        ASSERT_TRUE(f.seek((records - 2) * recorder::kRecordSize));
        ASSERT_EQ(f.write(record(7, 'y') + record(recorder::kMaxDelayMs, 'z')),
                  2 * recorder::kRecordSize);
    }
    LineFile file;
    ASSERT_TRUE(file.openFile(path, LineFile::kModeRead));
    EXPECT_EQ(file.Length(), size);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(recorder::checkFile(file), records);
    EXPECT_EQ(file.position(), 0);
    EXPECT_EQ(logging.openPlayback(path), records); // the engine's view of it
    logging.playbackFile().close();
    EXPECT_LT(timer.elapsed(), 10000); // the holes are stepped over, not read
    EXPECT_TRUE(frontEnd.messages.isEmpty());

    // A delay above a day in the middle of the holes is found: the record beyond 2 GiB.
    const qint64 kBeyond2GiB = qint64(429496800) * recorder::kRecordSize;
    ASSERT_GT(kBeyond2GiB, qint64(1) << 31);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(kBeyond2GiB));
        f.write(record(recorder::kMaxDelayMs + 1, 'x'));
    }
    EXPECT_EQ(recorder::checkFile(file), -1);

    // The last two records, read where playback reads them.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(kBeyond2GiB));
        f.write(record(0, 0));
    }
    ASSERT_TRUE(file.seek((records - 2) * recorder::kRecordSize));
    EXPECT_EQ(file.position(), (records - 2) * recorder::kRecordSize);
    JobControl job(JobControl::Kind::Playback);
    QByteArray sent;
    RecordingNotices notices;
    std::vector<int> progress;
    QObject::connect(&job, &JobControl::progressChanged,
                     [&](int percent) { progress.push_back(percent); });
    Playback playback(job, notices, file, 2, [&](char byte) {
        sent += byte;
        if (sent.size() == 1)
            job.requestAbort(); // the second record waits a day: not here
        return true;
    });
    ASSERT_TRUE(playback.start());
    job.dialogInitialised();
    while (!job.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    playback.join();
    EXPECT_EQ(sent, "y");
    EXPECT_EQ(playback.sent(), 1);
    EXPECT_EQ(playback.result(), Playback::Result::Aborted);
    EXPECT_EQ(progress, std::vector<int>{50});
    EXPECT_TRUE(notices.messages.isEmpty());
}

TEST_F(RecorderTest, PlaybackRefusesWhatItCannotPlayAndSendsNothing) {
    ASSERT_TRUE(engine.relay().start(Side::A));
    const QString bad = file("bad.rec", record(0, 'a') + record(recorder::kMaxDelayMs + 1, 'b'));
    EXPECT_EQ(engine.playFile(bad), Logging::PlaybackResult::NotStarted);
    EXPECT_EQ(engine.playFile(work.filePath("missing.rec")), Logging::PlaybackResult::NotStarted);
    ASSERT_TRUE(logging.startRecording(work.filePath("now.rec")));
    EXPECT_EQ(engine.playFile(file("good.rec", record(0, 'a'))),
              Logging::PlaybackResult::NotStarted);
    EXPECT_EQ(frontEnd.messages,
              (QStringList{"Error during checking recorder file", "Unable to open file, sorry !",
                           "Please stop the current recording before playback !"}));
    EXPECT_EQ(deviceA.read(1, 200), "");
    EXPECT_EQ(frontEnd.totalA, 0);
}

TEST_F(RecorderTest, PlaysEachRecordToSideAAndShowsItAsSideA) {
    ASSERT_TRUE(engine.relay().start(Side::A));
    const QString path = file("two.rec", record(0, 'x') + record(30, 'y') + "\x01\x02");
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Completed);
    EXPECT_EQ(deviceA.read(2), "xy");
    EXPECT_EQ(frontEnd.hexOf(Side::A), "78 79 ");
    EXPECT_EQ(frontEnd.progress, (std::vector<int>{50, 100}));
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    EXPECT_FALSE(logging.playing());
}

TEST_F(RecorderTest, PlaysThroughSideAsVirtualPortWhenThatIsItsBackEnd) {
    engine.parameters().sideA.useSerial = false;
    engine.parameters().sideA.useVirtual = true;
    engine.parameters().sideA.portNumber = 7;
    ASSERT_TRUE(engine.relay().start(Side::A));
    virtualtest::Peer program(ports.filePath("COM7"));
    ASSERT_TRUE(program.isOpen());
    const QString path = file("two.rec", record(0, 'v') + record(10, 'w'));
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Completed);
    EXPECT_EQ(program.read(2, 2000), "vw");
    EXPECT_EQ(frontEnd.hexOf(Side::A), "76 77 ");
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(RecorderTest, AbortEndsALongDelayAtOnceAndSendsNothingMore) {
    ASSERT_TRUE(engine.relay().start(Side::A));
    const QString path = file("day.rec", record(0, 'a') + record(recorder::kMaxDelayMs, 'b'));
    QElapsedTimer sinceAbort;
    frontEnd.whenJobRuns = [&](JobControl& job) {
        // Once the first byte is out the worker waits a day for the second.
        QObject::connect(&job, &JobControl::progressChanged, &job, [&, j = &job](int percent) {
            if (percent != 50)
                return;
            QTimer::singleShot(100, j, [&, j] {
                j->requestAbort();
                j->requestAbort(); // twice counts once
                sinceAbort.start();
            });
        });
    };
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Aborted);
    EXPECT_LT(sinceAbort.elapsed(), 500);
    EXPECT_EQ(deviceA.read(2, 300), "a");
    EXPECT_TRUE(frontEnd.messages.isEmpty()); // an abort is no error
}

TEST_F(RecorderTest, PlaybackEndsWithAMessageWhenSideACannotSendOrTheFileEndsEarly) {
    ASSERT_TRUE(engine.relay().start(Side::B)); // side A is stopped
    const QString path = file("three.rec", record(0, 'a') + record(0, 'b') + record(0, 'c'));
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Failed);
    EXPECT_EQ(frontEnd.messages, QStringList{"Comport A is not open for serial connection !"});
    EXPECT_EQ(frontEnd.totalA, 0);

    // The file loses its last record and a half between the check and the playback.
    frontEnd.messages.clear();
    ASSERT_TRUE(engine.relay().start(Side::A));
    frontEnd.whenJobRuns = [&](JobControl&) { QFile::resize(path, 7); };
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Failed);
    EXPECT_EQ(frontEnd.messages, QStringList{"Error during processing the recorder file"});
    EXPECT_EQ(deviceA.read(2, 300), "a");
}

// What side A received is recorded, played back to side A and arrives there in the same
// order; the display and the log show it as side A.
TEST_F(RecorderTest, ARecordingOfSideAPlaysBackToSideAInOrder) {
    ASSERT_TRUE(engine.relay().start(Side::A));
    const QString rec = work.filePath("round.rec");
    ASSERT_TRUE(logging.startRecording(rec));
    const QByteArray sent = testsupport::pattern(300, 5);
    for (int i = 0; i < sent.size(); i += 60) {
        deviceA.write(sent.mid(i, 60));
        testsupport::spin(15);
    }
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == sent.size(); }));
    logging.stopRecording();
    EXPECT_EQ(read(rec).size(), sent.size() * recorder::kRecordSize);

    engine.parameters().log.layout = LogConfig::PlainAscii;
    logging.takeConfig();
    const QString log = work.filePath("round.log");
    ASSERT_TRUE(logging.startLog(log));
    auto received = std::async(std::launch::async, [&] { return deviceA.read(300, 10000); });
    EXPECT_EQ(engine.playFile(rec), Logging::PlaybackResult::Completed);
    EXPECT_EQ(received.get(), sent);
    logging.stopLog();
    EXPECT_TRUE(read(log).endsWith(sent));
    EXPECT_EQ(frontEnd.totalA, 2 * sent.size());
}

// A device that records every write: which thread made it, and whether another write was
// still under way when it began.
class WriteWatchDevice : public SerialDevice {
public:
    struct Log {
        std::mutex mutex;
        std::vector<QByteArray> writes;
        std::atomic<int> inWrite{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> offMainThread{false};
    };
    WriteWatchDevice(int fd, std::shared_ptr<Log> log) : SerialDevice(fd), m_log(std::move(log)) {}

    ssize_t write(const char* data, std::size_t count) override {
        if (m_log->inWrite.fetch_add(1) != 0)
            m_log->overlapped = true;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            m_log->offMainThread = true;
        QThread::usleep(50); // widens the window in which another write could slip in
        const ssize_t n = SerialDevice::write(data, count);
        if (n > 0) {
            std::lock_guard lock(m_log->mutex);
            m_log->writes.emplace_back(data, int(n));
        }
        m_log->inWrite.fetch_sub(1);
        return n;
    }

private:
    std::shared_ptr<Log> m_log;
};

// Side B relays a stream of bytes below 0x80 to side A while playback sends bytes from 0x80
// up to the same port: every write is made alone and on the main thread, so that the device
// receives each written block whole and both streams complete and in order.
TEST_F(RecorderTest, PlaybackWritesNeverInterleaveWithTheRelayWritesToTheSamePort) {
    auto log = std::make_shared<WriteWatchDevice::Log>();
    engine.relay().port(Side::A).setDeviceFactory(
        [log](int fd) { return std::make_unique<WriteWatchDevice>(fd, log); });
    ASSERT_TRUE(engine.relay().start(Side::A));
    ASSERT_TRUE(engine.relay().start(Side::B));

    QByteArray relayed = testsupport::pattern(60000, 7);
    for (char& c : relayed)
        c = char(c & 0x7F);
    QByteArray played, records;
    for (int i = 0; i < 400; ++i) {
        played += char(0x80 | (i & 0x7F));
        records += record(i % 2, played.back());
    }
    const QString path = file("mixed.rec", records);
    const int total = int(relayed.size() + played.size());
    auto received = std::async(std::launch::async, [&] { return deviceA.read(total, 30000); });
    auto sendB = std::async(std::launch::async, [&] {
        for (int i = 0; i < relayed.size(); i += 500) {
            deviceB.write(relayed.mid(i, 500));
            QThread::usleep(1000);
        }
    });
    EXPECT_EQ(engine.playFile(path), Logging::PlaybackResult::Completed);
    ASSERT_TRUE(waitUntil(
        [&] { return received.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    const QByteArray atA = received.get();
    sendB.get();

    EXPECT_FALSE(log->overlapped);
    EXPECT_FALSE(log->offMainThread);
    QByteArray fromB, fromPlayback, written;
    for (char c : atA)
        (c & 0x80 ? fromPlayback : fromB) += c;
    EXPECT_TRUE(fromB == relayed) << "the relayed stream differs";
    EXPECT_EQ(fromPlayback, played);
    for (const QByteArray& w : log->writes)
        written += w;
    EXPECT_TRUE(written == atA) << "the device did not receive the writes one after another";
    // Both kinds of writes went on at the same time (else the test proves nothing).
    ASSERT_LT(atA.indexOf(played.front()), atA.lastIndexOf(relayed.back()));
    ASSERT_LT(atA.indexOf(relayed.front()), atA.lastIndexOf(played.back()));
}

} // namespace
