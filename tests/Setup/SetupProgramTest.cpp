// The programs as a user runs them: the medium copied somewhere else, a user of his own,
// "Brevant Setup" and "Brevant Uninstall" in their unattended modes, and the installed
// programs started as the desktop starts them.
#include "Setup/InstallStore.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace setuptest;

namespace {

// The medium as the build produced it; each test copies it before running anything from it.
const QString kMedium = BREVANT_MEDIUM_DIR;
// The manual is present only when the build made Brevant.pdf, and the expected files and menu
// entries depend on it.
const bool kWithManual = QFileInfo::exists(BREVANT_BUILD_DIR "/Brevant.pdf");

// Sorted because the comparisons with filesUnder are order-sensitive.
QStringList installedFiles() {
    QStringList files{"Brevant",     "Brevant Uninstall", "Brevant.manifest",
                      "Edition.txt", "brevant-relay",     "brevant.png"};
    if (kWithManual)
        files << "Brevant.pdf";
    files.sort();
    return files;
}

// The process whose environment holds `marker`, or 0.
pid_t findProcess(const QByteArray& marker) {
    // Entries that are not numbers give 0 from toInt and are skipped. An environ file holds
    // KEY=VALUE pairs separated by NUL bytes, so the marker has to match one pair exactly.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        const pid_t pid = entry.toInt();
        if (pid > 0 && readFile("/proc/" + entry + "/environ").split('\0').contains(marker))
            return pid;
    }
    return 0;
}

// The parameter picks the install folder: true for the awkward one, false for a plain folder under
// home.
class SetupProgramTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The medium runs from wherever it is copied.
        medium = user.path("copied medium");
        // "cp -a" keeps modes, so the copied programs stay executable.
        ASSERT_EQ(run("cp", {"-a", kMedium, medium}).exitCode, 0);
        env = user.processEnvironment();
        folder = GetParam() ? awkwardFolder(user.path("w")) : user.path("home/Brevant");
        // Removed first, so the final check shows that the installer and uninstaller leave /tmp/x
        // alone.
        QFile::remove("/tmp/x");
    }
    Outcome setup(const QStringList& args) { return run(medium + "/Brevant Setup", args, env); }
    Outcome uninstall(const QStringList& args) {
        // Runs the uninstaller installed in the folder, not the one on the medium.
        return run(folder + "/Brevant Uninstall", args, env);
    }
    // The programs run as the test does: root's menu entries are every user's.
    QString startMenu() const {
        // Matches the procedure's rule: the effective user decides which menu folder the programs
        // write.
        return (::geteuid() == 0 ? user.env.systemDataFolder : user.env.xdgDataHome) +
               "/applications/Brevant";
    }

    // Starts Brevant through its desktop entry as a desktop does; checks the program and its
    // working folder and ends it.
    void launchFromStartMenu() {
        // The fixture's address makes the mark distinct from any other test run at the same time.
        const QByteArray marker = "BREVANT_TEST_MARK=" + QByteArray::number(qint64(this));
        QProcessEnvironment launchEnv = env;
        launchEnv.insert("BREVANT_TEST_MARK", QString::number(qint64(this)));
        const Outcome launch = run("gio", {"launch", startMenu() + "/Brevant.desktop"}, launchEnv);
        ASSERT_EQ(launch.exitCode, 0) << launch.err.toStdString();
        // The desktop's launcher may show the mark in a process of its own before Brevant's
        // program runs: wait for the process that runs the program.
        pid_t pid = 0;
        // Up to 250 tries 20 ms apart, about five seconds. If only the launcher's process ever
        // carries the mark, the expectations below fail on its exe.
        for (int i = 0; i < 250; ++i, QThread::msleep(20)) {
            pid = findProcess(marker);
            if (pid &&
                QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget() == folder + "/Brevant")
                break;
        }
        ASSERT_NE(pid, 0);
        const QString proc = "/proc/" + QString::number(pid);
        EXPECT_EQ(QFileInfo(proc + "/exe").symLinkTarget(), folder + "/Brevant");
        // The desktop entry must start Brevant with the installation folder as its working folder.
        EXPECT_EQ(QFileInfo(proc + "/cwd").symLinkTarget(), folder);
        ::kill(pid, SIGKILL);
    }

    TempUser user;
    QProcessEnvironment env;
    QString medium, folder;
};

} // namespace

TEST_P(SetupProgramTest, InstallRunReinstallUninstall) {
    // Runs under both folders, ending in an uninstallation, so each instance leaves only the
    // user's file behind.
    const Outcome first = setup({"--unattended", "--edition", "vsp", "--folder", folder});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    // The operating system line depends on the machine running the test, so only the start and the
    // end are compared.
    EXPECT_TRUE(first.out.startsWith("Start of installation of Brevant\n\nOperating System: "));
    EXPECT_TRUE(first.out.endsWith("Installing VSP Edition\nInstalling to " + folder +
                                   "\n\n"
                                   "Deleting old files... Done\n"
                                   "Deleting applications menu entries... Done\n"
                                   "Copying new files... Done\n"
                                   "Preparing virtual serial ports... Done\n"
                                   "Creating applications menu items... Done\n"
                                   "\n\nBrevant installed!\n"))
        << first.out.toStdString();
    EXPECT_EQ(filesUnder(folder), installedFiles());
    // The installed program is a byte-for-byte copy of the medium's Common file.
    EXPECT_EQ(readFile(folder + "/Brevant"), readFile(kMedium + "/Common/Brevant"));
    QStringList entries{"Brevant.desktop", "Uninstall.desktop"};
    if (kWithManual)
        entries.insert(1, "Manual.desktop");
    EXPECT_EQ(filesUnder(startMenu()), entries);
    EXPECT_EQ(InstallStore(user.env).readInstallPath().value_or(""), folder);

    const Outcome help = run(folder + "/brevant-relay", {"--help"}, env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: brevant-relay [--params FILE]"));
    launchFromStartMenu();

    // Again over it: the installed files are replaced, the user's stay.
    writeFile(folder + "/Brevant.dat", "the user's settings");
    // Changing an installed file shows that the reinstallation replaces it from the medium.
    writeFile(folder + "/brevant.png", "changed");
    const Outcome second = setup({"--unattended", "--edition", "standard", "--folder", folder});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Installing Standard Edition\n"));
    EXPECT_TRUE(second.out.contains("Deleting old files... Done\n"));
    // The Standard edition has no ports step.
    EXPECT_FALSE(second.out.contains("virtual serial ports"));
    EXPECT_EQ(readFile(folder + "/brevant.png"), readFile(kMedium + "/Common/brevant.png"));
    EXPECT_EQ(readFile(folder + "/Edition.txt"), readFile(kMedium + "/Standard/Edition.txt"));
    EXPECT_EQ(readFile(folder + "/Brevant.dat"), "the user's settings");

    // The uninstaller removes itself with the rest.
    const Outcome removed = uninstall({"--unattended", "--folder", folder});
    ASSERT_EQ(removed.exitCode, 0) << removed.out.toStdString();
    EXPECT_EQ(removed.out, "Start of uninstallation of Brevant\n\n"
                           "Deleting old files... Done\n"
                           "Deleting applications menu entries... Done\n"
                           "\n\nBrevant uninstalled!\n");
    // The uninstaller deletes its own file along with the rest of the installation.
    EXPECT_EQ(filesUnder(folder), QStringList({"Brevant.dat"}));
    EXPECT_FALSE(QFileInfo::exists(startMenu()));
    EXPECT_EQ(InstallStore(user.env).readInstallPath().value_or(""), folder);
    EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
}

// Names the two instances Awkward and Plain.
INSTANTIATE_TEST_SUITE_P(Folders, SetupProgramTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Awkward" : "Plain"; });

// Exit code 0 means success, 1 a refused or failed run, and 2 a bad command line with the usage
// text on stderr. Nothing is written to stdout in these cases.
TEST(SetupProgramFailureTest, ExitCodesTellFailuresAndBadCommandLines) {
    TempUser user;
    QProcessEnvironment env = user.processEnvironment();
    const QString setup = kMedium + "/Brevant Setup";
    // The uninstaller is run from the medium's Common folder, since nothing is installed here.
    const QString uninstall = kMedium + "/Common/Brevant Uninstall";
    const QString folder = user.path("b");
    struct Case {
        QString program;
        QStringList args;
        int exitCode;
        QString out, err;
    };
    const Case cases[] = {
        {setup, {"--unattended", "--edition", "vsp"}, 1, "", "No installation folder choosen!\n"},
        {setup,
         {"--unattended", "--edition", "both", "--folder", folder},
         2,
         "",
         "usage: \"Brevant Setup\" --unattended --edition vsp|standard --folder DIR\n"},
        {setup,
         {"--unattended", "--folder"},
         2,
         "",
         "usage: \"Brevant Setup\" --unattended --edition vsp|standard --folder DIR\n"},
        {setup,
         {"--unattended", "--edition", "vsp", "--folder", user.path("no/such")},
         1,
         "",
         "Unable to create installation folder\n"},
        {uninstall,
         {"--unattended", "--folder", user.path("none")},
         1,
         "",
         "Cannot find installation folder!\n"},
        {uninstall,
         {"--unattended", "--folder", folder, "--edition", "vsp"},
         2,
         "",
         "usage: \"Brevant Uninstall\" --unattended --folder DIR\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.program, c.args, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // No folder for a user's applications menu: the installation fails before it changes
    // anything. Root's menu entries go to the system's folder, whatever HOME says.
    env.remove("HOME");
    // With both HOME and XDG_DATA_HOME gone, an ordinary user has no folder for menu entries.
    env.remove("XDG_DATA_HOME");
    const Outcome r = run(setup, {"--unattended", "--edition", "vsp", "--folder", folder}, env);
    // As root the menu entries go to the system folder, so the installation succeeds.
    if (::geteuid() == 0) {
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_TRUE(
            QFileInfo::exists(user.env.systemDataFolder + "/applications/Brevant/Brevant.desktop"));
        return;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.endsWith("Failure! Errorcode Read applications menu folder= 2\n\n\n"
                               "Installation failed\n"))
        << r.out.toStdString();
    // The failure comes before any file is copied.
    EXPECT_EQ(filesUnder(folder), QStringList());
}

TEST(MediumTest, HoldsTheProgramsWithoutPathsOfTheBuildAndItsArchiveToo) {
    QStringList expected{"Brevant Setup",        "Common/Brevant",     "Common/Brevant Uninstall",
                         "Common/brevant-relay", "Common/brevant.png", "Standard/Edition.txt",
                         "VSP/Edition.txt"};
    if (kWithManual)
        expected << "Common/Brevant.pdf";
    expected.sort();
    EXPECT_EQ(filesUnder(kMedium), expected);
    // Each program must be executable and must not contain the build or source folder paths.
    for (const QString program :
         {"Brevant Setup", "Common/Brevant", "Common/Brevant Uninstall", "Common/brevant-relay"}) {
        const QByteArray bytes = readFile(kMedium + "/" + program);
        EXPECT_TRUE(QFileInfo(kMedium + "/" + program).isExecutable());
        EXPECT_FALSE(bytes.contains(BREVANT_BUILD_DIR)) << program.toStdString();
        EXPECT_FALSE(bytes.contains(BREVANT_SOURCE_DIR)) << program.toStdString();
    }
    // The archive must hold the same files under a top-level "medium/" folder.
    const Outcome list = run("tar", {"tzf", BREVANT_MEDIUM_ARCHIVE});
    ASSERT_EQ(list.exitCode, 0);
    QStringList archived;
    for (const QString& line : list.out.split('\n', Qt::SkipEmptyParts)) {
        // Folder entries are skipped and the "medium/" prefix is cut off, so the names compare
        // with the medium's list.
        if (!line.endsWith('/'))
            archived << line.mid(QStringLiteral("medium/").size());
    }
    archived.sort();
    EXPECT_EQ(archived, expected);
}
