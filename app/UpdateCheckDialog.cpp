/*
 * Shows a dialog with a single check box for the update check at start, set from the value passed
 * in. checkForUpdate reads the box back.
 */
#include "app/UpdateCheckDialog.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

UpdateCheckDialog::UpdateCheckDialog(bool checkForUpdate, QWidget* parent)
    : SettingsDialog(kDummyId, parent) {
    setWindowTitle(tr("Configure Brevant"));
    auto* top = new QVBoxLayout(this);
    m_check = withId(new QCheckBox(tr("Check for update"), this), kCheckForUpdateId);
    m_check->setChecked(checkForUpdate);
    top->addWidget(m_check);
    // Unlike PriorityDialog, this row passes 0 as its first id and adds a topic string after the
    // help topic.
    QPushButton* ok = addButtonRow(top, 0, kOkId, kCancelId, help::About, QStringLiteral("update"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool UpdateCheckDialog::checkForUpdate() const {
    return m_check->isChecked();
}
