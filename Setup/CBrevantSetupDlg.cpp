#include "Setup/CBrevantSetupDlg.h"

#include "Setup/CStatusDialog.h"
#include "Setup/CWhyDialog.h"
#include "Setup/SetupIds.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace setupids;

CBrevantSetupDlg::CBrevantSetupDlg(SetupContext context, std::function<SystemFacts()> detect,
                                   QWidget* parent)
    : ButtonsOnlyDialog(parent), m_context(std::move(context)), m_detect(std::move(detect)) {
    setWindowTitle(QStringLiteral("Brevant Setup"));
    setWindowIcon(setupwidgets::programIcon());
    auto* installButton = setupwidgets::button(QStringLiteral("Install"), SetupStartInstall, this);
    installButton->setDefault(true);
    auto* close = setupwidgets::button(QStringLiteral("Close"), SetupStartClose, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(installButton);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setupwidgets::picture(QStringLiteral("Brevant Setup"), this), 1);
    layout->addLayout(buttons);
    resize(635, 200);
    connect(installButton, &QPushButton::clicked, this, &CBrevantSetupDlg::install);
    connect(close, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void CBrevantSetupDlg::install() {
    CSetupDialog options(InstallStore(m_context.env), m_detect(), this);
    if (options.exec() != Accepted) {
        setupwidgets::error(this, QStringLiteral("Brevant Setup incomplete!"));
        return;
    }
    CWhyDialog(this).exec();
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
