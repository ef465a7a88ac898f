/*
 * Tests of Manifest. It copies a source tree into an install folder, notes the files and folders
 * the copy made, writes them to Brevant.manifest, reads that list back, and deletes only what is
 * listed. The fixture puts a source tree (an executable prog and two nested subfolders) and an
 * empty install folder inside one temporary base. Files placed in the base but outside the install
 * folder show that reading, deleting and copying never reach past it.
 */
#include "Setup/Manifest.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace setuptest;

namespace {

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = base.filePath("medium");
        folder = base.filePath("install");
        QDir().mkpath(source + "/sub/deeper");
        QDir().mkpath(folder);
        writeFile(source + "/prog", "program");
        // Mode 0705: owner read, write and execute, others read and execute; the copy must give
        // the installed prog the same mode.
        QFile::setPermissions(source + "/prog", QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther);
        writeFile(source + "/sub/a b.txt", "a");
        writeFile(source + "/sub/deeper/c", "c");
    }
    QString manifestText() const { return readFile(folder + "/Brevant.manifest"); }

    QTemporaryDir base;
    QString source, folder;
};

} // namespace

TEST_F(ManifestTest, CopiesWithModesAndListsWhatItCopiedAndMade) {
    // Because sub already exists, made.folders lists only sub/deeper: only folders the copy
    // creates are recorded.
    QDir().mkpath(folder + "/sub"); // exists already: not made by the copy
    writeFile(folder + "/prog", "old");
    // The inode of the old prog is kept to show that the copy puts a new file in its place instead
    // of writing into it.
    struct stat before {};
    ::stat(QFile::encodeName(folder + "/prog").constData(), &before);
    Manifest::Entries made;
    ASSERT_TRUE(Manifest::copyTree(source, folder, made));
    EXPECT_EQ(made.files, QStringList({"prog", "sub/a b.txt", "sub/deeper/c"}));
    EXPECT_EQ(made.folders, QStringList({"sub/deeper"}));
    EXPECT_EQ(readFile(folder + "/prog"), "program");
    struct stat after {};
    ::stat(QFile::encodeName(folder + "/prog").constData(), &after);
    // Masking with 07777 drops the file type bits and leaves only the permission bits to compare.
    EXPECT_EQ(after.st_mode & 07777, 0705u);
    EXPECT_NE(after.st_ino, before.st_ino); // replaced, not written into
    EXPECT_EQ(filesUnder(folder), QStringList({"prog", "sub/a b.txt", "sub/deeper/c"}));
    EXPECT_FALSE(Manifest::copyTree(base.filePath("missing"), folder, made));
}

TEST_F(ManifestTest, ListsAnyNameAndReadsItBack) {
    // Names with blanks, backslashes, LF, CR, UTF-8 and shell characters must come back from write
    // and read exactly, so the escaping has to round-trip each of them.
    const Manifest::Entries entries{{"a", "with blank", "back\\slash", "line\nfeed", "cr\rx",
                                     "d/\xC3\xA9", "-x $(touch y); `z` 'q' \"q\""},
                                    {"d", "d/e"}};
    ASSERT_TRUE(Manifest::write(folder, entries));
    Manifest::Entries read;
    ASSERT_EQ(Manifest::read(folder, read), Manifest::ReadResult::Ok);
    EXPECT_EQ(read.files, entries.files);
    EXPECT_EQ(read.folders, entries.folders);
    EXPECT_EQ(Manifest::read(base.filePath("none"), read), Manifest::ReadResult::Missing);
}

TEST_F(ManifestTest, RefusesAManifestThatWouldReachOutsideTheFolder) {
    // Each text is refused as a whole: no header line, an absolute path, ".." steps, ".", an empty
    // step, an empty name, an unknown kind letter, an unknown escape.
    const char* bad[] = {
        "F a\n", // no header
        "# Brevant installation manifest 1\nF /etc/passwd\n",
        "# Brevant installation manifest 1\nF ../outside\n",
        "# Brevant installation manifest 1\nF a/../../outside\n",
        "# Brevant installation manifest 1\nD .\n",
        "# Brevant installation manifest 1\nF a//b\n",
        "# Brevant installation manifest 1\nF \n",
        "# Brevant installation manifest 1\nX a\n",
        "# Brevant installation manifest 1\nF a\\q\n", // unknown escape
    };
    writeFile(base.filePath("outside"), "keep");
    writeFile(folder + "/a", "keep too");
    for (const char* text : bad) {
        writeFile(folder + "/Brevant.manifest", text);
        Manifest::Entries read;
        EXPECT_EQ(Manifest::read(folder, read), Manifest::ReadResult::Invalid) << text;
        // When a manifest is refused, delete fails, and neither "outside" nor the listed "a" is
        // touched.
        EXPECT_EQ(Manifest::deleteInstalled(folder), Manifest::DeleteResult::Failed) << text;
    }
    EXPECT_EQ(readFile(base.filePath("outside")), "keep");
    EXPECT_EQ(readFile(folder + "/a"), "keep too");
}

TEST_F(ManifestTest, DeletesOnlyWhatWasInstalledAndLeavesTheUsersFiles) {
    Manifest::Entries made;
    ASSERT_TRUE(Manifest::copyTree(source, folder, made));
    // A listed file that is already gone must not stop the delete.
    made.files << "gone already";
    ASSERT_TRUE(Manifest::write(folder, made));
    writeFile(folder + "/Brevant.dat", "settings");
    // A file the user added keeps its folder; Brevant.dat and recordings are not listed, so they
    // stay.
    writeFile(folder + "/sub/deeper/trace.log", "log"); // keeps its folder
    QDir().mkpath(folder + "/recordings");
    ASSERT_EQ(Manifest::deleteInstalled(folder), Manifest::DeleteResult::Deleted);
    // Brevant.manifest is not in the list, so it is deleted along with the listed files; that is
    // why the second delete reports NoManifest.
    EXPECT_EQ(filesUnder(folder), QStringList({"Brevant.dat", "sub/deeper/trace.log"}));
    EXPECT_TRUE(QFileInfo(folder + "/recordings").isDir());
    // Without a manifest nothing is deleted.
    EXPECT_EQ(Manifest::deleteInstalled(folder), Manifest::DeleteResult::NoManifest);
    EXPECT_EQ(filesUnder(folder), QStringList({"Brevant.dat", "sub/deeper/trace.log"}));
}

TEST_F(ManifestTest, FollowsNoLinkOutOfTheFolder) {
    const QString outside = base.filePath("outside");
    QDir().mkpath(outside);
    writeFile(outside + "/c", "precious");
    writeFile(outside + "/prog", "precious");
    // "sub/c" lies under a folder that will be a link, "prog" is not in the folder at all, "link"
    // will be a link, and "d" will be a folder although it is listed as a file.
    ASSERT_TRUE(Manifest::write(folder, {{"sub/c", "prog", "link", "d"}, {"sub"}}));
    ASSERT_TRUE(QFile::link(outside, folder + "/sub"));            // a listed folder is a link
    ASSERT_TRUE(QFile::link(outside + "/prog", folder + "/link")); // a listed file is a link
    QDir().mkpath(folder + "/d/x");                                // a listed file is a folder
    ASSERT_EQ(Manifest::deleteInstalled(folder), Manifest::DeleteResult::Deleted);
    // Nothing behind the links was deleted.
    EXPECT_EQ(filesUnder(outside), QStringList({"c", "prog"}));
    // The listed link itself is removed, not the file it points to.
    EXPECT_FALSE(QFileInfo(folder + "/link").isSymLink());
    EXPECT_TRUE(QFileInfo(folder + "/sub").isSymLink());
    EXPECT_TRUE(QFileInfo(folder + "/d/x").isDir());
    // Copying through a linked folder is refused as well.
    Manifest::Entries made;
    // sub is still a link to the outside folder, so the copy refuses instead of writing through
    // it.
    EXPECT_FALSE(Manifest::copyTree(source, folder, made));
    EXPECT_EQ(filesUnder(outside), QStringList({"c", "prog"}));
}
