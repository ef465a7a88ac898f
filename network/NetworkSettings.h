#pragma once

#include <QString>

// The TCP ports the link may use: the network dialog takes none below kMinTcpPort, and the
// parameter file keeps every port up to the highest one TCP has.
inline constexpr int kMinTcpPort = 4000;
inline constexpr int kMaxTcpPort = 65535;

// The program-wide role on the TCP link between two copies of Brevant.
struct NetworkSettings {
    bool actAsServer = true;
    QString serverAddress = QStringLiteral("localhost"); // host the client connects to
    quint32 tcpPort = 5000; // listening port of the server, target port of the client

    bool operator==(const NetworkSettings&) const = default;
};
