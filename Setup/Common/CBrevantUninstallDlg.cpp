#include "Setup/Common/CBrevantUninstallDlg.h"

#include "Setup/CStatusDialog.h"
#include "Setup/Common/CSetupDlg.h"
#include "Setup/Common/UninstallProcedure.h"
#include "Setup/SetupIds.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace setupids;

CBrevantUninstallDlg::CBrevantUninstallDlg(SetupEnvironment env, QWidget* parent)
    : ButtonsOnlyDialog(parent), m_env(std::move(env)) {
    setWindowTitle(QStringLiteral("Brevant Uninstaller"));
    setWindowIcon(setupwidgets::programIcon());
    auto* deInstall =
        setupwidgets::button(QStringLiteral("De-Install"), UninstallStartDeInstall, this);
    deInstall->setDefault(true);
    auto* close = setupwidgets::button(QStringLiteral("Close"), UninstallStartClose, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(deInstall);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setupwidgets::picture(QStringLiteral("Brevant Uninstaller"), this), 1);
    layout->addLayout(buttons);
    resize(635, 200);
    connect(deInstall, &QPushButton::clicked, this, &CBrevantUninstallDlg::deInstall);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void CBrevantUninstallDlg::deInstall() {
    CSetupDlg options(InstallStore(m_env), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Uninstaller incomplete!"));
        return;
    }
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
