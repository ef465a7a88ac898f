#pragma once

#include "app/FrontEnd.h"
#include "manipulation/Exchange.h"
#include "manipulation/Trigger.h"
#include "network/NetworkLink.h"
#include "serial/CSerialPort.h"
#include "serial/PortSettings.h"
#include "virtualport/CVirtualSerialPort.h"

#include <QByteArray>
#include <QTimer>
#include <functional>

struct Parameters;
class SerialRecorder;
class TrafficDisplay;

// Starts and stops the two sides and relays what one side receives to the other. Every
// block read from a side passes one chain, in one place: flushA() and flushB(). Runs on the
// main thread; the port watchers hand their events to it.
class Relay : public CommEventSink, public NetworkSink {
public:
    Relay(Parameters& params, FrontEnd& frontEnd, TrafficDisplay& display);
    ~Relay() override;

    bool start(Side side);
    void stop(Side side);

    bool started(Side side) const { return state(side).started; }
    bool serialOpen(Side side) const { return state(side).serialOpen; }
    bool anyStarted() const { return m_a.started || m_b.started; }
    CSerialPort& port(Side side) { return state(side).port; }
    bool virtualOpen(Side side) const { return state(side).virtualOpen; }
    CVirtualSerialPort& virtualPort(Side side) { return state(side).virtualPort; }
    // The network back end (one link, used by at most one side).
    NetworkLink& network() { return m_network; }
    const NetworkLink& network() const { return m_network; }
    // Bytes of side A that eXchange holds back while they may begin a match.
    int pendingA() const { return int(m_pendingA.size()); }
    // The trigger settings changed: a begun match is forgotten.
    void resetTrigger() { m_trigger.reset(); }
    // The recorder takes every block of side A before it is relayed.
    void setRecorder(SerialRecorder* recorder) { m_recorder = recorder; }
    // Told after a side started or stopped.
    void setSideStateHandler(std::function<void(Side)> handler) {
        m_sideState = std::move(handler);
    }

    // Panel boxes clicked while the side may run: applied at once to an open port.
    void applyDtr(Side side);
    void applyRts(Side side);
    void applyAuto(Side side);

    // Copies each port's CTS to the other's RTS, and DSR to DTR, while both run with "Auto".
    void mirrorCts();
    void mirrorDsr();
    bool mirroringActive() const;

    // The receive handler: serves both sides on every receive event.
    void receive();

    // Rate display, once a second: the bytes read from both ports since the last tick.
    struct RateTick {
        QString rateText; // "%d c/s"
        bool tooHigh;     // more than 200 bytes: shown in side A's red, else side B's green
        QString infoLine; // the information line: the warning on every other tick, or empty
    };
    RateTick tickRate();

    // The size of pending A's data part. Beside it pending A keeps what eXchange holds back;
    // a block that would not fit passes on what is held first.
    static constexpr int kPendingA = 10240;
    // Reads per receive event at most, while the devices keep sending.
    static constexpr int kReadRounds = 8;
    // Receive events without news for side A after which held bytes are passed on.
    static constexpr int kIdleRelease = 50;
    // Held bytes are also passed on when side A has been silent this long (longer at low
    // rates, where the bytes of one match come further apart): receive events need not come.
    static constexpr int kReleaseMs = 50;
    int releaseDelayMs() const;

    void onCommEvent(CSerialPort& port, CommEvent event) override;

    // NetworkSink: what the peer sends enters as if the side had received it.
    void networkBlock(Side side, const char* data, int count) override;
    void stopAfterNetworkLoss(Side side) override { stop(side); }

private:
    struct SideState {
        bool started = false;
        bool serialOpen = false;
        CSerialPort port;
        bool virtualOpen = false;
        bool virtualLossShown = false; // the user was told that the port dropped bytes
        CVirtualSerialPort virtualPort;
    };
    SideState& state(Side side) { return side == Side::A ? m_a : m_b; }
    const SideState& state(Side side) const { return side == Side::A ? m_a : m_b; }
    PortSettings& settings(Side side);

    void mirror(FrontEnd::Line output);
    bool openSerial(Side side);
    bool openVirtual(Side side);
    void closeVirtual(Side side);
    // DataReceived of a side's virtual port: `count` bytes wait.
    void virtualReceived(Side side, int count);
    void writeVirtual(Side side, const char* data, int count);
    void closeBackEnds(Side side);
    // Reads what the side's port holds; the count read, 0 when nothing came.
    int readSide(Side side);
    void takeA(const char* data, int count);
    void releaseA();
    void flushA(int count);
    TriggerResult matchTrigger(const char* data, int count);
    void flushB(const char* data, int count);
    void relayTo(Side side, const char* data, int count);
    void sideGone(Side side);

    Parameters& m_params;
    FrontEnd& m_frontEnd;
    TrafficDisplay& m_display;
    SideState m_a, m_b;
    QByteArray m_pendingA;
    ExchangeStream m_exchange;
    TriggerMatcher m_trigger;
    TriggerPulse m_pulse{m_a.port};
    QTimer m_releaseTimer;
    int m_idleCount = 0;
    int m_rateCount = 0;
    bool m_rateWarningShown = false;
    QString m_writeError; // texts of relay writes; a failed write only loses that block
    SerialRecorder* m_recorder = nullptr;
    std::function<void(Side)> m_sideState;
    NetworkLink m_network{m_params, m_frontEnd, *this};
};
