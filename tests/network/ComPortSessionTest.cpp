/*
 * Tests a Telnet session with the COM port option (RFC 2217) against a recording host. Each feed
 * of raw stream bytes is checked against the ordered log of what the session asked the host to do:
 * bytes sent back, data passed on, port settings, outputs, purges and notices. The fixture builds
 * the session in the Server role, and each test calls begin for the role it wants before feeding
 * input. Cases in one table share a single session, so later rows depend on what earlier rows left
 * behind, such as notices already given or settings already taken.
 */
#include "network/ComPortSession.h"
#include "serial/SerialDevice.h"
#include "support/QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using namespace telnet;
enum : int {
    // Brings the session's command numbers in as plain ints so they can go straight into the int
    // lists that bytes and sub take.
    Signature = ComPortSession::Signature,
    SetBaudRate = ComPortSession::SetBaudRate,
    SetDataSize = ComPortSession::SetDataSize,
    SetParity = ComPortSession::SetParity,
    SetStopSize = ComPortSession::SetStopSize,
    SetControl = ComPortSession::SetControl,
    NotifyModemState = ComPortSession::NotifyModemState,
    FlowControlSuspend = ComPortSession::FlowControlSuspend,
    SetLineStateMask = ComPortSession::SetLineStateMask,
    SetModemStateMask = ComPortSession::SetModemStateMask,
    PurgeData = ComPortSession::PurgeData,
};

// The session's surroundings, as one log in the order things happened: bytes sent ("> " and
// hex), data received ("data " and the text), lines set, outputs, purges, notices.
class Host : public ComPortHost {
public:
    // Hex with spaces, so "> ff fa 2c ..." compares directly with what sent builds.
    void sendToPeer(QByteArrayView bytes) override {
        log << "> " + QString::fromLatin1(bytes.toByteArray().toHex(' '));
    }
    void peerData(const char* data, int count) override {
        log << "data " + QString::fromLatin1(QByteArray(data, count).toHex(' '));
    }
    void sessionNotice(const QString& text) override { log << "notice " + text; }
    SerialLine portLine() override { return line; }
    SerialLine setPortLine(const SerialLine& wanted) override {
        // A wanted rate equal to refusedRate leaves the line as it was, but the kept line is still
        // logged and returned, the way a port that refuses a setting answers.
        if (wanted.baudRate != refusedRate)
            line = wanted;
        log << "line " + line.text();
        return line;
    }
    // The array is indexed by the Output value, so the order of names must follow the Output enum
    // for the log to read right.
    bool portOutput(Output which) override { return outputs[int(which)]; }
    bool setPortOutput(Output which, bool on) override {
        static const char* const names[] = {"DTR", "RTS", "break", "flow"};
        log << QStringLiteral("%1 %2").arg(QLatin1String(names[int(which)])).arg(on);
        return outputs[int(which)] = on;
    }
    void purgePort(bool received, bool unsent) override {
        log << QStringLiteral("purge %1 %2").arg(received).arg(unsent);
    }
    void remoteModemState(int state) override {
        log << QStringLiteral("modem %1").arg(state, 2, 16, QLatin1Char('0'));
    }
    void comPortAgreed() override { log << "agreed"; }

    // Returns the log and empties it, so each check sees only what happened since the last take.
    QStringList take() { return std::exchange(log, {}); }

    QStringList log;
    SerialLine line{9600, 8, 'N', 1};
    // With 0, only a wanted rate of 0 is refused; the server test sets it to 250000, which the
    // value bytes 0 03 D0 90 spell.
    int refusedRate = 0;
    bool outputs[4] = {};
};

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray sub(std::initializer_list<int> values) {
    // The values are not escaped, so a case that carries 255 in a value writes the doubled IAC
    // itself.
    return bytes({IAC, SB, ComPort}) + bytes(values) + bytes({IAC, SE});
}

QString sent(const QByteArray& b) {
    return "> " + QString::fromLatin1(b.toHex(' '));
}

struct SessionTest : ::testing::Test {
    // Drops the opening negotiation from the log so feed returns only the answers to the input.
    void start(ComPortSession::Role role) {
        session.begin(role);
        host.take();
    }
    QStringList feed(const QByteArray& stream) {
        session.receive(stream.constData(), stream.size());
        return host.take();
    }
    Host host;
    // The session holds the host by reference, so host is declared first and outlives it.
    ComPortSession session{ComPortSession::Role::Server, host};
};

TEST_F(SessionTest, NegotiationAnswersOnlyChangesAndRefusesWhatItDoesNotKnow) {
    session.begin(ComPortSession::Role::Server);
    EXPECT_EQ(
        host.take(),
        (QStringList{sent(bytes({IAC, WILL, Binary})), sent(bytes({IAC, DO, Binary})),
                     sent(bytes({IAC, WILL, SuppressGoAhead})),
                     sent(bytes({IAC, DO, SuppressGoAhead})), sent(bytes({IAC, DO, ComPort}))}));
    // Each row is one input fed on its own and the whole log it must produce, in order.
    const struct {
        QByteArray in;
        QStringList out;
    } cases[] = {
        // What a COM port client opens with: agreements to our requests need no answer, an
        // echo is refused, its own request for the option is agreed to.
        {bytes({IAC, DO, Echo}), {sent(bytes({IAC, WONT, Echo}))}},
        {bytes({IAC, WILL, SuppressGoAhead, IAC, DO, SuppressGoAhead}), {}},
        {bytes({IAC, WILL, ComPort}), {}},
        {bytes({IAC, DO, ComPort}), {sent(bytes({IAC, WILL, ComPort}))}},
        {bytes({IAC, DO, ComPort, IAC, WILL, ComPort}), {}}, // again: no loop
        {bytes({IAC, WILL, 200}), {sent(bytes({IAC, DONT, 200}))}},
        {bytes({IAC, DONT, Binary}), {}}, // our request refused: it stays off, no answer
        {bytes({IAC, DONT, Binary}), {}},
        {bytes({IAC, DO, Binary}), {sent(bytes({IAC, WILL, Binary}))}},
        {bytes({IAC, WONT, SuppressGoAhead}), {sent(bytes({IAC, DONT, SuppressGoAhead}))}},
        {bytes({IAC, NOP, IAC, NOP, IAC, SE}), {}},
    };
    // Rows run on one session: the second DONT Binary gets no answer because the first already
    // left the option off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toHex(' ').toStdString());
        EXPECT_EQ(feed(c.in), c.out);
    }
    // The client's WILL ComPort in the table completed the option the server had asked for with
    // DO.
    EXPECT_TRUE(session.comPortActive());
}

TEST_F(SessionTest, AClientThatRefusesTheOptionIsToldOnceAndDataStillFlows) {
    start(ComPortSession::Role::Server);
    // The refusal is told once; the second WONT adds nothing, and the data on each side of it
    // still arrives as separate pieces.
    EXPECT_EQ(feed(bytes({IAC, WONT, ComPort, 'h', IAC, WONT, ComPort, 'i'})),
              (QStringList{"notice The network peer refused the COM port option (RFC 2217): "
                           "only data is exchanged.",
                           "data 68", "data 69"}));
    EXPECT_FALSE(session.comPortActive());
}

// Each command of a client, what it does to the port and the answer, in stream order with the
// data around it.
TEST_F(SessionTest, ServerCarriesOutEachCommandAndAnswersWithWhatThePortTook) {
    start(ComPortSession::Role::Server);
    // The third row asks for exactly this rate, so the port keeps 57600 and the answer reports
    // what the port took.
    host.refusedRate = 250000;
    const struct {
        QByteArray in;
        QStringList out;
    } cases[] = {
        {QByteArray("ab") + sub({SetBaudRate, 0, 0, 0xE1, 0}) + "c",
         {"data 61 62", "line 57600 8N1", sent(sub({101, 0, 0, 0xE1, 0})), "data 63"}},
        {sub({SetBaudRate, 0, 0, 0, 0}), {sent(sub({101, 0, 0, 0xE1, 0}))}}, // a request
        {sub({SetBaudRate, 0, 3, 0xD0, 0x90}), // refused: the port keeps 57600
         {"line 57600 8N1", sent(sub({101, 0, 0, 0xE1, 0}))}},
        // 65280 baud carries an IAC in its value, doubled both ways.
        {sub({SetBaudRate, 0, 0, IAC, IAC, 0}),
         {"line 65280 8N1", sent(sub({101, 0, 0, IAC, IAC, 0}))}},
        {sub({SetDataSize, 7}), {"line 65280 7N1", sent(sub({102, 7}))}},
        {sub({SetParity, 3}), {"line 65280 7E1", sent(sub({103, 3}))}},
        {sub({SetParity, 0}), {sent(sub({103, 3}))}},
        {sub({SetStopSize, 2}), {"line 65280 7E2", sent(sub({104, 2}))}},
        {sub({SetStopSize, 3}), // 1.5 stop bits: not taken
         {"notice The network peer asked for a value the port cannot take (COM port command 4, "
          "value 3): the port keeps its setting.",
          sent(sub({104, 2}))}},
        {sub({SetDataSize, 9}), {sent(sub({102, 7}))}}, // told once already
        {sub({SetControl, 8}), {"DTR 1", sent(sub({105, 8}))}},
        {sub({SetControl, 12}), {"RTS 0", sent(sub({105, 12}))}},
        {sub({SetControl, 7}), {sent(sub({105, 8}))}},
        {sub({SetControl, 5}), {"break 1", sent(sub({105, 5}))}},
        {sub({SetControl, 6}), {"break 0", sent(sub({105, 6}))}},
        {sub({SetControl, 3}), {"flow 1", sent(sub({105, 3}))}},
        {sub({SetControl, 2}), {sent(sub({105, 3}))}}, // XON/XOFF: the port keeps hardware
        {sub({SetControl, 1}), {"flow 0", sent(sub({105, 1}))}},
        {sub({SetControl, 13}), {sent(sub({105, 14}))}},
        {sub({PurgeData, 1}), {"purge 1 0", sent(sub({112, 1}))}},
        {sub({PurgeData, 3}), {"purge 1 1", sent(sub({112, 3}))}},
        {sub({SetLineStateMask, 0x10}), {sent(sub({110, 0x10}))}},
        {sub({Signature}), {sent(sub({100}).chopped(2) + "Brevant 6.01" + bytes({IAC, SE}))}},
        {sub({Signature, 'x', 'y'}), {}},
        {sub({FlowControlSuspend}), {}},
    };
    // One session for all rows: the data size 9 and the repeated unknown values rely on notices
    // given in earlier rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toHex(' ').toStdString());
        EXPECT_EQ(feed(c.in), c.out);
    }
}

TEST_F(SessionTest, ModemLineChangesReachTheClientUnderItsMask) {
    start(ComPortSession::Role::Server);
    // The client agrees to the option before any line change is reported.
    feed(bytes({IAC, WILL, ComPort}));
    session.modemLinesChanged(SerialDevice::Cts);
    EXPECT_EQ(host.take(), QStringList{sent(sub({107, 0x10}))}); // the first state as it is
    session.modemLinesChanged(SerialDevice::Cts | SerialDevice::Dsr | SerialDevice::Ri);
    // CTS 0x10, DSR 0x20 and RI 0x40 are on, and 0x02 marks that DSR changed; RI coming on sets no
    // change bit.
    EXPECT_EQ(host.take(), QStringList{sent(sub({107, 0x72}))});
    session.modemLinesChanged(SerialDevice::Cts | SerialDevice::Dsr | SerialDevice::Ri);
    EXPECT_TRUE(host.take().isEmpty());                               // nothing changed
    session.modemLinesChanged(SerialDevice::Cts | SerialDevice::Dsr); // RI's trailing edge
    // CTS and DSR 0x30 plus 0x04 for RI's trailing edge.
    EXPECT_EQ(host.take(), QStringList{sent(sub({107, 0x34}))});
    EXPECT_EQ(feed(sub({SetModemStateMask, 0x11})), QStringList{sent(sub({111, 0x11}))});
    session.modemLinesChanged(SerialDevice::Cts | SerialDevice::Dcd); // DSR off, DCD on
    // The mask 0x11 keeps only CTS's state and its change bit; CTS neither changed nor went off,
    // so nothing passes.
    EXPECT_TRUE(host.take().isEmpty());                               // both masked
    session.modemLinesChanged(SerialDevice::Dcd);
    // CTS went off: its change bit 0x01 passes the mask, while DCD's state 0x80 is masked out.
    EXPECT_EQ(host.take(), QStringList{sent(sub({107, 0x01}))});
    // A poll answers with the whole state, unmasked: only DCD is on.
    EXPECT_EQ(feed(sub({NotifyModemState})), QStringList{sent(sub({107, 0x80}))}); // a poll
}

TEST_F(SessionTest, BadInputIsToldOnceAndNeverLosesTheDataAroundIt) {
    start(ComPortSession::Role::Server);
    // 600 value bytes against a limit of 512: the cut keeps the start, so the rate read is
    // 0x78787878 = 2021161080.
    QByteArray longSub = bytes({IAC, SB, ComPort, SetBaudRate}) + QByteArray(600, 'x');
    longSub += bytes({IAC, SE});
    const struct {
        QByteArray in;
        QStringList out;
    } cases[] = {
        {"a" + bytes({IAC, SB, ComPort, SetBaudRate, 0, IAC, IAC}) + "b" + bytes({IAC, WILL, 7}) +
             "c",
         {"data 61",
          "notice The network peer sent a Telnet sub-negotiation without its end (IAC SE): it "
          "was dropped.",
          sent(bytes({IAC, DONT, 7})), "data 63"}},
        {longSub + "d",
         {"notice The network peer sent a Telnet sub-negotiation longer than 512 bytes: it was "
          "cut.",
          "line 2021161080 8N1", sent(sub({101, 0x78, 0x78, 0x78, 0x78})), "data 64"}},
        {sub({SetBaudRate, 0}),
         {"notice The network peer sent the COM port command 1 without its value: it was "
          "ignored."}},
        {sub({77, 1}),
         {"notice The network peer sent the unknown COM port command 77: it was ignored."}},
        {sub({101, 0, 0, 0, 1}), {}}, // an unknown command again: told once
        {bytes({IAC, SB, 24, 1, IAC, SE}),
         {"notice The network peer sent a sub-negotiation of Telnet option 24, which is not in "
          "use: it was ignored."}},
        {bytes({IAC, SB, ComPort, IAC, SE}), {}}, // a command without its value again
        // A flood of doubled IACs is data: 1500 bytes of 255, no answer.
        {QByteArray(3000, char(IAC)) + "e", {"data " + QString("ff ").repeated(1500) + "65"}},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes go into the trace, which keeps the 3000-byte case readable.
        SCOPED_TRACE(c.in.left(40).toHex(' ').toStdString());
        EXPECT_EQ(feed(c.in), c.out);
    }
}

TEST_F(SessionTest, DataIsEscapedAndComesBackWholeWhateverTheCuts) {
    // 1024 bytes that run through 0 to 255 four times, so there are exactly four 255s to escape.
    QByteArray all(256 * 4, Qt::Uninitialized);
    for (int i = 0; i < all.size(); ++i)
        all[i] = char(i);
    QByteArray wire;
    ComPortSession::encodeData(all, wire);
    // 1024 + 4 = 1028.
    EXPECT_EQ(wire.size(), all.size() + 4); // one IAC doubled in each run of 256
    start(ComPortSession::Role::Client);
    // Cuts of 1 and 255 split doubled IACs across feeds; 5000 sends everything at once.
    for (int cut : {1, 2, 255, 256, 257, 5000}) {
        SCOPED_TRACE(cut);
        QByteArray got;
        for (qsizetype at = 0; at < wire.size(); at += cut) {
            // Drops the "data " prefix and turns the hex back into bytes.
            for (const QString& entry : feed(wire.mid(at, cut)))
                got += QByteArray::fromHex(entry.mid(5).toLatin1());
        }
        EXPECT_EQ(got, all);
    }
}

TEST_F(SessionTest, ClientSetsTheRemotePortOnceTheServerAgrees) {
    session.begin(ComPortSession::Role::Client);
    // The last of begin's client output is the request for the COM port option.
    EXPECT_EQ(host.take().last(), sent(bytes({IAC, WILL, ComPort})));
    EXPECT_EQ(feed(bytes({IAC, DO, ComPort})), QStringList{"agreed"});
    // The two flags come out as SetControl 8 and 12, which a server turns into DTR on and RTS off.
    session.sendLine({57600, 7, 'E', 2}, true, false);
    EXPECT_EQ(host.take(),
              (QStringList{sent(sub({SetBaudRate, 0, 0, 0xE1, 0})), sent(sub({SetDataSize, 7})),
                           sent(sub({SetParity, 3})), sent(sub({SetStopSize, 2})),
                           sent(sub({SetControl, 8})), sent(sub({SetControl, 12}))}));
    // Answers that match what was asked produce nothing; only the modem state reaches the host.
    EXPECT_EQ(feed(sub({101, 0, 0, 0xE1, 0}) + sub({102, 7}) + sub({105, 8}) + sub({107, 0x30})),
              QStringList{"modem 30"});
    // Parity 1 is N while the request was 3, E, so the difference is told.
    EXPECT_EQ(feed(sub({103, 1})),
              QStringList{"notice The remote serial port took parity N instead of E."});
    // A client takes no commands, only answers.
    EXPECT_EQ(feed(sub({SetBaudRate, 0, 0, 0, 0})),
              QStringList{"notice The network peer sent the COM port command 1, which a client "
                          "does not take: it was ignored."});
}

TEST_F(SessionTest, AServerThatRefusesTheOptionIsToldToTheClient) {
    start(ComPortSession::Role::Client);
    EXPECT_EQ(feed(bytes({IAC, DONT, ComPort})),
              QStringList{"notice The network peer refused the COM port option (RFC 2217): the "
                          "settings of its serial port cannot be set."});
}

} // namespace

// Breaks and errors the served port received reach the client under its line state mask; a
// client sets a break of the remote port on and off.
TEST_F(SessionTest, LineEventsReachTheClientUnderItsMaskAndAClientSendsBreaks) {
    start(ComPortSession::Role::Server);
    feed(bytes({IAC, WILL, ComPort}));
    // The line state mask starts at 0, so this event goes nowhere.
    session.lineEventsSeen(0x10);
    EXPECT_TRUE(host.take().isEmpty()); // the mask starts empty
    // The mask 0x18 lets 0x10 through but not 0x04.
    feed(sub({SetLineStateMask, 0x18}));
    session.lineEventsSeen(0x10);
    EXPECT_EQ(host.take(), QStringList{sent(sub({106, 0x10}))});
    session.lineEventsSeen(0x04); // a parity error: masked
    EXPECT_TRUE(host.take().isEmpty());

    // begin again on the same session makes it a client, and start clears the server's output.
    start(ComPortSession::Role::Client);
    session.lineEventsSeen(0x10); // a client has no port to tell of
    session.sendBreak(true);
    session.sendBreak(false);
    EXPECT_EQ(host.take(), (QStringList{sent(sub({SetControl, 5})), sent(sub({SetControl, 6}))}));
}
