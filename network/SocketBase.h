#pragma once

#include "base/OutputQueue.h"
#include "network/SocketErrors.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/socket.h>
#include <vector>

class QSocketNotifier;
class QTimer;

// What the sockets of the link tell their owner. Every call arrives on the thread that owns the
// socket while the socket event is being handled, so the owner's reaction runs before the
// event ends.
class SocketOwner {
public:
    virtual ~SocketOwner() = default;
    // Bytes wait to be read. The owner reads them (receiveData); bytes left unread bring the
    // call again.
    virtual void socketData() = 0;
    // Server: the accepted client closed its connection.
    virtual void socketClientClosed() = 0;
    // Client: the server closed the connection.
    virtual void socketServerClosed() = 0;
    // Server: a client was accepted.
    virtual void socketAccepted() {}
    // Client: a connection that was under way when connectToServer returned is made.
    virtual void socketConnected() {}
    // Client: a connection that was under way could not be made with any address of the
    // host; the message saying why has been shown.
    virtual void socketConnectFailed() {}
    // A failure of the link, shown at once in a message box with an OK button.
    virtual void socketMessage(const QString& text) = 0;
    // News of the link that is no failure (a slow peer, dropped blocks); each is told once
    // per occasion by the socket, so the owner shows every one.
    virtual void socketNotice(const QString& text) { socketMessage(text); }
};

// One stream socket of the link (IPv6 or IPv4), driven by the event loop of the thread that
// owns it: a listening socket, the connection a server accepted, or the socket of a client.
class SocketBase {
public:
    SocketBase();
    virtual ~SocketBase();
    SocketBase(const SocketBase&) = delete;
    SocketBase& operator=(const SocketBase&) = delete;

    // Closes the socket if it is open; clears `connected` and `hasClient`.
    virtual void close();

    int lastError() const { return m_lastError; }
    bool ready() const { return m_ready; }
    bool created() const { return m_created; }
    bool connected() const { return m_connected; }
    quint32 listenPort() const { return m_listenPort; }
    int descriptor() const { return m_fd; }

    // Shows the text of lastError() to the owner: the table's text with " !" appended.
    void reportError();

    // Bytes handed to send() that the system has not taken yet.
    qint64 queuedBytes() const { return m_out.size(); }

    // The most bytes kept for a peer that takes data more slowly than it is sent; a block
    // that would not fit beside them is dropped whole.
    static constexpr qint64 kMaxQueued = 16 << 20;
    // Queued bytes that have not moved for this long make the peer a slow one: the owner is
    // told once.
    static constexpr int kStallMs = 2000;

protected:
    friend class LinkSocket; // works on its connection through these

    // A socket event of the descriptor: data, a closed connection or a client to accept.
    virtual void onReceive();
    virtual void onClose(int error);
    virtual void onAccept(int /*error*/) {}

    // Creates the listening socket's operating-system socket bound to `port` on every local
    // address: one socket for IPv6 and IPv4 where the system allows it, else IPv4 alone.
    // False with lastError set.
    bool create(quint32 port);
    bool listen(int backlog);
    // Accepts the waiting connection into `connection`; false if this socket already has a
    // client or the accept failed (reported). Sets `wouldBlock` when no connection waited.
    bool acceptClient(SocketBase& connection, bool& wouldBlock);
    // Accepts the waiting connection and closes it at once: a client that comes while another
    // is served learns so at once, and the listening socket stays.
    void refuseClient();
    // A connection whose peer has shut down its sending side (nothing left to read) is marked
    // so now, before its descriptor's event is handled.
    void notePeerStoppedSending();
    // Listens again on listenPort() after the served client left.
    void relisten();
    // Starts the event notifications of an open descriptor.
    void watch(bool listening);
    // Takes `fd`, a connection just made, as this socket's connection; blocks queued while
    // it was under way go out now.
    void adoptConnection(int fd);

    // Reads what is there without waiting. The count read (0 also at the end of the stream),
    // or -1 with `error` set.
    int readNow(char* buffer, int capacity, int& error);
    // Hands the block to the system without ever waiting: what the system does not take now
    // is queued and goes out whenever the socket has room, in order. A block that does not
    // fit beside what is queued (kMaxQueued) is dropped whole, so the peer's stream stays
    // whole blocks: `dropped` is set, the result is false and `error` is 0. False with
    // `error` set on a failure of the connection.
    bool send(const char* data, int count, int& error, bool& dropped);
    // Waits up to `ms` for bytes to read; false when none came.
    bool waitReadable(int ms);
    // The peer of an accepted connection shut down its sending side. Where `m_keepHalfOpen`
    // is set, the connection stays for sending: reads stop, and the connection ends when a
    // send finds that the peer is gone; otherwise it ends now.
    bool peerStoppedSending() const { return m_peerStoppedSending; }

    int m_lastError = 0;
    bool m_ready = false;
    bool m_created = false;
    quint32 m_listenPort = 0;
    bool m_connected = false;
    SocketBase* m_listener = nullptr; // not owned
    bool m_hasClient = false;
    SocketOwner* m_owner = nullptr; // not owned
    unsigned m_closeCount = 0;      // counts close() calls of the object
    bool m_connectPending = false;  // client: blocks sent now are queued until it is made
    bool m_keepHalfOpen = false;    // listening socket: its connections may be half closed

private:
    void dispatch();
    // Sends from the queue as long as the system takes bytes; false with `error` set on a
    // failure of the connection.
    bool flushQueue(int& error);
    void writable();
    void stalled();
    void clearQueue();
    void closeDescriptor();
    // Lets queued bytes go out when the socket has room, and watches for a stalled peer.
    void armQueue();
    // A send on a half-closed connection failed: the peer is gone.
    void halfOpenEnded(int error);

    int m_fd = -1;
    bool m_listening = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QObject m_context; // queued calls to this object die with it

    // Bytes for the peer the system did not take yet.
    OutputQueue m_out{kMaxQueued};
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QTimer> m_stallTimer;
    bool m_stallShown = false; // the owner heard of a slow peer since the queue was last empty
    bool m_dropShown = false;  // ... and of a dropped block
    bool m_peerStoppedSending = false;
};
