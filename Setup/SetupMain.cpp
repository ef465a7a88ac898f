// Brevant Setup: installs Brevant from the medium it is started from.
//   "Brevant Setup"                                     the dialogs
//   "Brevant Setup" --unattended --edition vsp|standard --folder DIR
#include "Setup/SetupStartDialog.h"
#include "Setup/Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
    const QStringList args = argumentsOf(argc, argv);
    if (isUnattended(args)) {
        QCoreApplication app(argc, argv);
        return runUnattendedSetup(
            args, {SetupEnvironment::fromProcess(), QCoreApplication::applicationDirPath()}, stdout,
            stderr);
    }
    QApplication app(argc, argv);
    SetupStartDialog dialog(
        {SetupEnvironment::fromProcess(), QCoreApplication::applicationDirPath()},
        &SystemFacts::detect);
    dialog.exec();
    return 0;
}
