/*
 * Shows one comport's line settings in a LinePanel. On OK it takes the panel's values back, with
 * the baud rate passed through confirmedRate together with the custom-rate text. Cancel rejects
 * and leaves the stored values as they were passed in. The base class's hidden dummy button ends
 * the button row.
 */
#include "app/CComportConfigureDialog.h"

#include "app/ControlIds.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CComportConfigureDialog::CComportConfigureDialog(Side side, const LinePanel::Values& values,
                                                 QWidget* parent)
    : CSettingsDialog(kDummyId, parent), m_values(values) {
    setWindowTitle(side == Side::A ? tr("Configure Comport A") : tr("Configure Comport B"));
    auto* top = new QVBoxLayout(this);
    m_lines = new LinePanel(kIds, false, this);
    // The panel opens showing the values passed in.
    m_lines->showValues(values);
    top->addWidget(m_lines);

    auto* buttons = new QHBoxLayout;
    auto* help = withId(new QPushButton(tr("Help"), this), kHelpId);
    help->setEnabled(false); // the manual is not part of the program yet
    auto* ok = withId(new QPushButton(tr("OK"), this), kOkId);
    auto* cancel = withId(new QPushButton(tr("Cancel"), this), kCancelId);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    addDummyTo(buttons);
    top->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CComportConfigureDialog::takeValues);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CComportConfigureDialog::takeValues() {
    m_values = m_lines->values();
    // Replaces the panel's baud rate with whatever confirmedRate returns from the custom-rate text
    // and that rate.
    m_values.baudRate = confirmedRate(m_lines->customRateText(), m_lines->baudRate());
    // Accepts only after m_values is complete, so the caller can read it once exec returns.
    accept();
}
