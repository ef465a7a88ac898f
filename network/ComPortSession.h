#pragma once

#include "base/LineEvents.h"
#include "base/SerialLine.h"
#include "network/Telnet.h"

#include <QByteArray>
#include <QString>
#include <array>

// What a COM port session works on: the connection, the relay, and (for a server) the serial
// port it serves. Runs on the session's thread; every call returns at once.
class ComPortHost {
public:
    enum class Output { Dtr, Rts, Break, HardwareFlow };

    virtual ~ComPortHost() = default;
    // Bytes for the peer: negotiation, answers and escaped data.
    virtual void sendToPeer(QByteArrayView bytes) = 0;
    // Data bytes the peer sent, in stream order with the commands around them.
    virtual void peerData(const char* data, int count) = 0;
    // Something about the peer the user should know (each kind once per connection).
    virtual void sessionNotice(const QString& text) = 0;

    // Server: the line of the port served, a new line for it (the result is what the port has
    // afterwards), its outputs, and purging it.
    virtual SerialLine portLine() = 0;
    virtual SerialLine setPortLine(const SerialLine& wanted) = 0;
    virtual bool portOutput(Output which) = 0;
    virtual bool setPortOutput(Output which, bool on) = 0; // the state afterwards
    virtual void purgePort(bool received, bool unsent) = 0;

    // Client: the modem state of the remote port, as RFC 2217 bits (CD 0x80, RI 0x40, DSR
    // 0x20, CTS 0x10 and their change bits), whenever the server reports it.
    virtual void remoteModemState(int state) { Q_UNUSED(state); }
    // Client: the server agreed to the COM port option, so the port's settings can be sent.
    virtual void comPortAgreed() {}
};

// Telnet with the COM port control option (RFC 2217), as the server that lets a client set
// and watch a serial port, or as the client that sets a remote one. Data is 8-bit clean both
// ways (IAC doubled); options are negotiated so that a peer that refuses any of them never
// causes a loop; sub-negotiations of the option are answered with what the port took. Bad
// input (cut-off or over-long sub-negotiations, unknown options and commands) is told once per
// connection and never stops the data.
class ComPortSession : private telnet::Decoder::Handler {
public:
    enum class Role { Server, Client };

    // Commands of the option, client to server; the server answers with the code + 100.
    enum Command : quint8 {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
        ServerOffset = 100,
    };

    ComPortSession(Role role, ComPortHost& host);

    Role role() const { return m_role; }
    // A new connection in `role`: forgets the last one and sends the opening negotiation.
    void begin(Role role);
    // Bytes from the peer.
    void receive(const char* data, qsizetype size);
    // Data for the peer, escaped, appended to `out`.
    static void encodeData(QByteArrayView data, QByteArray& out) {
        telnet::appendEscaped(out, data);
    }
    // The COM port option is agreed in either direction.
    bool comPortActive() const;

    // Server: the modem lines of the port served changed (SerialDevice::ModemBit values); they
    // go to the client under its mask.
    void modemLinesChanged(int modemBits);
    // Client: asks the server to set its port's line and DTR and RTS; DTR (or RTS) alone.
    void sendLine(const SerialLine& line, bool dtr, bool rts);
    void sendOutput(bool dtr, bool on);
    // Client: holds the remote port's line in the break state while `on`.
    void sendBreak(bool on);
    // Server: the port served received a break or bytes with errors (RFC 2217 line state
    // bits: break 0x10, framing error 0x08, parity error 0x04, overrun 0x02); they go to the
    // client under its line state mask.
    void lineEventsSeen(int lineState);
    // The RFC 2217 line state bit of a line event.
    static int lineStateOf(LineEvent::Kind kind);

    // RFC 2217 modem state bits of SerialDevice::ModemBit values, and the reverse.
    static int modemStateOf(int modemBits);
    static int modemBitsOf(int state);

private:
    enum class Q : quint8 { No, Yes, WantYes, WantNo };
    struct OptionState {
        Q us = Q::No;  // we perform the option
        Q him = Q::No; // the peer performs it
    };
    enum Notice : unsigned {
        NoticeLong = 1u << 0,
        NoticeCut = 1u << 1,
        NoticeUnknownCommand = 1u << 2,
        NoticeShort = 1u << 3,
        NoticeOtherOption = 1u << 4,
        NoticeUnsupported = 1u << 5,
        NoticeRefused = 1u << 6,
        NoticeDifferent = 1u << 7,
    };

    // telnet::Decoder::Handler
    void telnetData(const char* data, int count) override;
    void telnetNegotiation(quint8 verb, quint8 option) override;
    void telnetSubnegotiation(quint8 option, QByteArrayView payload) override;
    void telnetProblem(telnet::Decoder::Problem problem) override;

    static bool supported(quint8 option);
    void ask(quint8 option, bool us);
    void send(quint8 verb, quint8 option);
    void sendSub(quint8 command, QByteArrayView value);
    void sendSub(quint8 command, quint8 value);
    void tell(Notice kind, const QString& text);
    void becameActive();
    void serverCommand(quint8 command, QByteArrayView value);
    void clientAnswer(quint8 command, QByteArrayView value);
    quint8 controlAnswer(quint8 value);
    void sendModemState(int state);

    Role m_role;
    ComPortHost& m_host;
    telnet::Decoder m_decoder;
    std::array<OptionState, 256> m_options{};
    bool m_active = false;
    unsigned m_told = 0;
    int m_lineMask = 0;
    int m_modemMask = 255;
    int m_modemState = -1; // RFC 2217 bits last sent; -1 before the first
    SerialLine m_asked;    // client: the line last asked for
    QByteArray m_out;      // scratch for what is sent
};
