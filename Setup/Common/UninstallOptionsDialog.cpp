/*
 * Asks for the folder to uninstall from. The field starts with the store's default folder, and
 * "Search" fills it through a folder picker. Both "Uninstall" and Enter in the field run
 * uninstall(), which accepts only a non-empty path that exists and keeps its absolute form for
 * folder(); any other text shows an error and leaves the dialog open.
 */
#include "Setup/Common/UninstallOptionsDialog.h"

#include "Setup/SetupIds.h"
#include "Setup/SetupProcedure.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace setupids;

UninstallOptionsDialog::UninstallOptionsDialog(const InstallStore& store, QWidget* parent)
    : ButtonsOnlyDialog(parent) {
    setWindowTitle(QStringLiteral("Brevant Uninstaller - choose options"));
    setWindowIcon(setupwidgets::programIcon());
    m_folder =
        setupwidgets::withId(new QLineEdit(store.defaultInstallFolder(), this), UninstallFolder);
    m_folder->setAccessibleName(QStringLiteral("Installation folder"));
    auto* search = setupwidgets::button(QStringLiteral("Search"), UninstallSearch, this);
    auto* abort = setupwidgets::button(QStringLiteral("Abort"), UninstallAbort, this);
    auto* ok = setupwidgets::button(QStringLiteral("Uninstall"), UninstallOk, this);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(search);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(abort);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("choose installation folder"), this));
    layout->addLayout(folderRow);
    layout->addLayout(buttons);
    resize(520, layout->sizeHint().height());
    connect(search, &QPushButton::clicked, this,
            [this] { setupwidgets::searchFolder(this, m_folder); });
    connect(abort, &QPushButton::clicked, this, [this] { done(Rejected); });
    connect(ok, &QPushButton::clicked, this, &UninstallOptionsDialog::uninstall);
    // Enter in the field runs the same checks as the "Uninstall" button.
    connect(m_folder, &QLineEdit::returnPressed, this, &UninstallOptionsDialog::uninstall);
}

void UninstallOptionsDialog::uninstall() {
    const QString typed = m_folder->text();
    if (typed.isEmpty()) {
        setupwidgets::error(this, QString::fromLatin1(setuptext::kNoFolderChosen));
        return;
    }
    // Unlike the installer's options, an existing path is required here.
    if (!QFileInfo::exists(typed)) {
        setupwidgets::error(this, QString::fromLatin1(setuptext::kCannotFindFolder));
        return;
    }
    // m_chosen is set only here, so folder() holds a value only after the dialog ended with OK.
    m_chosen = absoluteFolder(typed);
    done(Accepted);
}
