/*
 * Edits the trigger settings in one dialog: the pattern with its mode, the postscaler and
 * auto-deactivate, then the output pulse's line, level and duration. The constructor builds the
 * controls, loads them from the settings and sets which are usable. takeValues validates the
 * duration before writing anything, so a rejected OK leaves the settings as they were and the
 * dialog open.
 */
#include "manipulation/TriggerDialog.h"

#include "base/HelpTopics.h"
#include "manipulation/Trigger.h"
#include "widgets/ControlIds.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TriggerDialog::TriggerDialog(TriggerSettings& settings, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_settings(settings) {
    setWindowTitle(tr("Trigger -> Define"));
    auto* top = new QVBoxLayout(this);

    auto* patternGrid = new QGridLayout;
    m_activate = withId(new QCheckBox(tr("Activate"), this), kActivateId);
    m_ascii = withId(new QRadioButton(tr("ASCII"), this), kAsciiId);
    m_hex = withId(new QRadioButton(tr("Hex"), this), kHexId);
    // The group keeps exactly one mode button checked. The DTR/RTS and High/Low pairs get the same
    // effect from having their own group box as parent.
    auto* mode = new QButtonGroup(this);
    mode->addButton(m_ascii, 0);
    mode->addButton(m_hex, 1);
    m_pattern = withId(new QLineEdit(this), kPatternId);
    m_pattern->setAccessibleName(tr("Trigger"));
    m_postscaler = withId(new QLineEdit(this), kPostscalerId);
    m_autoDeactivate = withId(new QCheckBox(tr("Auto Deactivate"), this), kAutoDeactivateId);
    patternGrid->addWidget(new QLabel(tr("Trigger : (Trigger will be disabled in case of no "
                                         "content)"),
                                      this),
                           0, 0, 1, 3);
    patternGrid->addWidget(m_ascii, 1, 0);
    patternGrid->addWidget(m_hex, 1, 1);
    patternGrid->addWidget(m_activate, 1, 2);
    patternGrid->addWidget(m_pattern, 2, 0, 1, 3);
    patternGrid->addWidget(new QLabel(tr("Postscaler :"), this), 3, 0);
    patternGrid->addWidget(m_postscaler, 3, 1);
    patternGrid->addWidget(m_autoDeactivate, 3, 2);
    top->addLayout(patternGrid);

    auto* output = new QGroupBox(tr("Trigger Output"), this);
    auto* outputGrid = new QGridLayout(output);
    m_outputActivate = withId(new QCheckBox(tr("Activate"), output), kOutputActivateId);
    auto* lineGroup = new QGroupBox(tr("Line"), output);
    auto* lineRow = new QHBoxLayout(lineGroup);
    m_dtr = withId(new QRadioButton(tr("DTR"), lineGroup), kDtrId);
    m_rts = withId(new QRadioButton(tr("RTS"), lineGroup), kRtsId);
    lineRow->addWidget(m_dtr);
    lineRow->addWidget(m_rts);
    auto* levelGroup = new QGroupBox(tr("Level"), output);
    auto* levelRow = new QHBoxLayout(levelGroup);
    m_high = withId(new QRadioButton(tr("High"), levelGroup), kHighId);
    m_low = withId(new QRadioButton(tr("Low"), levelGroup), kLowId);
    levelRow->addWidget(m_high);
    levelRow->addWidget(m_low);
    m_duration = withId(new QLineEdit(output), kDurationId);
    outputGrid->addWidget(m_outputActivate, 0, 0);
    outputGrid->addWidget(lineGroup, 1, 0);
    outputGrid->addWidget(levelGroup, 1, 1);
    outputGrid->addWidget(new QLabel(tr("Duration [ms] :"), output), 2, 0);
    outputGrid->addWidget(m_duration, 2, 1);
    top->addWidget(output);

    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Trigger);
    connect(ok, &QPushButton::clicked, this, &TriggerDialog::takeValues);
    // The activate box updates the other controls only on user clicks. Loading uses setChecked, so
    // applyActivate is also called at the end of the constructor.
    connect(m_activate, &QCheckBox::clicked, this, &TriggerDialog::applyActivate);

    const TriggerSettings& s = m_settings;
    m_activate->setChecked(s.active);
    (s.asciiMode ? m_ascii : m_hex)->setChecked(true);
    // The pattern is shown in its own mode and without gaps, since parsePattern in hex mode would
    // read a blank as the digit 0.
    m_pattern->setText(formatPattern(s.pattern, s.asciiMode));
    m_postscaler->setText(QString::number(s.postscaler));
    m_autoDeactivate->setChecked(s.autoDeactivate);
    m_outputActivate->setChecked(s.outputActive);
    (s.useDtr ? m_dtr : m_rts)->setChecked(true);
    (s.levelHigh ? m_high : m_low)->setChecked(true);
    m_duration->setText(QString::number(s.durationMs));
    applyActivate();
}

void TriggerDialog::applyActivate() {
    const bool on = m_activate->isChecked();
    // The Activate box itself stays enabled so the trigger can be switched back on.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ascii, m_hex, m_pattern, m_postscaler, m_autoDeactivate,
                                         m_duration, m_outputActivate, m_dtr, m_rts, m_high, m_low})
        w->setEnabled(on);
}

void TriggerDialog::takeValues() {
    bool whole = false;
    // toInt sets whole only for a complete integer: " 50 " passes after trimming, while "50ms" or
    // an empty field does not.
    const int duration = m_duration->text().trimmed().toInt(&whole);
    if (!whole || duration < kMinDurationMs || duration > kMaxDurationMs) {
        // A number outside 10..10000, such as 5, gets the range message, and text that is not a
        // number gets the plain one. Returning here leaves the settings unchanged and keeps the
        // dialog open.
        showMessage(
            whole
                ? tr("Enter an integer between %1 and %2.").arg(kMinDurationMs).arg(kMaxDurationMs)
                : tr("Enter an integer."));
        m_duration->setFocus();
        m_duration->selectAll();
        return;
    }
    TriggerSettings& s = m_settings;
    s.active = m_activate->isChecked();
    s.asciiMode = m_ascii->isChecked();
    s.pattern = parsePattern(m_pattern->text(), s.asciiMode);
    // Unlike the duration, the postscaler is not checked; "abc" simply reads as 0.
    s.postscaler = parsePostscaler(m_postscaler->text());
    s.autoDeactivate = m_autoDeactivate->isChecked();
    // An empty pattern, such as hex text of a single digit, switches the trigger off.
    if (s.pattern.isEmpty())
        s.active = false;
    s.outputActive = m_outputActivate->isChecked();
    s.useDtr = m_dtr->isChecked();
    // The two line flags are always opposite, so exactly one line is pulsed.
    s.useRts = !s.useDtr;
    s.levelHigh = m_high->isChecked();
    s.durationMs = duration;
    accept();
}
