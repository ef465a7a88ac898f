#include "network/SocketBase.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace socketerror;

// Waits for `events` on `fd` for at most `ms` (-1: without limit); the events seen, 0 after
// the time ran out.
short waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    QDeadlineTimer deadline(ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(ms));
    for (;;) {
        const int left = ms < 0 ? -1 : int(deadline.remainingTime());
        const int n = ::poll(&p, 1, left);
        if (n > 0)
            return p.revents;
        if (n == 0 || errno != EINTR)
            return 0;
    }
}

} // namespace

SocketBase::SocketBase() = default;

SocketBase::~SocketBase() {
    m_notifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SocketBase::reportError() {
    if (m_owner)
        m_owner->socketMessage(socketerror::text(m_lastError) + QStringLiteral(" !"));
}

bool SocketBase::create(quint32 port) {
    if (port > 65535) { // would silently become another port
        m_lastError = Invalid;
        return false;
    }
    // Lets a server listen again at once while the connection it served is still closing;
    // it never lets two sockets listen on one port here.
    const int on = 1, off = 0;
    // One socket for both families where the system has IPv6 and lets it take IPv4 too.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(quint16(port));
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            ::close(fd); // IPv6 alone would shut IPv4 clients out
            fd = -1;
        } else if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int err = errno;
            ::close(fd);
            fd = -1;
            if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) { // IPv6 is there: a real failure
                m_lastError = fromErrno(err);
                return false;
            }
        }
    }
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_lastError = fromErrno(errno);
            return false;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(quint16(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            m_lastError = fromErrno(errno);
            ::close(fd);
            return false;
        }
    }
    closeDescriptor();
    m_fd = fd;
    return true;
}

bool SocketBase::listen(int backlog) {
    if (m_fd < 0) {
        m_lastError = NotSocket;
        return false;
    }
    if (::listen(m_fd, backlog) != 0) {
        m_lastError = fromErrno(errno);
        return false;
    }
    watch(true);
    return true;
}

void SocketBase::watch(bool listening) {
    m_listening = listening;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context,
                     [this] { dispatch(); });
}

// A readable descriptor means a client to accept, bytes to read, or the end of the
// connection; which one a peek tells without taking anything.
void SocketBase::dispatch() {
    if (m_fd < 0)
        return;
    if (m_listening) {
        onAccept(0);
        return;
    }
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        onReceive();
    } else if (n == 0) {
        if (m_listener && m_listener->m_keepHalfOpen && !m_peerStoppedSending) {
            // The client said all it will say and may still read: it keeps the connection
            // while the listening socket takes the next client.
            m_peerStoppedSending = true;
            m_notifier->setEnabled(false);
            if (!m_listener->m_listening)
                m_listener->relisten();
            return;
        }
        onClose(0);
    } else if (errno != EAGAIN && errno != EINTR)
        onClose(fromErrno(errno));
}

void SocketBase::onReceive() {
    if (m_owner)
        m_owner->socketData();
}

// The served client went away: the connection closes, the owner is told, and the listening
// object listens again for the next client, unless the owner closed the link meanwhile.
void SocketBase::onClose(int) {
    close();
    if (!m_listener)
        return;
    SocketBase* listener = m_listener;
    listener->m_hasClient = false;
    const unsigned closes = listener->m_closeCount;
    if (m_owner)
        m_owner->socketClientClosed();
    if (listener->m_closeCount == closes && !listener->m_listening)
        listener->relisten();
}

void SocketBase::relisten() {
    m_ready = false;
    m_created = false;
    if (!create(m_listenPort)) {
        reportError();
        return;
    }
    m_created = true;
    if (!listen(5)) {
        reportError();
        return;
    }
    m_ready = true;
}

bool SocketBase::acceptClient(SocketBase& connection, bool& wouldBlock) {
    wouldBlock = false;
    if (m_hasClient)
        return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EINTR) { // the client gave up before it was accepted
            wouldBlock = true;
            return false;
        }
        m_lastError = fromErrno(errno);
        reportError();
        return false;
    }
    m_hasClient = true;
    connection.closeDescriptor();
    connection.m_fd = fd;
    connection.m_owner = m_owner;
    connection.m_listener = this;
    connection.m_connected = true;
    connection.m_peerStoppedSending = false;
    connection.watch(false);
    return true;
}

void SocketBase::notePeerStoppedSending() {
    char byte;
    if (m_fd >= 0 && !m_peerStoppedSending &&
        ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        m_peerStoppedSending = true;
        if (m_notifier)
            m_notifier->setEnabled(false);
    }
}

void SocketBase::refuseClient() {
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

void SocketBase::adoptConnection(int fd) {
    m_connectPending = false;
    m_fd = fd;
    m_connected = true;
    m_peerStoppedSending = false;
    watch(false);
    if (queuedBytes() > 0)
        armQueue();
}

void SocketBase::closeDescriptor() {
    // Either may be the sender of the event being handled now.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_notifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_listening = false;
    m_peerStoppedSending = false;
    clearQueue();
}

void SocketBase::close() {
    m_connectPending = false;
    m_connected = false;
    m_hasClient = false;
    closeDescriptor();
}

int SocketBase::readNow(char* buffer, int capacity, int& error) {
    if (m_fd < 0) {
        error = NotSocket;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size_t(capacity), MSG_DONTWAIT);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        error = fromErrno(errno);
        return -1;
    }
}

bool SocketBase::waitReadable(int ms) {
    return m_fd >= 0 && waitFor(m_fd, POLLIN, ms) != 0;
}

bool SocketBase::send(const char* data, int count, int& error, bool& dropped) {
    dropped = false;
    if (m_fd < 0 && !m_connectPending) {
        error = NotSocket;
        return false;
    }
    if (count > m_out.room()) {
        // What is queued already goes on whole; this block would not fit beside it.
        dropped = true;
        error = 0;
        stalled(); // a full buffer tells of the slow peer first, if the timer did not yet
        if (!m_dropShown && m_owner) {
            m_dropShown = true;
            m_owner->socketNotice(
                QStringLiteral("The buffer for the network peer (%1 MiB) is full !\n"
                               "Data sent to it is dropped until it takes data again.")
                    .arg(kMaxQueued >> 20));
        }
        return false;
    }
    if (m_connectPending) { // goes out once the connection is made
        m_out.append(data, count);
        return true;
    }
    int sent = 0;
    if (queuedBytes() == 0) {
        while (sent < count) {
            const ssize_t n =
                ::send(m_fd, data + sent, size_t(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += int(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                break;
            if (m_peerStoppedSending) {
                halfOpenEnded(errno);
                return true; // the client is gone: told as its leaving, not as a failure
            }
            error = fromErrno(errno);
            return false;
        }
        if (sent == count)
            return true;
        clearQueue(); // a fresh run of queueing
    }
    m_out.append(data + sent, count - sent);
    armQueue();
    return true;
}

void SocketBase::armQueue() {
    if (!m_writeNotifier) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, &m_context,
                         [this] { writable(); });
    }
    if (!m_stallTimer) {
        m_stallTimer = std::make_unique<QTimer>();
        m_stallTimer->setSingleShot(true);
        QObject::connect(m_stallTimer.get(), &QTimer::timeout, &m_context, [this] { stalled(); });
    }
    m_writeNotifier->setEnabled(true);
    if (!m_stallTimer->isActive())
        m_stallTimer->start(kStallMs);
}

void SocketBase::halfOpenEnded(int error) {
    clearQueue();
    const int fd = m_fd;
    QTimer::singleShot(0, &m_context, [this, fd, error] {
        if (m_fd == fd && m_peerStoppedSending)
            onClose(fromErrno(error));
    });
}

bool SocketBase::flushQueue(int& error) {
    while (!m_out.isEmpty()) {
        const ssize_t n =
            ::send(m_fd, m_out.front(), size_t(m_out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            m_out.consume(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return true;
        error = fromErrno(errno);
        return false;
    }
    return true;
}

// The socket has room again: the queue goes on. A failure of the connection is shown and the
// queue is given up; the end of the connection itself arrives as a read event.
void SocketBase::writable() {
    if (m_fd < 0)
        return;
    const qint64 before = m_out.size();
    int error = 0;
    if (!flushQueue(error)) {
        if (m_peerStoppedSending) {
            halfOpenEnded(errno);
            return;
        }
        clearQueue();
        m_lastError = error;
        reportError();
        return;
    }
    if (queuedBytes() == 0) {
        clearQueue(); // the peer caught up: a later stall is told again
        return;
    }
    if (m_out.size() != before)
        m_stallTimer->start(kStallMs); // the peer takes data, if slowly
}

void SocketBase::stalled() {
    if (queuedBytes() == 0 || m_stallShown || !m_owner)
        return;
    m_stallShown = true;
    m_owner->socketNotice(
        QStringLiteral("The network peer does not take the data !\n"
                       "Up to %1 MiB are kept for it; what does not fit is dropped.")
            .arg(kMaxQueued >> 20));
}

void SocketBase::clearQueue() {
    m_out.clear();
    m_stallShown = false;
    m_dropShown = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_stallTimer)
        m_stallTimer->stop();
}
