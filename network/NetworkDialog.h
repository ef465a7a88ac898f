#pragma once

#include "network/NetworkSettings.h"
#include "widgets/SettingsDialog.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

// "Connections -> network": the role of this copy on the link, the TCP port and the server's
// address.
class NetworkDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kServerId = 1092;
    static constexpr int kClientId = 1091;
    static constexpr int kPortId = 1094;
    static constexpr int kAddressId = 1095;
    static constexpr int kHelpId = 1087;
    static constexpr int kDummyId = 1088;
    static constexpr int kCancelId = 1089;
    static constexpr int kOkId = 1090;
    static constexpr int kMinimumPort = kMinTcpPort;
    static constexpr int kMaximumPort = kMaxTcpPort; // the highest port TCP has
    // Brevant's own addition: the protocol on the connection.
    static constexpr int kProtocolId = 2101;
    // ... and which end of an RFC 2217 session this copy is.
    static constexpr int kComPortRoleId = 2102;

    explicit NetworkDialog(const NetworkSettings& settings, QWidget* parent = nullptr);

    // What "OK" took; valid after the dialog was accepted.
    const NetworkSettings& settings() const { return m_settings; }
    // "OK": checks the entries; closes only when they are complete.
    void takeValues();

    // The leading decimal digits of a text (after blanks and a sign) as a number; 0 when there
    // are none.
    static qint64 leadingNumber(const QString& text);

private:
    void showRole();

    NetworkSettings m_settings;
    QRadioButton* m_server;
    QRadioButton* m_client;
    QLineEdit* m_port;
    QLineEdit* m_address;
    QComboBox* m_protocol;
    QComboBox* m_comPortRole;
};
