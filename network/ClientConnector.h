#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <vector>

class QSocketNotifier;
class QTimer;

// Makes a client's connection without waiting: a host name is looked up on a thread of its
// own (an address needs no lookup), then each address found is tried in turn, each for at most
// timeoutMs(), until one connects. The outcome is told once: connected() hands over the socket
// (the caller owns it then); failed() gives the code of the last failure (socketerror) and
// "address:port: reason" of each address tried. `later` is false when the outcome was told
// within start() itself.
class ClientConnector {
public:
    struct Events {
        std::function<void(int fd, bool later)> connected;
        std::function<void(int code, const QStringList& failures, bool later)> failed;
    };

    explicit ClientConnector(Events events);
    ~ClientConnector();
    ClientConnector(const ClientConnector&) = delete;
    ClientConnector& operator=(const ClientConnector&) = delete;

    // Connects to `host` (an IPv4 or IPv6 address without brackets, or a name) and `port`.
    void start(const QString& host, quint16 port);
    // Gives up a connect under way; nothing is told.
    void stop();
    bool connecting() const { return m_connecting; }

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    struct Lookup;
    struct Address {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    // Looks `m_host` up without waiting for the answer (lookedUp() takes it).
    void startLookup();
    void lookedUp();
    void takeAddresses(const struct addrinfo* list);
    // Tries the addresses from the next untried one on, until one connects or is under way;
    // every address failed: the failure is told.
    void tryNextAddress(bool later);
    // The address under way answered, or its time ran out.
    void attemptEnded(bool timedOut);
    void noteFailure(const Address& address, int err);
    void succeed(int fd, bool later);
    void fail(int code, bool later);

    Events m_events;
    bool m_connecting = false;
    int m_timeoutMs = 10000;
    QString m_host;
    quint16 m_port = 0;
    std::vector<Address> m_addresses;
    size_t m_nextAddress = 0;
    QStringList m_failures; // "address:port: reason" of each address that failed
    int m_lastErrno = 0;
    int m_attemptFd = -1;
    std::unique_ptr<QSocketNotifier> m_attemptNotifier;
    std::unique_ptr<QTimer> m_attemptTimer;
    std::shared_ptr<Lookup> m_lookup;
    std::unique_ptr<QSocketNotifier> m_lookupNotifier;
    QObject m_context; // queued calls of the connect die with the object
};
