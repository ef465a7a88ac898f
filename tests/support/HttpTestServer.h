#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// A server on 127.0.0.1 whose page never ends, on a thread of its own, so that it keeps
// sending while the test's thread waits (for a checker's end, say). It answers the first
// GET with `head`, then sends `filler` again and again until the client closes the
// connection (as fast as the connection takes it, or with `pauseMs` after each), and counts
// what the connection took. Its send buffer is kept small, so that what it counts is close
// to what the client let in.
class EndlessHttpServer {
public:
    EndlessHttpServer(QByteArray head, QByteArray filler, int pauseMs = 0)
        : m_head(std::move(head)), m_filler(std::move(filler)), m_pauseMs(pauseMs) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(m_listen, 4) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~EndlessHttpServer() {
        m_halt = true;
        m_thread.join();
        ::close(m_listen);
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/Brevant/update/Brevant.html").arg(m_port));
    }
    bool requested() const { return m_requested; }
    // Bytes the connection took.
    qint64 sent() const { return m_sent; }
    // The client closed the connection: a write failed.
    bool closed() const { return m_closed; }

private:
    void run() {
        int client = -1;
        while (!m_halt && client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0)
            return;
        const int small = 16 << 10;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        QByteArray request;
        while (!m_halt && !request.contains("\r\n\r\n")) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        m_requested = true;
        QByteArray out = m_head;
        while (!m_halt) {
            if (out.isEmpty())
                out = m_filler;
            pollfd p{client, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n =
                ::send(client, out.constData(), size_t(out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                m_closed = true;
                break;
            }
            m_sent += n;
            out.remove(0, n);
            if (m_pauseMs > 0 && out.isEmpty())
                ::poll(nullptr, 0, m_pauseMs);
        }
        ::close(client);
    }

    const QByteArray m_head, m_filler;
    const int m_pauseMs;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_halt{false}, m_requested{false}, m_closed{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// An update page as the update server publishes it, announcing `version`.
inline QByteArray updatePage(const QByteArray& version) {
    return "<html><body>Brevant update service<br>\r\nProject: Brevant<br>\r\nVersion: " + version +
           "<br>\r\nRelease: 12.10.2012<br>\r\nURL: http://www.brevant.example/<br>\r\n" +
           "</body></html>\r\n";
}

} // namespace testsupport
