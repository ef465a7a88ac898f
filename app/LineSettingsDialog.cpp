/*
 * Shows one side's line parameters in a LinePanel of their own and, on OK, copies the panel's
 * values into m_values, which values() hands back to the caller.
 */
#include "app/LineSettingsDialog.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

LineSettingsDialog::LineSettingsDialog(Side side, const LinePanel::Values& values, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_values(values) {
    setWindowTitle(side == Side::A ? tr("Configure Comport A") : tr("Configure Comport B"));
    auto* top = new QVBoxLayout(this);
    m_lines = new LinePanel(kIds, false, this);
    m_lines->showValues(values);
    top->addWidget(m_lines);

    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::PortConfiguration);

    connect(ok, &QPushButton::clicked, this, &LineSettingsDialog::takeValues);
}

void LineSettingsDialog::takeValues() {
    m_values = m_lines->values();
    // The rate is decided from both the custom field's text and the rate the list or Get It chose,
    // since values() alone carries only the latter.
    m_values.baudRate = confirmedRate(m_lines->customRateText(), m_lines->baudRate());
    // Accepted only after m_values is filled, so values() is valid once exec() returns Accepted.
    accept();
}
