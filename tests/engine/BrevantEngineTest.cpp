/*
 * Drives BrevantEngine's parameter-file commands through a FakeFrontEnd that answers the file
 * dialogs with fileToOpen and fileToSave and records messages, questions and commits. An open that
 * is cancelled or fails must leave both the settings and the current file as they were. Saves
 * report success or failure by message. A start file that exists but cannot be read must survive
 * closing, and a save that runs out of disk space must keep the previous file.
 */
#include "engine/BrevantEngine.h"
#include "support/FakeFrontEnd.h"
#include "support/SmallTmpfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The one message expected for every open that fails, whatever made the file unreadable.
const QString kReadError =
    QStringLiteral("Error while reading parameters !\nPlease check your adjustment !");

class BrevantEngineTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so the files of one test never meet another's.
    QTemporaryDir dir;
    FakeFrontEnd frontEnd;
    BrevantEngine engine{frontEnd, frontEnd};

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Saves a file whose settings differ from the defaults.
    QString savedFile(const char* name) {
        // A second engine writes the file, so the fixture's engine keeps its defaults until it
        // opens it; saveAtClose writes to the current file.
        BrevantEngine writer(frontEnd, frontEnd);
        writer.parameters().sideA.portNumber = 17;
        writer.parameters().sideB.baudRate = 250000;
        writer.parameters().identifier = QStringLiteral("Line 4");
        writer.setCurrentParameterFile(path(name));
        EXPECT_TRUE(writer.saveAtClose());
        return path(name);
    }
};

TEST_F(BrevantEngineTest, OpenLoadsTheChosenFileAndMakesItCurrent) {
    const QString file = savedFile("other.dat");
    // The current file is only named, not loaded, so the engine still holds defaults, with port 1
    // on side A as the next checks show.
    engine.setCurrentParameterFile(path("Brevant.dat"));

    // An empty answer stands for a cancelled dialog: the result is Unchanged and no setting moves.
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
    // Only a header line and one more line, which the engine must refuse to read.
    bad.write("Datafile Brevant V6.00\r\n1\r\n");
    bad.close();

    frontEnd.fileToOpen = bad.fileName();
    EXPECT_EQ(engine.cmdOpen(), BrevantEngine::OpenResult::Failed);
    // The failed open keeps the file that was current before it.
    EXPECT_EQ(engine.currentParameterFile(), current);
    EXPECT_EQ(frontEnd.messages, QStringList{kReadError});
}

TEST_F(BrevantEngineTest, SaveAndSaveAsReportTheirResult) {
    // The parent folder does not exist, so Save must fail and say so.
    engine.setCurrentParameterFile(path("missing-folder/Brevant.dat"));
    engine.cmdSave();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Error saving parameters !!!");

    frontEnd.fileToSave = path("also-missing/x.dat");
    engine.cmdSaveAs();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Unable to create file !");
    // A Save As that fails leaves the current file unchanged.
    EXPECT_EQ(engine.currentParameterFile(), path("missing-folder/Brevant.dat"));

    frontEnd.fileToSave = path("chosen.dat");
    engine.cmdSaveAs();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Parameters successfully saved !");
    EXPECT_EQ(engine.currentParameterFile(), path("chosen.dat"));
    EXPECT_TRUE(QFile::exists(path("chosen.dat")));
    EXPECT_GT(frontEnd.commits, 0); // the controls were taken into the settings first

    // A cancelled Save As writes nothing and shows no message.
    frontEnd.fileToSave.clear(); // cancelled: nothing happens
    engine.cmdSaveAs();
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

// Unlike the helper in the output-file test, a missing file reads as empty here.
QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate replaces anything an earlier case left in the file; a failed ASSERT here only leaves
// this helper, not the test.
void writeFile(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The settings a user had in Brevant.dat before opening another file.
void setUserSettings(Parameters& p) {
    // Each value differs from the defaults, so a save of defaults in their place would show in the
    // checks after the open.
    p.sideA.portNumber = 17;
    p.sideA.baudRate = 57600;
    p.log.layout = 0;
    p.network.tcpPort = 6000;
    p.identifier = QStringLiteral("Line 4");
}

// A file that cannot be read whole changes no setting, and closing afterwards saves the
// settings in use, not defaults, to the file that was current.
TEST_F(BrevantEngineTest, OpenOfABadFileChangesNoSettingAndCloseSavesTheSettingsInUse) {
    // These settings differ from the user's, so any part of this file that got applied would make
    // the settings differ from `before`.
    Parameters other;
    other.sideA.portNumber = 5;
    other.sideB.baudRate = 2000000;
    other.network.tcpPort = 7000;
    LineFile file;
    ASSERT_TRUE(
        saveParameters(file, path("other.dat"), other, "tester", QDateTime::currentDateTime()));
    const QByteArray complete = contents(path("other.dat"));
    // Each case spoils the complete file in one way: the older version in its header, a cut after
    // a fixed number of lines, or nothing at all. Every one must be refused whole.
    const struct {
        const char* what;
        std::function<QByteArray()> make;
    } cases[] = {
        {"version 6.00", [&] { return QByteArray(complete).replace("V6.01", "V6.00"); }},
        {"header only", [&] { return complete.left(complete.indexOf('\n') + 1); }},
        {"cut behind 10 lines", [&] { return complete.split('\n').mid(0, 10).join('\n'); }},
        {"cut behind 56 lines", [&] { return complete.split('\n').mid(0, 56).join('\n'); }},
        {"cut behind 634 lines", [&] { return complete.split('\n').mid(0, 634).join('\n'); }},
        {"empty", [] { return QByteArray(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString current = path("Brevant.dat");
        // Removed so that each case starts from a file it writes itself.
        QFile::remove(current);
        BrevantEngine user(frontEnd, frontEnd);
        user.setCurrentParameterFile(current);
        setUserSettings(user.parameters());
        ASSERT_TRUE(user.saveAtClose());
        // Saved and read back, so `before` holds exactly what a round trip through the file gives.
        ASSERT_TRUE(user.loadAtStart());
        const Parameters before = user.parameters();

        writeFile(path("bad.dat"), c.make());
        frontEnd.fileToOpen = path("bad.dat");
        frontEnd.messages.clear();
        EXPECT_EQ(user.cmdOpen(), BrevantEngine::OpenResult::Failed);
        EXPECT_EQ(frontEnd.messages, QStringList{kReadError});
        // Equal to `before`: not a single setting of the refused file was applied.
        EXPECT_EQ(user.parameters(), before);
        EXPECT_EQ(user.currentParameterFile(), current);

        // A failed open does not stop the save at close, and what it saves is the user's settings,
        // checked field by field and whole.
        EXPECT_TRUE(user.saveAtClose());
        Parameters saved;
        ASSERT_TRUE(loadParameters(file, current, saved));
        EXPECT_EQ(saved.sideA.portNumber, 17);
        EXPECT_EQ(saved.sideA.baudRate, 57600);
        EXPECT_EQ(saved.log.layout, 0);
        EXPECT_EQ(saved.network.tcpPort, 6000u);
        EXPECT_EQ(saved, before);
    }
}

// A Brevant.dat that is there but cannot be read (a later version, a broken file) is not
// written over with the defaults at close; an explicit Save replaces it.
TEST_F(BrevantEngineTest, AnUnreadableStartFileIsNotWrittenOverAtClose) {
    const QString current = path("Brevant.dat");
    // A header of a later version than the engine writes.
    const QByteArray later = "Datafile Brevant V7.00\r\nsettings of a later version\r\n";
    writeFile(current, later);
    engine.setCurrentParameterFile(current);
    // The file exists but is refused: loading fails silently, the flag is set and the defaults
    // stay.
    EXPECT_FALSE(engine.loadAtStart());
    EXPECT_TRUE(engine.startFileUnread());
    EXPECT_EQ(engine.parameters(), Parameters());
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    // With the flag set, saveAtClose refuses to write, and after closeDown the file is byte for
    // byte what it was.
    EXPECT_FALSE(engine.saveAtClose());
    engine.closeDown();
    EXPECT_EQ(contents(current), later);

    // An explicit Save replaces the file with a V6.01 one and clears the flag, so later saves at
    // close go ahead.
    engine.cmdSave();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Parameters successfully saved !");
    EXPECT_FALSE(engine.startFileUnread());
    EXPECT_TRUE(contents(current).startsWith("Datafile Brevant V6.01\r\n"));
    EXPECT_TRUE(engine.saveAtClose());
}

// A save that fails for want of space is told as any failed save and keeps the previous file.
TEST_F(BrevantEngineTest, ASaveOnAFullDiskIsReportedAndKeepsThePreviousFile) {
    const QString folder = path("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallTmpfs disk(folder);
    // The test needs a small mounted file system; without one it is skipped with the reason given.
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString current = folder + QStringLiteral("/Brevant.dat");
    engine.setCurrentParameterFile(current);
    setUserSettings(engine.parameters());
    engine.cmdSave();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Parameters successfully saved !");
    const QByteArray before = contents(current);
    // Fills the rest of the small disk, so the next save has no room.
    ASSERT_TRUE(SmallTmpfs::fill(folder + QStringLiteral("/filler")));

    // Changed so the refused save would have written different contents.
    engine.parameters().sideA.portNumber = 1;
    engine.cmdSave();
    EXPECT_EQ(frontEnd.messages.takeLast(), "Error saving parameters !!!");
    // The failed save and the refused save at close both leave the earlier file exactly as it was.
    EXPECT_EQ(contents(current), before);
    EXPECT_FALSE(engine.saveAtClose());
    EXPECT_EQ(contents(current), before);
    // Hidden files are listed too: besides the two known files, no other file is left in the
    // folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Brevant.dat", "filler"}));
}

TEST_F(BrevantEngineTest, AMissingDefaultFileLeavesTheDefaults) {
    engine.setCurrentParameterFile(path("Brevant.dat"));
    EXPECT_FALSE(engine.loadAtStart());
    EXPECT_FALSE(engine.startFileUnread()); // a missing file is no unreadable one
    // The defaults differ by side, and the argument picks side A's or side B's.
    EXPECT_EQ(engine.parameters().sideA, PortSettings::defaults(true));
    EXPECT_EQ(engine.parameters().sideB, PortSettings::defaults(false));
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    // Without an identifier, both titles drop the " - " suffix.
    EXPECT_EQ(engine.startTitle(), "Brevant VSP Edition");
    EXPECT_EQ(engine.identifierTitle(), "Brevant");
}

} // namespace
