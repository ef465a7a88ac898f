#include "network/LinkSocket.h"
#include "network/NetTestKit.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using nettest::Listener;
using nettest::Peer;
using testsupport::waitUntil;

namespace {

// Records what the link tells its owner; reads every byte it is told about.
class RecordingOwner : public SocketOwner {
public:
    explicit RecordingOwner(LinkSocket& socket) : m_socket(socket) {}

    QByteArray received;
    QStringList messages;
    int clientClosed = 0, serverClosed = 0, accepted = 0, connected = 0, connectFailed = 0;

    void socketData() override {
        char buffer[4096];
        int n = 0;
        do {
            m_socket.receiveData(buffer, sizeof buffer, n, true, 0);
            received.append(buffer, n);
        } while (n == int(sizeof buffer));
    }
    void socketClientClosed() override { ++clientClosed; }
    void socketServerClosed() override { ++serverClosed; }
    void socketAccepted() override { ++accepted; }
    void socketConnected() override { ++connected; }
    void socketConnectFailed() override { ++connectFailed; }
    void socketMessage(const QString& text) override { messages << text; }

private:
    LinkSocket& m_socket;
};

TEST(SocketErrorTest, SystemErrorsReadAsTheirWindowsSocketsTexts) {
    const struct {
        int err;
        int code;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, 10061, "The attempt to connect was rejected"},
        {EADDRINUSE, 10048, "The specified address is already in use"},
        {ETIMEDOUT, 10060, "Attempt to connect timed out without establishing a connection"},
        {ECONNRESET, 10054, "The virtual circuit was reset by the remote side"},
        {EPIPE, 10054, "The virtual circuit was reset by the remote side"},
        {EAGAIN, 10035,
         "The socket is marked as nonblocking and the connection cannot be "
         "completed immediately"},
        {EINVAL, 10022, "Invalid Parameter"},
        {EMFILE, 10024, "No more file descriptors are available"},
        {ENETUNREACH, 10051, "The network cannot be reached from this host at this time"},
        {EALREADY, 10037, "An unknow error occured"}, // a connect still under way
        {EHOSTUNREACH, 10065, "An unknow error occured"},
        {ENOENT, -ENOENT, "An unknow error occured"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(socketerror::fromErrno(c.err), c.code) << c.err;
        EXPECT_EQ(socketerror::text(c.code), c.text) << c.err;
    }
    EXPECT_EQ(socketerror::text(0), "Servers are not able to 'Connect'");
    EXPECT_EQ(socketerror::text(4), "Client not accepted by Server");
    EXPECT_EQ(socketerror::text(5), "An unknow error occured");
    EXPECT_EQ(socketerror::text(10093),
              "A successful 'AfxSocketInit' must occur before using this API");
}

TEST(LinkSocketTest, ServerTakesOneClientAtATimeAndListensAgainWhenItLeaves) {
    const quint16 port = nettest::freePort();
    LinkSocket server;
    RecordingOwner owner(server);
    ASSERT_TRUE(server.init(&owner, true, port));
    EXPECT_TRUE(nettest::listening(port));
    EXPECT_FALSE(server.isConnected());

    Peer first = Peer::connectTo(port);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));
    EXPECT_EQ(owner.accepted, 1);
    // Others are turned away while the client is served (closed at once), and the port stays
    // the server's: no other program can listen on it meanwhile.
    for (int i = 0; i < 20; ++i) {
        Peer other = Peer::connectTo(port);
        ASSERT_TRUE(other.valid());
        EXPECT_TRUE(other.closedByOtherEnd());
    }
    EXPECT_TRUE(nettest::listening(port));
    EXPECT_EQ(owner.accepted, 1);

    ASSERT_TRUE(first.send("hello"));
    ASSERT_TRUE(waitUntil([&] { return owner.received == "hello"; }));
    EXPECT_TRUE(server.sendData("back", 4));
    EXPECT_EQ(first.read(4), "back");

    first.close();
    ASSERT_TRUE(waitUntil([&] { return owner.clientClosed == 1; }));
    EXPECT_FALSE(server.isConnected());
    EXPECT_TRUE(nettest::listening(port));
    EXPECT_FALSE(server.sendData("lost", 4));
    EXPECT_EQ(owner.messages, QStringList{"Not connect to Client !"});

    Peer second = Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));
    EXPECT_TRUE(server.sendData("again", 5));
    EXPECT_EQ(second.read(5), "again");
    EXPECT_EQ(owner.messages.size(), 1);

    server.close();
    EXPECT_TRUE(second.closedByOtherEnd());
    EXPECT_FALSE(nettest::listening(port));
    EXPECT_EQ(owner.clientClosed, 1); // closing it ourselves is not the client leaving
}

TEST(LinkSocketTest, RefusedOperationsReportTheirCodesAndLeaveTheObjectReusable) {
    const quint16 port = nettest::freePort();
    LinkSocket server;
    RecordingOwner serverOwner(server);
    ASSERT_TRUE(server.init(&serverOwner, true, port));
    EXPECT_FALSE(server.sendData("x", 1));
    EXPECT_FALSE(server.connectToServer("127.0.0.1", port));
    EXPECT_EQ(serverOwner.messages,
              QStringList({"Socket is not initialised !", "Servers are not able to 'Connect' !"}));

    // A second server on the same port.
    LinkSocket other;
    RecordingOwner otherOwner(other);
    EXPECT_FALSE(other.init(&otherOwner, true, port));
    EXPECT_FALSE(other.ready());
    // A port number that does not fit is refused instead of becoming another port.
    other.close();
    EXPECT_FALSE(other.init(&otherOwner, true, 65536 + port));
    EXPECT_EQ(otherOwner.messages,
              QStringList({"The specified address is already in use !", "Invalid Parameter !"}));

    LinkSocket client;
    RecordingOwner clientOwner(client);
    EXPECT_FALSE(client.connectToServer("127.0.0.1", port)); // no Init yet: no owner to tell
    EXPECT_EQ(client.lastError(), socketerror::NotInitialised);
    ASSERT_TRUE(client.init(&clientOwner, false, 0));
    const int descriptor = client.descriptor();
    EXPECT_TRUE(client.init(&clientOwner, false, 0)); // already set up: the same socket
    EXPECT_EQ(client.descriptor(), descriptor);
    EXPECT_FALSE(client.sendData("x", 1)); // set up but not connected
    EXPECT_FALSE(client.connectToServer("127.0.0.1", 65536 + port));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(clientOwner.messages,
              QStringList({"Not connect to Server !", "Invalid Parameter !"}));

    // Nobody listens: the failure is reported and a closed object starts afresh.
    LinkSocket lonely;
    RecordingOwner lonelyOwner(lonely);
    ASSERT_TRUE(lonely.init(&lonelyOwner, false, 0));
    const quint16 nobody = nettest::freePort();
    if (lonely.connectToServer("127.0.0.1", nobody)) { // refused at once or a moment later
        EXPECT_TRUE(waitUntil([&] { return lonelyOwner.connectFailed == 1; }));
    }
    EXPECT_EQ(lonelyOwner.messages,
              QStringList{QString("The attempt to connect was rejected !\n127.0.0.1:%1: %2")
                              .arg(nobody)
                              .arg(std::strerror(ECONNREFUSED))});
    lonely.close();
    ASSERT_TRUE(lonely.init(&lonelyOwner, false, 0));
    EXPECT_TRUE(lonely.connectToServer("localhost", port)); // a name, looked up
    EXPECT_TRUE(waitUntil([&] { return lonely.isConnected(); }));
    EXPECT_EQ(lonelyOwner.connected, 1);
    EXPECT_TRUE(lonely.connectToServer("localhost", port)); // already connected
    EXPECT_EQ(lonelyOwner.messages.size(), 1);
}

TEST(LinkSocketTest, ClientIsToldWhenTheServerCloses) {
    const quint16 port = nettest::freePort();
    Listener listener(port);
    ASSERT_TRUE(listener.ok());
    LinkSocket client;
    RecordingOwner owner(client);
    ASSERT_TRUE(client.init(&owner, false, 0));
    ASSERT_TRUE(client.connectToServer("127.0.0.1", port));
    Peer server = listener.accept();
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
    ASSERT_TRUE(server.send("last words"));
    server.close();
    ASSERT_TRUE(waitUntil([&] { return owner.serverClosed == 1; }));
    EXPECT_EQ(owner.received, "last words"); // what came before the end is read first
    EXPECT_FALSE(client.ready());
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.sendData("x", 1));
    EXPECT_EQ(owner.messages, QStringList{"Socket is not initialised !"});
}

// The test end of a client link: a listener of the test has accepted the client.
struct ClientLink {
    quint16 port = nettest::freePort();
    Listener listener{port};
    LinkSocket client;
    RecordingOwner owner{client};
    Peer server;

    bool connect() {
        return listener.ok() && client.init(&owner, false, 0) &&
               client.connectToServer("127.0.0.1", port) && (server = listener.accept()).valid() &&
               waitUntil([&] { return client.isConnected(); });
    }
};

bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

TEST(LinkSocketTest, ReceiveDataWaitsOnceForTheRestOfABlock) {
    ClientLink link;
    ASSERT_TRUE(link.connect());
    char buffer[1000];
    int received = -1;
    // Nothing there: silent with the flag, reported without it.
    EXPECT_TRUE(link.client.receiveData(buffer, 1000, received, true));
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(link.owner.messages.isEmpty());
    EXPECT_FALSE(link.client.receiveData(buffer, 1000, received, false));
    EXPECT_EQ(link.owner.messages, QStringList{"The socket is marked as nonblocking and the "
                                               "connection cannot be completed immediately !"});

    const QByteArray block = testsupport::pattern(1000, 5);
    for (int restAfterMs : {150, 1200}) {
        std::thread sender([&] {
            ::send(link.server.fd(), block.constData(), 600, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(restAfterMs));
            ::send(link.server.fd(), block.constData() + 600, 400, 0);
        });
        ASSERT_TRUE(waitReadable(link.client.descriptor(), 2000));
        EXPECT_TRUE(link.client.receiveData(buffer, 1000, received, true));
        if (restAfterMs < LinkSocket::kRestWaitMs) {
            EXPECT_EQ(QByteArray(buffer, received), block);
        } else {
            EXPECT_EQ(QByteArray(buffer, received), block.left(600));
            ASSERT_TRUE(waitReadable(link.client.descriptor(), 3000));
            EXPECT_TRUE(link.client.receiveData(buffer, 1000, received, true));
            EXPECT_EQ(QByteArray(buffer, received), block.mid(600));
        }
        sender.join();
    }
}

// Each end sends a large block before it reads anything, as two copies relaying both ways
// at once do. A send never waits for the other end: what the system does not take is queued
// and goes out while the event loop runs.
TEST(LinkSocketTest, TwoPeersSendingLargeBlocksToEachOtherAtOnceBothFinish) {
    ClientLink link;
    ASSERT_TRUE(link.connect());
    const int size = 8 << 20;
    const QByteArray toServer = testsupport::pattern(size, 6);
    const QByteArray toClient = testsupport::pattern(size, 7);
    QByteArray atServer;
    bool serverSent = false;
    std::atomic<bool> serverDone = false;
    std::thread server([&] {
        const int fd = link.server.fd();
        timeval limit{10, 0}; // a failure of the test, not a hang
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        serverSent = ::send(fd, toClient.constData(), size, MSG_NOSIGNAL) == size;
        char chunk[65536];
        while (atServer.size() < size) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            atServer.append(chunk, n);
        }
        serverDone = true;
    });
    EXPECT_TRUE(link.client.sendData(toServer.constData(), size));
    EXPECT_GT(link.client.queuedBytes(), 0); // the server reads nothing yet
    QByteArray atClient;
    std::vector<char> buffer(65536);
    QElapsedTimer clock;
    clock.start();
    while ((atClient.size() < size || !serverDone) && clock.elapsed() < 15000) {
        int n = 0;
        link.client.receiveData(buffer.data(), int(buffer.size()), n, true, 0);
        if (n > 0)
            atClient.append(buffer.data(), n);
        else
            testsupport::spin(1);
    }
    server.join();
    EXPECT_TRUE(serverSent);
    EXPECT_TRUE(atServer == toServer);
    EXPECT_TRUE(atClient == toClient);
    EXPECT_EQ(link.client.queuedBytes(), 0);
    EXPECT_TRUE(link.owner.messages.isEmpty()) << link.owner.messages.join('|').toStdString();
}

// A peer that reads nothing: the user hears once that it takes nothing (when queued bytes do
// not move for a while), up to kMaxQueued bytes are kept for it, and a block that does not fit
// beside them is dropped whole, told once. When the peer reads again, it gets every block
// that was kept, whole and in order.
TEST(LinkSocketTest, ASlowPeerGetsWholeBlocksUpToTheBoundAndIsToldOfOnce) {
    ClientLink link;
    ASSERT_TRUE(link.connect());
    const int block = 1 << 20;
    QList<QByteArray> sent;
    int dropped = 0;
    const auto sendBlocks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QByteArray b = testsupport::pattern(block, 20 + int(sent.size()) + dropped);
            if (link.client.sendData(b.constData(), block))
                sent << b;
            else
                ++dropped;
        }
    };
    const QString stallNotice = "The network peer does not take the data !\n"
                                "Up to 16 MiB are kept for it; what does not fit is dropped.";
    const QString dropNotice = "The buffer for the network peer (16 MiB) is full !\n"
                               "Data sent to it is dropped until it takes data again.";
    sendBlocks(12); // more than the buffers of both systems hold
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(link.owner.messages.isEmpty());
    ASSERT_TRUE(
        waitUntil([&] { return !link.owner.messages.isEmpty(); }, SocketBase::kStallMs + 2000));
    EXPECT_EQ(link.owner.messages, QStringList{stallNotice});
    sendBlocks(20);
    EXPECT_GT(dropped, 0);
    EXPECT_LE(link.client.queuedBytes(), SocketBase::kMaxQueued);
    testsupport::spin(100);
    EXPECT_EQ(link.owner.messages, QStringList({stallNotice, dropNotice}));

    QByteArray got;
    const QByteArray all = sent.join();
    QElapsedTimer clock;
    clock.start();
    while (got.size() < all.size() && clock.elapsed() < 15000) {
        char chunk[65536];
        const ssize_t n = ::recv(link.server.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            got.append(chunk, n);
        else
            testsupport::spin(1);
    }
    EXPECT_TRUE(got == all);
    EXPECT_EQ(link.client.queuedBytes(), 0);
    // Caught up: a later block goes on at once.
    EXPECT_TRUE(link.client.sendData("after", 5));
    EXPECT_EQ(link.server.read(5), "after");
    EXPECT_EQ(link.owner.messages.size(), 2);
}

} // namespace

namespace {

// Accepts every connection of `listener` from `afterMs` on, on a thread of its own, until it
// is destroyed; the accepted ones stay open.
class LateAcceptor {
public:
    LateAcceptor(const Listener& listener, int afterMs)
        : m_thread([this, fd = listener.fd(), afterMs] {
              std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
              while (!m_stop) {
                  pollfd p{fd, POLLIN, 0};
                  if (::poll(&p, 1, 20) > 0) {
                      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                      const std::lock_guard lock(m_mutex);
                      if (c >= 0)
                          m_accepted.push_back(c);
                  }
              }
          }) {}
    ~LateAcceptor() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_accepted)
            ::close(fd);
    }
    // What the accepted connections received so far, all together.
    QByteArray received() {
        QByteArray got;
        const std::lock_guard lock(m_mutex);
        for (int fd : m_accepted) {
            char chunk[256];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                got.append(chunk, n);
        }
        return got;
    }

private:
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<int> m_accepted;
    std::thread m_thread;
};

// A server whose accept queue is full answers a connect only after the system sent the SYN
// again (about a second): the connect does not wait for it, what is sent meanwhile is kept
// for the connection, and the connection is made once the server accepts.
TEST(CSocketConnectTest, AServerThatTakesASecondToAnswerIsReachedWithoutWaiting) {
    const quint16 port = nettest::freePort();
    Listener server(port, false, 0);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.fill());
    LinkSocket client;
    RecordingOwner owner(client);
    ASSERT_TRUE(client.init(&owner, false, 0));
    LateAcceptor acceptor(server, 500);
    ASSERT_TRUE(client.connectToServer("127.0.0.1", port));
    EXPECT_TRUE(client.connecting());
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(client.sendData("early", 5));
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }, 10000))
        << owner.messages.join('|').toStdString();
    EXPECT_FALSE(client.connecting());
    EXPECT_EQ(owner.connected, 1);
    EXPECT_TRUE(client.sendData("late", 4));
    QByteArray got;
    EXPECT_TRUE(waitUntil([&] { return (got += acceptor.received()) == "earlylate"; }))
        << got.toStdString();
    EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('|').toStdString();
}

// Failures that arrive while the connect is under way name the table's text and the system's
// reason; the owner hears that the connect failed, once.
TEST(CSocketConnectTest, AConnectThatFailsLaterSaysWhy) {
    const quint16 port = nettest::freePort();
    // A server that never answers: its accept queue stays full. The time of each address is
    // short here.
    Listener silent(port, false, 0);
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(silent.fill());
    const struct {
        const char* host;
        QString startOfMessage;
        int code;
    } cases[] = {
        {"127.0.0.1",
         QString("Attempt to connect timed out without establishing a connection !\n"
                 "127.0.0.1:%1: %2")
             .arg(port)
             .arg(std::strerror(ETIMEDOUT)),
         socketerror::TimedOut},
        // A name that is looked up and does not resolve.
        {"no-such-host.invalid",
         "Invalid Parameter !\nno-such-host.invalid: ", socketerror::Invalid},
    };
    for (const auto& c : cases) {
        LinkSocket client;
        RecordingOwner owner(client);
        client.setConnectTimeoutMs(300);
        ASSERT_TRUE(client.init(&owner, false, 0));
        ASSERT_TRUE(client.connectToServer(c.host, port)) << c.host;
        EXPECT_TRUE(client.connecting());
        ASSERT_TRUE(waitUntil([&] { return owner.connectFailed == 1; }, 15000)) << c.host;
        ASSERT_EQ(owner.messages.size(), 1) << c.host;
        EXPECT_TRUE(owner.messages[0].startsWith(c.startOfMessage))
            << owner.messages[0].toStdString();
        EXPECT_GT(owner.messages[0].size(), c.startOfMessage.size() - 1);
        EXPECT_EQ(client.lastError(), c.code);
        EXPECT_FALSE(client.connecting());
        EXPECT_FALSE(client.isConnected());
        EXPECT_FALSE(client.sendData("x", 1)); // nothing is kept any more
        testsupport::spin(100);
        EXPECT_EQ(owner.connectFailed, 1);
        EXPECT_EQ(owner.connected, 0);
    }
}

// A connect given up while the name is looked up or an address is tried tells nothing later,
// and the object connects afresh.
TEST(CSocketConnectTest, ClosingWhileConnectingEndsTheConnectQuietly) {
    const quint16 port = nettest::freePort();
    Listener silent(port, false, 0);
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(silent.fill());
    LinkSocket client;
    RecordingOwner owner(client);
    client.setConnectTimeoutMs(200);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        ASSERT_TRUE(client.init(&owner, false, 0));
        ASSERT_TRUE(client.connectToServer(host, port));
        EXPECT_TRUE(client.connecting()) << host;
        client.close();
        EXPECT_FALSE(client.connecting());
    }
    testsupport::spin(600);
    EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('|').toStdString();
    EXPECT_EQ(owner.connected + owner.connectFailed, 0);

    const quint16 other = nettest::freePort();
    Listener open(other);
    ASSERT_TRUE(client.init(&owner, false, 0));
    ASSERT_TRUE(client.connectToServer("localhost", other));
    EXPECT_TRUE(waitUntil([&] { return client.isConnected(); }));
    EXPECT_TRUE(open.accept().valid());
}

// The server listens on IPv6 and IPv4 at once; a client reaches an IPv6 server by its address
// and, where localhost names ::1 too, tries each address of the name in turn.
TEST(CSocketConnectTest, IPv6ServersAndClientsAndEachAddressOfAName) {
    if (!nettest::hasIpv6Loopback())
        GTEST_SKIP() << "this system has no ::1";
    const quint16 port = nettest::freePort();
    LinkSocket server;
    RecordingOwner serverOwner(server);
    ASSERT_TRUE(server.init(&serverOwner, true, port));
    for (const char* host : {"127.0.0.1", "::1", "[::1]"}) {
        LinkSocket client;
        RecordingOwner owner(client);
        ASSERT_TRUE(client.init(&owner, false, 0));
        ASSERT_TRUE(client.connectToServer(host, port)) << host;
        ASSERT_TRUE(waitUntil([&] { return client.isConnected() && server.isConnected(); }))
            << host;
        EXPECT_TRUE(client.sendData("hi", 2));
        EXPECT_TRUE(waitUntil([&] { return serverOwner.received == "hi"; })) << host;
        serverOwner.received.clear();
        client.close();
        ASSERT_TRUE(waitUntil([&] { return !server.isConnected() && nettest::listening(port); }));
        EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('|').toStdString();
    }

    if (!nettest::resolvesTo("localhost", AF_INET6) || !nettest::resolvesTo("localhost", AF_INET))
        GTEST_SKIP() << "localhost does not name both ::1 and 127.0.0.1 on this system";
    // A server on one of the two addresses: the other one refuses, and the name still works.
    for (bool ipv6 : {false, true}) {
        const quint16 p = nettest::freePort();
        Listener listener(p, ipv6);
        ASSERT_TRUE(listener.ok());
        LinkSocket client;
        RecordingOwner owner(client);
        ASSERT_TRUE(client.init(&owner, false, 0));
        ASSERT_TRUE(client.connectToServer("localhost", p));
        EXPECT_TRUE(waitUntil([&] { return client.isConnected(); })) << ipv6;
        EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('|').toStdString();
    }
}

// A raw client that shut down its sending side still gets what is sent to it; when it has
// closed, the next send finds it gone and that is its leaving; a client that comes while one
// only reads takes its place. Without the setting, the shutdown ends the connection.
TEST(LinkSocketTest, AHalfClosedClientStillReceivesUntilItLeavesOrTheNextOneComes) {
    const quint16 port = nettest::freePort();
    LinkSocket server;
    RecordingOwner owner(server);
    ASSERT_TRUE(server.init(&owner, true, port));
    Peer plain = Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));
    ::shutdown(plain.fd(), SHUT_WR);
    ASSERT_TRUE(waitUntil([&] { return owner.clientClosed == 1; }));
    EXPECT_TRUE(plain.closedByOtherEnd());
    server.close();

    server.setKeepHalfOpen(true);
    owner.clientClosed = 0;
    ASSERT_TRUE(server.init(&owner, true, port));
    Peer first = Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));
    ASSERT_TRUE(first.send("cmd"));
    ::shutdown(first.fd(), SHUT_WR);
    ASSERT_TRUE(waitUntil([&] { return owner.received == "cmd" && nettest::listening(port); }));
    EXPECT_TRUE(server.isConnected());
    EXPECT_TRUE(server.sendData("answer", 6));
    EXPECT_EQ(first.read(6), "answer");
    first.close();
    EXPECT_TRUE(waitUntil([&] {
        if (owner.clientClosed == 0)
            server.sendData("more", 4);
        return owner.clientClosed == 1;
    }));
    EXPECT_FALSE(server.isConnected());
    EXPECT_TRUE(nettest::listening(port));

    Peer second = Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return owner.accepted == 3; }));
    ::shutdown(second.fd(), SHUT_WR);
    ASSERT_TRUE(waitUntil([&] { return nettest::listening(port); }));
    Peer third = Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return owner.accepted == 4; }));
    EXPECT_TRUE(second.closedByOtherEnd());
    EXPECT_EQ(owner.clientClosed, 2);
    EXPECT_TRUE(server.sendData("third", 5));
    EXPECT_EQ(third.read(5), "third");
    EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('|').toStdString();
}

// Clients one right after the other, each gone before the server saw it leave: every one is
// served, none is turned away for the one before.
TEST(LinkSocketTest, ClientsInARowAreEachServed) {
    const quint16 port = nettest::freePort();
    LinkSocket server;
    RecordingOwner owner(server);
    ASSERT_TRUE(server.init(&owner, true, port));
    for (int i = 0; i < 100; ++i) {
        Peer client = Peer::connectTo(port);
        ASSERT_TRUE(client.valid()) << i;
        ASSERT_TRUE(client.send("x"));
        ASSERT_TRUE(waitUntil([&] { return owner.received.size() == i + 1; })) << i;
        client.close();
    }
    EXPECT_EQ(owner.accepted, 100);
}

} // namespace
