/*
 * Gives settings dialogs a shared frame. A hidden default button takes Enter, and Escape without
 * modifiers is swallowed. addButtonRow builds the Help, OK and Cancel row, connecting Cancel to
 * reject, and Help and F1 to the manual.
 */
#include "widgets/SettingsDialog.h"

#include "widgets/AccessibleNames.h"

#include "widgets/ControlIds.h"
#include "widgets/HelpWindow.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

SettingsDialog::SettingsDialog(int dummyId, QWidget* parent)
    : QDialog(parent), m_dummy(withId(new QPushButton(tr("Dummy"), this), dummyId)) {
    // As the default button, the hidden button takes Enter, so Enter neither accepts nor rejects
    // the dialog.
    m_dummy->setDefault(true);
    m_dummy->hide();
}

void SettingsDialog::addDummyTo(QBoxLayout* row) {
    row->addWidget(m_dummy);
}

QPushButton* SettingsDialog::addButtonRow(QBoxLayout* top, int helpId, int okId, int cancelId,
                                          int helpContext, const QString& anchor) {
    auto* row = new QHBoxLayout;
    QPushButton* help = helpId ? withId(new QPushButton(tr("Help"), this), helpId) : nullptr;
    HelpWindow::install(this, helpContext, help, anchor);
    auto* ok = withId(new QPushButton(tr("OK"), this), okId);
    auto* cancel = withId(new QPushButton(tr("Cancel"), this), cancelId);
    if (help)
        row->addWidget(help);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    addDummyTo(row);
    top->addLayout(row);
    // OK is left unconnected here; the caller gets it back and decides what accepting means.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    return ok;
}

void SettingsDialog::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Brevant"), text, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText); // the text may name files and devices
    box.exec();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // only "Cancel" cancels
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::showEvent(QShowEvent* event) {
    // The names are filled before the base show handling, so they are in place by the time the
    // dialog appears.
    AccessibleNames::fill(this);
    QDialog::showEvent(event);
}
