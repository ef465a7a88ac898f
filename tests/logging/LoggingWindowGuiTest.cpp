/*
 * Tests the main window's logging, recorder, capture and playback commands from the user's side:
 * menu states, indicators, the status line, the dialogs they open and the files they write. Each
 * test works on the window of WindowFixture, with deviceA and deviceB as the far ends of the two
 * sides and a working folder for files. A command that opens a modal dialog does not return until
 * the dialog ends, so a test first queues its answers with whenModal and then triggers the
 * command. The queued lambda stores what it saw in locals, which the test checks once the command
 * has returned. window.fileToSave and window.fileToOpen are set before a command that takes a
 * file, and window.messages collects the messages the window showed.
 */
#include "app/MainWindow.h"
#include "logging/CaptureDialog.h"
#include "logging/LoggingDialog.h"
#include "logging/SerialRecorder.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "traffic/TrafficView.h"
#include "widgets/ControlIds.h"
#include "widgets/PlaybackProgressDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// What "Capture for Wireshark..." did with its dialog.
struct CaptureAnswers {
    // Each default is the opposite of what the capture test expects, so the test fails if the
    // dialog code never ran.
    bool startWithBlank = true, startWithName = false;
    QString problem;
};

// Runs `act` on the modal dialog of type D once it is up (the command that shows it does
// not return before the dialog ends).
template <class D> void whenModal(std::function<void(D&)> act) {
    // The zero timer fires inside the event loop of the modal dialog, after the command has shown
    // it; a failed ASSERT only leaves this lambda, so act is not called on a null dialog.
    QTimer::singleShot(0, [act] {
        D* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        // act must end the dialog (Start, OK, its button or reject); otherwise the triggering
        // command never returns.
        act(*dialog);
    });
}

class LoggingWindowGuiTest : public WindowFixture {
protected:
    QAction* command(int id) { return window.command(id); }
    bool shown(int id) { return window.control(id)->isVisible(); }
};

TEST_F(LoggingWindowGuiTest, LoggingAndRecorderCommandsSwitchTheMenuAndTheIndicators) {
    EXPECT_FALSE(command(ids::LogStop)->isEnabled());
    EXPECT_FALSE(command(ids::RecordStop)->isEnabled());

    // Set first, because LogStart writes to this path.
    window.fileToSave = work.filePath("w.log");
    command(ids::LogStart)->trigger();
    EXPECT_FALSE(command(ids::LogStart)->isEnabled());
    EXPECT_TRUE(command(ids::LogStop)->isEnabled());
    EXPECT_TRUE(shown(ids::LoggingIndicator));
    window.fileToSave = work.filePath("w.rec");
    command(ids::RecordStart)->trigger();
    EXPECT_FALSE(command(ids::RecordStart)->isEnabled());
    EXPECT_TRUE(shown(ids::RecorderIndicator));

    // While side A runs both indicators blink.
    qobject_cast<QPushButton*>(window.control(ids::PanelA.start))->click();
    // Once side A runs, the logging indicator must go off and the recorder indicator on and off
    // again, each within 3 s, which shows both blinking.
    ASSERT_TRUE(waitUntil([&] { return !shown(ids::LoggingIndicator); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return shown(ids::RecorderIndicator); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return !shown(ids::RecorderIndicator); }, 3000));

    // Recording is still active here, so playback is refused with a message and no dialog.
    command(ids::PlaybackStart)->trigger(); // refused while recording
    EXPECT_EQ(window.messages, QStringList{"Please stop the current recording before playback !"});

    command(ids::LogStop)->trigger();
    command(ids::RecordStop)->trigger();
    EXPECT_TRUE(command(ids::LogStart)->isEnabled());
    EXPECT_FALSE(command(ids::RecordStop)->isEnabled());
    testsupport::spin(600); // the blinking has stopped with them
    EXPECT_FALSE(shown(ids::LoggingIndicator));
    EXPECT_FALSE(shown(ids::RecorderIndicator));
}

// "Capture for Wireshark...": the dialog takes a file and a protocol name (a name with a blank
// is refused with its reason), the capture runs while the command is checked, with side A's
// traffic in the file, and choosing the command again stops it.
TEST_F(LoggingWindowGuiTest, CaptureForWiresharkStartsAndStopsACapture) {
    const QString file = work.filePath("w.pcapng");
    CaptureAnswers answers;
    whenModal<CaptureDialog>([&](CaptureDialog& dialog) {
        QPushButton* start = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Start")
                start = b;
        ASSERT_NE(start, nullptr);
        // childWithId finds a dialog control by its control id.
        childWithId<QLineEdit>(&dialog, CaptureDialog::kPathId)->setText(file);
        auto* protocol = childWithId<QComboBox>(&dialog, CaptureDialog::kProtocolId);
        // A name with a blank must disable Start and put the reason in the problem label; a name
        // without one must enable Start again.
        protocol->setCurrentText("mb rtu");
        answers.startWithBlank = start->isEnabled();
        answers.problem = childWithId<QLabel>(&dialog, CaptureDialog::kProblemId)->text();
        protocol->setCurrentText("mbrtu");
        answers.startWithName = start->isEnabled();
        // Clicking Start closes the dialog, so the trigger below returns with the capture running.
        start->click();
    });
    // Blocks until the queued lambda has clicked Start.
    command(ids::CaptureWireshark)->trigger();
    EXPECT_FALSE(answers.startWithBlank);
    EXPECT_TRUE(answers.problem.contains("blank")) << answers.problem.toStdString();
    EXPECT_TRUE(answers.startWithName);
    EXPECT_TRUE(window.engine().isCapturing());
    EXPECT_TRUE(command(ids::CaptureWireshark)->isChecked());
    // The status line names the file while the capture runs.
    auto* running = window.findChild<QLabel*>("runningFiles");
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return running->text() == "Capture: " + file; }))
        << running->text().toStdString();

    qobject_cast<QPushButton*>(window.control(ids::PanelA.start))->click();
    qobject_cast<QPushButton*>(window.control(ids::PanelB.start))->click();
    // Both sides run, so this 8-byte frame reaches deviceB and passes through the capture.
    deviceA.write(QByteArray("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8));
    EXPECT_EQ(deviceB.read(8, 5000).size(), 8);

    command(ids::CaptureWireshark)->trigger(); // stops without a dialog
    EXPECT_FALSE(window.engine().isCapturing());
    EXPECT_TRUE(testsupport::waitUntil([&] { return running->isHidden(); }));
    EXPECT_FALSE(command(ids::CaptureWireshark)->isChecked());
    QFile capture(file);
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    const QByteArray bytes = capture.readAll();
    // A pcapng file begins with the Section Header Block type, these four bytes.
    EXPECT_TRUE(bytes.startsWith(QByteArray("\x0A\x0D\x0D\x0A", 4)));
    // 18 bytes: the protocol name, seven zero bytes, then the first six bytes of the frame written
    // on side A.
    EXPECT_TRUE(bytes.contains(QByteArray("mbrtu\0\0\0\0\0\0\0\x01\x03\x00\x00\x00\x02", 18)));
    EXPECT_EQ(window.messages, QStringList());
}

// The lambda picks the plain ASCII layout and confirms with OK, both found by their control ids.
TEST_F(LoggingWindowGuiTest, ConfigureHandsTheConfirmedConfigurationToTheLogWriter) {
    whenModal<LoggingDialog>([](LoggingDialog& dialog) {
        for (QRadioButton* b : dialog.findChildren<QRadioButton*>()) {
            if (b->property(ids::kControlIdProperty).toInt() == LoggingDialog::kPlainAsciiId)
                b->click();
        }
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->property(ids::kControlIdProperty).toInt() == LoggingDialog::kOkId)
                b->click();
        }
    });
    command(ids::LogConfigure)->trigger();
    // The choice must reach both the engine's parameters and the log writer's own configuration.
    EXPECT_EQ(window.engine().parameters().log.layout, LogConfig::PlainAscii);
    EXPECT_EQ(window.engine().logging().writer().config().layout, LogConfig::PlainAscii);
}

// Playback through the window: the progress dialog stands in front while the bytes go out
// and are shown in red as side A; it closes only through its button after the end.
TEST_F(LoggingWindowGuiTest, PlaybackRunsBehindTheProgressDialogAndShowsTheBytesAsSideA) {
    // Playback sends its bytes out of side A, so side A is started first.
    qobject_cast<QPushButton*>(window.control(ids::PanelA.start))->click();
    QByteArray records;
    for (char c : QByteArray("Hi!")) {
        char r[recorder::kRecordSize];
        recorder::encodeRecord(10, c, r);
        records.append(r, recorder::kRecordSize);
    }
    QFile rec(work.filePath("hi.rec"));
    ASSERT_TRUE(rec.open(QIODevice::WriteOnly));
    rec.write(records);
    rec.close();
    // The playback command opens this recording of the three bytes "Hi!".
    window.fileToOpen = rec.fileName();

    bool closedAfterTheEnd = false;
    whenModal<PlaybackProgressDialog>([&](PlaybackProgressDialog& dialog) {
        // Inside the progress dialog: wait for the end of the job, then expect a full bar and the
        // finished title before closing it with its button.
        ASSERT_TRUE(waitUntil([&] { return dialog.jobFinished(); }));
        EXPECT_EQ(dialog.progressBar()->value(), 100);
        EXPECT_EQ(dialog.windowTitle(), "Finished !");
        dialog.button()->click();
        closedAfterTheEnd = true;
    });
    command(ids::PlaybackStart)->trigger();
    EXPECT_TRUE(closedAfterTheEnd);
    EXPECT_EQ(deviceA.read(3), "Hi!");
    auto* hex = qobject_cast<TrafficRowsView*>(window.control(ids::HexView));
    // One hex pair and a blank per byte: 'H', 'i' and '!' give "48 69 21 ".
    ASSERT_TRUE(waitUntil([&] { return hex->shownText() == "48 69 21 "; }));
    // Index 7 is the second digit of "21", the last byte played, which must be drawn in side A's
    // colour.
    EXPECT_EQ(hex->colourAt(7), sideColour(Side::A));
    EXPECT_TRUE(window.messages.isEmpty());
}

} // namespace

namespace {

// The capture's numbered files from its dialog: refused for a fifo with the reason, and a
// capture started with them writes the first numbered file instead of the name given; the
// choice is offered again.
TEST_F(LoggingWindowGuiTest, ACaptureIntoNumberedFilesFromItsDialog) {
    // 2 MiB, the size limit chosen below, is 2 * kMiB = 2097152 bytes.
    constexpr qint64 kMiB = 1024 * 1024;
    const QString fifo = work.filePath("live.pcapng");
    // A fifo under the capture's name, which the dialog must refuse for numbered files.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    bool startWithFifo = true;
    QString problem;
    whenModal<CaptureDialog>([&](CaptureDialog& dialog) {
        using D = CaptureDialog;
        QPushButton* start = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Start")
                start = b;
        ASSERT_NE(start, nullptr);
        childWithId<QLineEdit>(&dialog, D::kPathId)->setText(fifo);
        // "Files kept" stays locked until a size or time limit is chosen.
        EXPECT_FALSE(childWithId<QSpinBox>(&dialog, D::kKeepId)->isEnabled());
        childWithId<QCheckBox>(&dialog, D::kEveryMbId)->click();
        childWithId<QSpinBox>(&dialog, D::kMbId)->setValue(2);
        childWithId<QCheckBox>(&dialog, D::kEveryMinutesId)->click();
        // 30 minutes, which the dialog keeps as 1800 seconds in the rule expected below.
        childWithId<QSpinBox>(&dialog, D::kMinutesId)->setValue(30);
        childWithId<QSpinBox>(&dialog, D::kKeepId)->setValue(4);
        startWithFifo = start->isEnabled();
        problem = childWithId<QLabel>(&dialog, D::kProblemId)->text();
        // A regular file name clears the problem so that Start works.
        childWithId<QLineEdit>(&dialog, D::kPathId)->setText(work.filePath("bench.pcapng"));
        start->click();
    });
    command(ids::CaptureWireshark)->trigger();
    EXPECT_FALSE(startWithFifo);
    EXPECT_EQ(problem, "Numbered files need the name of a regular file, not of a fifo, a device "
                       "or a folder.");
    ASSERT_TRUE(window.engine().isCapturing());
    const RingRule chosen{2 * kMiB, 1800, false, 4};
    const FileRing& ring = window.engine().logging().captureWriter().ring();
    EXPECT_EQ(ring.rule(), chosen);
    ASSERT_EQ(ring.files().size(), 1);
    // The capture writes the first numbered file, whose name starts with the stem and 00001, and
    // never the name given.
    EXPECT_TRUE(QFileInfo(ring.files()[0]).fileName().startsWith("bench_00001_"));
    EXPECT_TRUE(QFile::exists(ring.files()[0]));
    EXPECT_FALSE(QFile::exists(work.filePath("bench.pcapng")));
    // With the capture running, the command stops it without a dialog.
    command(ids::CaptureWireshark)->trigger(); // stops

    RingRule offered;
    // Opening the dialog again must offer the rule chosen last; reject leaves the capture off.
    whenModal<CaptureDialog>([&](CaptureDialog& dialog) {
        offered = dialog.ring();
        dialog.reject();
    });
    command(ids::CaptureWireshark)->trigger();
    EXPECT_EQ(offered, chosen);
    EXPECT_FALSE(window.engine().isCapturing());
    EXPECT_EQ(window.messages, QStringList());
}

} // namespace
