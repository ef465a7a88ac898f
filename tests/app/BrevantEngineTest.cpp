/*
 * Checks how BrevantEngine opens, saves and loads parameter files. A FakeFrontEnd supplies the
 * file names a user would pick and records the messages, questions and commits the engine
 * produces. Each test works in a fresh temporary folder. savedFile writes its file with a second
 * engine, so the engine under test still holds the defaults when a test starts. The expected
 * strings are the exact texts shown to the user.
 */
#include "app/BrevantEngine.h"
#include "support/FakeFrontEnd.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kReadError =
    QStringLiteral("Error while reading parameters !\nPlease check your adjustment !");

class BrevantEngineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeFrontEnd frontEnd;
    // frontEnd is declared before engine, so it is constructed first; the same fake fills both
    // front-end arguments.
    BrevantEngine engine{frontEnd, frontEnd};

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Saves a file whose settings differ from the defaults.
    QString savedFile(const char* name) {
        // A separate writer keeps `engine` at its defaults until it loads this file.
        BrevantEngine writer(frontEnd, frontEnd);
        writer.parameters().sideA.portNumber = 17;
        writer.parameters().sideB.baudRate = 250000;
        writer.parameters().identifier = QStringLiteral("Line 4");
        writer.setCurrentParameterFile(path(name));
        // saveAtClose writes to the current parameter file set just above.
        EXPECT_TRUE(writer.saveAtClose());
        return path(name);
    }
};

TEST_F(BrevantEngineTest, OpenLoadsTheChosenFileAndMakesItCurrent) {
    const QString file = savedFile("other.dat");
    engine.setCurrentParameterFile(path("Brevant.dat"));

    // An empty name stands for a cancelled file chooser: the result is Unchanged and side A keeps
    // the default port 1.
    frontEnd.fileToOpen.clear(); // cancelled
    EXPECT_EQ(engine.cmdOpen(), BrevantEngine::OpenResult::Unchanged);
    EXPECT_EQ(engine.parameters().sideA.portNumber, 1);

    frontEnd.fileToOpen = file;
    EXPECT_EQ(engine.cmdOpen(), BrevantEngine::OpenResult::Loaded);
    EXPECT_EQ(engine.currentParameterFile(), file);
    EXPECT_EQ(engine.parameters().sideA.portNumber, 17);
    EXPECT_EQ(engine.parameters().sideB.baudRate, 250000);
    EXPECT_EQ(engine.startTitle(), "Brevant VSP Edition - Line 4");
    EXPECT_EQ(engine.identifierTitle(), "Brevant - Line 4");
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    EXPECT_TRUE(frontEnd.questions.isEmpty()); // no side runs, so nothing to confirm
}

TEST_F(BrevantEngineTest, OpenOfABadFileKeepsThePathAndReports) {
    const QString current = path("Brevant.dat");
    engine.setCurrentParameterFile(current);
    QFile bad(path("bad.dat"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A valid header followed by a single value is too short to read, which gives kReadError.
    bad.write("Datafile Brevant V6.00\r\n1\r\n");
    bad.close();

    frontEnd.fileToOpen = bad.fileName();
    EXPECT_EQ(engine.cmdOpen(), BrevantEngine::OpenResult::Failed);
    // A failed open leaves the previous path current.
    EXPECT_EQ(engine.currentParameterFile(), current);
    EXPECT_EQ(frontEnd.messages, QStringList{kReadError});
}

TEST_F(BrevantEngineTest, SaveAndSaveAsReportTheirResult) {
    // The parent folder does not exist, so the save cannot create the file.
    engine.setCurrentParameterFile(path("missing-folder/Brevant.dat"));
    engine.cmdSave();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Error saving parameters !!!");

    frontEnd.fileToSave = path("also-missing/x.dat");
    engine.cmdSaveAs();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Unable to create file !");
    // A failed Save As does not switch the current file.
    EXPECT_EQ(engine.currentParameterFile(), path("missing-folder/Brevant.dat"));

    frontEnd.fileToSave = path("chosen.dat");
    engine.cmdSaveAs();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Parameters successfully saved !");
    EXPECT_EQ(engine.currentParameterFile(), path("chosen.dat"));
    EXPECT_TRUE(QFile::exists(path("chosen.dat")));
    EXPECT_GT(frontEnd.commits, 0); // the controls were taken into the settings first

    // An empty fileToSave acts as a cancelled dialog: no file, no message.
    frontEnd.fileToSave.clear(); // cancelled: nothing happens
    engine.cmdSaveAs();
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(BrevantEngineTest, AMissingDefaultFileLeavesTheDefaults) {
    engine.setCurrentParameterFile(path("Brevant.dat"));
    // A missing file returns false without any message and leaves both sides at their defaults.
    EXPECT_FALSE(engine.loadAtStart());
    EXPECT_EQ(engine.parameters().sideA, PortSettings::defaults(true));
    EXPECT_EQ(engine.parameters().sideB, PortSettings::defaults(false));
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    EXPECT_EQ(engine.startTitle(), "Brevant VSP Edition");
    EXPECT_EQ(engine.identifierTitle(), "Brevant");
}

} // namespace
