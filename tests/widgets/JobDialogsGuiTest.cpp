#include "base/JobControl.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "widgets/JobAbortDialog.h"
#include "widgets/PlaybackProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using testsupport::waitUntil;

namespace {

TEST(JobAbortDialogGuiTest, ProcessDialogShowsProgressAndTurnsIntoACloseDialogAtTheEnd) {
    JobControl job(JobControl::Kind::Playback);
    PlaybackProgressDialog dialog(job);
    EXPECT_EQ(dialog.windowTitle(), "Processing");
    EXPECT_EQ(dialog.button()->text(), "Abort now !");
    EXPECT_FALSE(job.isDialogReady()); // the worker waits until the dialog is up
    dialog.show();
    EXPECT_TRUE(job.isDialogReady());
    EXPECT_EQ(dialog.progressBar()->value(), 0);

    for (int percent : {40, 101, -1})
        dialog.setProgress(percent);
    EXPECT_EQ(dialog.progressBar()->value(), 40); // out of range leaves the bar alone
    job.reportProgress(100);                      // from the worker: arrives through the event loop
    ASSERT_TRUE(waitUntil([&] { return dialog.progressBar()->value() == 100; }));

    // Escape and the close box do nothing; "Abort now !" does not close a running job.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    dialog.button()->click();
    dialog.button()->click(); // twice: one abort
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(job.takeAbort());
    EXPECT_FALSE(job.takeAbort());

    job.reportFinished();
    ASSERT_TRUE(waitUntil([&] { return dialog.jobFinished(); }));
    EXPECT_EQ(dialog.windowTitle(), "Finished !");
    EXPECT_EQ(dialog.button()->text(), "Close");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.button()->click();
    EXPECT_FALSE(dialog.isVisible());
}

// The protocol with a real worker: it waits for the dialog, stops on "Abort now !" and
// reports its end, after which the dialog's button closes it.
TEST(JobAbortDialogGuiTest, UploadDialogRunsAWorkerUntilItIsAbortedAndThenCloses) {
    JobControl job(JobControl::Kind::Upload);
    std::atomic<bool> began{false}, sawAbort{false};
    std::thread worker([&] {
        job.resetAbort();
        if (!job.waitForDialog())
            return;
        began = true;
        // Long steps, each ended at once by an abort.
        while (!sawAbort)
            sawAbort = !job.sleepUntil(JobControl::Clock::now() + std::chrono::hours(1));
        job.reportFinished();
    });
    JobAbortDialog dialog(job);
    EXPECT_EQ(dialog.windowTitle(), "Abort");
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(waitUntil([&] { return began.load(); }));
        dialog.button()->click(); // abort
        ASSERT_TRUE(waitUntil([&] { return dialog.jobFinished(); }));
        EXPECT_EQ(dialog.windowTitle(), "Upload finished !");
        EXPECT_EQ(dialog.button()->text(), "Close");
        dialog.button()->click(); // close
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    worker.join();
    EXPECT_TRUE(sawAbort);
}

TEST(JobAbortDialogGuiTest, AJobThatEndedBeforeTheDialogCameUpShowsCloseAtOnce) {
    JobControl job(JobControl::Kind::Playback);
    job.reportFinished();
    ASSERT_TRUE(waitUntil([&] { return job.isFinished(); }));
    PlaybackProgressDialog dialog(job);
    dialog.show();
    EXPECT_EQ(dialog.button()->text(), "Close");
    dialog.button()->click();
    EXPECT_FALSE(dialog.isVisible());
}

// The end of an upload as the worker tells it: finished with its byte count, or failed with
// the reason; the dialog shows the whole line.
TEST(JobAbortDialogGuiTest, TheUploadDialogSaysWhatEnded) {
    for (const QString& outcome :
         {QString("Upload finished: 1,048,576 bytes"),
          QString("Upload failed: Input/output error while reading /data/a/long/path.bin")}) {
        JobControl job(JobControl::Kind::Upload);
        JobAbortDialog dialog(job);
        dialog.show();
        EXPECT_FALSE(dialog.outcomeLabel()->isVisible());
        job.reportFinished(outcome);
        ASSERT_TRUE(waitUntil([&] { return dialog.jobFinished(); }));
        EXPECT_EQ(dialog.windowTitle(), outcome);
        EXPECT_TRUE(dialog.outcomeLabel()->isVisible());
        EXPECT_EQ(dialog.outcomeLabel()->text(), outcome);
        EXPECT_TRUE(waitUntil([&] {
            return dialog.outcomeLabel()->width() >= dialog.outcomeLabel()->sizeHint().width();
        }));
        dialog.button()->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

} // namespace
