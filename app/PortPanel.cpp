#include "app/PortPanel.h"

#include "traffic/TrafficView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextEdit>

namespace {

QButtonGroup* radioGroup(QWidget* parent, QHBoxLayout* row, const QStringList& texts,
                         const int* controlIds) {
    auto* group = new QButtonGroup(parent);
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = withId(new QRadioButton(texts[i], parent), controlIds[i]);
        group->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch();
    return group;
}

void checkIndex(QButtonGroup* group, int index) {
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = group->checkedButton()) {
        group->setExclusive(false); // an index of -1 shows no button selected
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

} // namespace

PortPanel::PortPanel(Side side, PortSettings& settings, bool compact, QWidget* parent)
    : QGroupBox(side == Side::A ? tr("Comport A") : tr("Comport B"), parent), m_side(side),
      m_settings(settings) {
    const ids::PanelIds& id = side == Side::A ? ids::PanelA : ids::PanelB;
    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(compact ? 1 : 4);
    int row = 0;

    grid->addWidget(new QLabel(tr("Comport :"), this), row, 0);
    m_portList = withId(new QComboBox(this), id.portList);
    m_portList->addItems(portListEntries());
    m_portList->setMaxVisibleItems(16);
    grid->addWidget(m_portList, row++, 1, 1, 3);

    grid->addWidget(new QLabel(tr("Baudrate :"), this), row, 0);
    m_rateList = withId(new QComboBox(this), id.rateList);
    m_rateList->addItems(rateListEntries());
    grid->addWidget(m_rateList, row, 1);
    m_customRate = withId(new QLineEdit(this), id.customRate);
    m_customRate->setMaximumWidth(80);
    grid->addWidget(m_customRate, row, 2);
    m_getIt = withId(new QPushButton(tr("Get It"), this), id.getIt);
    grid->addWidget(m_getIt, row++, 3);

    auto addRadioRow = [&](const QString& label, const QStringList& texts, const int* ctrlIds) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto* line = new QHBoxLayout;
        QButtonGroup* group = radioGroup(this, line, texts, ctrlIds);
        grid->addLayout(line, row++, 1, 1, 3);
        return group;
    };
    m_parity = addRadioRow(tr("Parity :"), {tr("None"), tr("Even"), tr("Odd")}, id.parity);
    m_dataBits =
        addRadioRow(tr("Databits :"), {QStringLiteral("7"), QStringLiteral("8")}, id.dataBits);
    m_stopBits =
        addRadioRow(tr("Stopbits :"), {QStringLiteral("1"), QStringLiteral("2")}, id.stopBits);

    auto* lines = new QHBoxLayout;
    m_dtr = withId(new QCheckBox(tr("DTR"), this), id.dtr);
    m_rts = withId(new QCheckBox(tr("RTS"), this), id.rts);
    m_auto = withId(new QCheckBox(tr("Auto"), this), id.autoHandshake);
    for (QCheckBox* box : {m_dtr, m_rts, m_auto})
        lines->addWidget(box);
    lines->addStretch();
    grid->addLayout(lines, row++, 0, 1, 4);

    auto* backEnds = new QHBoxLayout;
    m_serial = withId(new QCheckBox(tr("Serial"), this), id.serial);
    m_network = withId(new QCheckBox(tr("Network"), this), id.network);
    m_virtual = withId(new QCheckBox(tr("Virtual"), this), id.virtualPort);
    for (QCheckBox* box : {m_serial, m_network, m_virtual})
        backEnds->addWidget(box);
    backEnds->addStretch();
    grid->addLayout(backEnds, row++, 0, 1, 4);

    auto* buttons = new QHBoxLayout;
    m_start = withId(new QPushButton(tr("Start"), this), id.start);
    m_stop = withId(new QPushButton(tr("Stop"), this), id.stop);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    if (side == Side::B) {
        m_terminal = withId(new QPushButton(tr("Terminal"), this), ids::Terminal);
        buttons->addWidget(m_terminal);
    }
    auto* configure = withId(new QPushButton(tr("Configure"), this), id.configure);
    configure->hide(); // not reachable in the shipped layouts
    buttons->addWidget(configure);
    buttons->addStretch();
    auto* legend = withId(new QTextEdit(this), id.legend);
    legend->setReadOnly(true);
    legend->setFixedSize(56, 24);
    legend->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legend->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showLegend(legend, side);
    buttons->addWidget(legend);
    grid->addLayout(buttons, row++, 0, 1, 4);

    connect(m_rateList, &QComboBox::activated, this, &PortPanel::onRateListChanged);
    connect(m_getIt, &QPushButton::clicked, this, &PortPanel::takeCustomRate);
    connect(m_serial, &QCheckBox::clicked, this, &PortPanel::onSerialClicked);
    connect(m_virtual, &QCheckBox::clicked, this, &PortPanel::onVirtualClicked);
    for (QButtonGroup* group : {m_parity, m_dataBits, m_stopBits})
        connect(group, &QButtonGroup::idClicked, this, &PortPanel::storeSettings);
    connect(m_network, &QCheckBox::clicked, this, &PortPanel::storeSettings);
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
    connect(m_portList, &QComboBox::activated, this, &PortPanel::storeSettings);
}

void PortPanel::showSettings() {
    const QSignalBlocker blockPorts(m_portList);
    m_portList->setCurrentIndex(m_settings.portNumber - 1);
    checkIndex(m_parity, m_settings.parity);
    checkIndex(m_dataBits, m_settings.dataBits);
    checkIndex(m_stopBits, m_settings.stopBits);
    m_dtr->setChecked(m_settings.dtr);
    m_rts->setChecked(m_settings.rts);
    m_auto->setChecked(m_settings.autoHandshake);
    m_serial->setChecked(m_settings.useSerial);
    m_network->setChecked(m_settings.useNetwork);
    m_virtual->setChecked(m_settings.useVirtual);
    showRate(::showRate(m_settings.baudRate));
}

void PortPanel::showRateExactly() {
    showRate(::showRateExactly(m_settings.baudRate));
}

void PortPanel::storeSettings() {
    m_settings.portNumber = m_portList->currentIndex() + 1;
    m_settings.parity = m_parity->checkedId();
    m_settings.dataBits = m_dataBits->checkedId();
    m_settings.stopBits = m_stopBits->checkedId();
    m_settings.dtr = m_dtr->isChecked();
    m_settings.rts = m_rts->isChecked();
    m_settings.autoHandshake = m_auto->isChecked();
    m_settings.useSerial = m_serial->isChecked();
    m_settings.useNetwork = m_network->isChecked();
    m_settings.useVirtual = m_virtual->isChecked();
}

void PortPanel::showRate(const RateView& view) {
    const QSignalBlocker block(m_rateList);
    m_rateList->setCurrentIndex(view.listIndex);
    m_customRate->setText(view.editText);
    m_settings.baudRate = view.baudRate;
}

void PortPanel::onRateListChanged(int index) {
    showRate(chooseRateEntry(index, m_customRate->text(), m_settings.baudRate));
}

void PortPanel::takeCustomRate() {
    showRate(::takeCustomRate(m_customRate->text(), m_settings.baudRate));
}

void PortPanel::setRunning(bool started, bool serialOpen) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_portList, m_rateList, m_customRate, m_getIt,
                                                      m_serial, m_network, m_virtual})
        w->setEnabled(!started);
    for (QButtonGroup* group : {m_parity, m_dataBits, m_stopBits}) {
        for (QAbstractButton* button : group->buttons())
            button->setEnabled(!started);
    }
    for (QCheckBox* box : {m_dtr, m_rts, m_auto})
        box->setEnabled(!started || serialOpen);
    m_start->setEnabled(!started);
    m_stop->setEnabled(started);
}

void PortPanel::showLine(FrontEnd::Line line, bool on) {
    (line == FrontEnd::Line::Dtr ? m_dtr : m_rts)->setChecked(on);
}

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
