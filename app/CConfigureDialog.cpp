/*
 * Offers one check box for checking for updates, opened on the current choice, above the shared
 * button row; the caller reads checkForUpdate after the dialog is accepted.
 */
#include "app/CConfigureDialog.h"

#include "widgets/ControlIds.h"
#include "widgets/HelpTopics.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

CConfigureDialog::CConfigureDialog(bool checkForUpdate, QWidget* parent)
    : CSettingsDialog(kDummyId, parent) {
    setWindowTitle(tr("Configure Brevant"));
    auto* top = new QVBoxLayout(this);
    m_check = withId(new QCheckBox(tr("Check for update"), this), kCheckForUpdateId);
    m_check->setChecked(checkForUpdate);
    top->addWidget(m_check);
    // The row's Cancel already rejects, so only OK needs connecting here.
    QPushButton* ok = addButtonRow(top, 0, kOkId, kCancelId, help::About, QStringLiteral("update"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CConfigureDialog::checkForUpdate() const {
    return m_check->isChecked();
}
