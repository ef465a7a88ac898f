/*
 * Builds the group box for one side's port and keeps it in step with that side's PortSettings
 * record, which the panel holds by reference and does not own. Edits in the line lists and clicks
 * on the check boxes call storeSettings, which copies every control into the record at once; some
 * clicks then emit a signal so the caller can act on the stored value. showSettings and
 * showLineValues copy the other way, after a record was loaded or changed elsewhere. setRunning,
 * showNetworkState and showDeviceWaiting all feed one state text that only the folded line shows,
 * and setFolded moves the port list, rate list and buttons between the full layout and that single
 * row.
 */
#include "app/PortPanel.h"

#include "serial/SerialDevice.h"
#include "traffic/TrafficView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// `side` picks the id set (ids::PanelA or ids::PanelB) so each control of the two panels gets its
// own id; `compact` only tightens the vertical spacing here and is passed on to LinePanel.
PortPanel::PortPanel(Side side, PortSettings& settings, bool compact, QWidget* parent)
    : QGroupBox(side == Side::A ? tr("Comport A") : tr("Comport B"), parent), m_settings(settings) {
    const ids::PanelIds& id = side == Side::A ? ids::PanelA : ids::PanelB;
    auto* top = new QVBoxLayout(this);
    top->setSpacing(compact ? 1 : 4);
    // The folded row is added to the top layout first, so when the panel folds its single line
    // sits at the top; while unfolded it stays empty.
    m_foldedRow = new QHBoxLayout;
    top->addLayout(m_foldedRow);
    // LinePanel gets this side's ids for the port list, rate list, custom rate field and "Get It"
    // button, plus three parity, two data-bit and two stop-bit ids.
    m_lines = new LinePanel({id.portList,
                             id.rateList,
                             id.customRate,
                             id.getIt,
                             {id.parity[0], id.parity[1], id.parity[2]},
                             {id.dataBits[0], id.dataBits[1]},
                             {id.stopBits[0], id.stopBits[1]}},
                            compact, this);
    top->addWidget(m_lines);
    // The two panels' lists are told apart by their side.
    m_lines->portList()->setAccessibleName(tr("Port of %1").arg(sideName(side)));
    m_lines->rateList()->setAccessibleName(tr("Baudrate of %1").arg(sideName(side)));

    auto* lines = new QHBoxLayout;
    m_dtr = withId(new QCheckBox(tr("DTR"), this), id.dtr);
    m_rts = withId(new QCheckBox(tr("RTS"), this), id.rts);
    m_auto = withId(new QCheckBox(tr("Auto"), this), id.autoHandshake);
    for (QCheckBox* box : {m_dtr, m_rts, m_auto})
        lines->addWidget(box);
    lines->addStretch();
    top->addLayout(lines);

    auto* indicators = new QHBoxLayout;
    indicators->setSpacing(3);
    const QString sideLetter = side == Side::A ? QStringLiteral("A") : QStringLiteral("B");
    // Six indicators in this order, each paired with its SerialDevice bit; showLineStates tests
    // that bit against LineStates::bits to choose the indicator's look.
    for (auto [bit, name] : {std::pair{SerialDevice::Cts, "CTS"},
                             {SerialDevice::Dsr, "DSR"},
                             {SerialDevice::Dcd, "DCD"},
                             {SerialDevice::Ri, "RI"},
                             {SerialDevice::Dtr, "DTR"},
                             {SerialDevice::Rts, "RTS"}}) {
        auto* indicator = new QLabel(QLatin1String(name), this);
        indicator->setObjectName(sideLetter + QLatin1Char('.') + QLatin1String(name));
        indicator->setAlignment(Qt::AlignCenter);
        // Each label is at least as wide as the text "DCD" plus 8 pixels, so the six indicators
        // share a common minimum width whatever their own text.
        indicator->setMinimumWidth(
            indicator->fontMetrics().horizontalAdvance(QStringLiteral("DCD")) + 8);
        if (bit == SerialDevice::Dtr)
            indicators->addSpacing(8); // the lines Brevant drives, apart from those it reads
        indicators->addWidget(indicator);
        m_lineIndicators.append({bit, indicator});
    }
    indicators->addStretch();
    top->addLayout(indicators);
    // Paints the indicators once from a default LineStates, so each has a "state" property, style
    // and tooltip before the engine reports anything.
    showLineStates({});

    auto* backEnds = new QHBoxLayout;
    m_serial = withId(new QCheckBox(tr("Serial"), this), id.serial);
    m_network = withId(new QCheckBox(tr("Network"), this), id.network);
    m_virtual = withId(new QCheckBox(tr("Virtual"), this), id.virtualPort);
    // The option belongs to this side's virtual port, beside it: a program that sets its line
    // there sets the other side's COM port the same way.
    m_pass = new QCheckBox(tr("Pass the application's settings on"), this);
    // Follows the same "<side>.<name>" naming as the indicators, here "A.passSettings" or
    // "B.passSettings".
    m_pass->setObjectName(sideLetter + QStringLiteral(".passSettings"));
    m_pass->setToolTip(tr("A program that sets rate, stop bits or parity on the virtual port of "
                          "%1 sets the serial port of %2 the same way")
                           .arg(sideName(side), sideName(other(side))));
    for (QCheckBox* box : {m_serial, m_network, m_virtual, m_pass})
        backEnds->addWidget(box);
    backEnds->addStretch();
    top->addLayout(backEnds);
    m_networkState = new QLabel(this);
    m_networkState->setTextFormat(Qt::PlainText); // names a peer
    m_networkState->setObjectName(sideLetter + QStringLiteral(".network"));
    m_networkState->hide();
    top->addWidget(m_networkState);
    m_deviceState = new QLabel(this);
    m_deviceState->setTextFormat(Qt::PlainText); // names a device
    m_deviceState->setObjectName(sideLetter + QStringLiteral(".device"));
    m_deviceState->hide();
    top->addWidget(m_deviceState);

    // The button row is kept in m_buttons because setFolded takes Start, Stop and Terminal out of
    // it and later puts them back at the front.
    auto* buttons = m_buttons = new QHBoxLayout;
    // Each button's mnemonic is its own in the window: Alt+S and Alt+O for side A, Alt+A and
    // Alt+P for side B.
    const bool a = side == Side::A;
    m_start = withId(new QPushButton(a ? tr("&Start") : tr("St&art"), this), id.start);
    m_stop = withId(new QPushButton(a ? tr("St&op") : tr("Sto&p"), this), id.stop);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    if (side == Side::B) {
        m_terminal = withId(new QPushButton(tr("Ter&minal"), this), ids::Terminal);
        buttons->addWidget(m_terminal);
    }
    m_configure = withId(new QPushButton(tr("Configure"), this), id.configure);
    m_configure->hide(); // not reachable in the shipped layouts
    buttons->addWidget(m_configure);
    buttons->addStretch();
    auto* legend = withId(new QTextEdit(this), id.legend);
    legend->setReadOnly(true);
    legend->setAccessibleName(tr("Colour of %1").arg(sideName(side)));
    legend->setFixedSize(56, 24);
    legend->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legend->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showLegend(legend, side);
    buttons->addWidget(legend);
    top->addLayout(buttons);
    // m_state is parented to the panel but added to no layout here; setFolded places it in the
    // folded row, and it stays hidden until then.
    m_state = new QLabel(this);
    m_state->setTextFormat(Qt::PlainText);
    m_state->setObjectName(sideLetter + QStringLiteral(".state"));
    m_state->hide();
    // Fills the state text now, so a panel folded before anything runs already reads "Stopped".
    showState();

    // Everything listed here is hidden while folded; the six indicators are appended just below.
    m_unfoldedOnly = {m_lines,   m_dtr,     m_rts,  m_auto, m_serial,
                      m_network, m_virtual, m_pass, legend};
    for (auto [bit, indicator] : m_lineIndicators)
        m_unfoldedOnly.append(indicator);

    // Any edit in the line lists rewrites the whole record, not only the field that changed.
    connect(m_lines, &LinePanel::edited, this, &PortPanel::storeSettings);
    connect(m_serial, &QCheckBox::clicked, this, &PortPanel::onSerialClicked);
    connect(m_virtual, &QCheckBox::clicked, this, &PortPanel::onVirtualClicked);
    connect(m_network, &QCheckBox::clicked, this, &PortPanel::storeSettings);
    // storeSettings runs before the signal, so a receiver reading the record sees the new value.
    connect(m_pass, &QCheckBox::clicked, this, [this] {
        storeSettings();
        emit passClicked();
    });
    connect(m_dtr, &QCheckBox::clicked, this, [this] {
        storeSettings();
        emit lineClicked(FrontEnd::Line::Dtr);
    });
    connect(m_rts, &QCheckBox::clicked, this, [this] {
        storeSettings();
        emit lineClicked(FrontEnd::Line::Rts);
    });
    connect(m_auto, &QCheckBox::clicked, this, [this] {
        storeSettings();
        emit autoClicked();
    });
}

// setChecked does not emit QAbstractButton::clicked, so showing a record never triggers
// storeSettings or the signals.
void PortPanel::showSettings() {
    const PortSettings& s = m_settings;
    showLineValues();
    m_pass->setChecked(s.passSettings);
    m_dtr->setChecked(s.dtr);
    m_rts->setChecked(s.rts);
    m_auto->setChecked(s.autoHandshake);
    m_serial->setChecked(s.useSerial);
    m_network->setChecked(s.useNetwork);
    m_virtual->setChecked(s.useVirtual);
}

void PortPanel::showLineValues() {
    const PortSettings& s = m_settings;
    m_lines->showValues({s.portNumber, s.parity, s.dataBits, s.stopBits, s.baudRate});
}

void PortPanel::showRateExactly() {
    m_lines->showRateExactly(m_settings.baudRate);
}

// Only the baud rate is copied into the record; the other fields keep what they held.
void PortPanel::takeCustomRate() {
    m_lines->takeCustomRate();
    m_settings.baudRate = m_lines->baudRate();
}

// Every field is written from the controls, so a single click also stores whatever the other
// controls show at that moment.
void PortPanel::storeSettings() {
    const LinePanel::Values v = m_lines->values();
    m_settings.portNumber = v.portNumber;
    m_settings.parity = v.parity;
    m_settings.dataBits = v.dataBits;
    m_settings.stopBits = v.stopBits;
    m_settings.baudRate = v.baudRate;
    m_settings.dtr = m_dtr->isChecked();
    m_settings.rts = m_rts->isChecked();
    m_settings.autoHandshake = m_auto->isChecked();
    m_settings.useSerial = m_serial->isChecked();
    m_settings.useNetwork = m_network->isChecked();
    m_settings.useVirtual = m_virtual->isChecked();
    m_settings.passSettings = m_pass->isChecked();
}

// Example: started with the COM port closed leaves DTR, RTS and Auto disabled; started with it
// open enables them; stopped enables all three. Terminal is usable only while stopped.
void PortPanel::setRunning(bool started, bool serialOpen) {
    m_lines->setEditable(!started);
    for (QCheckBox* box : {m_serial, m_network, m_virtual})
        box->setEnabled(!started);
    for (QCheckBox* box : {m_dtr, m_rts, m_auto})
        box->setEnabled(!started || serialOpen);
    m_start->setEnabled(!started);
    m_stop->setEnabled(started);
    if (m_terminal)
        m_terminal->setEnabled(!started);
    m_started = started;
    showState();
}

void PortPanel::showLine(FrontEnd::Line line, bool on) {
    (line == FrontEnd::Line::Dtr ? m_dtr : m_rts)->setChecked(on);
}

// The kind takes precedence over the bits: Closed, then Unknown, and only a known state looks at
// each bit. Known states get an empty tooltip, which clears a tip left from an earlier Closed or
// Unknown call.
void PortPanel::showLineStates(const LineStates& lines) {
    struct Look {
        const char* state;
        const char* style;
    };
    static const Look on{"on", "background: #2e9e3e; color: white; border-radius: 3px"};
    static const Look off{"off", "background: #d4d4d4; color: black; border-radius: 3px"};
    static const Look unknown{"unknown",
                              "color: gray; border: 1px dotted gray; border-radius: 3px"};
    static const Look closed{"closed", "color: gray; border-radius: 3px"};
    QString tip;
    if (lines.kind == LineStates::Kind::Unknown)
        tip = tr("Unknown: the device has no modem lines");
    else if (lines.kind == LineStates::Kind::Closed)
        tip = tr("The COM port is not open");
    for (auto [bit, indicator] : m_lineIndicators) {
        // Example: a known state whose bits hold Cts but not Dsr shows CTS "on" and DSR "off".
        const Look& look = lines.kind == LineStates::Kind::Closed    ? closed
                           : lines.kind == LineStates::Kind::Unknown ? unknown
                           : (lines.bits & bit)                      ? on
                                                                     : off;
        indicator->setProperty("state", QLatin1String(look.state));
        indicator->setStyleSheet(QLatin1String(look.style));
        // Indicators of a closed port are also disabled, on top of the grey style.
        indicator->setEnabled(lines.kind != LineStates::Kind::Closed);
        indicator->setToolTip(tip);
    }
}

// The text is kept so setFolded and showState can use it later; while folded the label stays
// hidden and the state line carries the text instead.
void PortPanel::showNetworkState(const QString& text) {
    m_networkText = text;
    m_networkState->setText(tr("Network: %1").arg(text));
    m_networkState->setVisible(!text.isEmpty() && !m_folded);
    showState();
}

void PortPanel::showDeviceWaiting(const QString& text) {
    m_deviceText = text;
    m_deviceState->setText(text);
    m_deviceState->setVisible(!text.isEmpty() && !m_folded);
    showState();
}

// Example: started, network text "connected", no device text gives "Started - Network: connected".
void PortPanel::showState() {
    QString text = m_started ? tr("Started") : tr("Stopped");
    if (!m_networkText.isEmpty())
        text += QStringLiteral(" - ") + tr("Network: %1").arg(m_networkText);
    if (!m_deviceText.isEmpty())
        text += QStringLiteral(" - ") + m_deviceText;
    m_state->setText(text);
}

// Returning early on an unchanged state keeps a repeated fold from adding the widgets and another
// stretch to the folded row again.
void PortPanel::setFolded(bool folded) {
    if (folded == m_folded)
        return;
    m_folded = folded;
    // The order matters: entries 0 and 1 are the lists, entries from 2 on are the buttons that
    // return to m_buttons on unfolding.
    QList<QWidget*> row{m_lines->portList(), m_lines->rateList(), m_start, m_stop};
    if (m_terminal)
        row.append(m_terminal);
    if (folded) {
        // LinePanel lets go of its two lists before they are added to the folded row, and takes
        // them back before the buttons return.
        m_lines->releaseLists();
        for (QWidget* w : row) {
            m_buttons->removeWidget(w);
            m_foldedRow->addWidget(w);
        }
        m_foldedRow->addWidget(m_state);
        m_foldedRow->addStretch();
    } else {
        // takeAt empties the folded row, its stretch and m_state included; only the layout items
        // are deleted, not the widgets they held.
        while (QLayoutItem* item = m_foldedRow->takeAt(0))
            delete item; // the widgets themselves go back below
        m_lines->takeBackLists();
        // Example for side B: row has five entries, so Start, Stop and Terminal go back to
        // positions 0, 1 and 2, ahead of Configure and the legend.
        for (int i = 2; i < row.size(); ++i)
            m_buttons->insertWidget(i - 2, row[i]);
    }
    for (QWidget* w : m_unfoldedOnly)
        w->setVisible(!folded);
    m_state->setVisible(folded);
    m_networkState->setVisible(!folded && !m_networkText.isEmpty());
    m_deviceState->setVisible(!folded && !m_deviceText.isEmpty());
    // A list that changed its parent widget is hidden until shown again.
    m_lines->portList()->show();
    m_lines->rateList()->show();
}

// Serial and Virtual are not left checked together: the box just clicked stays checked and the
// other is unchecked.
void PortPanel::onSerialClicked() {
    storeSettings();
    if (m_serial->isChecked() && m_virtual->isChecked())
        m_virtual->setChecked(false); // the record keeps both until the next store
}

void PortPanel::onVirtualClicked() {
    storeSettings();
    if (m_serial->isChecked() && m_virtual->isChecked())
        m_serial->setChecked(false);
}
