/*
 * Builds the logging settings dialog over a LogConfig held by reference: the constructor lays out
 * the controls, loads them from the configuration and sets which ones are enabled. The apply slots
 * keep that enabling consistent as the user clicks. applyLayout governs the whole complex-output
 * group and, when Complex Output is chosen, hands over to applyContent for the symbol boxes and to
 * applyPortNames, which calls applyPortNumber for the name fields. takeValues, wired to OK, checks
 * the two numeric fields, copies every control back into the configuration and accepts. Only
 * takeValues writes m_config, and the radio indices 0..2 double as the stored layout and content
 * values.
 */
#include "logging/LoggingDialog.h"
#include "base/TextNumbers.h"

#include "base/HelpTopics.h"
#include "logging/RingFields.h"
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
#include <algorithm>
#include <climits>

// The configuration is held by reference and written only by takeValues. All connections are made
// before the controls are loaded. setChecked and setText do not emit clicked, so the initial
// enable state comes from the explicit calls at the end instead.
LoggingDialog::LoggingDialog(LogConfig& config, bool loggingActive, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_config(config) {
    setWindowTitle(tr("Configure Logging"));
    auto* top = new QVBoxLayout(this);

    m_enabled = withId(new QCheckBox(tr("Enabled"), this), kEnabledId);
    top->addWidget(m_enabled);

    // The radio indices follow the order of the buttons, not their ids.
    auto* format = new QGroupBox(tr("Format"), this);
    auto* formatColumn = new QVBoxLayout(format);
    // A QButtonGroup is exclusive by default, so at most one layout is checked. The group id i is
    // the value stored in LogConfig::layout, and applyLayout reads m_layout[LogConfig::Complex],
    // so this array's order must match LogConfig's values.
    auto* layoutGroup = new QButtonGroup(this);
    const struct {
        const char* text;
        int id;
    } layouts[3] = {{"Single Hex characters (short Timestamps)", kSingleHexId},
                    {"Plain ASCII (no Timestamps)", kPlainAsciiId},
                    {"Complex Output", kComplexId}};
    for (int i = 0; i < 3; ++i) {
        m_layout[i] = withId(new QRadioButton(tr(layouts[i].text), format), layouts[i].id);
        layoutGroup->addButton(m_layout[i], i);
        formatColumn->addWidget(m_layout[i]);
        // Connected to clicked rather than toggled, so only activating a button re-runs the
        // enabling, not the programmatic setChecked during loading.
        connect(m_layout[i], &QRadioButton::clicked, this, &LoggingDialog::applyLayout);
    }
    top->addWidget(format);

    auto* complex = new QGroupBox(tr("Complex Output"), this);
    auto* grid = new QGridLayout(complex);
    auto* contentGroup = new QButtonGroup(this);
    const struct {
        const char* text;
        int id;
    } contents[3] = {{"ASCII only", kAsciiOnlyId}, {"Both", kBothId}, {"HEX only", kHexOnlyId}};
    auto* contentRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        // The same index rule holds here: applyContent indexes m_content with
        // LogConfig::AsciiOnly, Both and HexOnly.
        m_content[i] = withId(new QRadioButton(tr(contents[i].text), complex), contents[i].id);
        contentGroup->addButton(m_content[i], i);
        contentRow->addWidget(m_content[i]);
        connect(m_content[i], &QRadioButton::clicked, this, &LoggingDialog::applyContent);
    }
    grid->addLayout(contentRow, 0, 0, 1, 3);
    m_asciiSymbols = withId(new QCheckBox(tr("Use ASCII Symbols"), complex), kAsciiSymbolsId);
    m_hexSymbols = withId(new QCheckBox(tr("Use Hex Symbols"), complex), kHexSymbolsId);
    grid->addWidget(m_asciiSymbols, 1, 0);
    grid->addWidget(m_hexSymbols, 1, 1);
    m_paragraph = withId(new QCheckBox(tr("Enable paragraph"), complex), kParagraphId);
    m_singleLine = withId(new QCheckBox(tr("Single Line"), complex), kSingleLineId);
    m_timestamp = withId(new QCheckBox(tr("Timestamp"), complex), kTimestampId);
    m_milliseconds = withId(new QCheckBox(tr("Use Millisconds"), complex), kMillisecondsId);
    grid->addWidget(m_paragraph, 2, 0);
    grid->addWidget(m_singleLine, 2, 1);
    grid->addWidget(m_timestamp, 3, 0);
    grid->addWidget(m_milliseconds, 3, 1);
    auto* rowLine = new QHBoxLayout;
    m_bytesPerRow = withId(new QLineEdit(complex), kBytesPerRowId);
    m_bytesPerRow->setMaximumWidth(50);
    rowLine->addWidget(new QLabel(tr("Bytes per row :"), complex));
    rowLine->addWidget(m_bytesPerRow);
    rowLine->addWidget(new QLabel(tr("(max 48)"), complex));
    rowLine->addStretch();
    grid->addLayout(rowLine, 4, 0, 1, 3);
    auto* timeoutLine = new QHBoxLayout;
    m_afterTimeout =
        withId(new QCheckBox(tr("Paragraph after time out of"), complex), kAfterTimeoutId);
    m_timeout = withId(new QLineEdit(complex), kTimeoutId);
    m_timeout->setMaximumWidth(50);
    timeoutLine->addWidget(m_afterTimeout);
    timeoutLine->addWidget(m_timeout);
    timeoutLine->addWidget(new QLabel(tr("ms"), complex));
    timeoutLine->addStretch();
    grid->addLayout(timeoutLine, 5, 0, 1, 3);

    auto* names = new QGroupBox(tr("Portnames"), complex);
    auto* namesGrid = new QGridLayout(names);
    m_addPortNames = withId(new QCheckBox(tr("Add to Log"), names), kAddPortNamesId);
    m_usePortNumber = withId(new QCheckBox(tr("Use Port Number"), names), kUsePortNumberId);
    m_nameA = withId(new QLineEdit(names), kNameAId);
    m_nameB = withId(new QLineEdit(names), kNameBId);
    namesGrid->addWidget(m_addPortNames, 0, 0);
    namesGrid->addWidget(m_usePortNumber, 0, 1);
    namesGrid->addWidget(new QLabel(tr("Comport A:"), names), 1, 0);
    namesGrid->addWidget(m_nameA, 1, 1);
    namesGrid->addWidget(new QLabel(tr("Comport B:"), names), 2, 0);
    namesGrid->addWidget(m_nameB, 2, 1);
    grid->addWidget(names, 6, 0, 1, 2);

    auto* sides = new QGroupBox(tr("Log which port? "), complex);
    auto* sidesColumn = new QVBoxLayout(sides);
    m_logA = withId(new QCheckBox(tr("Comport A"), sides), kLogAId);
    m_logB = withId(new QCheckBox(tr("Comport B"), sides), kLogBId);
    sidesColumn->addWidget(m_logA);
    sidesColumn->addWidget(m_logB);
    grid->addWidget(sides, 6, 2);
    top->addWidget(complex);

    // Numbered log files for long runs.
    auto* files = new QGroupBox(tr("Log files"), this);
    // Daily mode has no minutes field, so the minutes id is 0 and unused. The word "log" goes into
    // the fields' accessible names and the keep tooltip.
    m_ring = new RingFields(RingFields::Time::Daily, {kEveryMbId, kMbId, kEveryDayId, 0, kKeepId},
                            tr("log"), files);
    (new QVBoxLayout(files))->addWidget(m_ring);
    top->addWidget(files);

    // Only OK is wired here. takeValues accepts the dialog itself after its checks, so a failed
    // check keeps the dialog open.
    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Logging);
    connect(ok, &QPushButton::clicked, this, &LoggingDialog::takeValues);
    connect(m_paragraph, &QCheckBox::clicked, this, &LoggingDialog::applyParagraph);
    connect(m_usePortNumber, &QCheckBox::clicked, this, &LoggingDialog::applyPortNumber);
    connect(m_addPortNames, &QCheckBox::clicked, this, &LoggingDialog::applyPortNames);

    const LogConfig& c = m_config;
    m_enabled->setChecked(c.enabled);
    // A stored layout or content outside 0..2 leaves every radio of that group unchecked.
    // takeValues then keeps the stored value, because no button matches.
    if (c.layout >= 0 && c.layout < 3)
        m_layout[c.layout]->setChecked(true);
    if (c.content >= 0 && c.content < 3)
        m_content[c.content]->setChecked(true);
    m_paragraph->setChecked(c.paragraph);
    m_singleLine->setChecked(c.singleLine);
    m_addPortNames->setChecked(c.addPortNames);
    m_timestamp->setChecked(c.timestamp);
    m_asciiSymbols->setChecked(c.asciiSymbols);
    m_hexSymbols->setChecked(c.hexSymbols);
    m_bytesPerRow->setText(QString::number(c.bytesPerRow));
    m_afterTimeout->setChecked(c.paragraphAfterTimeout);
    m_timeout->setText(QString::number(c.timeoutMs));
    m_usePortNumber->setChecked(c.usePortNumber);
    m_nameA->setText(c.nameA);
    m_nameB->setText(c.nameB);
    m_logA->setChecked(c.logA);
    m_logB->setChecked(c.logB);
    m_milliseconds->setChecked(c.milliseconds);
    m_ring->setRule(c.ring);

    // While a log runs, m_enabled, m_logA and m_logB are left enabled and no apply slot runs, so
    // their state does not depend on the layout.
    if (loggingActive) {
        // The format of a running log stays: only pausing and the sides can change.
        enable({m_layout[0],     m_layout[1], m_layout[2],    m_content[0],   m_content[1],
                m_content[2],    m_paragraph, m_singleLine,   m_addPortNames, m_timestamp,
                m_afterTimeout,  m_timeout,   m_asciiSymbols, m_hexSymbols,   m_bytesPerRow,
                m_usePortNumber, m_nameA,     m_nameB,        m_milliseconds, m_ring},
               false);
    } else {
        // Order matters here. Content and paragraph enabling are set first, then applyLayout
        // overrides them and disables the whole complex group unless Complex Output is checked.
        applyContent();
        enable({m_addPortNames, m_timestamp, m_afterTimeout, m_timeout}, m_paragraph->isChecked());
        applyLayout(); // decides in the end
    }
}

void LoggingDialog::enable(std::initializer_list<QWidget*> widgets, bool on) {
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

// Enables the symbol boxes that match the chosen content: ASCII symbols for ASCII only, hex
// symbols for HEX only, both for Both. With no content radio checked, neither box changes.
void LoggingDialog::applyContent() {
    if (m_content[LogConfig::AsciiOnly]->isChecked()) {
        m_asciiSymbols->setEnabled(true);
        m_hexSymbols->setEnabled(false);
    } else if (m_content[LogConfig::Both]->isChecked()) {
        m_asciiSymbols->setEnabled(true);
        m_hexSymbols->setEnabled(true);
    } else if (m_content[LogConfig::HexOnly]->isChecked()) {
        m_asciiSymbols->setEnabled(false);
        m_hexSymbols->setEnabled(true);
    }
}

// Port names, timestamp and the time-out pair follow the paragraph box.
void LoggingDialog::applyParagraph() {
    enable({m_addPortNames, m_timestamp, m_afterTimeout, m_timeout}, m_paragraph->isChecked());
}

// The name fields are the inverse of the port number box: typed names are editable only while port
// numbers are not used.
void LoggingDialog::applyPortNumber() {
    enable({m_nameA, m_nameB}, !m_usePortNumber->isChecked());
}

// The port number box and the names only count when names are added. When they are, the name
// fields are decided by applyPortNumber rather than simply enabled.
void LoggingDialog::applyPortNames() {
    if (m_addPortNames->isChecked()) {
        m_usePortNumber->setEnabled(true);
        applyPortNumber();
    } else {
        enable({m_usePortNumber, m_nameA, m_nameB}, false);
    }
}

// Master switch: every complex-output control, including the two port sides, follows whether
// Complex Output is checked.
void LoggingDialog::applyLayout() {
    const bool complex = m_layout[LogConfig::Complex]->isChecked();
    enable({m_content[0], m_content[1], m_content[2], m_paragraph, m_singleLine, m_addPortNames,
            m_timestamp, m_afterTimeout, m_timeout, m_asciiSymbols, m_bytesPerRow, m_hexSymbols,
            m_usePortNumber, m_nameA, m_nameB, m_logA, m_logB, m_milliseconds},
           complex);
    // Re-applies the narrower rules after the blanket enable. With HEX only chosen, for example,
    // the ASCII symbols box ends disabled again.
    if (complex) {
        applyContent();
        applyPortNames();
    }
}

// Delegates to leadingInt; takeValues reads both numeric fields through it.
int LoggingDialog::leadingNumber(const QString& text) {
    return leadingInt(text);
}

void LoggingDialog::takeValues() {
    // Both checks run, whether or not their fields can be edited, and both may speak.
    const int perRow = leadingNumber(m_bytesPerRow->text());
    // For example, 48 passes while 49 and 0 fail. The flag is kept so that the time-out check can
    // still report before either return.
    const bool perRowFails = perRow <= 0 || perRow > 48;
    if (perRowFails)
        showMessage(QStringLiteral("'Bytes per Row' is limited to 1..48 !"));
    const int timeout = leadingNumber(m_timeout->text());
    // A bad time-out returns at once. When both fields are bad, both messages have been shown by
    // then.
    if (timeout <= 0 || timeout > 5000) {
        showMessage(QStringLiteral("'TimeOut Paragraph' is limited to 1..5000 ms !"));
        return;
    }
    // Reached only with a valid time-out: a bad row count alone still blocks the write.
    if (perRowFails)
        return;

    LogConfig& c = m_config;
    c.enabled = m_enabled->isChecked();
    // Each group is exclusive, so at most one index is taken per group. If none is checked, the
    // stored value stays.
    for (int i = 0; i < 3; ++i) {
        if (m_layout[i]->isChecked())
            c.layout = i;
        if (m_content[i]->isChecked())
            c.content = i;
    }
    c.paragraph = m_paragraph->isChecked();
    c.singleLine = m_singleLine->isChecked();
    c.addPortNames = m_addPortNames->isChecked();
    c.timestamp = m_timestamp->isChecked();
    c.asciiSymbols = m_asciiSymbols->isChecked();
    c.hexSymbols = m_hexSymbols->isChecked();
    c.bytesPerRow = perRow;
    c.paragraphAfterTimeout = m_afterTimeout->isChecked();
    c.timeoutMs = timeout;
    c.usePortNumber = m_usePortNumber->isChecked();
    c.nameA = m_nameA->text();
    c.nameB = m_nameB->text();
    c.logA = m_logA->isChecked();
    c.logB = m_logB->isChecked();
    c.milliseconds = m_milliseconds->isChecked();
    c.ring = m_ring->rule(); // with the seconds of a rule read from the parameter file
    // Accepts only after every field has been written, so the caller sees a complete
    // configuration.
    accept();
}
