/*
 * Connects a non-blocking TCP socket to a host and port and reports the outcome through the two
 * callbacks in `m_events`. A literal address is resolved at once; a name is resolved on a detached
 * thread that wakes the event loop through a socket pair. Each IPv4 or IPv6 address is tried in
 * resolver order, one attempt at a time, until one connects or its notifier or timer ends it.
 * Success hands over the descriptor; exhausting the list hands over an error code and one reason
 * line per address. `later` tells the callback whether it runs inside `start` (false) or from the
 * event loop (true), and `stop` resets all shared state between runs.
 */
#include "network/ClientConnector.h"

#include "network/SocketErrors.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// "address:port" of a socket address, IPv6 addresses in brackets.
QString addressText(const sockaddr* address, socklen_t length) {
    // Both flags keep `getnameinfo` from doing any lookup; on failure the text is "?". For
    // example, ::1 with port 8080 gives "[::1]:8080".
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

// The service is always the decimal text of the port, so `AI_NUMERICSERV` is always set;
// `AF_UNSPEC` lets both families come back.
addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

} // namespace

// What a name lookup of a thread of its own hands back. The thread keeps its share until it
// is done, so a connect given up meanwhile leaves it nothing to clean up: its answer just
// goes unread. It tells that it is done through the socket pair.
struct ClientConnector::Lookup {
    QByteArray name;
    QByteArray service;
    addrinfo* found = nullptr;
    int status = 0;
    int err = 0; // errno of a failure of the system (EAI_SYSTEM)
    // The event loop watches `fds[0]` and the thread writes one byte to `fds[1]`. Both close in
    // the destructor, which runs when the thread and `m_lookup` have both let go.
    int fds[2] = {-1, -1};
    ~Lookup() {
        if (found)
            ::freeaddrinfo(found);
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

ClientConnector::ClientConnector(Events events) : m_events(std::move(events)) {}

ClientConnector::~ClientConnector() {
    stop();
}

void ClientConnector::start(const QString& host, quint16 port) {
    // Ends any earlier run first, so its descriptor, timer or lookup cannot call back into this
    // one.
    stop();
    m_host = host;
    m_port = port;
    m_failures.clear();
    m_lastErrno = 0;
    m_connecting = true;
    // An address needs no lookup; a name may take the resolver a while.
    const QByteArray name = m_host.toLocal8Bit();
    const QByteArray service = QByteArray::number(port);
    const addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    // With `AI_NUMERICHOST`, `getaddrinfo` fails at once for a name instead of blocking, so only a
    // literal address takes this path. Any callback then runs before `start` returns, hence
    // `later` is false.
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) == 0) {
        takeAddresses(found);
        ::freeaddrinfo(found);
        tryNextAddress(false);
        return;
    }
    startLookup();
}

void ClientConnector::startLookup() {
    auto lookup = std::make_shared<Lookup>();
    lookup->name = m_host.toLocal8Bit();
    lookup->service = QByteArray::number(m_port);
    // In this fallback the blocking lookup runs on the caller's thread, but the answer still
    // arrives through a zero timer, so callbacks come from the event loop as on the threaded path.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, lookup->fds) != 0) {
        // Without a way to be told, the lookup runs here.
        const addrinfo hints = streamHints(0);
        lookup->status = ::getaddrinfo(lookup->name.constData(), lookup->service.constData(),
                                       &hints, &lookup->found);
        lookup->err = errno;
        m_lookup = lookup;
        QTimer::singleShot(0, &m_context, [this] { lookedUp(); });
        return;
    }
    m_lookup = lookup;
    m_lookupNotifier = std::make_unique<QSocketNotifier>(lookup->fds[0], QSocketNotifier::Read);
    QObject::connect(m_lookupNotifier.get(), &QSocketNotifier::activated, &m_context,
                     [this] { lookedUp(); });
    // The lambda holds its own `shared_ptr`, so the `Lookup` outlives a `stop` that drops
    // `m_lookup` while the resolver is still running.
    std::thread([lookup] {
        const addrinfo hints = streamHints(0);
        lookup->status = ::getaddrinfo(lookup->name.constData(), lookup->service.constData(),
                                       &hints, &lookup->found);
        lookup->err = errno;
        const char done = 1;
        [[maybe_unused]] const ssize_t n = ::send(lookup->fds[1], &done, 1, MSG_NOSIGNAL);
    }).detach();
}

void ClientConnector::lookedUp() {
    if (m_lookupNotifier) {
        m_lookupNotifier->setEnabled(false);
        m_lookupNotifier.release()->deleteLater(); // the sender of this event
    }
    const std::shared_ptr<Lookup> lookup = std::exchange(m_lookup, nullptr);
    // `m_lookup` is null after `stop` or a new `start`, and `m_connecting` is false after `stop`;
    // either way the answer is dropped.
    if (!lookup || !m_connecting)
        return;
    // A nonzero status or an empty list both end the run. The reason comes from `errno` only for
    // `EAI_SYSTEM`.
    if (lookup->status != 0 || !lookup->found) {
        // A name that does not resolve is an invalid parameter of the connect.
        const QString why = lookup->status == EAI_SYSTEM
                                ? reason(lookup->err)
                                : QString::fromLocal8Bit(::gai_strerror(lookup->status));
        m_failures << QStringLiteral("%1: %2").arg(m_host, why);
        fail(socketerror::Invalid, true);
        return;
    }
    takeAddresses(lookup->found);
    tryNextAddress(true);
}

void ClientConnector::takeAddresses(const addrinfo* list) {
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // Only IPv4 and IPv6 entries that fit a `sockaddr_storage` are kept; their order is the
        // resolver's.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        m_addresses.push_back(address);
    }
}

void ClientConnector::tryNextAddress(bool later) {
    while (m_nextAddress < m_addresses.size()) {
        // The index moves on before the attempt, so `attemptEnded` finds the pending address at
        // `m_nextAddress - 1`.
        const Address& a = m_addresses[m_nextAddress++];
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&a.address);
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int err = 0;
        if (fd < 0) {
            err = errno;
        } else {
            int result;
            // Retried after a signal; on this non-blocking socket a remote connect usually ends
            // with `EINPROGRESS`.
            do
                result = ::connect(fd, address, a.length);
            while (result != 0 && errno == EINTR);
            if (result == 0) {
                succeed(fd, later);
                return;
            }
            err = errno;
            if (err == EINPROGRESS) {
                // Under way: writable when it is made or failed.
                m_attemptFd = fd;
                m_attemptNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
                QObject::connect(m_attemptNotifier.get(), &QSocketNotifier::activated, &m_context,
                                 [this] { attemptEnded(false); });
                if (!m_attemptTimer) {
                    m_attemptTimer = std::make_unique<QTimer>();
                    m_attemptTimer->setSingleShot(true);
                    QObject::connect(m_attemptTimer.get(), &QTimer::timeout, &m_context,
                                     [this] { attemptEnded(true); });
                }
                // The one single-shot timer is restarted for each address, so every attempt gets
                // the full `m_timeoutMs`.
                m_attemptTimer->start(m_timeoutMs);
                return;
            }
            ::close(fd);
        }
        noteFailure(a, err);
    }
    // Reached once no address is left. The code comes from the last address's `errno`, for example
    // `ECONNREFUSED` if that was its reason.
    fail(socketerror::fromErrno(m_lastErrno), later);
}

void ClientConnector::attemptEnded(bool timedOut) {
    // Both the notifier and the timer may fire for one attempt; the first clears `m_attemptFd` and
    // the second returns here.
    if (m_attemptFd < 0)
        return;
    const int fd = std::exchange(m_attemptFd, -1);
    m_attemptTimer->stop();
    m_attemptNotifier->setEnabled(false);
    m_attemptNotifier.release()->deleteLater(); // may be the sender of this event
    int err = ETIMEDOUT;
    if (!timedOut) {
        socklen_t length = sizeof err;
        // `SO_ERROR` holds the result of the non-blocking connect; 0 means the connection is made.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
            err = errno;
        if (err == 0) {
            succeed(fd, true);
            return;
        }
    }
    ::close(fd);
    noteFailure(m_addresses[m_nextAddress - 1], err);
    tryNextAddress(true);
}

void ClientConnector::noteFailure(const Address& a, int err) {
    m_lastErrno = err;
    m_failures << QStringLiteral("%1: %2").arg(
        addressText(reinterpret_cast<const sockaddr*>(&a.address), a.length), reason(err));
}

void ClientConnector::succeed(int fd, bool later) {
    // By now `m_attemptFd` is -1, or was never set on the direct path, so `stop` leaves `fd` open
    // and the callback receives it.
    stop();
    m_failures.clear();
    if (m_events.connected)
        m_events.connected(fd, later);
}

void ClientConnector::fail(int code, bool later) {
    // The list is moved out before `stop`, so the callback gets it while the member is empty. The
    // callback runs after `stop` and may call `start` again.
    const QStringList failures = std::exchange(m_failures, {});
    stop();
    if (m_events.failed)
        m_events.failed(code, failures, later);
}

void ClientConnector::stop() {
    m_connecting = false;
    m_lookup.reset();
    if (m_lookupNotifier) {
        m_lookupNotifier->setEnabled(false);
        // Deleted later because this notifier may be the sender of the event being handled.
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
}
