/*
 * Leads the installer through its dialogs in turn: options, feedback request and progress. The
 * context and the detection function are held from construction, so a caller can supply its own
 * system facts. The installation itself runs inside the progress dialog.
 */
#include "Setup/SetupStartDialog.h"

#include "Setup/FeedbackDialog.h"
#include "Setup/SetupIds.h"
#include "Setup/SetupProgressDialog.h"

#include <QPushButton>

using namespace setupids;

SetupStartDialog::SetupStartDialog(SetupContext context, std::function<SystemFacts()> detect,
                                   QWidget* parent)
    : ButtonsOnlyDialog(parent), m_context(std::move(context)), m_detect(std::move(detect)) {
    const auto [first, close] = setupwidgets::layOutStartDialog(
        this, QStringLiteral("Brevant Setup"), QStringLiteral("Install"), SetupStartInstall,
        SetupStartClose);
    connect(first, &QPushButton::clicked, this, &SetupStartDialog::install);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void SetupStartDialog::install() {
    // Detection runs on each click, so the facts shown are current.
    SetupOptionsDialog options(InstallStore(m_context.env), m_detect(), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Setup incomplete!"));
        return;
    }
    // The feedback dialog's result is not checked; the installation goes on however it was closed.
    FeedbackDialog(this).exec();
    const InstallParams params = options.params();
    SetupProgressDialog status(
        {QStringLiteral("Brevant Setup - installation in progress"), SetupLog, SetupFinished},
        installHeader(params),
        [params, context = m_context](const LogSink& log) {
            return installProcedure(params, context, log);
        },
        this);
    if (status.exec() != Accepted)
        setupwidgets::error(this, QStringLiteral("Brevant Setup failed!"));
    // The dialog ends with Accepted whether or not the installation succeeded; a failure is
    // reported only by the message above.
    done(Accepted);
}
