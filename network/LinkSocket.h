#pragma once

#include "network/ClientConnector.h"
#include "network/SocketBase.h"

#include <QString>
#include <QStringList>

// The link between two copies of Brevant: a server that listens for exactly one client at a
// time (and listens again when it leaves), or a client connected to a server. The socket's
// own part is the listening socket of a server or the socket of a client.
class LinkSocket : public SocketBase {
public:
    LinkSocket();
    ~LinkSocket() override;

    // Sets up the role; a server starts listening on `port`. True also when already set up.
    bool init(SocketOwner* owner, bool isServer, quint32 port);
    // Client only: connects to `host` (an IPv4 or IPv6 address, or a host name) and `port`
    // without waiting. A name is looked up on a thread of its own; each address found is
    // tried in turn, each for at most connectTimeoutMs(). True when the connection is made
    // or under way: its outcome then arrives as socketConnected() or, after the message,
    // socketConnectFailed(). False, with the message shown, when it failed at once. Blocks
    // sent while the connection is under way are kept for it (up to kMaxQueued).
    bool connectToServer(const QString& host, quint32 port);
    // Client: a connection is under way (the name is looked up or an address tried).
    bool connecting() const { return m_connector.connecting(); }
    // Client: blocks sent while no connection is made wait in the queue (up to kMaxQueued)
    // for the next connection, also after a connect failed or the server closed; the owner
    // connects again. Off: such blocks are refused, and a failed connect drops them.
    void setHoldBlocks(bool on);
    // Server: a served raw client that shut down its sending side still gets what is sent
    // to it until it closes; a client that connects meanwhile takes its place.
    void setKeepHalfOpen(bool on) { m_keepHalfOpen = on; }
    // Server: a client is accepted and its connection is open; client: connected.
    bool isConnected() const;
    // Sends one block to the peer without waiting (see SocketBase::send): false when
    // there is no peer, the connection failed (both shown), or the block was dropped because
    // the peer is too far behind (shown once per run of full queue).
    bool sendData(const char* data, int count);
    // Reads up to `capacity` bytes. When fewer came, waits up to `restWaitMs` for the rest.
    // A read that finds nothing is a failure, silent when `tolerateWouldBlock` is set.
    bool receiveData(char* buffer, int capacity, int& received, bool tolerateWouldBlock,
                     int restWaitMs = kRestWaitMs);
    // Closes every socket of the object and clears all state.
    void close() override;

    bool isServer() const { return m_isServer; }
    bool clientAccepted() const { return m_clientAccepted; }
    bool clientConnected() const { return m_clientConnected; }
    const SocketBase& connection() const { return m_connection; }

    // How long one address may take to answer a connect.
    int connectTimeoutMs() const { return m_connector.timeoutMs(); }
    void setConnectTimeoutMs(int ms) { m_connector.setTimeoutMs(ms); }

    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kRestWaitMs = 500;

protected:
    void onAccept(int error) override;
    void onClose(int error) override;

private:
    void connectionMade(int fd, bool later);
    // Every address failed: the message names the reasons.
    void connectFailed(int code, const QStringList& failures, bool later);
    void stopConnecting();

    SocketBase m_connection; // the accepted connection of a server
    bool m_clientAccepted = false;
    bool m_isServer = false;
    bool m_clientConnected = false;
    bool m_holdBlocks = false;

    // The connection of a client.
    ClientConnector m_connector{{[this](int fd, bool later) { connectionMade(fd, later); },
                                 [this](int code, const QStringList& failures, bool later) {
                                     connectFailed(code, failures, later);
                                 }}};
};
