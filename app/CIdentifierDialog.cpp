/*
 * Edits the identifier in a single line edit filled with the current text, above the shared button
 * row whose OK accepts; identifier() returns the edit's text for the caller to take after
 * acceptance.
 */
#include "app/CIdentifierDialog.h"

#include "widgets/ControlIds.h"
#include "widgets/HelpTopics.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CIdentifierDialog::CIdentifierDialog(const QString& identifier, QWidget* parent)
    : CSettingsDialog(kDummyId, parent) {
    setWindowTitle(tr("Identifier"));
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(tr("Identifier of this installation or measurement :"), this));
    m_edit = withId(new QLineEdit(identifier, this), kEditId);
    // A minimum width of 320 pixels keeps the field from shrinking to a short or empty identifier.
    m_edit->setMinimumWidth(320);
    top->addWidget(m_edit);
    QPushButton* ok =
        addButtonRow(top, 0, kOkId, kCancelId, help::MainWindow, QStringLiteral("identifier"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CIdentifierDialog::identifier() const {
    return m_edit->text();
}
