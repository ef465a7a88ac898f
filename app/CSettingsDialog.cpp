/*
 * Base of the settings dialogs. It owns a hidden default button under a given control id and
 * builds the common row of Help, OK and Cancel. It shows information boxes and swallows a bare
 * Escape, so only the Cancel button cancels. Subclasses connect the OK button that addButtonRow
 * returns.
 */
#include "app/CSettingsDialog.h"

#include "app/ControlIds.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

CSettingsDialog::CSettingsDialog(int dummyId, QWidget* parent)
    : QDialog(parent), m_dummy(withId(new QPushButton(tr("Dummy"), this), dummyId)) {
    // Made default and hidden, so no visible button starts as the dialog's default.
    m_dummy->setDefault(true);
    m_dummy->hide();
}

void CSettingsDialog::addDummyTo(QBoxLayout* row) {
    row->addWidget(m_dummy);
}

QPushButton* CSettingsDialog::addButtonRow(QBoxLayout* top, int helpId, int okId, int cancelId) {
    auto* row = new QHBoxLayout;
    auto* help = withId(new QPushButton(tr("Help"), this), helpId);
    help->setEnabled(false); // the manual is not part of the program yet
    auto* ok = withId(new QPushButton(tr("OK"), this), okId);
    auto* cancel = withId(new QPushButton(tr("Cancel"), this), cancelId);
    row->addWidget(help);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    addDummyTo(row);
    top->addLayout(row);
    // Cancel is connected here; OK is returned unconnected, so each subclass decides what
    // accepting does.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    return ok;
}

void CSettingsDialog::showMessage(const QString& text) {
    QMessageBox::information(this, QStringLiteral("Brevant"), text);
}

void CSettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Only an unmodified Escape is swallowed; Escape with a modifier and every other key go to
    // QDialog as usual.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // only "Cancel" cancels
        return;
    }
    QDialog::keyPressEvent(event);
}
