/*
 * Carries the RFC 2217 COM port option over Telnet for either role. Bytes from the peer go through
 * m_decoder, which calls back telnetData, telnetNegotiation, telnetSubnegotiation and
 * telnetProblem. Negotiation keeps a four-state record per option in m_options, and the first time
 * ComPort reaches Yes in either direction, becameActive runs. A server applies commands to the
 * host's port and answers each with its code plus 100 and what the port holds afterwards; a client
 * sends settings and compares the answers with m_asked. begin() must start every connection,
 * because it clears the options, masks, modem state and the once-only notices.
 */
#include "network/ComPortSession.h"

#include "BrevantVersion.h"
#include "serial/SerialDevice.h"

#include <algorithm>
#include <climits>
#include <utility>

using namespace telnet;

namespace {

// Values of SET-CONTROL.
enum Control : quint8 {
    FlowRequest = 0,
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    BreakRequest = 4,
    BreakOn = 5,
    BreakOff = 6,
    DtrRequest = 7,
    DtrOn = 8,
    DtrOff = 9,
    RtsRequest = 10,
    RtsOn = 11,
    RtsOff = 12,
    InboundRequest = 13,
    InboundNone = 14,
    // Values 15 to 18 have no name; controlAnswer treats them and 19 as a flow the port does not
    // offer, and anything above 19 as unknown.
    InboundDsrFlow = 19,
};

// SET-PARITY values 1..5.
constexpr char kParities[] = {'N', 'O', 'E', 'M', 'S'};

// The code is the index plus one, so 'E' gives 3; a letter not in kParities falls back to 1, the
// code of 'N'.
quint8 parityCode(char parity) {
    for (int i = 0; i < 5; ++i) {
        if (kParities[i] == parity)
            return quint8(i + 1);
    }
    return 1;
}

// Big-endian, as the option carries rates: 9600 (0x2580) gives the bytes 00 00 25 80.
QByteArray rateBytes(quint32 rate) {
    const char bytes[4] = {char(rate >> 24), char(rate >> 16), char(rate >> 8), char(rate)};
    return QByteArray(bytes, 4);
}

// Needs at least four bytes, which both callers check first; each byte goes through quint8 so a
// byte of 0x80 or more does not sign-extend into the higher ones.
quint32 rateOf(QByteArrayView value) {
    return quint32(quint8(value[0])) << 24 | quint32(quint8(value[1])) << 16 |
           quint32(quint8(value[2])) << 8 | quint8(value[3]);
}

} // namespace

// Sends nothing yet; the opening negotiation waits for begin().
ComPortSession::ComPortSession(Role role, ComPortHost& host) : m_role(role), m_host(host) {}

// Only these three options are agreed to when the peer offers or asks; telnetNegotiation refuses
// every other one.
bool ComPortSession::supported(quint8 option) {
    return option == Binary || option == SuppressGoAhead || option == ComPort;
}

bool ComPortSession::comPortActive() const {
    return m_options[ComPort].us == Q::Yes || m_options[ComPort].him == Q::Yes;
}

// The reset values mean that no line event is reported until the client sets a line mask, every
// modem bit is reported until it sets a modem mask, and -1 marks that no modem state is known yet.
void ComPortSession::begin(Role role) {
    m_role = role;
    m_decoder.reset();
    m_options = {};
    m_active = false;
    m_told = 0;
    m_lineMask = 0;
    m_modemMask = 255;
    m_modemState = -1;
    // Both ways binary and without go-ahead; the client performs the COM port option, the
    // server asks it to (a client that also asks the server is agreed to).
    ask(Binary, true);
    ask(Binary, false);
    ask(SuppressGoAhead, true);
    ask(SuppressGoAhead, false);
    // The client offers WILL COM-PORT and the server asks DO COM-PORT, so each side starts the
    // option from its own end.
    ask(ComPort, m_role == Role::Client);
}

void ComPortSession::receive(const char* data, qsizetype size) {
    m_decoder.feed(data, size, *this);
}

void ComPortSession::send(quint8 verb, quint8 option) {
    const char bytes[3] = {char(IAC), char(verb), char(option)};
    m_host.sendToPeer(QByteArrayView(bytes, 3));
}

// Asks only from No, so calling it again while a request is pending or agreed sends nothing;
// WantYes waits for the peer's answer.
void ComPortSession::ask(quint8 option, bool us) {
    Q& state = us ? m_options[option].us : m_options[option].him;
    if (state != Q::No)
        return;
    state = Q::WantYes;
    send(us ? WILL : DO, option);
}

// Each kind is told at most once until begin() clears m_told, so a peer repeating the same bad
// input produces one notice.
void ComPortSession::tell(Notice kind, const QString& text) {
    if (m_told & kind)
        return;
    m_told |= kind;
    m_host.sessionNotice(text);
}

void ComPortSession::telnetData(const char* data, int count) {
    m_host.peerData(data, count);
}

// Option negotiation after RFC 1143: a request that changes nothing is not answered, so two
// sides never answer each other in a loop; an option we do not know is refused.
void ComPortSession::telnetNegotiation(quint8 verb, quint8 option) {
    // DO and DONT concern what we perform (the us state); WILL and WONT concern what the peer
    // performs (the him state).
    const bool us = verb == DO || verb == DONT; // the peer speaks about what we perform
    const bool yes = verb == WILL || verb == DO;
    Q& state = us ? m_options[option].us : m_options[option].him;
    const quint8 accept = us ? WILL : DO, refuse = us ? WONT : DONT;
    if (yes) {
        switch (state) {
        case Q::No:
            if (supported(option)) {
                state = Q::Yes;
                send(accept, option);
            } else {
                send(refuse, option);
            }
            break;
        // This yes answers our own request, so it is not answered again; answering would start the
        // loop that this scheme avoids.
        case Q::WantYes:
            state = Q::Yes;
            break;
        case Q::WantNo: // the peer answered our refusal with a yes: it stays off
            state = Q::No;
            break;
        case Q::Yes:
            break;
        }
    } else {
        // Only an option that was on gets its refusal acknowledged; from No, WantYes or WantNo the
        // refusal is taken silently and the state ends at No.
        if (state == Q::Yes)
            send(refuse, option);
        // A refusal while our request was pending is the peer turning down COM-PORT; the notice
        // text depends on which side we are.
        if (state == Q::WantYes && option == ComPort) {
            tell(NoticeRefused,
                 m_role == Role::Client
                     ? QStringLiteral("The network peer refused the COM port option (RFC 2217): "
                                      "the settings of its serial port cannot be set.")
                     : QStringLiteral("The network peer refused the COM port option (RFC 2217): "
                                      "only data is exchanged."));
        }
        state = Q::No;
    }
    // m_active is set only here and cleared only by begin(), so becameActive runs at most once per
    // connection, even if the option is later switched off.
    if (option == ComPort && !m_active && comPortActive())
        becameActive();
}

// The client learns the port's modem lines as they are now, the server is sent the settings.
void ComPortSession::becameActive() {
    // A server with a known modem state sends it at once under the current mask; with none known,
    // the first modemLinesChanged sends it instead.
    m_active = true;
    if (m_role == Role::Client)
        m_host.comPortAgreed();
    else if (m_modemState >= 0)
        sendModemState(m_modemState & m_modemMask);
}

// m_out is reused for each command, and the value is escaped so that a data byte of 255 (for
// example the last byte of a rate of 255) is doubled and cannot end the sub-negotiation early.
void ComPortSession::sendSub(quint8 command, QByteArrayView value) {
    m_out.resize(0);
    m_out.append(char(IAC)).append(char(SB)).append(char(ComPort)).append(char(command));
    appendEscaped(m_out, value);
    m_out.append(char(IAC)).append(char(SE));
    m_host.sendToPeer(m_out);
}

void ComPortSession::sendSub(quint8 command, quint8 value) {
    sendSub(command, QByteArrayView(reinterpret_cast<const char*>(&value), 1));
}

void ComPortSession::telnetProblem(Decoder::Problem problem) {
    if (problem == Decoder::Problem::LongSubnegotiation) {
        tell(NoticeLong, QStringLiteral("The network peer sent a Telnet sub-negotiation longer "
                                        "than %1 bytes: it was cut.")
                             .arg(Decoder::kMaxSubnegotiation));
    } else {
        tell(NoticeCut, QStringLiteral("The network peer sent a Telnet sub-negotiation without "
                                       "its end (IAC SE): it was dropped."));
    }
}

void ComPortSession::telnetSubnegotiation(quint8 option, QByteArrayView payload) {
    if (option != ComPort) {
        tell(NoticeOtherOption,
             QStringLiteral("The network peer sent a sub-negotiation of Telnet option %1, which "
                            "is not in use: it was ignored.")
                 .arg(option));
        return;
    }
    if (payload.isEmpty()) {
        tell(NoticeShort, QStringLiteral("The network peer sent an empty COM port command: it "
                                         "was ignored."));
        return;
    }
    // The first payload byte is the command and the rest is its value; for example, 101 with four
    // bytes is a server's answer to SET-BAUDRATE.
    const quint8 command = quint8(payload[0]);
    const QByteArrayView value = payload.sliced(1);
    // A server takes only commands below 100, and a client takes only answers of 100 and above,
    // with the offset removed; anything else is told as a command this role does not take.
    if (m_role == Role::Server && command < ServerOffset)
        serverCommand(command, value);
    else if (m_role == Role::Client && command >= ServerOffset)
        clientAnswer(quint8(command - ServerOffset), value);
    else
        tell(
            NoticeUnknownCommand,
            QStringLiteral("The network peer sent the COM port command %1, which a %2 does "
                           "not take: it was ignored.")
                .arg(command)
                .arg(m_role == Role::Server ? QStringLiteral("server") : QStringLiteral("client")));
}

void ComPortSession::serverCommand(quint8 command, QByteArrayView value) {
    // Rate commands need four value bytes; signature, the two notify polls and the flow suspend
    // and resume need none; every other command, known or unknown, needs one.
    const int needed =
        command == SetBaudRate ? 4
        : (command == Signature || command == NotifyLineState || command == NotifyModemState ||
           command == FlowControlSuspend || command == FlowControlResume)
            ? 0
            : 1;
    if (value.size() < needed) {
        tell(NoticeShort, QStringLiteral("The network peer sent the COM port command %1 without "
                                         "its value: it was ignored.")
                              .arg(command));
        return;
    }
    const quint8 answer = quint8(command + ServerOffset);
    // When the command carries no single byte, byte is 0 and stays unused.
    const quint8 byte = needed == 1 ? quint8(value[0]) : 0;
    switch (command) {
    case Signature:
        // A peer that sends its own signature gets no answer.
        if (value.isEmpty()) // a request for ours; a peer's own signature needs no answer
            sendSub(answer, QByteArray("Brevant ") + kVersion);
        break;
    case SetBaudRate: {
        const quint32 rate = rateOf(value);
        SerialLine line = m_host.portLine();
        SerialLine wanted = line;
        // The rate is clamped to INT_MAX before it goes into the int field; a rate of 0 is a
        // query, so the port is left alone and its current rate is answered.
        wanted.baudRate = int(std::min<quint32>(rate, INT_MAX));
        if (rate != 0 && wanted.valid())
            line = m_host.setPortLine(wanted);
        else if (rate != 0)
            tell(NoticeUnsupported, QStringLiteral("The network peer asked for %1 baud, which "
                                                   "the port cannot take: it keeps its rate.")
                                        .arg(rate));
        // line holds what setPortLine reported, so a request for 115200 that the port rounds or
        // rejects is answered with the rate actually in effect.
        sendSub(answer, rateBytes(quint32(line.baudRate)));
        break;
    }
    case SetDataSize:
    case SetParity:
    case SetStopSize: {
        SerialLine line = m_host.portLine();
        SerialLine wanted = line;
        // A value of 0 is a query: nothing changes and no notice is given, but the current setting
        // is still answered.
        bool change = byte != 0;
        if (command == SetDataSize) {
            change = change && byte >= 5 && byte <= 8;
            wanted.dataBits = byte;
        } else if (command == SetParity) {
            change = change && byte <= 5;
            // The byte is clamped into 1..5 only so that the index stays inside kParities; an
            // out-of-range byte such as 9 has change false, so its letter is never applied.
            wanted.parity = kParities[qBound(1, int(byte), 5) - 1];
        } else {
            change = change && byte <= 2; // 3 (1.5 stop bits) has no setting here
            wanted.stopBits = byte;
        }
        if (change)
            line = m_host.setPortLine(wanted);
        else if (byte != 0)
            tell(NoticeUnsupported, QStringLiteral("The network peer asked for a value the "
                                                   "port cannot take (COM port command %1, "
                                                   "value %2): the port keeps its setting.")
                                        .arg(command)
                                        .arg(byte));
        // The answer is the port's setting after the request, with parity turned back into its
        // 1..5 code.
        const quint8 now = command == SetDataSize ? quint8(line.dataBits)
                           : command == SetParity ? parityCode(line.parity)
                                                  : quint8(line.stopBits);
        sendSub(answer, now);
        break;
    }
    case SetControl: {
        const quint8 now = controlAnswer(byte);
        sendSub(answer, now);
        break;
    }
    case NotifyLineState: // a poll: the line state is not watched, nothing to report
        sendSub(answer, quint8(0));
        break;
    case NotifyModemState:
        // Only the high nibble, the present lines, is answered, without change bits and without
        // the mask; nothing is sent before any state is known.
        if (m_modemState >= 0)
            sendSub(answer, quint8(m_modemState & 0xF0));
        break;
    case FlowControlSuspend:
    case FlowControlResume:
        // Data to the client is never held back: holding it would mean losing it once the
        // relay's buffers are full. The client's socket window holds the relay back instead.
        break;
    // Both masks are stored and echoed back; m_lineMask and m_modemMask filter every later report
    // from lineEventsSeen and modemLinesChanged.
    case SetLineStateMask:
        m_lineMask = byte;
        sendSub(answer, byte);
        break;
    case SetModemStateMask:
        m_modemMask = byte;
        sendSub(answer, byte);
        break;
    case PurgeData:
        // 1 purges what was received, 2 what is unsent and 3 both, so 1 calls purgePort(true,
        // false); other values are echoed back without purging.
        if (byte >= 1 && byte <= 3)
            m_host.purgePort(byte != 2, byte != 1);
        sendSub(answer, byte);
        break;
    // An unknown command gets a notice but no answer.
    default:
        tell(NoticeUnknownCommand,
             QStringLiteral("The network peer sent the unknown COM port command %1: it was "
                            "ignored.")
                 .arg(command));
        break;
    }
}

// Carries out a SET-CONTROL value and gives the value that describes the port afterwards.
quint8 ComPortSession::controlAnswer(quint8 value) {
    using Output = ComPortHost::Output;
    // state maps an output's present level to the on or off code of the command family.
    auto state = [this](Output which, quint8 on, quint8 off) {
        return m_host.portOutput(which) ? on : off;
    };
    // set applies the level and maps the level the host reports afterwards to its code, so a
    // refused change answers the old state.
    auto set = [this](Output which, bool on, quint8 yes, quint8 no) {
        return m_host.setPortOutput(which, on) ? yes : no;
    };
    switch (value) {
    case FlowRequest:
        return state(Output::HardwareFlow, FlowHardware, FlowNone);
    case FlowNone:
    case FlowHardware:
        return set(Output::HardwareFlow, value == FlowHardware, FlowHardware, FlowNone);
    case BreakRequest:
        return state(Output::Break, BreakOn, BreakOff);
    case BreakOn:
    case BreakOff:
        return set(Output::Break, value == BreakOn, BreakOn, BreakOff);
    case DtrRequest:
        return state(Output::Dtr, DtrOn, DtrOff);
    case DtrOn:
    case DtrOff:
        return set(Output::Dtr, value == DtrOn, DtrOn, DtrOff);
    case RtsRequest:
        return state(Output::Rts, RtsOn, RtsOff);
    case RtsOn:
    case RtsOff:
        return set(Output::Rts, value == RtsOn, RtsOn, RtsOff);
    // Inbound flow control is never applied here, so both the query and the request for none are
    // answered with none.
    case InboundRequest:
    case InboundNone:
        return InboundNone;
    default:
        if (value > InboundDsrFlow) {
            tell(NoticeUnknownCommand,
                 QStringLiteral("The network peer sent the unknown SET-CONTROL value %1: it "
                                "was ignored.")
                     .arg(value));
        } else {
            tell(NoticeUnsupported,
                 QStringLiteral("The network peer asked for a flow control the port does not "
                                "offer (SET-CONTROL %1): the port keeps its setting.")
                     .arg(value));
        }
        // What is in effect: inbound flow is always none; outbound as it is.
        return value >= InboundRequest ? quint8(InboundNone)
                                       : state(Output::HardwareFlow, FlowHardware, FlowNone);
    }
}

namespace {

// The RFC 2217 modem state bits of the four input lines.
constexpr std::pair<int, int> kModemStateBits[] = {{0x80, SerialDevice::Dcd},
                                                   {0x40, SerialDevice::Ri},
                                                   {0x20, SerialDevice::Dsr},
                                                   {0x10, SerialDevice::Cts}};

} // namespace

// Maps each set SerialDevice line bit to its RFC bit, so Dcd and Cts together give 0x90.
int ComPortSession::modemStateOf(int modemBits) {
    int state = 0;
    for (auto [rfc, modem] : kModemStateBits) {
        if (modemBits & modem)
            state |= rfc;
    }
    return state;
}

int ComPortSession::modemBitsOf(int state) {
    int bits = 0;
    for (auto [rfc, modem] : kModemStateBits) {
        if (state & rfc)
            bits |= modem;
    }
    return bits;
}

// Client sessions ignore this. The first call compares the state with itself, so it has no change
// bits.
void ComPortSession::modemLinesChanged(int modemBits) {
    if (m_role != Role::Server)
        return;
    const int now = modemStateOf(modemBits);
    const int before = m_modemState < 0 ? now : m_modemState;
    int deltas = 0;
    // For example, a previous state of 0x30 (DSR and CTS) and a new state of 0x10 differ in 0x20,
    // which gives the change bit 0x02; under a mask of 255 the client is sent 0x12.
    if ((now ^ before) & 0x80)
        deltas |= 0x08;
    // RI gets its change bit only when it goes from on to off; its rising edge sets no change bit.
    if ((before & 0x40) && !(now & 0x40))
        deltas |= 0x04; // the trailing edge of RI
    if ((now ^ before) & 0x20)
        deltas |= 0x02;
    if ((now ^ before) & 0x10)
        deltas |= 0x01;
    const bool first = m_modemState < 0;
    m_modemState = now;
    // The first known state is always sent once the option is active; later ones only when a
    // changed line or a change bit falls inside the mask.
    if (m_active && (first || ((now ^ before) | deltas) & m_modemMask))
        sendModemState((now | deltas) & m_modemMask);
    // Before the option is agreed the state is only kept: agreeing sends it.
}

void ComPortSession::sendModemState(int state) {
    sendSub(NotifyModemState + ServerOffset, quint8(state));
}

// m_asked keeps the requested line so that clientAnswer can compare each answer with it. The rate
// goes first, then data size, parity and stop size, then DTR and RTS.
void ComPortSession::sendLine(const SerialLine& line, bool dtr, bool rts) {
    m_asked = line;
    sendSub(SetBaudRate, rateBytes(quint32(line.baudRate)));
    const quint8 values[] = {quint8(line.dataBits), parityCode(line.parity), quint8(line.stopBits)};
    for (quint8 command : {SetDataSize, SetParity, SetStopSize}) {
        // The three commands are consecutive codes, so command minus SetDataSize indexes values:
        // 2, 3 and 4 give 0, 1 and 2.
        const quint8 value = values[command - SetDataSize];
        sendSub(command, value);
    }
    sendOutput(true, dtr);
    sendOutput(false, rts);
}

void ComPortSession::sendOutput(bool dtr, bool on) {
    const quint8 value = dtr ? (on ? DtrOn : DtrOff) : (on ? RtsOn : RtsOff);
    sendSub(SetControl, value);
}

void ComPortSession::sendBreak(bool on) {
    sendSub(SetControl, on ? BreakOn : BreakOff);
}

int ComPortSession::lineStateOf(LineEvent::Kind kind) {
    switch (kind) {
    case LineEvent::Kind::Break:
        return 0x10;
    case LineEvent::Kind::Framing:
        return 0x08;
    case LineEvent::Kind::Parity:
        return 0x04;
    case LineEvent::Kind::Overrun:
        return 0x02;
    }
    return 0;
}

// Nothing is sent by a client, before the option is active, or when none of the bits fall inside
// the client's line mask.
void ComPortSession::lineEventsSeen(int lineState) {
    if (m_role == Role::Server && m_active && (lineState & m_lineMask))
        sendSub(NotifyLineState + ServerOffset, quint8(lineState & m_lineMask));
}

// Only the rate and the three framing answers are checked against m_asked. All the differences
// share one notice kind, so only the first difference in a connection is told.
void ComPortSession::clientAnswer(quint8 command, QByteArrayView value) {
    auto differs = [this](const QString& what, const QString& asked, const QString& took) {
        tell(NoticeDifferent, QStringLiteral("The remote serial port took %1 %2 instead of %3.")
                                  .arg(what, took, asked));
    };
    switch (command) {
    case SetBaudRate:
        // An answer shorter than four bytes is ignored rather than read.
        if (value.size() >= 4 && m_asked.baudRate != int(rateOf(value)))
            differs(QStringLiteral("the rate"), QString::number(m_asked.baudRate),
                    QString::number(rateOf(value)));
        break;
    case SetDataSize:
    case SetParity:
    case SetStopSize: {
        if (value.isEmpty())
            break;
        const quint8 took = quint8(value[0]);
        const quint8 asked = command == SetDataSize ? quint8(m_asked.dataBits)
                             : command == SetParity ? parityCode(m_asked.parity)
                                                    : quint8(m_asked.stopBits);
        // Parity codes 1..5 are shown as their letters (3 as "E"); other values are shown as
        // numbers.
        auto text = [command](quint8 v) {
            return command == SetParity && v >= 1 && v <= 5 ? QString(QChar(kParities[v - 1]))
                                                            : QString::number(v);
        };
        if (took != asked)
            differs(command == SetDataSize ? QStringLiteral("data bits")
                    : command == SetParity ? QStringLiteral("parity")
                                           : QStringLiteral("stop bits"),
                    text(asked), text(took));
        break;
    }
    case NotifyModemState:
        // The byte goes to the host as it is, with its change bits.
        if (!value.isEmpty())
            m_host.remoteModemState(quint8(value[0]));
        break;
    default: // signature, controls, masks, purges, line states: nothing to act on
        break;
    }
}
