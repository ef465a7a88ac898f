/*
 * Runs installProcedure and uninstallProcedure directly, without dialogs, against a medium made by
 * makeMedium in a temporary user's folders. The fixture gathers every text the procedures report
 * into log through a sink lambda, and clears it before each run. The installation log holds only
 * the steps, not the header that installHeader makes. The stored installation path is read back
 * through InstallStore to show which runs change it. The last test covers prepareInstallFolder and
 * absoluteFolder on their own.
 */
#include "Setup/SetupProcedure.h"
#include "Setup/Common/UninstallProcedure.h"
#include "Setup/InstallStore.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace setuptest;

namespace {

// The steps of a successful Standard installation from a medium without a manual.
const QString kInstalledLog = "Deleting old files... Done\n"
                              "Deleting applications menu entries... Done\n"
                              "Copying new files... Done\n"
                              "Creating applications menu items... Done\n"
                              "\n\nBrevant installed!";

class SetupProcedureTest : public ::testing::Test {
protected:
    // Called again by the failure test for each case. Reassigning context and params there also
    // drops what the previous case changed.
    void SetUp() override {
        makeMedium(user.path("medium"));
        context = {user.env, user.path("medium")};
        params.installFolder = user.path("home/Brevant");
        params.osCode = 1;
        params.vspEdition = false;
        QDir().mkpath(params.installFolder);
    }
    bool install() {
        log.clear();
        // Each text handed to the sink is appended as it is, so the log is the exact concatenation
        // of the steps.
        return installProcedure(params, context, [this](const QString& t) { log += t; });
    }
    bool uninstall() {
        log.clear();
        // The uninstallation gets the folder and environment alone, and its log starts with its
        // own header, unlike the installation's.
        return uninstallProcedure(params.installFolder, context.env,
                                  [this](const QString& t) { log += t; });
    }
    QString startMenu() const { return user.env.xdgDataHome + "/applications/Brevant"; }
    // Empty when nothing has been stored yet, so value_or("") compares as an empty string.
    std::optional<QString> stored() const { return InstallStore(user.env).readInstallPath(); }

    TempUser user;
    SetupContext context;
    InstallParams params;
    QString log;
};

} // namespace

TEST_F(SetupProcedureTest, HeaderNamesSystemEditionAndFolder) {
    params.is32Bit = true;
    EXPECT_EQ(installHeader(params), "Start of installation of Brevant\n\n"
                                     "Operating System: Debian 12 - 32 Bit\n"
                                     "Installing Standard Edition\n"
                                     "Installing to " +
                                         params.installFolder + "\n\n");
    // Aggregate order is folder, code, is32Bit, vspEdition. {"/x", 0, false, true} reads as
    // Unknown, 64 Bit, VSP Edition.
    params = {"/x", 0, false, true};
    EXPECT_EQ(installHeader(params), "Start of installation of Brevant\n\n"
                                     "Operating System: Unknown - 64 Bit\n"
                                     "Installing VSP Edition\n"
                                     "Installing to /x\n\n");
}

TEST_F(SetupProcedureTest, StandardEditionIntoAnEmptyFolder) {
    ASSERT_TRUE(install());
    EXPECT_EQ(log, kInstalledLog);
    EXPECT_EQ(filesUnder(params.installFolder),
              QStringList({"Brevant", "Brevant Uninstall", "Brevant.manifest", "Edition.txt",
                           "brevant-relay", "brevant.png"}));
    EXPECT_EQ(readFile(params.installFolder + "/Edition.txt"), "Standard");
    EXPECT_TRUE(QFileInfo(params.installFolder + "/Brevant").isExecutable());
    // No manual on the medium: no Manual entry.
    EXPECT_EQ(filesUnder(startMenu()), QStringList({"Brevant.desktop", "Uninstall.desktop"}));
    EXPECT_EQ(stored().value_or(""), params.installFolder);
    // The Standard edition creates no ports folder.
    EXPECT_FALSE(QFileInfo::exists(user.env.portsFolder));
}

TEST_F(SetupProcedureTest, VspEditionWithManualPreparesVirtualPorts) {
    // The medium is remade with the manual, which adds a Manual menu entry pointing at
    // Brevant.pdf.
    makeMedium(user.path("medium"), true);
    params.vspEdition = true;
    ASSERT_TRUE(install());
    EXPECT_EQ(log, "Deleting old files... Done\n"
                   "Deleting applications menu entries... Done\n"
                   "Copying new files... Done\n"
                   "Preparing virtual serial ports... Done\n"
                   "Creating applications menu items... Done\n"
                   "\n\nBrevant installed!");
    EXPECT_TRUE(QFileInfo(user.env.portsFolder).isDir());
    EXPECT_EQ(readFile(params.installFolder + "/Edition.txt"), "VSP");
    EXPECT_EQ(filesUnder(startMenu()),
              QStringList({"Brevant.desktop", "Manual.desktop", "Uninstall.desktop"}));
    EXPECT_TRUE(readFile(startMenu() + "/Manual.desktop").contains("Brevant.pdf"));
}

// Root installs for every user: the menu entries go to the system's folder
// (/usr/local/share/applications), none into root's home; the uninstallation takes them away.
TEST_F(SetupProcedureTest, RootsMenuEntriesServeEveryUser) {
    // Only the root flag changes; the menu entries follow it to the system data folder.
    context.env.root = true;
    ASSERT_TRUE(install());
    EXPECT_EQ(log, kInstalledLog);
    const QString shared = user.env.systemDataFolder + "/applications/Brevant";
    EXPECT_EQ(filesUnder(shared), QStringList({"Brevant.desktop", "Uninstall.desktop"}));
    EXPECT_FALSE(QFileInfo::exists(startMenu()));
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(QFileInfo::exists(shared));
}

// The user typed a folder that holds his own files, with no earlier installation in it.
TEST_F(SetupProcedureTest, AFolderWithoutManifestIsNotEmptied) {
    // The empty folder made by SetUp is removed, and the home folder holding the user's file is
    // used instead.
    QDir().rmdir(params.installFolder);
    params.installFolder = user.env.home;
    writeFile(user.env.home + "/thesis.tex", "years of work");
    ASSERT_TRUE(install());
    EXPECT_TRUE(log.startsWith("Deleting old files... Done (no manifest of an earlier "
                               "installation in this folder: nothing deleted)\n"));
    // The uninstallation also deletes nothing outside a manifest, so thesis.tex remains.
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(filesUnder(user.env.home), QStringList({"thesis.tex"}));
}

TEST_F(SetupProcedureTest, FailuresEndTheInstallationAndKeepTheStoredFolder) {
    // Stored beforehand, so each case can show that a failed installation keeps the earlier path.
    InstallStore(user.env).writeInstallPath("/earlier");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString log;
    };
    const Case cases[] = {
        {"no Start-menu folder", [&] { context.env.home = context.env.xdgDataHome = QString(); },
         "Failure! Errorcode Read applications menu folder= 2\n\n\nInstallation failed"},
        {"medium without Common", [&] { context.sourceFolder = user.path("nowhere"); },
         "Deleting old files... Done\nDeleting applications menu entries... Done\n"
         "Copying new files... Failure! Unable to copy files to installation folder.\n"
         "\n\nInstallation failed"},
        {"manifest that reaches out",
         [&] {
             // A manifest entry reaching outside the folder through ".." makes the deletion
             // refuse. The menu step still runs, and the installation then stops.
             writeFile(params.installFolder + "/Brevant.manifest",
                       "# Brevant installation manifest 1\nF ../x\n");
         },
         "Deleting old files... Failure! Please remove files manually, then try again!\n"
         "Deleting applications menu entries... Done\n\n\nInstallation failed"},
        {"ports folder blocked by a file",
         [&] {
             params.vspEdition = true;
             // A plain file at the ports path prevents the folder from being created.
             writeFile(user.path("ports"), "file");
         },
         "Deleting old files... Done\nDeleting applications menu entries... Done\n"
         "Copying new files... Done\n"
         "Preparing virtual serial ports... Failure! Unable to create the ports folder " +
             user.path("ports") + ". Errorcode = 20\n\n\nInstallation failed"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        EXPECT_FALSE(install()) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        // No case leaves menu entries behind or changes the stored folder.
        EXPECT_FALSE(QFileInfo::exists(startMenu())) << c.what;
        EXPECT_EQ(stored().value_or(""), "/earlier") << c.what;
        // Files written by this case's arrange are removed so the next case starts clean.
        QFile::remove(user.path("ports"));
        QFile::remove(params.installFolder + "/Brevant.manifest");
    }
}

TEST_F(SetupProcedureTest, UninstallRemovesTheInstallationAndKeepsFolderAndStore) {
    ASSERT_TRUE(install());
    // Brevant.dat is not listed in the manifest, so the uninstallation leaves it.
    writeFile(params.installFolder + "/Brevant.dat", "settings");
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(log, "Start of uninstallation of Brevant\n\n"
                   "Deleting old files... Done\n"
                   "Deleting applications menu entries... Done\n"
                   "\n\nBrevant uninstalled!");
    EXPECT_EQ(filesUnder(params.installFolder), QStringList({"Brevant.dat"}));
    EXPECT_FALSE(QFileInfo::exists(startMenu()));
    // The uninstallation does not clear the stored path.
    EXPECT_EQ(stored().value_or(""), params.installFolder);

    // Without a Start-menu folder its step is left out; a bad manifest fails the run.
    context.env.home = context.env.xdgDataHome = QString();
    // With no menu folder the log has no menu step, and the unreadable manifest alone fails the
    // run.
    writeFile(params.installFolder + "/Brevant.manifest", "not a manifest");
    EXPECT_FALSE(uninstall());
    EXPECT_EQ(log, "Start of uninstallation of Brevant\n\n"
                   "Deleting old files... Failure! Please remove files manually, then try again!\n"
                   "\n\nUninstallation failed");
}

// prepareInstallFolder returns an empty text on success and a message otherwise. The folder must
// exist as a directory exactly when the message is empty.
TEST(SetupFolderTest, PreparesTheFolderOneLevelDeep) {
    TempUser user;
    writeFile(user.path("file"), "x");
    struct Case {
        QString folder;
        QString message;
    };
    // A folder that already exists is accepted. An existing file is refused with the
    // security-information message, and any path below a file cannot be created.
    const Case cases[] = {
        {user.path("new"), ""},
        {user.path("new"), ""}, // exists now
        {awkwardFolder(user.path("w")), ""},
        {user.path("missing/parent"), "Unable to create installation folder"},
        {user.path("file"), "Unable to write security information of installation folder"},
        {user.path("file/below"), "Unable to create installation folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepareInstallFolder(c.folder), c.message) << c.folder.toStdString();
        EXPECT_EQ(QFileInfo(c.folder).isDir(), c.message.isEmpty());
    }
    // Dots, double dots and a trailing slash are resolved: "/a/./b/../c/" becomes "/a/c".
    EXPECT_EQ(absoluteFolder("/a/./b/../c/"), "/a/c");
    // A relative name, even one starting with a dash, is resolved against the current folder.
    EXPECT_EQ(absoluteFolder("-rel"), QDir::current().absoluteFilePath("-rel"));
}
