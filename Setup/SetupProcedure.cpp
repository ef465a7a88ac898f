/*
 * Runs the installer's steps in order and provides the two delete steps it shares with the
 * uninstaller. installProcedure reads the menu folder from InstallStore. It then deletes what the
 * folder's manifest lists and the menu folder, and copies Common and then the edition folder from
 * the medium, recording every copied file in a new manifest. For VSP it checks pseudo-terminals
 * and the ports folder; last it writes the desktop entries and stores the installation path. Each
 * step logs its title, then kDone or a "Failure!" line, and a failure skips every later step.
 */
#include "Setup/SetupProcedure.h"

#include "Setup/DesktopEntry.h"
#include "Setup/InstallStore.h"
#include "Setup/Manifest.h"
#include "Setup/OsDetection.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace setuptext;

namespace {

QString failureCode(const QString& what, int code) {
    // ("Unable to create pseudo-terminals.", 2) gives "Failure! Unable to create pseudo-terminals.
    // Errorcode = 2\n".
    return QStringLiteral("Failure! %1 Errorcode = %2\n").arg(what).arg(code);
}

// Virtual ports need pseudo-terminals and the ports folder their links go into.
bool prepareVirtualPorts(const QString& portsFolder, const LogSink& log) {
    log(QStringLiteral("Preparing virtual serial ports... "));
    // One pseudo-terminal is opened and closed at once, only to prove the system can make them; no
    // port is created here.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool ptyOk = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                       ::ptsname(master) != nullptr;
    // errno is saved before close(), which could overwrite it.
    const int ptyError = errno;
    if (master >= 0)
        ::close(master);
    if (!ptyOk) {
        log(failureCode(QStringLiteral("Unable to create pseudo-terminals."), ptyError));
        return false;
    }
    std::error_code ec;
    fs::create_directories(portsFolder.toStdString(), ec);
    // The isDir check also catches a path that exists but is not a folder; when there is no error
    // code, ENOTDIR is logged.
    if (ec || !QFileInfo(portsFolder).isDir()) {
        log(failureCode(QStringLiteral("Unable to create the ports folder %1.").arg(portsFolder),
                        ec ? ec.value() : ENOTDIR));
        return false;
    }
    log(kDone);
    return true;
}

// Writes the desktop entries; the first that cannot be written ends the step. A failure here
// does not fail the installation.
void createStartMenuItems(const QString& installFolder, const QString& startMenuFolder,
                          const LogSink& log) {
    log(QStringLiteral("Creating applications menu items... "));
    std::error_code ec;
    // The error is ignored here; a missing folder then shows up as the failure to write the first
    // entry.
    fs::create_directories(startMenuFolder.toStdString(), ec);
    // The manual's menu entry is offered only when the PDF was copied in.
    const bool withManual = QFileInfo(installFolder + QStringLiteral("/Brevant.pdf")).isFile();
    for (const DesktopEntry::Entry& entry :
         DesktopEntry::forInstallation(installFolder, withManual)) {
        // QSaveFile writes to a temporary file and renames it on commit, so each entry is either
        // whole or absent.
        QSaveFile file(startMenuFolder + QLatin1Char('/') + entry.fileName);
        // errno is cleared so that a failure which sets none is logged as EIO rather than with a
        // stale code.
        errno = 0;
        if (!file.open(QIODevice::WriteOnly) || file.write(DesktopEntry::text(entry)) < 0 ||
            !file.commit()) {
            log(failureCode(entry.fileName, errno ? errno : EIO));
            return;
        }
    }
    log(kDone);
}

} // namespace

QString installHeader(const InstallParams& params) {
    // osCode 1 on a 64-bit machine gives "Operating System: Debian 12 - 64 Bit".
    return QStringLiteral("Start of installation of Brevant\n\n") +
           QStringLiteral("Operating System: %1 - %2 Bit\n")
               .arg(osText(params.osCode), params.is32Bit ? "32" : "64") +
           (params.vspEdition ? QStringLiteral("Installing VSP Edition\n")
                              : QStringLiteral("Installing Standard Edition\n")) +
           QStringLiteral("Installing to %1\n\n").arg(params.installFolder);
}

QString prepareInstallFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    // Only a missing path (ENOENT) is created, one level deep, with mode 0777 reduced by the
    // umask. Any other stat error, or a failed mkdir, gives the first message.
    if (::stat(path.constData(), &info) != 0 &&
        (errno != ENOENT || ::mkdir(path.constData(), 0777) != 0))
        return QStringLiteral("Unable to create installation folder");
    if (::stat(path.constData(), &info) != 0)
        return QStringLiteral("Unable to obtain security information of installation folder");
    // access() checks the real rather than the effective user, for both writing and entering the
    // folder.
    if (!S_ISDIR(info.st_mode) || ::access(path.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("Unable to write security information of installation folder");
    return QString();
}

QString absoluteFolder(const QString& typed) {
    // A relative text is resolved against the process's current folder.
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

bool deleteOldFiles(const QString& installFolder, const LogSink& log) {
    log(kDeletingOldFiles);
    switch (Manifest::deleteInstalled(installFolder)) {
    case Manifest::DeleteResult::Deleted:
        log(kDone);
        return true;
    case Manifest::DeleteResult::NoManifest:
        // With no manifest the step still succeeds. An empty folder logs Done; a folder with any
        // entry, hidden ones included, logs that nothing was deleted and keeps its contents.
        log(QDir(installFolder)
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                ? kDone
                : kNothingDeleted);
        return true;
    case Manifest::DeleteResult::Failed:
        break;
    }
    log(kRemoveManually);
    return false;
}

bool deleteStartMenuEntries(const QString& startMenuFolder, const LogSink& log) {
    log(kDeletingStartMenu);
    std::error_code ec;
    // remove_all on a missing folder reports no error, so a first installation logs Done.
    fs::remove_all(startMenuFolder.toStdString(), ec);
    log(ec ? kRemoveManually : kDone);
    return !ec;
}

bool installProcedure(const InstallParams& params, const SetupContext& context,
                      const LogSink& log) {
    const InstallStore store(context.env);
    const QString& folder = params.installFolder;
    const InstallStore::StartMenu startMenu = store.readStartMenuFolder();
    bool ok = true;
    // Without a menu folder, nothing is deleted or copied.
    if (startMenu.folder.isEmpty()) {
        log(QStringLiteral("Failure! Errorcode Read applications menu folder= %1\n")
                .arg(startMenu.errorCode));
        ok = false;
    }
    if (ok) {
        ok = deleteOldFiles(folder, log);
        // The menu step runs even after the file step failed, so both lines are logged; placing
        // the call before "&& ok" keeps it from being skipped.
        ok = deleteStartMenuEntries(startMenu.folder, log) && ok;
    }
    if (ok) {
        log(QStringLiteral("Copying new files... "));
        Manifest::Entries made;
        const QString edition =
            params.vspEdition ? QStringLiteral("/VSP") : QStringLiteral("/Standard");
        // Common is copied first and the edition folder over it, so an edition file with the same
        // relative path replaces the common one.
        ok = Manifest::copyTree(context.sourceFolder + QStringLiteral("/Common"), folder, made) &&
             Manifest::copyTree(context.sourceFolder + edition, folder, made);
        // Whatever was copied is listed, so that a later delete step finds it.
        ok = Manifest::write(folder, made) && ok;
        log(ok ? QString::fromLatin1(kDone)
               : QStringLiteral("Failure! Unable to copy files to installation folder.\n"));
    }
    if (ok && params.vspEdition)
        ok = prepareVirtualPorts(context.env.portsFolder, log);
    if (ok) {
        // A failure to write the menu entries is logged but does not change ok, so the path is
        // stored anyway.
        createStartMenuItems(folder, startMenu.folder, log);
        store.writeInstallPath(folder);
    }
    log(ok ? QStringLiteral("\n\nBrevant installed!") : QStringLiteral("\n\nInstallation failed"));
    return ok;
}
