/*
 * Builds a one-field dialog that shows the current identifier for editing; the caller reads the
 * text back through identifier() once exec() has returned Accepted.
 */
#include "app/IdentifierDialog.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

IdentifierDialog::IdentifierDialog(const QString& identifier, QWidget* parent)
    : SettingsDialog(kDummyId, parent) {
    setWindowTitle(tr("Identifier"));
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(tr("Identifier of this installation or measurement :"), this));
    m_edit = withId(new QLineEdit(identifier, this), kEditId);
    m_edit->setMinimumWidth(320);
    top->addWidget(m_edit);
    QPushButton* ok =
        addButtonRow(top, 0, kOkId, kCancelId, help::MainWindow, QStringLiteral("identifier"));
    // OK only accepts; the edited text stays in the field, where identifier() reads it.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString IdentifierDialog::identifier() const {
    return m_edit->text();
}
