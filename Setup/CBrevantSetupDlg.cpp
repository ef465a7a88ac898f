/*
 * Runs the installer's start dialog: "Install" opens the options dialog with system facts detected
 * on each click, shows the feedback request, then runs the installation procedure in a status
 * dialog with copies of the chosen parameters and the context. A cancelled options dialog reports
 * an error and keeps the start dialog open. Once the status dialog has run, the start dialog
 * closes with OK whether or not the installation succeeded.
 */
#include "Setup/CBrevantSetupDlg.h"

#include "Setup/CStatusDialog.h"
#include "Setup/CWhyDialog.h"
#include "Setup/SetupIds.h"

#include <QPushButton>

using namespace setupids;

CBrevantSetupDlg::CBrevantSetupDlg(SetupContext context, std::function<SystemFacts()> detect,
                                   QWidget* parent)
    : ButtonsOnlyDialog(parent), m_context(std::move(context)), m_detect(std::move(detect)) {
    const auto [first, close] = setupwidgets::layOutStartDialog(
        this, QStringLiteral("Brevant Setup"), QStringLiteral("Install"), SetupStartInstall,
        SetupStartClose);
    connect(first, &QPushButton::clicked, this, &CBrevantSetupDlg::install);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void CBrevantSetupDlg::install() {
    CSetupDialog options(InstallStore(m_context.env), m_detect(), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Setup incomplete!"));
        return;
    }
    CWhyDialog(this).exec();
    // Copied out of the dialog, so the procedure's lambda captures its own parameters and context.
    const InstallParams params = options.params();
    CStatusDialog status(
        {QStringLiteral("Brevant Setup - installation in progress"), SetupLog, SetupFinished},
        InstallHeader(params),
        [params, context = m_context](const LogSink& log) {
            return InstallProcedure(params, context, log);
        },
        this);
    if (status.exec() != Accepted)
        setupwidgets::error(this, QStringLiteral("Brevant Setup failed!"));
    done(Accepted);
}
