#include "app/MainWindow.h"
#include "logging/CaptureDialog.h"
#include "logging/LoggingDialog.h"
#include "logging/SerialRecorder.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "widgets/PlaybackProgressDialog.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// What "Capture for Wireshark..." did with its dialog.
struct CaptureAnswers {
    bool startWithBlank = true, startWithName = false;
    QString problem;
};

// Runs `act` on the modal dialog of type D once it is up (the command that shows it does
// not return before the dialog ends).
template <class D> void whenModal(std::function<void(D&)> act) {
    QTimer::singleShot(0, [act] {
        D* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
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
    ASSERT_TRUE(waitUntil([&] { return !shown(ids::LoggingIndicator); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return shown(ids::RecorderIndicator); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return !shown(ids::RecorderIndicator); }, 3000));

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
        childWithId<QLineEdit>(&dialog, CaptureDialog::kPathId)->setText(file);
        auto* protocol = childWithId<QComboBox>(&dialog, CaptureDialog::kProtocolId);
        protocol->setCurrentText("mb rtu");
        answers.startWithBlank = start->isEnabled();
        answers.problem = childWithId<QLabel>(&dialog, CaptureDialog::kProblemId)->text();
        protocol->setCurrentText("mbrtu");
        answers.startWithName = start->isEnabled();
        start->click();
    });
    command(ids::CaptureWireshark)->trigger();
    EXPECT_FALSE(answers.startWithBlank);
    EXPECT_TRUE(answers.problem.contains("blank")) << answers.problem.toStdString();
    EXPECT_TRUE(answers.startWithName);
    EXPECT_TRUE(window.engine().isCapturing());
    EXPECT_TRUE(command(ids::CaptureWireshark)->isChecked());

    qobject_cast<QPushButton*>(window.control(ids::PanelA.start))->click();
    qobject_cast<QPushButton*>(window.control(ids::PanelB.start))->click();
    deviceA.write(QByteArray("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8));
    EXPECT_EQ(deviceB.read(8, 5000).size(), 8);

    command(ids::CaptureWireshark)->trigger(); // stops without a dialog
    EXPECT_FALSE(window.engine().isCapturing());
    EXPECT_FALSE(command(ids::CaptureWireshark)->isChecked());
    QFile capture(file);
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    const QByteArray bytes = capture.readAll();
    EXPECT_TRUE(bytes.startsWith(QByteArray("\x0A\x0D\x0D\x0A", 4)));
    EXPECT_TRUE(bytes.contains(QByteArray("mbrtu\0\0\0\0\0\0\0\x01\x03\x00\x00\x00\x02", 18)));
    EXPECT_EQ(window.messages, QStringList());
}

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
    EXPECT_EQ(window.engine().parameters().log.layout, LogConfig::PlainAscii);
    EXPECT_EQ(window.engine().logging().writer().config().layout, LogConfig::PlainAscii);
}

// Playback through the window: the progress dialog stands in front while the bytes go out
// and are shown in red as side A; it closes only through its button after the end.
TEST_F(LoggingWindowGuiTest, PlaybackRunsBehindTheProgressDialogAndShowsTheBytesAsSideA) {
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
    window.fileToOpen = rec.fileName();

    bool closedAfterTheEnd = false;
    whenModal<PlaybackProgressDialog>([&](PlaybackProgressDialog& dialog) {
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
    ASSERT_TRUE(waitUntil([&] { return hex->shownText() == "48 69 21 "; }));
    EXPECT_EQ(hex->colourAt(7), QColor(255, 0, 0));
    EXPECT_TRUE(window.messages.isEmpty());
}

} // namespace
