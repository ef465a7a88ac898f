#pragma once

// Plain TCP sockets of the tests on 127.0.0.1 (or ::1): the peer that the code under test
// talks to.
// Waiting calls serve the Qt event loop, so the code under test works meanwhile on the same
// thread.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

inline sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline sockaddr_in6 loopback6(quint16 port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    return a;
}

// The system has the IPv6 loopback address ::1.
inline bool hasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in6 a = loopback6(0);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// `name` resolves to an address of `family` here (as /etc/hosts says for localhost).
inline bool resolvesTo(const char* name, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const bool ok = ::getaddrinfo(name, nullptr, &hints, &found) == 0 && found;
    if (found)
        ::freeaddrinfo(found);
    return ok;
}

// A port in [low, high] that nobody listens on now.
inline quint16 freePort(int low = 20000, int high = 60000) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = quint16(QRandomGenerator::global()->bounded(low, high + 1));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// True while some socket listens on `port` (IPv4 or IPv6), as the system lists it.
inline bool listening(quint16 port) {
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(path);
        if (!table.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[1].endsWith(":" + wanted) && f[3] == "0A")
                return true;
        }
    }
    return false;
}

// One connected socket of the test.
class Peer {
public:
    Peer() = default;
    explicit Peer(int fd) : m_fd(fd) {}
    ~Peer() { close(); }
    Peer(Peer&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Peer& operator=(Peer&& o) noexcept {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        return *this;
    }

    // Connects to 127.0.0.1:port; errno of the failure in `error`.
    static Peer connectTo(quint16 port, int* error = nullptr) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            if (error)
                *error = errno;
            ::close(fd);
            return Peer();
        }
        return Peer(fd);
    }

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Sends all bytes, serving the event loop while the system takes no more.
    bool send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else
                testsupport::spin(1);
        }
        return true;
    }
    // Reads until `count` bytes came, the peer closed, or `timeoutMs` passed.
    QByteArray read(qsizetype count, int timeoutMs = 3000) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        char chunk[65536];
        while (got.size() < count && clock.elapsed() < timeoutMs) {
            const ssize_t n =
                ::recv(m_fd, chunk, size_t(std::min<qsizetype>(sizeof chunk, count - got.size())),
                       MSG_DONTWAIT);
            if (n > 0)
                got.append(chunk, n);
            else if (n == 0)
                break;
            else
                testsupport::spin(1);
        }
        return got;
    }
    // True when the other end closed (reads give the end of the stream) within `timeoutMs`.
    bool closedByOtherEnd(int timeoutMs = 3000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            char byte;
            const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            testsupport::spin(1);
        }
        return false;
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A listening socket of the test on 127.0.0.1 (or ::1 alone), for code that connects as a
// client. With a backlog of 0 and fill(), the system drops further connects (their SYNs)
// until the test accepts: a server that is slow to answer, or one that never does.
class Listener {
public:
    explicit Listener(quint16 port, bool ipv6 = false, int backlog = 5) : m_port(port) {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (ipv6) {
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            const sockaddr_in6 a = loopback6(port);
            m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        } else {
            const sockaddr_in a = loopback(port);
            m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        }
        m_ok = m_ok && ::listen(m_fd, backlog) == 0;
    }
    // Fills the accept queue (of a backlog of 0) with a connection nobody accepts yet;
    // true when it is made.
    bool fill() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(m_port);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, 3000) == 1)
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        m_filler = Peer(fd);
        return error == 0;
    }
    ~Listener() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }
    // The next connection, waited for up to `timeoutMs` while the event loop is served.
    Peer accept(int timeoutMs = 3000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                return Peer(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
            testsupport::spin(1);
        }
        return Peer();
    }

private:
    quint16 m_port;
    int m_fd = -1;
    bool m_ok = false;
    Peer m_filler;
};

// A frame of the link: type, length (most significant byte first), payload.
inline QByteArray frame(const QByteArray& payload, char type = 0) {
    QByteArray f;
    f.append(type);
    f.append(char(payload.size() >> 8));
    f.append(char(payload.size() & 0xFF));
    return f + payload;
}

} // namespace nettest
