// Brevant Setup: installs Brevant from the medium it is started from.
//   "Brevant Setup"                                     the dialogs
//   "Brevant Setup" --unattended --edition vsp|standard --folder DIR
#include "Setup/CBrevantSetupDlg.h"
#include "Setup/Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
    const QStringList args = argumentsOf(argc, argv);
    if (isUnattended(args)) {
        QCoreApplication app(argc, argv);
        return RunUnattendedSetup(
            args, {SetupEnvironment::fromProcess(), QCoreApplication::applicationDirPath()}, stdout,
            stderr);
    }
    QApplication app(argc, argv);
    CBrevantSetupDlg dialog(
        {SetupEnvironment::fromProcess(), QCoreApplication::applicationDirPath()},
        &SystemFacts::detect);
    dialog.exec();
    return 0;
}
