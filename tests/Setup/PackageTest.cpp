// The Debian package as cpack makes it, read with dpkg-deb and checked with lintian and
// hardening-check.
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdio>

#include <gtest/gtest.h>

using namespace setuptest;

TEST(PackageTest, CpackMakesADebWithProgramsDesktopEntryIconManualAndManPages) {
    QTemporaryDir out;
    const Outcome pack =
        run(BREVANT_CPACK,
            {"-G", "DEB", "--config", BREVANT_BUILD_DIR "/CPackConfig.cmake", "-B", out.path()},
            QProcessEnvironment::systemEnvironment(), BREVANT_BUILD_DIR, 300000);
    ASSERT_EQ(pack.exitCode, 0) << pack.out.toStdString() << pack.err.toStdString();
    const QStringList debs = QDir(out.path()).entryList({"*.deb"});
    ASSERT_EQ(debs.size(), 1);
    const QString deb = out.filePath(debs[0]);
    EXPECT_TRUE(debs[0].startsWith("brevant_6.01-1_")) << debs[0].toStdString();

    const Outcome info = run("dpkg-deb", {"--info", deb});
    ASSERT_EQ(info.exitCode, 0);
    for (const char* field : {" Package: brevant\n", " Version: 6.01-1\n", " Section: comm\n",
                              " Depends: ", "libqt6widgets6"})
        EXPECT_TRUE(info.out.contains(field)) << field << "\n" << info.out.toStdString();

    const Outcome contents = run("dpkg-deb", {"--contents", deb});
    ASSERT_EQ(contents.exitCode, 0);
    QStringList files;
    for (const QString& line : contents.out.split('\n', Qt::SkipEmptyParts)) {
        const QString path = line.section(QStringLiteral(" -> "), 0, 0).section(' ', -1);
        if (!path.endsWith('/'))
            files << path;
    }
    QStringList expected{"./usr/bin/Brevant",
                         "./usr/bin/brevant-relay",
                         "./usr/lib/systemd/system/brevant-relay@.service",
                         "./usr/share/applications/brevant.desktop",
                         "./usr/share/doc/brevant/changelog.Debian.gz",
                         "./usr/share/doc/brevant/copyright",
                         "./usr/share/icons/hicolor/256x256/apps/brevant.png",
                         "./usr/share/lintian/overrides/brevant",
                         "./usr/share/man/man1/Brevant.1.gz",
                         "./usr/share/man/man1/brevant-relay.1.gz",
                         "./usr/" BREVANT_EXTCAP_DIR "/brevant-extcap"};
    if (QFileInfo::exists(BREVANT_BUILD_DIR "/Brevant.pdf"))
        expected << "./usr/share/doc/brevant/Brevant.pdf";
    expected.sort();
    files.sort();
    EXPECT_EQ(files, expected);

    // The files themselves: the desktop entry validates, the man page renders cleanly and the
    // relay runs.
    const QString root = out.filePath("root");
    ASSERT_EQ(run("dpkg-deb", {"-x", deb, root}).exitCode, 0);
    const Outcome validate =
        run("desktop-file-validate", {root + "/usr/share/applications/brevant.desktop"});
    EXPECT_EQ(validate.exitCode, 0);
    EXPECT_EQ(validate.out, "");
    const Outcome help = run(root + "/usr/bin/brevant-relay", {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Wireshark's extcap folder holds brevant-relay under its extcap name.
    const Outcome extcap =
        run(root + "/usr/" BREVANT_EXTCAP_DIR "/brevant-extcap", {"--extcap-interfaces"});
    EXPECT_EQ(extcap.exitCode, 0);
    EXPECT_TRUE(extcap.out.contains("interface {value=brevant}")) << extcap.out.toStdString();
    if (!QStandardPaths::findExecutable("man").isEmpty()) {
        const Outcome man =
            run("man", {"--warnings", "-l", root + "/usr/share/man/man1/brevant-relay.1.gz"});
        EXPECT_EQ(man.exitCode, 0);
        EXPECT_EQ(man.err, "");
        EXPECT_TRUE(man.out.contains("--play")) << man.out.toStdString();
        EXPECT_TRUE(man.out.contains("--pcap")) << man.out.toStdString();
    }

    // The service's unit is one systemd takes without a word, for an instance of it, with the
    // package's brevant-relay in the place of the installed one.
    if (!QStandardPaths::findExecutable("systemd-analyze").isEmpty()) {
        QFile unit(root + "/usr/lib/systemd/system/brevant-relay@.service");
        ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
        QByteArray text = unit.readAll();
        EXPECT_TRUE(text.contains("ExecStart=/usr/bin/brevant-relay --params /etc/brevant/%i.dat"));
        text.replace("ExecStart=/usr/bin/", "ExecStart=" + QFile::encodeName(root) + "/usr/bin/");
        QFile instance(out.filePath("brevant-relay@bench.service"));
        ASSERT_TRUE(instance.open(QIODevice::WriteOnly));
        instance.write(text);
        instance.close();
        const Outcome verify =
            run("systemd-analyze", {"verify", "--man=no", instance.fileName()});
        EXPECT_EQ(verify.exitCode, 0);
        EXPECT_EQ(verify.out + verify.err, "");
    }

    if (QStandardPaths::findExecutable("lintian").isEmpty())
        GTEST_SKIP() << "lintian is not installed";
    const Outcome lint = run("lintian", {"--no-tag-display-limit", deb},
                             QProcessEnvironment::systemEnvironment(), QString(), 300000);
    // Errors and warnings fail the test; information is shown for the record.
    EXPECT_FALSE(
        lint.out.contains(QRegularExpression("^[EW]: ", QRegularExpression::MultilineOption)))
        << lint.out.toStdString();
    std::printf("lintian:\n%s", qPrintable(lint.out));

    // Both programs are built hardened: fortified libc calls, stack protector, PIE, read-only
    // relocations bound at start. Control-flow protection is not asked for: the C runtime's
    // start files of Debian 12 carry no IBT/SHSTK property, so no program linked there has it.
    // The window's own calls of protectable functions all copy into buffers whose size the
    // compiler cannot see, or proves safe at compile time, so no checked variant is left for
    // hardening-check to find; its fortify line is judged on brevant-relay, built from the
    // same libraries with the same flags.
    if (QStandardPaths::findExecutable("hardening-check").isEmpty())
        GTEST_SKIP() << "hardening-check is not installed (Debian package devscripts)";
    for (auto [program, options] :
         {std::pair{"/usr/bin/Brevant", QStringList{"--nocfprotection", "--nofortify"}},
          {"/usr/bin/brevant-relay", QStringList{"--nocfprotection"}}}) {
        const Outcome check = run("hardening-check", options + QStringList{root + program});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        for (const char* line : {"Position Independent Executable: yes", "Stack protected: yes",
                                 "Read-only relocations: yes", "Immediate binding: yes"})
            EXPECT_TRUE(check.out.contains(line)) << line << "\n" << check.out.toStdString();
    }
}
