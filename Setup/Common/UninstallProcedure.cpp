#include "Setup/Common/UninstallProcedure.h"

#include "Setup/InstallStore.h"

bool uninstallProcedure(const QString& installFolder, const SetupEnvironment& env,
                        const LogSink& log) {
    // An unreadable Start-menu folder is no error here: its step is left out.
    const QString startMenuFolder = InstallStore(env).readStartMenuFolder().folder;
    log(QStringLiteral("Start of uninstallation of Brevant\n\n"));
    bool ok = deleteOldFiles(installFolder, log);
    if (!startMenuFolder.isEmpty())
        ok = deleteStartMenuEntries(startMenuFolder, log) && ok;
    log(ok ? QStringLiteral("\n\nBrevant uninstalled!")
           : QStringLiteral("\n\nUninstallation failed"));
    return ok;
}
