/*
 * Tests of InstallStore, run against the environment of a temporary user: which install folder it
 * proposes, how it keeps a folder text in install.ini under the config folder, and where the start
 * menu folder comes from. Each case builds its own SetupEnvironment from the user's and changes
 * only the fields under test. The start menu test changes HOME, XDG_DATA_HOME and XDG_DATA_DIRS of
 * the process itself, because SetupEnvironment::fromProcess reads them, and puts the old values
 * back afterwards.
 */
#include "Setup/InstallStore.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <climits>

#include <gtest/gtest.h>

using setuptest::TempUser;

TEST(InstallStoreTest, ProposesTheStoredFolderElseTheUsersOrRootsDefault) {
    struct Case {
        const char* what;
        bool root;
        bool xdgData;
        bool home;
        QString stored; // empty: no install.ini
        QString expected;
    };
    TempUser user;
    const QString data = user.env.xdgDataHome;
    // A slash and PATH_MAX characters is longer than a path may be, so the stored text is passed
    // over and the default is proposed.
    const QString tooLong = "/" + QString(PATH_MAX, 'x');
    // A stored folder wins even for root. A stored text counts only up to a NUL, so "/a/b", NUL,
    // "c" gives "/a/b". With neither a data folder nor a home the proposal is empty.
    const Case cases[] = {
        {"user, XDG_DATA_HOME", false, true, true, {}, data + "/Brevant"},
        {"user, HOME only", false, false, true, {}, user.env.home + "/.local/share/Brevant"},
        {"root", true, true, true, {}, "/opt/Brevant"},
        {"stored wins", true, true, true, "/srv/my tools/Brevant", "/srv/my tools/Brevant"},
        {"stored up to NUL", false, true, true, QString("/a/b") + QChar(0) + "c", "/a/b"},
        {"stored too long", false, true, true, tooLong, data + "/Brevant"},
        {"no folder at all", false, false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SetupEnvironment env = user.env;
        env.root = c.root;
        env.xdgDataHome = c.xdgData ? data : QString();
        env.home = c.home ? user.env.home : QString();
        const InstallStore store(env);
        // Every case keeps the user's config folder and so the same install.ini; without this
        // removal the folder stored by "stored wins" would still be read in the cases after it.
        QFile::remove(store.iniPath());
        if (!c.stored.isEmpty())
            store.writeInstallPath(c.stored);
        EXPECT_EQ(store.defaultInstallFolder(), c.expected) << c.what;
    }
}

TEST(InstallStoreTest, KeepsAnyFolderTextInInstallIniOfTheConfigFolder) {
    TempUser user;
    const InstallStore store(user.env);
    EXPECT_EQ(store.iniPath(), user.env.xdgConfigHome + "/Brevant/install.ini");
    EXPECT_FALSE(store.readInstallPath().has_value());
    // These texts hold characters that mean something in INI syntax ('=', ',', ';', '#', '\\',
    // brackets) and a UTF-8 'é'; each must read back exactly as written.
    for (const QString& folder : {QString("/opt/Brevant"), setuptest::awkwardFolder(user.path("x")),
                                  QString("/t/a=b,c;d#e \\ \xC3\xA9 [s]")}) {
        store.writeInstallPath(folder);
        EXPECT_EQ(store.readInstallPath().value_or("<none>"), folder);
    }
    // Without a config folder nothing is stored, and nothing is reported.
    SetupEnvironment none;
    InstallStore(none).writeInstallPath("/x");
    EXPECT_FALSE(InstallStore(none).readInstallPath().has_value());
    // A config folder that cannot be made: the write is ignored.
    setuptest::writeFile(user.path("file"), "x");
    SetupEnvironment blocked = user.env;
    // The config folder is a path to a regular file, so no folder can be made below it.
    blocked.xdgConfigHome = user.path("file");
    InstallStore(blocked).writeInstallPath("/x");
    EXPECT_FALSE(InstallStore(blocked).readInstallPath().has_value());
}

TEST(InstallStoreTest, StartMenuFolderComesFromTheDataFolderOrIsUnreadable) {
    struct Case {
        const char* home;
        const char* xdgData;
        QString folder;
        int error;
    };
    const Case cases[] = {
        {"/h", "/d", "/d/applications/Brevant", 0},
        {"/h", nullptr, "/h/.local/share/applications/Brevant", 0},
        {"/h", "relative/d", "/h/.local/share/applications/Brevant", 0}, // not absolute: ignored
        {nullptr, "/d", "/d/applications/Brevant", 0},
        {nullptr, nullptr, "", ENOENT},
        {"relative/h", nullptr, "", ENOENT},
    };
    // qgetenv gives a null array for an unset variable, which is how XDG_DATA_HOME is later told
    // apart from one that was set to empty.
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            value ? qputenv(name, value) : qunsetenv(name);
        };
        set("HOME", c.home);
        set("XDG_DATA_HOME", c.xdgData);
        // root is forced off so the per-user rules apply whichever user runs the test.
        SetupEnvironment user = SetupEnvironment::fromProcess();
        user.root = false;
        // A relative XDG_DATA_HOME is ignored and the HOME rule is used. With no usable HOME and
        // no data folder the folder is empty and errorCode is ENOENT.
        const InstallStore::StartMenu menu = InstallStore(user).readStartMenuFolder();
        EXPECT_EQ(menu.folder, c.folder)
            << (c.home ? c.home : "-") << " " << (c.xdgData ? c.xdgData : "-");
        EXPECT_EQ(menu.errorCode, c.error);
    }
    qputenv("HOME", oldHome);
    oldData.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", oldData);

    // Root installs for every user: the first folder of XDG_DATA_DIRS, else /usr/local/share,
    // whatever its own home is.
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS and a relative first entry both give /usr/local/share; the later
    // /usr/share is not tried. The trailing slash of "/srv/share/" is not doubled.
    for (auto [dirs, folder] : {std::pair{"", "/usr/local/share/applications/Brevant"},
                                {"relative:/usr/share", "/usr/local/share/applications/Brevant"},
                                {"/srv/share/:/usr/share", "/srv/share/applications/Brevant"}}) {
        qputenv("XDG_DATA_DIRS", dirs);
        SetupEnvironment root = SetupEnvironment::fromProcess();
        root.root = true;
        EXPECT_EQ(InstallStore(root).readStartMenuFolder().folder, folder) << dirs;
    }
    oldDirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", oldDirs);
}
