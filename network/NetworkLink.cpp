#include "network/NetworkLink.h"

#include "base/Notices.h"

#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

NetworkLink::NetworkLink(const NetworkSettings& network, const PortSettings& sideA,
                         const PortSettings& sideB, Notices& frontEnd, NetworkSink& sink)
    : m_networkSettings(network), m_sideA(sideA), m_sideB(sideB), m_frontEnd(frontEnd),
      m_sink(sink), m_readBuffer(kReadChunk) {
    m_frame.reserve(kHeaderSize + kMaxBlock);
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, &m_context, [this] { reconnectNow(); });
}

NetworkLink::~NetworkLink() = default;

const PortSettings& NetworkLink::settings(Side side) const {
    return side == Side::A ? m_sideA : m_sideB;
}

bool NetworkLink::checkStart(Side side) {
    const Side peerSide = other(side);
    bool refused = false;
    if (isOpen(peerSide) && settings(side).useNetwork) {
        m_frontEnd.showMessage(QStringLiteral("Only one network connection can be open at the "
                                              "same time !\n%1 is already open - Close this one "
                                              "first.")
                                   .arg(sideName(peerSide)));
        refused = true;
    }
    if (isOpen(peerSide) && !connected() && !connecting() && !waitingToReconnect()) {
        // What this side receives would have nowhere to go. (A connection under way keeps
        // it until it is made.)
        m_frontEnd.showMessage(
            QStringLiteral("Before starting %1 ensure that %2 is connected via network !\n"
                           "Otherwise the data, received by %1 cannot be processed to %2 !")
                .arg(sideName(side), sideName(peerSide)));
        refused = true;
    }
    // The terminal window's check belongs here once the terminal exists: side A may not
    // take the network while the terminal window is open.
    return !refused;
}

bool NetworkLink::open(Side side) {
    const NetworkSettings& n = m_networkSettings;
    resetFrame();
    m_sendFailureShown = false;
    m_oversizeShown = false;
    m_unknownShown = false;
    m_protocol = n.protocol;
    m_connectFailed = false;
    m_reconnectAttempt = 0;
    m_quietAttempt = false;
    // A raw client may shut down its sending side and still read what the device sends.
    m_socket.setKeepHalfOpen(n.protocol == NetworkProtocol::Raw);
    bool ok = m_socket.init(this, n.actAsServer, n.actAsServer ? n.tcpPort : 0);
    bool retry = false;
    if (ok && !n.actAsServer) {
        m_socket.setHoldBlocks(reconnects());
        ok = m_socket.connectToServer(n.serverAddress, n.tcpPort);
        // A server that is not up yet is tried again (told); a host or port that cannot be
        // is not.
        retry = !ok && reconnects() && m_socket.lastError() != socketerror::Invalid &&
                m_socket.lastError() != socketerror::NotInitialised;
        ok = ok || retry;
    }
    if (!ok) {
        m_socket.close(); // a later start sets the link up afresh
        return false;
    }
    (side == Side::A ? m_openA : m_openB) = true;
    if (retry)
        scheduleReconnect();
    else if (!n.actAsServer && connected())
        beginSession();
    reportState();
    return true;
}

// The connection of a client that was under way is made.
void NetworkLink::socketConnected() {
    m_reconnectAttempt = 0;
    m_quietAttempt = false;
    beginSession();
    reportState();
}

// No address of the server took the connection (told): a client that reconnects tries again
// later; otherwise the side's start failed after all, whatever else it uses.
void NetworkLink::socketConnectFailed() {
    if (reconnects() && anyOpen()) {
        scheduleReconnect();
        return;
    }
    m_connectFailed = true;
    if (anyOpen())
        m_sink.stopAfterNetworkLoss(side());
}

void NetworkLink::close(Side side) {
    m_reconnectTimer.stop();
    m_socket.close();
    (side == Side::A ? m_openA : m_openB) = false;
    resetFrame();
    m_frontEnd.showNetworkState(side, QString());
}

namespace {

// "address:port" of the far end of a connected socket; an IPv6 address in brackets, an IPv4
// client of an IPv6 socket as its IPv4 address.
QString peerOf(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return QStringLiteral("?");
    char address[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        ::inet_ntop(AF_INET, &v4.sin_addr, address, sizeof address);
        return QStringLiteral("%1:%2").arg(QLatin1String(address)).arg(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], address, sizeof address);
        return QStringLiteral("%1:%2").arg(QLatin1String(address)).arg(ntohs(v6.sin6_port));
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, address, sizeof address);
    return QStringLiteral("[%1]:%2").arg(QLatin1String(address)).arg(ntohs(v6.sin6_port));
}

// "host:port" as the user wrote the host; an IPv6 address in brackets.
QString hostAndPort(const QString& host, quint32 port) {
    const QString h = host.trimmed();
    return (h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('['))
                ? QStringLiteral("[%1]:%2")
                : QStringLiteral("%1:%2"))
        .arg(h)
        .arg(port);
}

} // namespace

QString NetworkLink::stateText() const {
    if (!anyOpen())
        return {};
    QString text;
    if (m_socket.isServer()) {
        text =
            connected()
                ? QStringLiteral("Connected to %1").arg(peerOf(m_socket.connection().descriptor()))
                : QStringLiteral("Listening on port %1, waiting for a client")
                      .arg(m_networkSettings.tcpPort);
    } else if (waitingToReconnect()) {
        text = reconnectText();
    } else {
        text =
            connected() ? QStringLiteral("Connected to %1").arg(peerOf(m_socket.descriptor()))
            : connecting()
                ? QStringLiteral("Connecting to %1\u2026")
                      .arg(hostAndPort(m_networkSettings.serverAddress, m_networkSettings.tcpPort))
                : QStringLiteral("Closed by the server");
    }
    if (m_protocol == NetworkProtocol::Raw)
        text += QStringLiteral(" (raw TCP)");
    else if (m_protocol == NetworkProtocol::Rfc2217)
        text += QStringLiteral(" (RFC 2217)");
    return text;
}

void NetworkLink::reportState() {
    if (anyOpen())
        m_frontEnd.showNetworkState(m_openA ? Side::A : Side::B, stateText());
}

void NetworkLink::resetFrame() {
    m_decoder.reset();
    m_inbox.clear();
}

void NetworkLink::sendBlock(const char* data, int count) {
    // A link without a peer refuses every block the same way: the first refusal is shown,
    // the blocks after it are lost without a message of their own.
    if (m_sendFailureShown && !connected())
        return;
    m_sending = true;
    bool sent = true;
    if (m_protocol == NetworkProtocol::Raw) {
        sent = m_socket.sendData(data, count);
    } else if (m_protocol == NetworkProtocol::Rfc2217) {
        m_frame.resize(0);
        ComPortSession::encodeData(QByteArrayView(data, count), m_frame);
        sent = m_socket.sendData(m_frame.constData(), int(m_frame.size()));
    } else {
        sent = sendFrames(data, count);
    }
    m_sending = false;
    if (sent)
        m_sendFailureShown = false;
}

// Blocks longer than kMaxBlock go as several frames, so that a peer's receiving buffer always
// holds a frame.
bool NetworkLink::sendFrames(const char* data, int count) {
    bool sent = true;
    do {
        const int n = std::min(count, kMaxBlock);
        m_frame.resize(kHeaderSize + n);
        m_frame[0] = 0; // data
        m_frame[1] = char(n >> 8);
        m_frame[2] = char(n & 0xFF);
        std::copy(data, data + n, m_frame.data() + kHeaderSize);
        sent = m_socket.sendData(m_frame.constData(), int(m_frame.size()));
        data += n;
        count -= n;
    } while (sent && count > 0);
    return sent;
}

void NetworkLink::socketMessage(const QString& text) {
    if (m_quietAttempt)
        return; // the link's state says that it tries again
    if (m_sending) {
        if (m_sendFailureShown)
            return;
        m_sendFailureShown = true;
    }
    if (m_sending || m_reading)
        showLater(text);
    else
        m_frontEnd.showMessage(text);
}

void NetworkLink::socketNotice(const QString& text) {
    if (m_sending || m_reading)
        showLater(text);
    else
        m_frontEnd.showMessage(text);
}

// A message box lets events in while it is open. Inside a block's way through the relay, or
// while frames are read, such an event could change the buffers being worked on: the
// message waits until the current event is done.
void NetworkLink::showLater(const QString& text) {
    m_deferred << text;
    if (m_deferred.size() > 1)
        return;
    QTimer::singleShot(0, &m_context, [this] {
        const QStringList texts = std::exchange(m_deferred, QStringList());
        for (const QString& t : texts)
            m_frontEnd.showMessage(t);
    });
}

// Reads what the peer sent, in a bounded number of reads: what is left brings the event
// again. A message box shown meanwhile may let the event in once more: that turn leaves the
// reading to this one.
void NetworkLink::socketData() {
    if (m_reading)
        return;
    m_reading = true;
    bool goOn = true;
    if (!m_inbox.isEmpty()) {
        const QByteArray rest = std::exchange(m_inbox, QByteArray());
        goOn = consume(rest.constData(), int(rest.size()));
    }
    for (int round = 0; goOn && anyOpen() && round < kReadRounds; ++round) {
        int received = 0;
        m_socket.receiveData(m_readBuffer.data(), kReadChunk, received, true, 0);
        if (received <= 0)
            break;
        goOn = consume(m_readBuffer.data(), received);
        if (received < kReadChunk)
            break; // the socket is empty for now
    }
    m_reading = false;
    if (!m_inbox.isEmpty()) { // the socket does not report these bytes again
        QTimer::singleShot(0, &m_context, [this] {
            if (anyOpen())
                socketData();
        });
    }
}

bool NetworkLink::consume(const char* data, int size) {
    if (!anyOpen())
        return true;
    if (m_protocol == NetworkProtocol::Raw) {
        passRaw(data, size);
        return true;
    }
    if (m_protocol == NetworkProtocol::Rfc2217) {
        m_session.receive(data, size);
        return true;
    }
    const qsizetype taken = m_decoder.feed(data, size, true, *this);
    if (taken < size && anyOpen()) {
        // An empty frame carries nothing and ends this turn's reading.
        m_inbox = QByteArray(data + taken, size - taken);
        return false;
    }
    return true;
}

bool NetworkLink::framePayload(const char* data, int count) {
    m_sink.networkBlock(m_openA ? Side::A : Side::B, data, count);
    return anyOpen();
}

void NetworkLink::overlongFrame(int length) {
    if (m_oversizeShown)
        return;
    m_oversizeShown = true;
    showLater(QStringLiteral("The network peer sent a frame of %1 bytes, more than %2 !\n"
                             "It is passed on in pieces of %2 bytes.")
                  .arg(length)
                  .arg(kMaxBlock));
}

// A terminal program, socat or netcat sends its bytes without frames: its first bytes read as
// a header, and what follows is skipped as the payload of a frame of unknown type.
void NetworkLink::unknownFrame(int type, int length) {
    if (m_unknownShown)
        return;
    m_unknownShown = true;
    showLater(QStringLiteral("The network peer sent a frame of unknown type %1 (%2 bytes): it "
                             "was skipped.\nThe peer may not be a copy of Brevant: it has to "
                             "send its data in frames. For netcat, socat or a terminal "
                             "program choose the protocol \"Raw TCP\" in Connections -> "
                             "Network..., for an RFC 2217 client \"RFC 2217\".")
                  .arg(type)
                  .arg(length));
}

// Raw bytes enter in blocks of at most kMaxBlock, as a side's own port would deliver them.
void NetworkLink::passRaw(const char* data, int count) {
    while (count > 0 && anyOpen()) {
        const int n = std::min(count, kMaxBlock);
        m_sink.networkBlock(side(), data, n);
        data += n;
        count -= n;
    }
}

void NetworkLink::beginSession() {
    if (m_protocol != NetworkProtocol::Rfc2217)
        return;
    using Role = ComPortSession::Role;
    Role role = m_socket.isServer() ? Role::Server : Role::Client;
    if (m_networkSettings.comPortRole != ComPortRole::ByConnection)
        role = m_networkSettings.comPortRole == ComPortRole::Client ? Role::Client : Role::Server;
    m_session.begin(role);
    if (role == Role::Server) {
        const int bits = m_sink.servedModemBits(other(side()));
        if (bits >= 0)
            m_session.modemLinesChanged(bits);
    }
}

void NetworkLink::servedLinesChanged(int modemBits) {
    if (anyOpen() && connected() && m_protocol == NetworkProtocol::Rfc2217)
        m_session.modemLinesChanged(modemBits);
}

void NetworkLink::sendControlLine(bool dtr, bool on) {
    if (anyOpen() && connected() && m_protocol == NetworkProtocol::Rfc2217 &&
        m_session.role() == ComPortSession::Role::Client && m_session.comPortActive())
        m_session.sendOutput(dtr, on);
}

bool NetworkLink::sendLine(const SerialLine& line) {
    if (!anyOpen() || !connected() || m_protocol != NetworkProtocol::Rfc2217 ||
        m_session.role() != ComPortSession::Role::Client || !m_session.comPortActive())
        return false;
    const PortSettings& s = settings(side());
    m_session.sendLine(line, s.dtr, s.rts);
    return true;
}

void NetworkLink::sendBreak(bool on) {
    if (anyOpen() && connected() && m_protocol == NetworkProtocol::Rfc2217 &&
        m_session.role() == ComPortSession::Role::Client && m_session.comPortActive())
        m_session.sendBreak(on);
}

void NetworkLink::servedLineEvent(const LineEvent& event) {
    if (anyOpen() && connected() && m_protocol == NetworkProtocol::Rfc2217)
        m_session.lineEventsSeen(ComPortSession::lineStateOf(event.kind));
}

void NetworkLink::sendToPeer(QByteArrayView bytes) {
    const bool sending = std::exchange(m_sending, true);
    m_socket.sendData(bytes.data(), int(bytes.size()));
    m_sending = sending;
}

void NetworkLink::peerData(const char* data, int count) {
    if (anyOpen())
        m_sink.networkBlock(side(), data, count);
}

void NetworkLink::sessionNotice(const QString& text) {
    showLater(text);
}

SerialLine NetworkLink::portLine() {
    return m_sink.servedLine(other(side()));
}

SerialLine NetworkLink::setPortLine(const SerialLine& wanted) {
    return m_sink.setServedLine(other(side()), wanted);
}

bool NetworkLink::portOutput(Output which) {
    return m_sink.servedOutput(other(side()), which);
}

bool NetworkLink::setPortOutput(Output which, bool on) {
    return m_sink.setServedOutput(other(side()), which, on);
}

void NetworkLink::purgePort(bool received, bool unsent) {
    m_sink.purgeServed(other(side()), received, unsent);
}

void NetworkLink::remoteModemState(int state) {
    m_sink.remoteModemLines(side(), ComPortSession::modemBitsOf(state));
}

// The server agreed to the COM port option: the remote port gets this side's settings.
void NetworkLink::comPortAgreed() {
    const PortSettings& s = settings(side());
    m_session.sendLine(s.line(), s.dtr, s.rts);
}

void NetworkLink::socketAccepted() {
    resetFrame(); // nothing of a former client's stream is kept
    m_sendFailureShown = false;
    m_oversizeShown = false;
    m_unknownShown = false;
    beginSession();
    reportState();
}

void NetworkLink::socketClientClosed() {
    connectionLost(QStringLiteral("Socket closed by Client !"));
}

void NetworkLink::socketServerClosed() {
    connectionLost(QStringLiteral("Socket closed by Server !"));
}

// A side whose only back end was the network stops; one that also uses its COM port goes on.
// A raw or RFC 2217 server is a port server: it serves client after client, so its side goes
// on listening. The Brevant link pairs two copies as one relay: a copy that lost its peer
// stops its network side, as the peer's client side stops too and must be started again.
void NetworkLink::connectionLost(const QString& message) {
    // Frames that arrived before the end of the connection still go on, also those that
    // wait behind an empty frame for the next turn.
    if (!m_inbox.isEmpty() && anyOpen()) {
        const QByteArray rest = std::exchange(m_inbox, QByteArray());
        m_decoder.feed(rest.constData(), rest.size(), false, *this);
    }
    resetFrame();
    m_sendFailureShown = false;
    m_oversizeShown = false;
    m_unknownShown = false;
    m_frontEnd.showMessage(message);
    if (!m_socket.isServer() && reconnects() && anyOpen()) {
        scheduleReconnect();
        return;
    }
    if (m_socket.isServer() && m_protocol != NetworkProtocol::Link) {
        reportState(); // listening again
        return;
    }
    for (Side side : {Side::A, Side::B}) {
        const PortSettings& s = settings(side);
        if (s.useNetwork && !s.useSerial)
            m_sink.stopAfterNetworkLoss(side);
    }
    reportState(); // a side that goes on: listening again, or closed by the server
}

bool NetworkLink::reconnects() const {
    return m_networkSettings.reconnect && !m_networkSettings.actAsServer;
}

// 1 s after the loss, then twice as long after each attempt that failed, up to 30 s, each
// wait up to a tenth longer, so that clients of one server do not come back in step. What
// is sent meanwhile waits in the socket's queue.
void NetworkLink::scheduleReconnect() {
    ++m_reconnectAttempt;
    m_reconnectSeconds = std::min(kReconnectMaxSeconds, 1 << std::min(m_reconnectAttempt - 1, 5));
    const int ms = m_reconnectSeconds * 1000 +
                   int(QRandomGenerator::global()->bounded(m_reconnectSeconds * 100 + 1));
    m_socket.init(this, false, 0);
    m_socket.setHoldBlocks(true);
    m_reconnectTimer.start(ms);
    m_frontEnd.networkReconnecting(side(), reconnectText());
}

void NetworkLink::reconnectNow() {
    if (!anyOpen())
        return;
    resetFrame();
    m_quietAttempt = true; // the socket is set up and holds blocks since scheduleReconnect()
    if (!m_socket.connectToServer(m_networkSettings.serverAddress, m_networkSettings.tcpPort)) {
        scheduleReconnect();
        return;
    }
    if (connected())
        socketConnected();
    else
        reportState(); // "Connecting to ..."
}

QString NetworkLink::reconnectText() const {
    return QStringLiteral("Reconnecting to %1 in %2 s (attempt %3)")
        .arg(hostAndPort(m_networkSettings.serverAddress, m_networkSettings.tcpPort))
        .arg(m_reconnectSeconds)
        .arg(m_reconnectAttempt);
}
