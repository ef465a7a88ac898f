#include "network/LinkSocket.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

using namespace socketerror;

LinkSocket::LinkSocket() = default;

LinkSocket::~LinkSocket() = default;

bool LinkSocket::init(SocketOwner* owner, bool isServer, quint32 port) {
    m_isServer = isServer;
    m_owner = owner;
    if (m_ready)
        return true;
    if (isServer) {
        if (!m_created) {
            if (!create(port)) {
                reportError();
                m_created = m_ready = false;
                return false;
            }
            m_created = true;
        }
        if (!listen(5)) {
            reportError();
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

bool LinkSocket::connectToServer(const QString& host, quint32 port) {
    if (!m_ready) {
        m_lastError = NotInitialised;
        reportError();
        return false;
    }
    if (m_isServer) {
        m_lastError = ServerCannotConnect;
        reportError();
        return false;
    }
    if (m_clientConnected || m_connector.connecting())
        return true;
    QString address = host.trimmed();
    // An address in brackets, as it is written with a port, is the address.
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    if (port > 65535 || port == 0 || address.isEmpty()) {
        m_lastError = Invalid;
        reportError();
        return false;
    }
    m_connectPending = true;
    m_connector.start(address, quint16(port));
    return m_connector.connecting() || m_clientConnected;
}

void LinkSocket::connectionMade(int fd, bool later) {
    m_clientConnected = true;
    adoptConnection(fd);
    if (later && m_owner)
        m_owner->socketConnected();
}

// The table's text of the last failure, then each address with the system's reason.
void LinkSocket::connectFailed(int code, const QStringList& failures, bool later) {
    stopConnecting();
    m_lastError = code;
    if (m_owner)
        m_owner->socketMessage(socketerror::text(code) + QStringLiteral(" !\n") +
                               failures.join(QLatin1Char('\n')));
    if (later && m_owner)
        m_owner->socketConnectFailed();
}

void LinkSocket::stopConnecting() {
    m_connector.stop();
    if (m_holdBlocks && !m_isServer)
        return; // what waits goes to the next connection
    m_connectPending = false;
    clearQueue();
}

void LinkSocket::setHoldBlocks(bool on) {
    m_holdBlocks = on;
    if (on && !m_isServer && !isConnected())
        m_connectPending = true;
}

bool LinkSocket::isConnected() const {
    if (m_isServer)
        return m_clientAccepted && m_connection.connected();
    return m_ready && m_clientConnected;
}

bool LinkSocket::sendData(const char* data, int count) {
    SocketBase& socket = m_isServer ? m_connection : *this;
    int refusal = -1;
    if (m_isServer) {
        if (!m_clientAccepted)
            refusal = NotInitialised;
        else if (!m_connection.connected())
            refusal = NoClient;
    } else {
        if (!m_ready)
            refusal = NotInitialised;
        else if (!isConnected() && !m_connector.connecting() && !m_connectPending)
            refusal = NoServer;
    }
    if (refusal >= 0) {
        m_lastError = refusal;
        reportError();
        return false;
    }
    int error = 0;
    bool dropped = false;
    if (!socket.send(data, count, error, dropped)) {
        if (!dropped) {
            m_lastError = error;
            reportError();
        }
        return false;
    }
    return true;
}

bool LinkSocket::receiveData(char* buffer, int capacity, int& received, bool tolerateWouldBlock,
                             int restWaitMs) {
    received = 0;
    SocketBase& socket = m_isServer ? m_connection : *this;
    if ((m_isServer && !m_clientAccepted) || (!m_isServer && !m_ready)) {
        m_lastError = NotInitialised;
        reportError();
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
    reportError();
    return false;
}

void LinkSocket::close() {
    ++m_closeCount;
    m_holdBlocks = false;
    stopConnecting();
    m_ready = false;
    m_clientConnected = false;
    m_created = false;
    SocketBase::close();
    m_connection.close();
    m_clientAccepted = false;
}

// A client waits on the listening socket: it is accepted while no other is served (a client
// that shut down its sending side is served further only until the next one comes); one that
// comes while another is served is accepted and closed at once. The listening socket stays
// open all the while, so that no other program can take the port between two clients.
void LinkSocket::onAccept(int error) {
    if (error != 0) {
        m_lastError = error;
        reportError();
        return;
    }
    if (!m_ready) {
        m_lastError = NotInitialised;
        reportError();
        return;
    }
    // The served client may have left (or shut down its sending side) before its descriptor's
    // event was handled: that counts now, so that the next client is not turned away for it.
    if (m_clientAccepted && m_connection.connected())
        m_connection.notePeerStoppedSending();
    if (m_clientAccepted && m_connection.connected() && m_connection.peerStoppedSending()) {
        // The client that left, or that only still reads, makes room for the new one.
        const unsigned closes = m_closeCount;
        m_connection.onClose(0);
        if (m_closeCount != closes)
            return;
    }
    if (m_connection.connected()) {
        refuseClient(); // one client at a time
        return;
    }
    bool wouldBlock = false;
    if (!acceptClient(m_connection, wouldBlock))
        return;
    m_clientAccepted = true;
    m_clientConnected = false;
    if (m_owner)
        m_owner->socketAccepted();
}

// Client: the server closed the connection.
void LinkSocket::onClose(int) {
    close();
    if (m_owner)
        m_owner->socketServerClosed();
}
