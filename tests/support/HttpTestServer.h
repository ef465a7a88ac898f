#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace testsupport {

// A small HTTP server on 127.0.0.1 in the test's own event loop: it answers every GET with
// `page`, or, when `silent`, accepts the connection and never answers.
class HttpTestServer : public QObject {
public:
    explicit HttpTestServer(QByteArray page = {}, bool silent = false)
        : m_page(std::move(page)), m_silent(silent) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets << socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/Brevant/update/Brevant.html")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int connections() const { return int(m_sockets.size()); }
    // The head of the last request.
    const QByteArray& request() const { return m_request; }

private:
    void serve(QTcpSocket* socket) {
        m_buffer += socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_request = m_buffer.left(end);
        m_buffer.clear();
        if (m_silent)
            return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
    QByteArray m_page, m_buffer, m_request;
    bool m_silent;
};

// An update page as the update server publishes it, announcing `version`.
inline QByteArray updatePage(const QByteArray& version) {
    return "<html><body>Brevant update service<br>\r\nProject: Brevant<br>\r\nVersion: " + version +
           "<br>\r\nRelease: 12.10.2012<br>\r\nURL: http://www.brevant.example/<br>\r\n" +
           "</body></html>\r\n";
}

} // namespace testsupport
