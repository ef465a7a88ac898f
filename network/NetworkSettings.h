#pragma once

#include <QString>

// The TCP ports the link may use: the network dialog takes kMinTcpPort..kMaxTcpPort, the
// highest port TCP has, and the parameter file reads any other port as kMinTcpPort.
inline constexpr int kMinTcpPort = 4000;
inline constexpr int kMaxTcpPort = 65535;

// What travels over the TCP connection: Brevant's frames to a second copy of Brevant, the
// bytes as they are (netcat, socat, terminal programs), or Telnet with the COM port control
// option (RFC 2217: pyserial's rfc2217:// URLs, serial device servers).
enum class NetworkProtocol { Link, Raw, Rfc2217 };

// The names the parameter file stores a protocol under ("link", "raw", "rfc2217"), and the
// reverse; false for a name that is none of them.
inline QString protocolKey(NetworkProtocol protocol) {
    switch (protocol) {
    case NetworkProtocol::Raw:
        return QStringLiteral("raw");
    case NetworkProtocol::Rfc2217:
        return QStringLiteral("rfc2217");
    default:
        return QStringLiteral("link");
    }
}
inline bool protocolFromKey(const QString& key, NetworkProtocol& protocol) {
    for (NetworkProtocol p :
         {NetworkProtocol::Link, NetworkProtocol::Raw, NetworkProtocol::Rfc2217}) {
        if (key == protocolKey(p)) {
            protocol = p;
            return true;
        }
    }
    return false;
}

// Which end of an RFC 2217 session this copy is: the COM port server when it accepted the
// connection and the client when it made it, or one of the two whoever connected (a device
// server that dials out to a listener expects the listener to be the client).
enum class ComPortRole { ByConnection, Client, Server };

// The names the parameter file stores a role under ("auto", "client", "server"), and the
// reverse; false for a name that is none of them.
inline QString comPortRoleKey(ComPortRole role) {
    switch (role) {
    case ComPortRole::Client:
        return QStringLiteral("client");
    case ComPortRole::Server:
        return QStringLiteral("server");
    default:
        return QStringLiteral("auto");
    }
}
inline bool comPortRoleFromKey(const QString& key, ComPortRole& role) {
    for (ComPortRole r : {ComPortRole::ByConnection, ComPortRole::Client, ComPortRole::Server}) {
        if (key == comPortRoleKey(r)) {
            role = r;
            return true;
        }
    }
    return false;
}

// The program-wide role on the TCP connection of the network side.
struct NetworkSettings {
    bool actAsServer = true;
    QString serverAddress = QStringLiteral("localhost"); // host the client connects to
    quint32 tcpPort = 5000; // listening port of the server, target port of the client
    NetworkProtocol protocol = NetworkProtocol::Link;
    // A client connects again after its server closed or failed, and keeps trying while the
    // server is not up; a server always listens again. A side whose serial device vanished
    // waits for it to come back, too.
    bool reconnect = true;
    ComPortRole comPortRole = ComPortRole::ByConnection;

    bool operator==(const NetworkSettings&) const = default;
};
