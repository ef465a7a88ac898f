#include "network/CSocketClass.h"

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

// "address:port" of a socket address, IPv6 addresses in brackets.
QString addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    if (::getnameinfo(address, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return QStringLiteral("?");
    const QString h = QString::fromLatin1(host);
    return (address->sa_family == AF_INET6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(h, QLatin1String(service));
}

// The system's text of an errno value.
QString reason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// ---------------------------------------------------------------------------------------
// CSocketBaseClass

CSocketBaseClass::CSocketBaseClass() = default;

CSocketBaseClass::~CSocketBaseClass() {
    m_notifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CSocketBaseClass::ReportError() {
    if (m_owner)
        m_owner->socketMessage(socketerror::text(m_lastError) + QStringLiteral(" !"));
}

bool CSocketBaseClass::create(quint32 port) {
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

bool CSocketBaseClass::listen(int backlog) {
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

void CSocketBaseClass::watch(bool listening) {
    m_listening = listening;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context,
                     [this] { dispatch(); });
}

// A readable descriptor means a client to accept, bytes to read, or the end of the
// connection; which one a peek tells without taking anything.
void CSocketBaseClass::dispatch() {
    if (m_fd < 0)
        return;
    if (m_listening) {
        OnAccept(0);
        return;
    }
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        OnReceive();
    } else if (n == 0) {
        if (m_listener && m_listener->m_keepHalfOpen && !m_peerStoppedSending) {
            // The client said all it will say and may still read: it keeps the connection
            // while the listening socket takes the next client.
            m_peerStoppedSending = true;
            m_notifier->setEnabled(false);
            if (!m_listener->m_listening)
                m_listener->Relisten();
            return;
        }
        OnClose(0);
    } else if (errno != EAGAIN && errno != EINTR)
        OnClose(fromErrno(errno));
}

void CSocketBaseClass::OnReceive() {
    if (m_owner)
        m_owner->socketData();
}

// The served client went away: the connection closes, the owner is told, and the listening
// object listens again for the next client, unless the owner closed the link meanwhile.
void CSocketBaseClass::OnClose(int) {
    Close();
    if (!m_listener)
        return;
    CSocketBaseClass* listener = m_listener;
    listener->m_hasClient = false;
    const unsigned closes = listener->m_closeCount;
    if (m_owner)
        m_owner->socketClientClosed();
    if (listener->m_closeCount == closes && !listener->m_listening)
        listener->Relisten();
}

void CSocketBaseClass::Relisten() {
    m_ready = false;
    m_created = false;
    if (!create(m_listenPort)) {
        ReportError();
        return;
    }
    m_created = true;
    if (!listen(5)) {
        ReportError();
        return;
    }
    m_ready = true;
}

bool CSocketBaseClass::AcceptClient(CSocketBaseClass& connection, bool& wouldBlock) {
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
        ReportError();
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

void CSocketBaseClass::notePeerStoppedSending() {
    char byte;
    if (m_fd >= 0 && !m_peerStoppedSending &&
        ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        m_peerStoppedSending = true;
        if (m_notifier)
            m_notifier->setEnabled(false);
    }
}

void CSocketBaseClass::refuseClient() {
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

void CSocketBaseClass::adoptConnection(int fd) {
    m_connectPending = false;
    m_fd = fd;
    m_connected = true;
    m_peerStoppedSending = false;
    watch(false);
    if (queuedBytes() > 0)
        armQueue();
}

void CSocketBaseClass::closeDescriptor() {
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

void CSocketBaseClass::Close() {
    m_connectPending = false;
    m_connected = false;
    m_hasClient = false;
    closeDescriptor();
}

int CSocketBaseClass::readNow(char* buffer, int capacity, int& error) {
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

bool CSocketBaseClass::waitReadable(int ms) {
    return m_fd >= 0 && waitFor(m_fd, POLLIN, ms) != 0;
}

bool CSocketBaseClass::send(const char* data, int count, int& error, bool& dropped) {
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

void CSocketBaseClass::armQueue() {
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

void CSocketBaseClass::halfOpenEnded(int error) {
    clearQueue();
    const int fd = m_fd;
    QTimer::singleShot(0, &m_context, [this, fd, error] {
        if (m_fd == fd && m_peerStoppedSending)
            OnClose(fromErrno(error));
    });
}

bool CSocketBaseClass::flushQueue(int& error) {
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
void CSocketBaseClass::writable() {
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
        ReportError();
        return;
    }
    if (queuedBytes() == 0) {
        clearQueue(); // the peer caught up: a later stall is told again
        return;
    }
    if (m_out.size() != before)
        m_stallTimer->start(kStallMs); // the peer takes data, if slowly
}

void CSocketBaseClass::stalled() {
    if (queuedBytes() == 0 || m_stallShown || !m_owner)
        return;
    m_stallShown = true;
    m_owner->socketNotice(
        QStringLiteral("The network peer does not take the data !\n"
                       "Up to %1 MiB are kept for it; what does not fit is dropped.")
            .arg(kMaxQueued >> 20));
}

void CSocketBaseClass::clearQueue() {
    m_out.clear();
    m_stallShown = false;
    m_dropShown = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_stallTimer)
        m_stallTimer->stop();
}

// ---------------------------------------------------------------------------------------
// CSocketClass

CSocketClass::CSocketClass() = default;

CSocketClass::~CSocketClass() = default;

bool CSocketClass::Init(SocketOwner* owner, bool isServer, quint32 port) {
    m_isServer = isServer;
    m_owner = owner;
    if (m_ready)
        return true;
    if (isServer) {
        if (!m_created) {
            if (!create(port)) {
                ReportError();
                m_created = m_ready = false;
                return false;
            }
            m_created = true;
        }
        if (!listen(5)) {
            ReportError();
            m_ready = false;
            return false;
        }
        m_ready = true;
        m_listenPort = port;
        return true;
    }
    if (m_created)
        return false;
    // The socket of a client is made for the family of each address it tries.
    m_clientConnected = false;
    m_created = m_ready = true;
    return true;
}

// What a name lookup of a thread of its own hands back. The thread keeps its share until it
// is done, so a connect given up meanwhile leaves it nothing to clean up: its answer just
// goes unread. It tells that it is done through the socket pair.
struct CSocketClass::Lookup {
    QByteArray name;
    QByteArray service;
    addrinfo* found = nullptr;
    int status = 0;
    int err = 0; // errno of a failure of the system (EAI_SYSTEM)
    int fds[2] = {-1, -1};
    ~Lookup() {
        if (found)
            ::freeaddrinfo(found);
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

namespace {

addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

} // namespace

bool CSocketClass::ConnectToServer(const QString& host, quint32 port) {
    if (!m_ready) {
        m_lastError = NotInitialised;
        ReportError();
        return false;
    }
    if (m_isServer) {
        m_lastError = ServerCannotConnect;
        ReportError();
        return false;
    }
    if (m_clientConnected || m_connecting)
        return true;
    m_host = host.trimmed();
    // An address in brackets, as it is written with a port, is the address.
    if (m_host.startsWith(QLatin1Char('[')) && m_host.endsWith(QLatin1Char(']')))
        m_host = m_host.mid(1, m_host.size() - 2);
    m_port = quint16(port);
    m_addresses.clear();
    m_nextAddress = 0;
    m_failures.clear();
    m_lastErrno = 0;
    if (port > 65535 || port == 0 || m_host.isEmpty()) {
        m_lastError = Invalid;
        ReportError();
        return false;
    }
    // An address needs no lookup; a name may take the resolver a while.
    const QByteArray name = m_host.toLocal8Bit();
    const QByteArray service = QByteArray::number(port);
    const addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) == 0) {
        takeAddresses(found);
        ::freeaddrinfo(found);
        m_connecting = true;
        m_connectPending = true;
        return tryNextAddress();
    }
    m_connecting = true;
    m_connectPending = true;
    startLookup();
    return true;
}

void CSocketClass::startLookup() {
    auto lookup = std::make_shared<Lookup>();
    lookup->name = m_host.toLocal8Bit();
    lookup->service = QByteArray::number(m_port);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, lookup->fds) != 0) {
        // Without a way to be told, the lookup runs here.
        const addrinfo hints = streamHints(0);
        lookup->status = ::getaddrinfo(lookup->name.constData(), lookup->service.constData(),
                                       &hints, &lookup->found);
        lookup->err = errno;
        m_lookup = lookup;
        QTimer::singleShot(0, &m_connectContext, [this] { lookedUp(); });
        return;
    }
    m_lookup = lookup;
    m_lookupNotifier = std::make_unique<QSocketNotifier>(lookup->fds[0], QSocketNotifier::Read);
    QObject::connect(m_lookupNotifier.get(), &QSocketNotifier::activated, &m_connectContext,
                     [this] { lookedUp(); });
    std::thread([lookup] {
        const addrinfo hints = streamHints(0);
        lookup->status = ::getaddrinfo(lookup->name.constData(), lookup->service.constData(),
                                       &hints, &lookup->found);
        lookup->err = errno;
        const char done = 1;
        [[maybe_unused]] const ssize_t n = ::send(lookup->fds[1], &done, 1, MSG_NOSIGNAL);
    }).detach();
}

void CSocketClass::lookedUp() {
    if (m_lookupNotifier) {
        m_lookupNotifier->setEnabled(false);
        m_lookupNotifier.release()->deleteLater(); // the sender of this event
    }
    const std::shared_ptr<Lookup> lookup = std::exchange(m_lookup, nullptr);
    if (!lookup || !m_connecting)
        return;
    if (lookup->status != 0 || !lookup->found) {
        // A name that does not resolve is an invalid parameter of the connect.
        const QString why = lookup->status == EAI_SYSTEM
                                ? reason(lookup->err)
                                : QString::fromLocal8Bit(::gai_strerror(lookup->status));
        m_failures << QStringLiteral("%1: %2").arg(m_host, why);
        reportConnectFailure(Invalid);
        if (m_owner)
            m_owner->socketConnectFailed();
        return;
    }
    takeAddresses(lookup->found);
    if (!tryNextAddress() && m_owner)
        m_owner->socketConnectFailed();
}

void CSocketClass::takeAddresses(const addrinfo* list) {
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        m_addresses.push_back(address);
    }
}

bool CSocketClass::tryNextAddress() {
    while (m_nextAddress < m_addresses.size()) {
        const Address& a = m_addresses[m_nextAddress++];
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&a.address);
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int err = 0;
        if (fd < 0) {
            err = errno;
        } else {
            int result;
            do
                result = ::connect(fd, address, a.length);
            while (result != 0 && errno == EINTR);
            if (result == 0) {
                connectionMade(fd);
                return true;
            }
            err = errno;
            if (err == EINPROGRESS) {
                // Under way: writable when it is made or failed.
                m_attemptFd = fd;
                m_attemptNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
                QObject::connect(m_attemptNotifier.get(), &QSocketNotifier::activated,
                                 &m_connectContext, [this] { attemptEnded(false); });
                if (!m_attemptTimer) {
                    m_attemptTimer = std::make_unique<QTimer>();
                    m_attemptTimer->setSingleShot(true);
                    QObject::connect(m_attemptTimer.get(), &QTimer::timeout, &m_connectContext,
                                     [this] { attemptEnded(true); });
                }
                m_attemptTimer->start(m_connectTimeoutMs);
                return true;
            }
            ::close(fd);
        }
        m_lastErrno = err;
        m_failures << QStringLiteral("%1: %2").arg(addressText(address, a.length), reason(err));
    }
    reportConnectFailure(fromErrno(m_lastErrno));
    return false;
}

void CSocketClass::attemptEnded(bool timedOut) {
    if (m_attemptFd < 0)
        return;
    const int fd = std::exchange(m_attemptFd, -1);
    m_attemptTimer->stop();
    m_attemptNotifier->setEnabled(false);
    m_attemptNotifier.release()->deleteLater(); // may be the sender of this event
    int err = ETIMEDOUT;
    if (!timedOut) {
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
            err = errno;
        if (err == 0) {
            connectionMade(fd);
            if (m_owner)
                m_owner->socketConnected();
            return;
        }
    }
    ::close(fd);
    const Address& a = m_addresses[m_nextAddress - 1];
    m_lastErrno = err;
    m_failures << QStringLiteral("%1: %2").arg(
        addressText(reinterpret_cast<const sockaddr*>(&a.address), a.length), reason(err));
    if (!tryNextAddress() && m_owner)
        m_owner->socketConnectFailed();
}

void CSocketClass::connectionMade(int fd) {
    m_connecting = false;
    m_clientConnected = true;
    m_addresses.clear();
    m_failures.clear();
    adoptConnection(fd);
}

// The table's text of the last failure, then each address with the system's reason.
void CSocketClass::reportConnectFailure(int code) {
    stopConnecting();
    m_lastError = code;
    if (m_owner)
        m_owner->socketMessage(socketerror::text(code) + QStringLiteral(" !\n") +
                               m_failures.join(QLatin1Char('\n')));
}

void CSocketClass::stopConnecting() {
    m_connecting = false;
    m_connectPending = false;
    m_lookup.reset();
    if (m_lookupNotifier) {
        m_lookupNotifier->setEnabled(false);
        m_lookupNotifier.release()->deleteLater();
    }
    if (m_attemptNotifier) {
        m_attemptNotifier->setEnabled(false);
        m_attemptNotifier.release()->deleteLater();
    }
    if (m_attemptTimer)
        m_attemptTimer->stop();
    if (m_attemptFd >= 0)
        ::close(m_attemptFd);
    m_attemptFd = -1;
    m_addresses.clear();
    m_nextAddress = 0;
    clearQueue();
}

bool CSocketClass::IsConnected() const {
    if (m_isServer)
        return m_clientAccepted && m_connection.connected();
    return m_ready && m_clientConnected;
}

bool CSocketClass::SendData(const char* data, int count) {
    CSocketBaseClass& socket = m_isServer ? m_connection : *this;
    int refusal = -1;
    if (m_isServer) {
        if (!m_clientAccepted)
            refusal = NotInitialised;
        else if (!m_connection.connected())
            refusal = NoClient;
    } else {
        if (!m_ready)
            refusal = NotInitialised;
        else if (!IsConnected() && !m_connecting)
            refusal = NoServer;
    }
    if (refusal >= 0) {
        m_lastError = refusal;
        ReportError();
        return false;
    }
    int error = 0;
    bool dropped = false;
    if (!socket.send(data, count, error, dropped)) {
        if (!dropped) {
            m_lastError = error;
            ReportError();
        }
        return false;
    }
    return true;
}

bool CSocketClass::ReceiveData(char* buffer, int capacity, int& received, bool tolerateWouldBlock,
                               int restWaitMs) {
    received = 0;
    CSocketBaseClass& socket = m_isServer ? m_connection : *this;
    if ((m_isServer && !m_clientAccepted) || (!m_isServer && !m_ready)) {
        m_lastError = NotInitialised;
        ReportError();
        return true;
    }
    int error = 0;
    const int first = socket.readNow(buffer, capacity, error);
    if (first >= capacity) {
        received = first;
        return true;
    }
    if (first >= 0) {
        // Fewer than asked: the rest gets one wait of its own, and whatever of it arrives
        // within that time is taken.
        int count = first;
        QDeadlineTimer deadline(restWaitMs);
        while (restWaitMs > 0 && count < capacity) {
            if (!socket.waitReadable(int(deadline.remainingTime())))
                break;
            int more = 0;
            const int n = socket.readNow(buffer + count, capacity - count, more);
            if (n < 0) {
                if (more == WouldBlock)
                    continue;
                if (count > 0)
                    break;
                error = more;
                count = -1;
                break;
            }
            if (n == 0) // the end of the stream
                break;
            count += n;
        }
        if (count >= 0) {
            received = count;
            return true;
        }
    }
    m_lastError = error;
    if (tolerateWouldBlock && error == WouldBlock)
        return true;
    ReportError();
    return false;
}

void CSocketClass::Close() {
    ++m_closeCount;
    stopConnecting();
    m_ready = false;
    m_clientConnected = false;
    m_created = false;
    CSocketBaseClass::Close();
    m_connection.Close();
    m_clientAccepted = false;
}

// A client waits on the listening socket: it is accepted while no other is served (a client
// that shut down its sending side is served further only until the next one comes); one that
// comes while another is served is accepted and closed at once. The listening socket stays
// open all the while, so that no other program can take the port between two clients.
void CSocketClass::OnAccept(int error) {
    if (error != 0) {
        m_lastError = error;
        ReportError();
        return;
    }
    if (!m_ready) {
        m_lastError = NotInitialised;
        ReportError();
        return;
    }
    // The served client may have left (or shut down its sending side) before its descriptor's
    // event was handled: that counts now, so that the next client is not turned away for it.
    if (m_clientAccepted && m_connection.connected())
        m_connection.notePeerStoppedSending();
    if (m_clientAccepted && m_connection.connected() && m_connection.peerStoppedSending()) {
        // The client that left, or that only still reads, makes room for the new one.
        const unsigned closes = m_closeCount;
        m_connection.OnClose(0);
        if (m_closeCount != closes)
            return;
    }
    if (m_connection.connected()) {
        refuseClient(); // one client at a time
        return;
    }
    bool wouldBlock = false;
    if (!AcceptClient(m_connection, wouldBlock))
        return;
    m_clientAccepted = true;
    m_clientConnected = false;
    if (m_owner)
        m_owner->socketAccepted();
}

// Client: the server closed the connection.
void CSocketClass::OnClose(int) {
    Close();
    if (m_owner)
        m_owner->socketServerClosed();
}
