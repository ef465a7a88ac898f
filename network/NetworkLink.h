#pragma once

#include "network/ComPortSession.h"
#include "network/FrameDecoder.h"
#include "network/LinkSocket.h"
#include "network/NetworkSettings.h"
#include "serial/PortSettings.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <vector>

class Notices;

// Where the link hands what the peer sent, and whom it asks to stop a side.
class NetworkSink {
public:
    virtual ~NetworkSink() = default;
    // A block the peer sent to `side`: it enters where the side's own received bytes enter.
    virtual void networkBlock(Side side, const char* data, int count) = 0;
    // The connection was lost and `side` serves nothing else: it stops.
    virtual void stopAfterNetworkLoss(Side side) = 0;

    // A COM port client (RFC 2217) on the network side works the serial port of the other
    // side, `served`: its line, its outputs, purging it, and its modem lines (-1: unknown).
    virtual SerialLine servedLine(Side served) = 0;
    virtual SerialLine setServedLine(Side served, const SerialLine& wanted) = 0;
    virtual bool servedOutput(Side served, ComPortHost::Output which) = 0;
    virtual bool setServedOutput(Side served, ComPortHost::Output which, bool on) = 0;
    virtual void purgeServed(Side served, bool received, bool unsent) = 0;
    virtual int servedModemBits(Side served) = 0;
    // A COM port server reported the modem lines of its port (SerialDevice::ModemBit values)
    // to the network side `side`.
    virtual void remoteModemLines(Side side, int modemBits) = 0;
};

// The network back end of a side: one TCP connection, used by at most one side at a time, in
// one of three protocols.
// - Link, to a second copy of Brevant: each relayed block travels as one frame: a type byte
//   (0 = data), the payload length as two bytes, most significant first, then the payload.
//   Frames of another type are read and skipped; the user hears of the first one of each
//   connection, since a peer that sends them is most likely no copy of Brevant.
// - Raw: the bytes as they are, both ways (netcat, socat, terminal programs).
// - RFC 2217: Telnet with the COM port option. As server, a client sets and watches the serial
//   port of the other side; as client, the side's settings are sent to the remote port when
//   the server agrees to the option.
class NetworkLink : private SocketOwner, private FrameDecoder::Handler, private ComPortHost {
public:
    // `network` and the two sides' settings are read when the link starts and while it runs.
    NetworkLink(const NetworkSettings& network, const PortSettings& sideA,
                const PortSettings& sideB, Notices& frontEnd, NetworkSink& sink);
    ~NetworkLink() override;

    // The checks before `side` starts; each one that applies shows its message. False: the
    // start is refused and nothing is opened.
    bool checkStart(Side side);
    // Opens the link for `side` in the configured role: a server listens (a client may
    // connect later), a client begins to connect without waiting (connecting(); when no
    // address of the server takes the connection, that is told and the side is stopped, or
    // with reconnecting on, it tries again later). A failure has been shown; the link is
    // closed again.
    bool open(Side side);
    void close(Side side);
    bool isOpen(Side side) const { return side == Side::A ? m_openA : m_openB; }
    bool anyOpen() const { return m_openA || m_openB; }
    // A peer is there: a client was accepted, or the client is connected.
    bool connected() const { return m_socket.isConnected(); }
    // A client's connection is under way: what is sent meanwhile is kept for it.
    bool connecting() const { return m_socket.connecting(); }
    // A client waits to connect again (reconnecting on): what is sent meanwhile is kept.
    bool waitingToReconnect() const { return m_reconnectTimer.isActive(); }
    // The last connection that was under way could not be made (told); the side stopped.
    bool connectFailed() const { return m_connectFailed; }

    // Sends one relayed block to the peer. Blocks longer than kMaxBlock go as several frames,
    // so that a peer's receiving buffer always holds a frame.
    void sendBlock(const char* data, int count);

    const LinkSocket& socket() const { return m_socket; }
    // The protocol of the open link (the setting may change only while it is closed).
    NetworkProtocol protocol() const { return m_protocol; }
    // The modem lines of the serial port a COM port client works changed.
    void servedLinesChanged(int modemBits);
    // A COM port client side's DTR or RTS box changed: the remote port follows.
    void sendControlLine(bool dtr, bool on);
    // RFC 2217 client: the remote port takes `line` (with the side's DTR and RTS). False when
    // the link is no such client or the server has not agreed to the option.
    bool sendLine(const SerialLine& line);
    // RFC 2217 client: a break of the remote port, on and off.
    void sendBreak(bool on);
    // RFC 2217 server: a line event of the served port.
    void servedLineEvent(const LineEvent& event);
    // The state of the link as its side's panel shows it: "Listening on port 5000, waiting
    // for a client", "Connecting to host:5000…", "Connected to 10.0.0.7:5000", "Closed by the
    // server"; empty when no side has the link open.
    QString stateText() const;

    static constexpr int kMaxBlock = FrameDecoder::kMaxBlock;
    static constexpr int kHeaderSize = FrameDecoder::kHeaderSize;
    // Bytes read from the socket at once, and reads per data event at most (the event comes
    // again while bytes wait, so the event loop keeps its turn).
    static constexpr int kReadChunk = 65536;
    static constexpr int kReadRounds = 16;
    static constexpr int kReconnectMaxSeconds = 30;

private:
    // SocketOwner
    void socketData() override;
    void socketClientClosed() override;
    void socketServerClosed() override;
    void socketAccepted() override;
    void socketConnected() override;
    void socketConnectFailed() override;
    void socketMessage(const QString& text) override;
    void socketNotice(const QString& text) override;

    // ComPortHost
    void sendToPeer(QByteArrayView bytes) override;
    void peerData(const char* data, int count) override;
    void sessionNotice(const QString& text) override;
    SerialLine portLine() override;
    SerialLine setPortLine(const SerialLine& wanted) override;
    bool portOutput(Output which) override;
    bool setPortOutput(Output which, bool on) override;
    void purgePort(bool received, bool unsent) override;
    void remoteModemState(int state) override;
    void comPortAgreed() override;
    Side side() const { return m_openA ? Side::A : Side::B; }
    // A new connection in the COM port protocol: the opening negotiation goes out.
    void beginSession();
    void passRaw(const char* data, int count);
    bool sendFrames(const char* data, int count);

    // FrameDecoder::Handler
    bool framePayload(const char* data, int count) override;
    void overlongFrame(int length) override;
    void unknownFrame(int type, int length) override;

    void connectionLost(const QString& message);
    // A client that connects again after a loss or a failed connect.
    bool reconnects() const;
    void scheduleReconnect();
    void reconnectNow();
    QString reconnectText() const;
    // Tells the front end the state of the link, for the side that has it open.
    void reportState();
    void showLater(const QString& text);
    void resetFrame();
    // Takes bytes of the stream; complete frames (and full pieces of an over-long one) go to
    // the side. Stops after a frame of length 0 and keeps the rest for the next turn; false
    // then.
    bool consume(const char* data, int size);
    const PortSettings& settings(Side side) const;

    const NetworkSettings& m_networkSettings;
    const PortSettings& m_sideA;
    const PortSettings& m_sideB;
    Notices& m_frontEnd;
    NetworkSink& m_sink;
    LinkSocket m_socket;
    bool m_openA = false, m_openB = false;
    bool m_connectFailed = false;
    QTimer m_reconnectTimer;
    int m_reconnectAttempt = 0;  // since the last connection was made
    int m_reconnectSeconds = 0;  // the wait before the attempt that comes next
    bool m_quietAttempt = false; // the failure of a repeated attempt is not told again
    NetworkProtocol m_protocol = NetworkProtocol::Link;
    ComPortSession m_session{ComPortSession::Role::Server, *this};

    // The frame being received, kept across data events until it is complete.
    FrameDecoder m_decoder;
    QByteArray m_inbox; // bytes read after a frame of length 0, for the next turn
    std::vector<char> m_readBuffer;
    bool m_reading = false;
    QObject m_context; // queued calls to this object die with it

    QByteArray m_frame; // the frame being sent
    bool m_sending = false;
    bool m_sendFailureShown = false; // one message per failing run of sends
    bool m_oversizeShown = false;    // one message per connection
    bool m_unknownShown = false;     // one message per connection
    QStringList m_deferred;          // messages to show once the current event is done
};
