#include "engine/BrevantEngine.h"
#include "support/EngineFixture.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// A front end that records the file dialogs it was asked for and the indicators.
class LoggingFrontEnd : public FakeFrontEnd {
public:
    struct Asked {
        QString initialPath, filter, extension;
    };
    std::vector<Asked> saveDialogs;
    std::vector<bool> loggingShown, recorderShown; // every change, in order
    int stateChanges = 0;

    QString chooseFileToSave(const QString& initial, const QString& filter,
                             const QString& extension) override {
        saveDialogs.push_back({initial, filter, extension});
        return fileToSave;
    }
    void loggingStateChanged() override { ++stateChanges; }
    void showIndicator(Indicator which, bool visible) override {
        (which == Indicator::Logging ? loggingShown : recorderShown).push_back(visible);
    }
};

// The engine with side A on a pty pair linked as COM1 and side B on one linked as COM2.
class LoggingTest : public EngineFixture<LoggingFrontEnd> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineFixture<LoggingFrontEnd>::SetUp());
        engine.parameters().log.timestamp = false; // rows without times
        engine.parameters().log.asciiSymbols = false;
        engine.parameters().log.hexSymbols = false;
        logging.takeConfig();
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The log after its header.
    QByteArray logBody(const QString& path) const {
        const QByteArray all = read(path);
        return all.mid(all.indexOf("correctly !\r\n\r\n") + 15);
    }
    // Sends from a device and waits until the other side got it and it was shown.
    void pass(PtyPair& from, PtyPair& to, const QByteArray& bytes) {
        const qint64 shown = frontEnd.totalA + frontEnd.totalB + bytes.size();
        from.write(bytes);
        EXPECT_EQ(to.read(int(bytes.size())), bytes);
        EXPECT_TRUE(waitUntil([&] { return frontEnd.totalA + frontEnd.totalB == shown; }));
    }

    QTemporaryDir work;
    Logging& logging = engine.logging();
};

// The log takes every block of the sides chosen for it, whatever the display does: neither
// its switch nor the trigger's Auto Deactivate stops the log, so the bytes after a hit, the
// ones a user most wants, are in it.
TEST_F(LoggingTest, TheLogTakesEveryBlockOfTheChosenSidesWhateverTheDisplayDoes) {
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    const QString path = work.filePath("relay.log");
    ASSERT_TRUE(logging.startLog(path));
    pass(deviceA, deviceB, "AB");
    pass(deviceB, deviceA, "c");

    engine.parameters().log.logB = false; // asked for every block
    pass(deviceB, deviceA, "not logged");
    engine.parameters().log.logB = true;
    engine.display().setEnabled(false);
    pass(deviceA, deviceB, "E");
    engine.display().setEnabled(true);
    TriggerSettings& trigger = engine.parameters().trigger;
    trigger.active = true;
    trigger.pattern = "!";
    trigger.postscaler = 1; // the display goes off once a byte after the hit went by
    trigger.autoDeactivate = true;
    pass(deviceA, deviceB, "!");
    pass(deviceA, deviceB, "F");
    EXPECT_FALSE(engine.display().enabled());
    pass(deviceA, deviceB, "G");
    engine.closeDown(false); // stops logging first: the open row is written

    EXPECT_EQ(logBody(path), "Comport A ('COM1:')\r\n"
                             "AB                        41 42\r\n"
                             "Comport B ('COM2:')\r\n"
                             "c                         63\r\n"
                             "Comport A ('COM1:')\r\n"
                             "E!FG                      45 21 46 47\r\n");
    EXPECT_FALSE(logging.logging());
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(LoggingTest, StartCommandsProposeANameAndReportAFileThatCannotBeCreated) {
    frontEnd.fileToSave.clear(); // the user cancels
    engine.cmdStartLog();
    engine.cmdStartRecording();
    ASSERT_EQ(frontEnd.saveDialogs.size(), 2u);
    const QString stamp = QDateTime::currentDateTime().toString("yyMMdd_HH");
    EXPECT_TRUE(frontEnd.saveDialogs[0].initialPath.startsWith("Brevant_" + stamp))
        << frontEnd.saveDialogs[0].initialPath.toStdString();
    EXPECT_TRUE(frontEnd.saveDialogs[0].initialPath.endsWith(".log"));
    EXPECT_EQ(frontEnd.saveDialogs[0].filter,
              "Log files (*.log)|*.log|Data files (*.dat)|*.dat|All files (*.*)|*.*||");
    EXPECT_EQ(frontEnd.saveDialogs[0].extension, "*.log");
    EXPECT_TRUE(frontEnd.saveDialogs[1].initialPath.endsWith(".rec"));
    EXPECT_EQ(frontEnd.saveDialogs[1].filter,
              "Recorder files (*.rec)|*.rec|Data files (*.dat)|*.dat|All files (*.*)|*.*||");
    EXPECT_FALSE(logging.logging());
    EXPECT_FALSE(logging.recording());
    EXPECT_TRUE(frontEnd.messages.isEmpty());

    frontEnd.fileToSave = work.filePath("no-such-folder/x.log");
    engine.cmdStartLog();
    engine.cmdStartRecording();
    ASSERT_EQ(frontEnd.messages.size(), 3);
    // The log file tells its cause itself; the recorder file stays silent.
    EXPECT_TRUE(frontEnd.messages[0].startsWith("'Ungültiger Pfad' beim Zugriff auf die Datei"));
    EXPECT_EQ(frontEnd.messages[1], "Unable to create file, sorry !");
    EXPECT_EQ(frontEnd.messages[2], "Unable to create file, sorry !");
    EXPECT_EQ(frontEnd.stateChanges, 0);

    frontEnd.fileToSave = work.filePath("x.log");
    engine.cmdStartLog();
    EXPECT_TRUE(logging.logging());
    EXPECT_EQ(frontEnd.stateChanges, 1);
    EXPECT_EQ(logging.writer().path(), work.filePath("x.log"));
}

// The indicators blink while a side runs (the recorder's only while side A runs) and stand
// still otherwise, visible exactly while their feature is on.
TEST_F(LoggingTest, IndicatorsBlinkWhileASideRunsAndStandStillOtherwise) {
    ASSERT_TRUE(logging.startLog(work.filePath("a.log")));
    ASSERT_TRUE(logging.startRecording(work.filePath("a.rec")));
    EXPECT_EQ(frontEnd.loggingShown, std::vector<bool>{true});
    EXPECT_EQ(frontEnd.recorderShown, std::vector<bool>{true});
    EXPECT_FALSE(logging.blinking());

    ASSERT_TRUE(relay.start(Side::B));
    EXPECT_TRUE(logging.blinking());
    ASSERT_TRUE(waitUntil([&] { return frontEnd.loggingShown.size() >= 3; }, 3000));
    EXPECT_EQ(frontEnd.recorderShown, std::vector<bool>{true}); // side A does not run

    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(waitUntil([&] { return frontEnd.recorderShown.size() >= 3; }, 3000));
    relay.stop(Side::B);
    EXPECT_TRUE(logging.blinking()); // side A still runs
    relay.stop(Side::A);
    EXPECT_FALSE(logging.blinking());
    EXPECT_TRUE(frontEnd.loggingShown.back());
    EXPECT_TRUE(frontEnd.recorderShown.back());
    for (const auto* shown : {&frontEnd.loggingShown, &frontEnd.recorderShown}) {
        for (size_t i = 1; i < shown->size(); ++i)
            EXPECT_NE((*shown)[i], (*shown)[i - 1]) << "reported without a change";
    }

    logging.stopLog();
    logging.stopRecording();
    EXPECT_FALSE(frontEnd.loggingShown.back());
    EXPECT_FALSE(frontEnd.recorderShown.back());
}

// The log and the recorder each end at their first failed write: their indicator goes, the
// commands show that they no longer run, and the front end hears which file failed and why;
// the relay goes on.
TEST_F(LoggingTest, AFailedWriteEndsTheLogOrTheRecordingWithItsIndicatorAndIsTold) {
    ASSERT_TRUE(relay.start(Side::A));
    ASSERT_TRUE(relay.start(Side::B));
    const QString real = work.filePath("real.log"), log = work.filePath("link.log");
    ASSERT_TRUE(QFile::link(real, log));
    ASSERT_TRUE(logging.startLog(log));
    ASSERT_TRUE(logging.startRecording("/dev/full"));
    const int changes = frontEnd.stateChanges;
    pass(deviceA, deviceB, "ab");
    EXPECT_TRUE(logging.logging());
    EXPECT_FALSE(logging.recording());
    EXPECT_FALSE(frontEnd.recorderShown.back());
    EXPECT_EQ(frontEnd.stateChanges, changes + 1);

    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QFile::link("/dev/full", log));
    pass(deviceB, deviceA, "cd");
    EXPECT_FALSE(logging.logging());
    EXPECT_FALSE(frontEnd.loggingShown.back());
    EXPECT_EQ(frontEnd.stateChanges, changes + 2);
    EXPECT_EQ(frontEnd.writeFailures,
              (QStringList{"Writing the recorder file '/dev/full' failed: No space left on "
                           "device.\nRecording stopped.",
                           "Writing the log file '" + log +
                               "' failed: No space left on device.\nLogging stopped."}));
    pass(deviceA, deviceB, "ef"); // the relay goes on
    EXPECT_EQ(frontEnd.writeFailures.size(), 2);
    EXPECT_TRUE(logBody(real).startsWith("Comport A")); // what came before the failure is there

    // Started again while the sides run, each shows its indicator at once.
    ASSERT_TRUE(logging.startLog(work.filePath("again.log")));
    ASSERT_TRUE(logging.startRecording(work.filePath("again.rec")));
    EXPECT_TRUE(frontEnd.loggingShown.back());
    EXPECT_TRUE(frontEnd.recorderShown.back());
}

TEST_F(LoggingTest, ClosingStopsLoggingAndTheRecorderBeforeTheSides) {
    ASSERT_TRUE(relay.start(Side::A));
    const QString log = work.filePath("close.log"), rec = work.filePath("close.rec");
    ASSERT_TRUE(logging.startLog(log));
    ASSERT_TRUE(logging.startRecording(rec));
    deviceA.write("xyz");
    ASSERT_TRUE(waitUntil([&] { return frontEnd.totalA == 3; }));
    engine.closeDown(false);
    EXPECT_FALSE(logging.logging());
    EXPECT_FALSE(logging.recording());
    EXPECT_FALSE(relay.started(Side::A));
    EXPECT_TRUE(logBody(log).endsWith("xyz                       78 79 7A\r\n"));
    EXPECT_EQ(read(rec).size(), 15);
}

} // namespace
