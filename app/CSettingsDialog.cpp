#include "app/CSettingsDialog.h"

#include "app/ControlIds.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

CSettingsDialog::CSettingsDialog(int dummyId, QWidget* parent)
    : QDialog(parent), m_dummy(withId(new QPushButton(tr("Dummy"), this), dummyId)) {
    m_dummy->setDefault(true);
    m_dummy->hide();
}

void CSettingsDialog::addDummyTo(QBoxLayout* row) {
    row->addWidget(m_dummy);
}

void CSettingsDialog::showMessage(const QString& text) {
    QMessageBox::information(this, QStringLiteral("Brevant"), text);
}

void CSettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // only "Cancel" cancels
        return;
    }
    QDialog::keyPressEvent(event);
}
