#include "Setup/SetupTestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace setuptest {

TempUser::TempUser() {
    env.home = dir.filePath("home");
    env.xdgConfigHome = dir.filePath("config");
    env.xdgDataHome = dir.filePath("data");
    env.portsFolder = dir.filePath("ports");
    env.systemDataFolder = dir.filePath("system");
    // Only the home and data folders exist after construction; the config, ports and system
    // folders are named but not created here.
    QDir().mkpath(env.home);
    QDir().mkpath(env.xdgDataHome);
}

QProcessEnvironment TempUser::processEnvironment() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", env.home);
    e.insert("XDG_CONFIG_HOME", env.xdgConfigHome);
    e.insert("XDG_DATA_HOME", env.xdgDataHome);
    e.insert("BREVANT_PORTS", env.portsFolder);
    // The temporary system data folder comes first, so it is searched before /usr/local/share and
    // /usr/share.
    e.insert("XDG_DATA_DIRS", env.systemDataFolder + ":/usr/local/share:/usr/share");
    // Lets Qt programs start without a display.
    e.insert("QT_QPA_PLATFORM", "offscreen");
    return e;
}

QString awkwardFolder(const QString& base) {
    const QString folder = base + "/-lead \"dq\" 'sq' $(touch /tmp/x) ; `b`";
    // QFileInfo::path() is the part before the last "/", so only the parents are made.
    QDir().mkpath(QFileInfo(folder).path());
    return folder;
}

void makeMedium(const QString& folder, bool withManual) {
    QDir().mkpath(folder + "/Common");
    QDir().mkpath(folder + "/VSP");
    QDir().mkpath(folder + "/Standard");
    for (const char* program : {"Brevant", "brevant-relay", "Brevant Uninstall"}) {
        const QString path = folder + "/Common/" + program;
        writeFile(path, QByteArray("#!/bin/sh\n# ") + program + "\n");
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup |
                                        QFile::ExeOther);
    }
    writeFile(folder + "/Common/brevant.png", "png");
    if (withManual)
        writeFile(folder + "/Common/Brevant.pdf", "%PDF-1.4");
    writeFile(folder + "/VSP/Edition.txt", "VSP");
    writeFile(folder + "/Standard/Edition.txt", "Standard");
}

QStringList filesUnder(const QString& folder) {
    QStringList files;
    // System and Hidden widen the listing beyond plain visible files; paths are made relative to
    // `folder` before sorting.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // On failure the assertion returns from this function, so nothing is written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
            const QString& workingFolder, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, args);
    Outcome result;
    // On a failed start or a timeout the child is killed and reaped, and the default Outcome
    // returns: exit code -1 with empty output.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash also reports -1, so it cannot be told apart from a timeout by the exit code alone.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace setuptest
