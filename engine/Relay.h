#pragma once

#include "base/BlockSinks.h"
#include "base/Notices.h"
#include "base/OutputQueue.h"
#include "base/SideBackEnd.h"
#include "manipulation/Exchange.h"
#include "manipulation/Trigger.h"
#include "network/NetworkLink.h"
#include "serial/DeviceReturnWatch.h"
#include "serial/Framer.h"
#include "serial/PortSettings.h"
#include "serial/SerialPort.h"
#include "settings/ParameterFile.h"
#include "terminal/TerminalBackEnd.h"
#include "virtualport/VirtualPort.h"

#include <QByteArray>
#include <QTimer>
#include <atomic>
#include <functional>
#include <vector>

class LogWriter;
class SerialRecorder;
class TrafficDisplay;

// Starts and stops the two sides and relays what one side receives to the other. Every
// block read from a side passes one chain, in one place: flushA() and flushB(). Runs on the
// engine's thread (see BrevantEngine), whose event loop serves the ports, the virtual ports
// and the network link; it tells its front end only by notices. The state queries below
// may be read from any thread.
class Relay : public CommEventSink, public NetworkSink {
public:
    Relay(Parameters& params, Notices& notices, TrafficDisplay& display);
    ~Relay() override;

    // Starts a side with its settings as they are (the front end took its panel into them
    // before); a failure has been told. Stopping passes on what eXchange holds; a virtual
    // port that another program holds stays, and the front end hears of it by
    // virtualPortHeld().
    bool start(Side side);
    void stop(Side side);
    // Tries again to delete the virtual port a stop left behind; true when it is gone (or
    // there is none, or the side runs again and uses it).
    bool closeHeldVirtual(Side side);

    // Side B as the terminal: the user takes the place of its device. What side A passes on
    // goes to the terminal instead of to side B's port; what the user sends enters side B's
    // road as bytes received on side B. False when it cannot begin (told). Stop B ends it.
    bool startTerminal();
    bool terminalMode() const { return m_terminalMode; }
    // Bytes the user sent from the terminal, relayed before the call returns (in blocks of at
    // most kPendingB); `echo` is what the terminal's echo showed, for the download capture.
    // Nothing happens once side B is no longer the terminal.
    void terminalInput(QByteArrayView bytes, QByteArrayView echo = {});
    TerminalBackEnd& terminal() { return m_terminal; }

    bool started(Side side) const { return state(side).started; }
    bool serialOpen(Side side) const { return state(side).serialOpen; }
    bool anyStarted() const { return m_a.started || m_b.started; }
    SerialPort& port(Side side) { return state(side).port; }
    bool virtualOpen(Side side) const { return state(side).virtualOpen; }
    VirtualPort& virtualPort(Side side) { return state(side).virtualPort; }
    // The network back end (one link, used by at most one side).
    NetworkLink& network() { return m_network; }
    const NetworkLink& network() const { return m_network; }
    // Bytes of side A that eXchange holds back while they may begin a match.
    int pendingA() const { return int(m_pendingA.size()); }
    // The eXchange sets are about to change: what they hold back goes on now, judged by the
    // sets that held it.
    void releaseHeld() {
        if (m_a.started && !m_pendingA.isEmpty())
            releaseA();
    }
    // The trigger settings changed: a begun match is forgotten.
    void resetTrigger() { m_trigger.reset(); }
    // The recorder takes every block of side A before it is relayed.
    void setRecorder(SerialRecorder* recorder) { m_recorder = recorder; }
    // The log takes every block of a side chosen for logging, whatever the display does.
    void setLogWriter(LogWriter* log) { m_log = log; }
    // The last stages of a block that went by on `side`: cut into frames when the side has a
    // frame rule, then the display, the log, and for each frame that ended its check and the
    // capture.
    void showAndLog(Side side, const char* data, int count);

    // ---- frames ----
    // The sides' frame rules or lines changed: taken from the settings now (an open frame
    // ends first).
    void applyFrameRules();
    // The capture takes every frame of both sides as it ends (every block, without a rule);
    // nullptr ends it. Open frames end before the capture changes.
    void setCapture(FrameSink* capture);
    // Ends both sides' open frames (a capture closes, the run ends).
    void endFrames();
    // Frames checked as Modbus RTU since the relay was made, with a good and a bad CRC.
    struct FrameCounts {
        qint64 good = 0, bad = 0;
    };
    FrameCounts frameCounts() const { return {m_goodFrames.load(), m_badFrames.load()}; }
    // Told after a side started or stopped.
    void setSideStateHandler(std::function<void(Side)> handler) {
        m_sideState = std::move(handler);
    }

    // Sets the line of the side's open COM port: rate, stop bits and parity of `wanted`, and
    // its data bits as given (callers that do not know them pass those the port was given). On
    // success the side's settings take the line and the front end hears of it
    // (Notices::showLineSettings); `took` is the line the port has afterwards. A line the port
    // refuses leaves it as it was and is shown, once for each rate until a line was set again.
    // False, with nothing shown, when the side's COM port is not open.
    bool setLine(Side target, const SerialLine& wanted, SerialLine& took);

    // Panel boxes clicked while the side may run: applied at once to an open port.
    void applyDtr(Side side);
    void applyRts(Side side);
    void applyAuto(Side side);

    // Copies each port's CTS to the other's RTS, and DSR to DTR, while both run with "Auto".
    void mirrorCts();
    void mirrorDsr();
    bool mirroringActive() const;

    // Reads each started side once, as on a receive event of both (a read without news for
    // side A counts towards passing on what eXchange holds).
    void receive();

    // Rate display, once a second: the bytes read from both ports since the last tick.
    // `displayBehind`: the front end's display dropped blocks since the last tick because it
    // could not keep up. Only then does the warning show: a high rate alone costs nothing,
    // since the relay never waits for the display.
    struct RateTick {
        QString rateText; // "%d c/s"
        bool tooHigh;     // more than 200 bytes: shown in side A's red, else side B's green
        QString infoLine; // the information line: the warning on every other tick, or empty
    };
    RateTick tickRate(bool displayBehind);

    // The size of pending A's data part. Beside it pending A keeps what eXchange holds back;
    // a block that would not fit passes on what is held first.
    static constexpr int kPendingA = 10240;
    // The largest block side B passes on at once.
    static constexpr int kPendingB = 10240;
    // Receive events without news for side A after which held bytes are passed on.
    static constexpr int kIdleRelease = 50;
    // A break sent on lasts this many characters at the rate of the port that sends it.
    static constexpr int kBreakCharacters = 3;
    // The counts of line events are told this long after the first event since they were
    // last told, with the events that came meanwhile.
    static constexpr int kLineEventsTellMs = 200;
    // Held bytes are also passed on when side A has been silent this long (longer at low
    // rates, where the bytes of one match come further apart): receive events need not come.
    static constexpr int kReleaseMs = 50;
    int releaseDelayMs() const;

    void onCommEvent(SerialPort& port, CommEvent event) override;

    // NetworkSink: what the peer sends enters as if the side had received it.
    void networkBlock(Side side, const char* data, int count) override;
    void stopAfterNetworkLoss(Side side) override { stop(side); }
    SerialLine servedLine(Side served) override;
    SerialLine setServedLine(Side served, const SerialLine& wanted) override;
    bool servedOutput(Side served, ComPortHost::Output which) override;
    bool setServedOutput(Side served, ComPortHost::Output which, bool on) override;
    void purgeServed(Side served, bool received, bool unsent) override;
    int servedModemBits(Side served) override;
    void remoteModemLines(Side side, int modemBits) override;

private:
    struct SideState {
        SideState(Relay& relay, Side side);
        std::atomic<bool> started{false};
        std::atomic<bool> serialOpen{false};
        SerialPort port;
        std::atomic<bool> virtualOpen{false};
        bool virtualLossShown = false; // the user was told that the port dropped bytes
        VirtualPort virtualPort;
        // The back ends, and those open now, in the order they were opened.
        SideBackEndCall serialBackEnd, virtualBackEnd, networkBackEnd;
        // In the serial port's place while its device is away: what the side is sent waits.
        SideBackEndCall awayBackEnd;
        std::vector<SideBackEnd*> open;
        LineStates lines;          // as last shown
        SerialLine line;           // the line the open port was given last
        bool breakOn = false;      // a network client holds a break on the port
        bool hardwareFlow = false; // a network client asked for CTS flow control

        char configuredParity = 'N'; // of the settings when the COM port was opened
        int refusedRate = 0;         // told since the last line that was set

        // The serial device as opened last: the path (a ports folder entry, a link or the node
        // itself; a device that comes back is opened by it again), the node it led to, and
        // the folders whose changes may tell that it is back.
        QString devicePath, deviceNode;
        QStringList deviceFolders;
        // The device vanished and the side waits for it (reconnecting on): the bytes sent to
        // the side meanwhile wait for it, up to the port's queue size; beyond that they are
        // dropped and told once it is back.
        bool deviceAway = false;
        OutputQueue awayQueue{SerialPort::kMaxQueued};
        qint64 awayDropped = 0;
        DeviceReturnWatch returnWatch;
    };
    static void attach(SideState& s, SideBackEnd& backEnd) { s.open.push_back(&backEnd); }
    static void detach(SideState& s, SideBackEnd& backEnd);
    SideState& state(Side side) { return side == Side::A ? m_a : m_b; }
    const SideState& state(Side side) const { return side == Side::A ? m_a : m_b; }
    PortSettings& settings(Side side);

    void mirror(Notices::Line output);
    // Shows the modem lines of the side's COM port if they changed since they were last shown.
    void reportLines(Side side);
    void reportLines() {
        reportLines(Side::A);
        reportLines(Side::B);
    }
    // Opens the side's COM port, the device of its port number or `path` when given.
    bool openSerial(Side side, const QString& path = {});
    void tellMadeRate(Side side);
    bool openVirtual(Side side);
    void closeVirtual(Side side);
    // dataReceived of a side's virtual port: `count` bytes wait.
    void virtualReceived(Side side, int count);
    void writeVirtual(Side side, const char* data, int count);
    // lineChanged of a side's virtual port: passed on to the other side's COM port.
    void virtualLineChanged(Side side, const SerialLine& seen);
    void closeBackEnds(Side side);
    // Reads what the side's port holds; the count read, 0 when nothing came.
    int readSide(Side side);
    // Passes a block read from the side's port on its road, with the port's line events at
    // their places in it.
    void takeRead(Side side, const char* data, int count);
    // A block of a side on its road: side A's through eXchange, side B's the short road.
    void take(Side side, const char* data, int count);
    // A line event of a side's port, where it stands in the traffic: shown, logged, counted,
    // told to a COM port client, and a break is sent on as a break.
    void lineEvent(Side side, const LineEvent& event);
    void receiveA();
    void receiveB();
    // Side A had no news: held bytes go on after kIdleRelease such turns.
    void countIdleA();
    void takeA(const char* data, int count);
    void releaseA();
    void flushA(int count);
    TriggerResult matchTrigger(const char* data, int count);
    void flushB(const char* data, int count);
    void relayTo(Side side, const char* data, int count);
    // The side's serial device vanished: the side stops, or with reconnecting on it waits
    // for the device to come back (deviceAway) and opens it again (tryDeviceReturn).
    void sideGone(Side side);
    void deviceAway(Side side);
    void tryDeviceReturn(Side side);
    // Ends waiting for the device: what waited for it is discarded (and told).
    void endDeviceAway(Side side);
    // A note on the side's device in the views, the rows, the log and the capture:
    // "COM33 (/dev/ttyUSB0) gone".
    void deviceNote(Side side, const QString& what);
    // The display and the log of a block or a piece of a frame.
    void showPiece(Side side, const char* data, int count, bool startsFrame);
    // The log runs and takes the side's traffic.
    bool logged(Side side) const;
    void framePiece(Side side, const Framer::Piece& piece);
    void frameEnded(Side side, const Framer::Frame& frame);
    // Ends frames that have been quiet for their pause, and hands out held delimiter bytes
    // that waited kReleaseMs; runs again while something is left open.
    void checkQuietFrames();
    void armFrameTimer();
    Framer& framer(Side side) { return m_framers[side == Side::A ? 0 : 1]; }
    class FrameOutput : public Framer::Output {
    public:
        FrameOutput(Relay& relay, Side side) : m_relay(relay), m_side(side) {}
        void framePiece(const Framer::Piece& piece) override { m_relay.framePiece(m_side, piece); }
        void frameEnded(const Framer::Frame& frame) override { m_relay.frameEnded(m_side, frame); }

    private:
        Relay& m_relay;
        Side m_side;
    };
    FrameOutput& frameOutput(Side side) { return m_frameOutputs[side == Side::A ? 0 : 1]; }
    void tellOutput(Side side, const SerialPort::OutputReport& report);

    Parameters& m_params;
    Notices& m_notices;
    TrafficDisplay& m_display;
    SideState m_a{*this, Side::A}, m_b{*this, Side::B};
    QByteArray m_pendingA;
    ExchangeStream m_exchange;
    TriggerMatcher m_trigger;
    TriggerPulse m_pulse{m_a.port};
    QTimer m_releaseTimer;
    int m_idleCount = 0;
    std::atomic<int> m_rateCount{0};
    bool m_receiving = false; // a serial read is on its way through the chain
    bool m_rateWarningShown = false;
    SerialRecorder* m_recorder = nullptr;
    LogWriter* m_log = nullptr;
    std::function<void(Side)> m_sideState;
    NetworkLink m_network{m_params.network, m_params.sideA, m_params.sideB, m_notices, *this};
    std::atomic<bool> m_terminalMode{false};
    TerminalBackEnd m_terminal{m_notices};

    Framer m_framers[2];
    FrameOutput m_frameOutputs[2]{{*this, Side::A}, {*this, Side::B}};
    QTimer m_frameTimer;
    QTimer m_lineEventsTimer;
    qint64 m_lastByteUs = -1; // the newest byte of either side that went through the framers
    FrameSink* m_capture = nullptr;
    std::atomic<qint64> m_goodFrames{0}, m_badFrames{0};
};
