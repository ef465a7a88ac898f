#include "Setup/DesktopEntry.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace setuptest;

TEST(DesktopEntryTest, EscapesStringsAndQuotesExecArguments) {
    EXPECT_EQ(DesktopEntry::escapeString(" a\\b\nc\td\re "), "\\sa\\\\b\\nc\\td\\re ");
    // "$" is escaped for the quoting, and that backslash again as a string.
    EXPECT_EQ(DesktopEntry::execLine({"/a b/$x", "100%", "q\"`\\"}),
              "\"/a b/\\\\$x\" \"100%%\" \"q\\\\\"\\\\`\\\\\\\\\"");
}

// The entries pass desktop-file-validate, and a desktop's launcher (gio) starts exactly the
// program in the folder, in the folder, whatever the folder's name holds.
TEST(DesktopEntryTest, EntriesValidateAndLaunchTheProgramInItsFolder) {
    QTemporaryDir base;
    QFile::remove("/tmp/x");
    const QString folders[] = {base.filePath("plain"), awkwardFolder(base.filePath("w")),
                               base.filePath(" lead blank\\back\\slash"),
                               base.filePath("tab\there"), base.filePath("100% sure")};
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString out = base.filePath("launched");
        QFile::remove(out);
        // A stand-in for the program that tells where it runs and how it was named.
        writeFile(folder + "/Brevant",
                  "#!/bin/sh\n{ pwd; printf '%s\\n' \"$0\" \"$#\"; } > \"$PROBE_OUT\"\n");
        QFile::setPermissions(folder + "/Brevant", QFile::ReadOwner | QFile::ExeOwner);
        const QList<DesktopEntry::Entry> entries = DesktopEntry::forInstallation(folder, true);
        ASSERT_EQ(entries.size(), 3);
        for (const DesktopEntry::Entry& entry : entries) {
            const QString file = base.filePath(entry.fileName);
            writeFile(file, DesktopEntry::text(entry));
            const Outcome check = run("desktop-file-validate", {file});
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
            EXPECT_EQ(check.out + check.err, "");
        }
        // GLib looks for the program before it resolves "%%", so it cannot load an entry whose
        // program path holds "%"; such entries are only validated.
        if (folder.contains('%'))
            continue;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PROBE_OUT", out);
        const Outcome launch = run("gio", {"launch", base.filePath("Brevant.desktop")}, env);
        ASSERT_EQ(launch.exitCode, 0) << launch.err.toStdString();
        for (int i = 0; i < 200 && readFile(out).count('\n') < 3; ++i)
            QThread::msleep(20);
        EXPECT_EQ(QString::fromUtf8(readFile(out)), folder + "\n" + folder + "/Brevant\n0\n");
    }
    EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
}
