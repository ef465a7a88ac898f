/*
 * Builds the dialog that picks this copy's role on the link, its port, the server's address, the
 * protocol and the RFC 2217 role, prefilled from a copy of the given settings. showRole keeps the
 * address and role fields enabled only where they apply, and is called again on each role click
 * and protocol change. takeValues checks the entries on "OK" and writes them into the copy only
 * when all pass, so settings() reads the edits only after accept().
 */
#include "network/NetworkDialog.h"
#include "base/TextNumbers.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

NetworkDialog::NetworkDialog(const NetworkSettings& settings, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_settings(settings) {
    setWindowTitle(tr("Connections -> network"));
    auto* top = new QVBoxLayout(this);

    m_server = withId(new QRadioButton(tr("This is the server"), this), kServerId);
    m_client = withId(new QRadioButton(tr("This is the client"), this), kClientId);
    auto* role = new QButtonGroup(this);
    role->addButton(m_server, 0);
    role->addButton(m_client, 1);
    top->addWidget(m_server);
    top->addWidget(m_client);

    auto* fields = new QGridLayout;
    m_port = withId(new QLineEdit(QString::number(settings.tcpPort), this), kPortId);
    m_address = withId(new QLineEdit(settings.serverAddress, this), kAddressId);
    fields->addWidget(new QLabel(tr("Port"), this), 0, 0);
    fields->addWidget(m_port, 0, 1);
    fields->addWidget(new QLabel(tr("IP adress server"), this), 1, 0);
    fields->addWidget(m_address, 1, 1);
    // In the order of NetworkProtocol.
    m_protocol = withId(new QComboBox(this), kProtocolId);
    m_protocol->addItems({tr("Brevant link"), tr("Raw TCP"), tr("RFC 2217")});
    // The index is the enum's value, so the list's order must stay that of NetworkProtocol;
    // takeValues casts it back the same way.
    m_protocol->setCurrentIndex(int(settings.protocol));
    auto* protocolLabel = new QLabel(tr("Protocol"), this);
    protocolLabel->setBuddy(m_protocol);
    fields->addWidget(protocolLabel, 2, 0);
    fields->addWidget(m_protocol, 2, 1);
    // In the order of ComPortRole.
    m_comPortRole = withId(new QComboBox(this), kComPortRoleId);
    m_comPortRole->addItems({tr("Server if accepted, client if connecting"), tr("COM port client"),
                             tr("COM port server")});
    m_comPortRole->setCurrentIndex(int(settings.comPortRole));
    m_comPortRole->setToolTip(tr("A device server that connects to Brevant expects Brevant to "
                                 "be the COM port client"));
    auto* roleLabel = new QLabel(tr("RFC 2217 role"), this);
    roleLabel->setBuddy(m_comPortRole);
    fields->addWidget(roleLabel, 3, 0);
    fields->addWidget(m_comPortRole, 3, 1);
    top->addLayout(fields);

    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Network);

    (settings.actAsServer ? m_server : m_client)->setChecked(true);
    // Run once here, after the stored role is checked, so the enabled fields match it before any
    // click.
    showRole();
    connect(m_server, &QRadioButton::clicked, this, &NetworkDialog::showRole);
    connect(m_client, &QRadioButton::clicked, this, &NetworkDialog::showRole);
    connect(m_protocol, &QComboBox::currentIndexChanged, this, &NetworkDialog::showRole);
    connect(ok, &QPushButton::clicked, this, &NetworkDialog::takeValues);
}

// The server's address matters only to a client, the COM port role only to RFC 2217.
void NetworkDialog::showRole() {
    m_address->setEnabled(!m_server->isChecked());
    m_comPortRole->setEnabled(m_protocol->currentIndex() == int(NetworkProtocol::Rfc2217));
}

qint64 NetworkDialog::leadingNumber(const QString& text) {
    return leadingDecimal(text, {LeadingBlanks::spaces, true, 0xFFFFFFFFLL});
}

void NetworkDialog::takeValues() {
    const bool server = m_server->isChecked();
    const QString portText = m_port->text();
    const QString address = m_address->text();
    // Checked before parsing: an empty text would parse as 0 and wrongly get the message about the
    // minimum.
    if (portText.isEmpty()) {
        showMessage(tr("You must add a value for 'Port' !"));
        return;
    }
    // Only the leading digits count, so "5000x" is taken as 5000 and "x5000" as 0, which then
    // fails the minimum check.
    const qint64 port = leadingNumber(portText);
    if (port < kMinimumPort) {
        showMessage(tr("The minimum value for 'Port' is '4000' !"));
        return;
    }
    if (port > kMaximumPort) {
        showMessage(tr("The maximum value for 'Port' is '65535' !"));
        return;
    }
    // A server needs no address, so an empty one is accepted for it.
    if (!server && address.isEmpty()) {
        showMessage(tr("You must add a value for 'IP adress server' !"));
        return;
    }
    // Reached only when every check passed; a rejected entry returns earlier, leaving m_settings
    // unchanged and the dialog open.
    m_settings.actAsServer = server;
    m_settings.serverAddress = address;
    m_settings.tcpPort = quint32(port);
    m_settings.protocol = NetworkProtocol(m_protocol->currentIndex());
    m_settings.comPortRole = ComPortRole(m_comPortRole->currentIndex());
    accept();
}
