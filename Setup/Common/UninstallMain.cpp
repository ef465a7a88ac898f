// Brevant Uninstall: removes an installation of Brevant.
//   "Brevant Uninstall"                            the dialogs
//   "Brevant Uninstall" --unattended --folder DIR
#include "Setup/Common/UninstallStartDialog.h"
#include "Setup/Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
    const QStringList args = argumentsOf(argc, argv);
    if (isUnattended(args)) {
        QCoreApplication app(argc, argv);
        return runUnattendedUninstall(args, SetupEnvironment::fromProcess(), stdout, stderr);
    }
    QApplication app(argc, argv);
    UninstallStartDialog dialog(SetupEnvironment::fromProcess());
    dialog.exec();
    return 0;
}
