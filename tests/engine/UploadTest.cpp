#include "engine/Upload.h"
#include "base/JobControl.h"
#include "support/RecordingNotices.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// An upload of a real file with the job served here as a front end would: the blocks arrive
// on this thread, in order, with the time each arrived.
struct UploadRun {
    QByteArray content;
    QList<QByteArray> blocks;
    QList<qint64> arrivals;
    Upload::Result result = Upload::Result::Running;
    RecordingNotices notices;
    QString outcome; // what the dialog shows at the end

    UploadRun(QByteArray bytes, bool paced, int pauseMs, int chunk, int abortAfter = -1)
        : content(std::move(bytes)) {
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        file.write(content);
        file.seek(0);
        JobControl job(JobControl::Kind::Upload);
        QElapsedTimer clock;
        Upload upload(job, notices, file, paced, pauseMs, chunk, [&](const QByteArray& block) {
            blocks.append(block);
            arrivals.append(clock.elapsed());
            if (blocks.size() == abortAfter)
                job.requestAbort();
        });
        clock.start();
        EXPECT_TRUE(upload.start());
        job.dialogInitialised();
        while (!job.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        upload.join();
        result = upload.result();
        outcome = job.outcome();
    }
    QList<int> sizes() const {
        QList<int> out;
        for (const QByteArray& b : blocks)
            out.append(int(b.size()));
        return out;
    }
    QByteArray joined() const { return blocks.join(); }
};

TEST(UploadTest, BlockSizesUnpacedAndPaced) {
    struct Case {
        int size;
        bool paced;
        int chunk;
        QList<int> sizes;
    } cases[] = {
        {300, false, 10, {128, 128, 44}},
        {256, false, 10, {128, 128}}, // ends on the read of 0
                                      // bytes
        {20, true, 10, {10, 10}},
        {3, true, 1, {1, 1, 1}},
        {0, false, 1, {}},
    };
    for (const Case& c : cases) {
        UploadRun run(testsupport::pattern(c.size, c.size), c.paced, 1, c.chunk);
        EXPECT_EQ(run.sizes(), c.sizes) << c.size;
        EXPECT_EQ(run.joined(), run.content);
        EXPECT_EQ(run.result, Upload::Result::Completed);
        EXPECT_EQ(run.outcome, QString("Upload finished: %1 bytes").arg(c.size));
    }
    // The count in the outcome is grouped by thousands.
    EXPECT_EQ(UploadRun(QByteArray(1 << 20, 'm'), false, 1, 1).outcome,
              "Upload finished: 1,048,576 bytes");
}

TEST(UploadTest, PacedBlocksWaitTheirPauseAfterEachBlock) {
    UploadRun run(QByteArray(4, 'x'), true, 40, 1);
    ASSERT_EQ(run.arrivals.size(), 4);
    for (int i = 1; i < 4; ++i)
        EXPECT_GE(run.arrivals[i] - run.arrivals[i - 1], 40) << i;
}

TEST(UploadTest, AbortTakesEffectAfterTheCurrentBlock) {
    UploadRun unpaced(QByteArray(1000, 'u'), false, 1, 1, 2);
    EXPECT_EQ(unpaced.sizes(), QList<int>({128, 128}));
    EXPECT_EQ(unpaced.result, Upload::Result::Aborted);
    EXPECT_EQ(unpaced.outcome, "Upload aborted after 256 bytes");
    // A paced upload's pause ends at once.
    QElapsedTimer timer;
    timer.start();
    UploadRun paced(QByteArray(10, 'p'), true, 5000, 1, 1);
    EXPECT_EQ(paced.sizes(), QList<int>({1}));
    EXPECT_LT(timer.elapsed(), 4000);
}

// A device that gives `good` bytes, then fails every read as a file whose disk broke would.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 good) : m_good(good) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (m_given >= m_good) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = qMin(max, m_good - m_given);
        std::fill_n(data, n, 'f');
        m_given += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const qint64 m_good;
    qint64 m_given = 0;
};

// A read that fails ends the upload as Failed, with a message naming the file and the
// reason; what was read before went out, and nothing is called complete.
TEST(UploadTest, AFailedReadEndsTheUploadWithAMessage) {
    FailingDevice device(300);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    JobControl job(JobControl::Kind::Upload);
    QList<int> sizes;
    RecordingNotices notices;
    Upload upload(
        job, notices, device, false, 1, 1,
        [&](const QByteArray& block) { sizes << int(block.size()); },
        QStringLiteral("/data/up.bin"));
    ASSERT_TRUE(upload.start());
    job.dialogInitialised();
    while (!job.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    upload.join();
    EXPECT_EQ(upload.result(), Upload::Result::Failed);
    EXPECT_EQ(sizes, QList<int>({128, 128, 44}));
    EXPECT_EQ(upload.sentBytes(), 300);
    EXPECT_EQ(notices.messages, QStringList{"Reading the upload file '/data/up.bin' failed: "
                                            "Input/output error.\nUpload stopped."});
    EXPECT_EQ(job.outcome(), "Upload failed: Input/output error");
}

} // namespace
