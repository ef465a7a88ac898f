#include "network/CSocketClass.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socketerror {

int fromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EACCES:
    case EPERM:
        return Access;
    case EFAULT:
        return Fault;
    case EINVAL:
        return Invalid;
    case EMFILE:
    case ENFILE:
        return TooManyFiles;
    case EAGAIN:
        return WouldBlock;
    case EINPROGRESS:
        return WouldBlock; // a connect under way: what a non-blocking connect reports there
    case EALREADY:
        return Already;
    case ENOTSOCK:
    case EBADF:
        return NotSocket;
    case EDESTADDRREQ:
        return DestinationRequired;
    case EMSGSIZE:
        return MessageSize;
    case EPROTOTYPE:
        return ProtocolType;
    case EPROTONOSUPPORT:
        return ProtocolNotSupported;
    case ESOCKTNOSUPPORT:
        return SocketTypeNotSupported;
    case EOPNOTSUPP:
        return OperationNotSupported;
    case EAFNOSUPPORT:
        return FamilyNotSupported;
    case EADDRINUSE:
        return AddressInUse;
    case EADDRNOTAVAIL:
        return AddressNotAvailable;
    case ENETDOWN:
        return NetworkDown;
    case ENETUNREACH:
        return NetworkUnreachable;
    case ENETRESET:
        return NetworkReset;
    case ECONNABORTED:
        return ConnectionAborted;
    case ECONNRESET:
    case EPIPE: // a send after the peer reset the connection
        return ConnectionReset;
    case ENOBUFS:
    case ENOMEM:
        return NoBuffers;
    case EISCONN:
        return IsConnected;
    case ENOTCONN:
        return NotConnected;
    case ESHUTDOWN:
        return Shutdown;
    case ETIMEDOUT:
        return TimedOut;
    case ECONNREFUSED:
        return ConnectionRefused;
    case EHOSTUNREACH:
        return HostUnreachable;
    default:
        return -err;
    }
}

QString text(int code) {
    switch (code) {
    case ServerCannotConnect:
        return QStringLiteral("Servers are not able to 'Connect'");
    case NotInitialised:
        return QStringLiteral("Socket is not initialised");
    case NoClient:
        return QStringLiteral("Not connect to Client");
    case NoServer:
        return QStringLiteral("Not connect to Server");
    case NotAccepted:
        return QStringLiteral("Client not accepted by Server");
    case Access:
        return QStringLiteral(
            "The requested address is a broadcast address, but the appropriate flag was not set");
    case Fault:
        return QStringLiteral("The 'nSockAddrLen' argument is incorrect");
    case Invalid:
        return QStringLiteral("Invalid Parameter");
    case TooManyFiles:
        return QStringLiteral("No more file descriptors are available");
    case WouldBlock:
        return QStringLiteral("The socket is marked as nonblocking and the connection cannot be "
                              "completed immediately");
    case InProgress:
        return QStringLiteral("A blocking Windows Sockets call is in progress");
    case NotSocket:
        return QStringLiteral("The descriptor is not a socket");
    case DestinationRequired:
        return QStringLiteral("A destination address is required");
    case MessageSize:
        return QStringLiteral("The socket is of type SOCK_DGRAM, and the datagram is larger than "
                              "the maximum supported by the Windows Sockets implementation");
    case ProtocolType:
        return QStringLiteral("The specified port is the wrong type for this socket");
    case ProtocolNotSupported:
        return QStringLiteral("The specified port is not supported");
    case SocketTypeNotSupported:
        return QStringLiteral("The specified socket type is not supported in this address family");
    case OperationNotSupported:
        return QStringLiteral(
            "'MSG_OOB' was specified, but the socket is not of type 'SOCK_STREAM'");
    case FamilyNotSupported:
        return QStringLiteral("Addresses in the specified family cannot be used with this socket");
    case AddressInUse:
        return QStringLiteral("The specified address is already in use");
    case AddressNotAvailable:
        return QStringLiteral("The specified address is not available from the local machine");
    case NetworkDown:
        return QStringLiteral(
            "The Windows Sockets implementation detected that the network subsystem failed");
    case NetworkUnreachable:
        return QStringLiteral("The network cannot be reached from this host at this time");
    case NetworkReset:
        return QStringLiteral(
            "The connection must be reset because the Windows Sockets implementation dropped it");
    case ConnectionAborted:
        return QStringLiteral("The virtual circuit was aborted due to timeout or other failure");
    case ConnectionReset:
        return QStringLiteral("The virtual circuit was reset by the remote side");
    case NoBuffers:
        return QStringLiteral("No buffer space is available. The socket cannot be connected");
    case IsConnected:
        return QStringLiteral("The socket is already connected");
    case NotConnected:
        return QStringLiteral("The socket is not connected");
    case Shutdown:
        return QStringLiteral("The socket has been shut down");
    case TimedOut:
        return QStringLiteral("Attempt to connect timed out without establishing a connection");
    case ConnectionRefused:
        return QStringLiteral("The attempt to connect was rejected");
    case 10093:
        return QStringLiteral("A successful 'AfxSocketInit' must occur before using this API");
    default:
        return QStringLiteral("An unknow error occured");
    }
}

} // namespace socketerror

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

// The IPv4 address of `host`: a dotted address, else a host name looked up.
bool resolve(const QString& host, in_addr& address) {
    const QByteArray name = host.trimmed().toLocal8Bit();
    if (name.isEmpty())
        return false;
    if (::inet_aton(name.constData(), &address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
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

bool CSocketBaseClass::create(quint32 port, bool reuseAddress) {
    if (port > 65535) { // would silently become another port
        m_lastError = Invalid;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = fromErrno(errno);
        return false;
    }
    if (reuseAddress) {
        // Lets a server listen again at once while the connection it served is still
        // closing; it never lets two sockets listen on one port here.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        m_lastError = fromErrno(errno);
        ::close(fd);
        return false;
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
    if (n > 0)
        OnReceive();
    else if (n == 0)
        OnClose(0);
    else if (errno != EAGAIN && errno != EINTR)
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
    if (listener->m_closeCount == closes)
        listener->Relisten();
}

void CSocketBaseClass::Relisten() {
    m_ready = false;
    m_created = false;
    if (!create(m_listenPort, true)) {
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
    sockaddr_in peer{}; // 16 bytes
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
    connection.watch(false);
    return true;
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
    clearQueue();
}

void CSocketBaseClass::Close() {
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
    if (m_fd < 0) {
        error = NotSocket;
        return false;
    }
    if (queuedBytes() + count > kMaxQueued) {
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
            error = fromErrno(errno);
            return false;
        }
        if (sent == count)
            return true;
        clearQueue(); // a fresh run of queueing
    }
    if (m_outAt > 0 && m_outAt >= m_out.size() / 2) {
        m_out.remove(0, m_outAt); // keeps the queue from growing with what went out
        m_outAt = 0;
    }
    m_out.append(data + sent, count - sent);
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
    return true;
}

bool CSocketBaseClass::flushQueue(int& error) {
    while (m_outAt < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outAt, size_t(m_out.size() - m_outAt),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            m_outAt += n;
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
    const qsizetype before = m_outAt;
    int error = 0;
    if (!flushQueue(error)) {
        clearQueue();
        m_lastError = error;
        ReportError();
        return;
    }
    if (queuedBytes() == 0) {
        clearQueue(); // the peer caught up: a later stall is told again
        return;
    }
    if (m_outAt != before)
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
    m_outAt = 0;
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
            if (!create(port, true)) {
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
    if (!create(0, false)) {
        ReportError();
        m_created = m_ready = m_clientConnected = false;
        return false;
    }
    m_clientConnected = false;
    m_created = m_ready = true;
    return true;
}

bool CSocketClass::ConnectToServer(const QString& host, quint32 port) {
    bool result = false;
    if (!m_ready) {
        m_lastError = NotInitialised;
        ReportError();
    } else if (m_isServer) {
        m_lastError = ServerCannotConnect;
        ReportError();
    } else if (m_clientConnected) {
        result = true;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        int error = 0;
        if (port > 65535 || !resolve(host, address.sin_addr))
            error = Invalid;
        else if (::connect(descriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                 0)
            error = fromErrno(errno);
        if (error == WouldBlock) {
            // The connection is under way: it gets one short wait to be made. Waiting for the
            // socket instead of sleeping gives the same result sooner.
            const short seen = waitFor(descriptor(), POLLOUT, kConnectWaitMs);
            if (seen == 0) {
                error = Already; // still under way
            } else {
                int pending = 0;
                socklen_t length = sizeof pending;
                ::getsockopt(descriptor(), SOL_SOCKET, SO_ERROR, &pending, &length);
                error = fromErrno(pending);
            }
            if (error == Invalid)
                error = NotAccepted;
        }
        result = error == 0 || error == socketerror::IsConnected;
        if (!result) {
            m_lastError = error;
            ReportError();
        }
    }
    m_clientConnected = result;
    if (result && !m_connected) {
        m_connected = true;
        watch(false);
    }
    return result;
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
        else if (!IsConnected())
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
    m_ready = false;
    m_clientConnected = false;
    m_created = false;
    CSocketBaseClass::Close();
    m_connection.Close();
    m_clientAccepted = false;
}

// A client waits on the listening socket: it is accepted, and the listening socket closes so
// that the system refuses every further client while this one is served.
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
    bool wouldBlock = false;
    if (!AcceptClient(m_connection, wouldBlock))
        return;
    m_clientAccepted = true;
    m_ready = false;
    m_clientConnected = false;
    m_created = false;
    CSocketBaseClass::Close();
    if (m_owner)
        m_owner->socketAccepted();
}

// Client: the server closed the connection.
void CSocketClass::OnClose(int) {
    Close();
    if (m_owner)
        m_owner->socketServerClosed();
}
