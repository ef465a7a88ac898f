/*
 * Runs the uninstaller's start dialog: "De-Install" opens the options dialog for the folder, then
 * a progress dialog that runs uninstallProcedure on it. Cancelling the options shows an error and
 * keeps the start dialog open. After the progress dialog the start dialog ends with OK, and a
 * failed procedure only adds an error message.
 */
#include "Setup/Common/UninstallStartDialog.h"

#include "Setup/Common/UninstallOptionsDialog.h"
#include "Setup/Common/UninstallProcedure.h"
#include "Setup/SetupIds.h"
#include "Setup/SetupProgressDialog.h"

#include <QPushButton>

using namespace setupids;

UninstallStartDialog::UninstallStartDialog(SetupEnvironment env, QWidget* parent)
    : ButtonsOnlyDialog(parent), m_env(std::move(env)) {
    const auto [first, close] = setupwidgets::layOutStartDialog(
        this, QStringLiteral("Brevant Uninstaller"), QStringLiteral("De-Install"),
        UninstallStartDeInstall, UninstallStartClose);
    connect(first, &QPushButton::clicked, this, &UninstallStartDialog::deInstall);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void UninstallStartDialog::deInstall() {
    UninstallOptionsDialog options(InstallStore(m_env), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Uninstaller incomplete!"));
        return;
    }
    // Folder and environment are captured by value, so the procedure does not depend on the
    // options dialog.
    SetupProgressDialog status(
        {QStringLiteral("Brevant - Uninstallation in progress"), UninstallLog, UninstallFinished},
        QString(),
        [folder = options.folder(), env = m_env](const LogSink& log) {
            return uninstallProcedure(folder, env, log);
        },
        this);
    if (status.exec() != Accepted)
        setupwidgets::error(this, QStringLiteral("Brevant Uninstaller failed!"));
    done(Accepted);
}
