#pragma once

#include <QString>

// The program-wide role on the TCP link between two copies of Brevant.
struct NetworkSettings {
    bool actAsServer = true;
    QString serverAddress = QStringLiteral("localhost"); // host the client connects to
    quint32 tcpPort = 5000; // listening port of the server, target port of the client

    bool operator==(const NetworkSettings&) const = default;
};
