/*
 * Runs the uninstaller's start dialog: "De-Install" opens the folder options dialog and then a
 * status dialog that runs the uninstall procedure on the chosen folder. A cancelled options dialog
 * shows an error and keeps the start dialog open. After the status dialog, the start dialog closes
 * with OK even if the procedure failed.
 */
#include "Setup/Common/CBrevantUninstallDlg.h"

#include "Setup/CStatusDialog.h"
#include "Setup/Common/CSetupDlg.h"
#include "Setup/Common/UninstallProcedure.h"
#include "Setup/SetupIds.h"

#include <QPushButton>

using namespace setupids;

CBrevantUninstallDlg::CBrevantUninstallDlg(SetupEnvironment env, QWidget* parent)
    : ButtonsOnlyDialog(parent), m_env(std::move(env)) {
    const auto [first, close] = setupwidgets::layOutStartDialog(
        this, QStringLiteral("Brevant Uninstaller"), QStringLiteral("De-Install"),
        UninstallStartDeInstall, UninstallStartClose);
    connect(first, &QPushButton::clicked, this, &CBrevantUninstallDlg::deInstall);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void CBrevantUninstallDlg::deInstall() {
    CSetupDlg options(InstallStore(m_env), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Uninstaller incomplete!"));
        return;
    }
    // Folder and environment are captured by value, so the procedure does not reach back into the
    // options dialog.
    CStatusDialog status(
        {QStringLiteral("Brevant - Uninstallation in progress"), UninstallLog, UninstallFinished},
        QString(),
        [folder = options.folder(), env = m_env](const LogSink& log) {
            return UninstallProcedure(folder, env, log);
        },
        this);
    if (status.exec() != Accepted)
        setupwidgets::error(this, QStringLiteral("Brevant Uninstaller failed!"));
    done(Accepted);
}
