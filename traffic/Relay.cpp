#include "traffic/Relay.h"

#include "settings/ParameterFile.h"
#include "traffic/TrafficDisplay.h"

namespace {

const char* sideName(Side side) {
    return side == Side::A ? "Comport A" : "Comport B";
}

Side other(Side side) {
    return side == Side::A ? Side::B : Side::A;
}

} // namespace

Relay::Relay(Parameters& params, FrontEnd& frontEnd, TrafficDisplay& display)
    : m_params(params), m_frontEnd(frontEnd), m_display(display) {
    m_pendingA.reserve(2 * kPendingA);
}

Relay::~Relay() {
    // Nobody is left to answer whether a held virtual port may stay: the ports go with
    // their controls.
    m_a.virtualOpen = m_b.virtualOpen = false;
    // Watchers hand their events to this object: end them before it goes.
    stop(Side::A);
    stop(Side::B);
}

PortSettings& Relay::settings(Side side) {
    return side == Side::A ? m_params.sideA : m_params.sideB;
}

bool Relay::start(Side side) {
    SideState& s = state(side);
    if (s.started)
        return true;
    m_frontEnd.commitPanel(side);
    const PortSettings& cfg = settings(side);
    if (!cfg.useSerial && !cfg.useNetwork && !cfg.useVirtual) {
        m_frontEnd.showMessage(QStringLiteral(
            "You have to select at least one communication type (Serial / Ethernet / Virtual)"));
        return false;
    }
    // The network link is a separate back end that this build lacks; refusing is better
    // than starting a side that silently ignores a chosen back end.
    if (cfg.useNetwork) {
        m_frontEnd.showMessage(QStringLiteral("Network connections are not available yet !"));
        return false;
    }
    if (cfg.useSerial && !openSerial(side)) {
        closeBackEnds(side);
        m_frontEnd.showMessage(QStringLiteral("Unable to open the port !!!\nMaybe it is in use !"));
        return false;
    }
    if (cfg.useVirtual && !openVirtual(side)) {
        closeBackEnds(side);
        m_frontEnd.showMessage(
            QStringLiteral("Unable to open the port !!!\nMaybe it is in use !\n\nEnsure, that "
                           "drivers for virtual serial port are installed and registered!"));
        return false;
    }
    s.started = true;
    if (side == Side::A) {
        m_pendingA.clear();
        m_idleCount = 0;
    }
    m_frontEnd.sideStateChanged(side);
    return true;
}

bool Relay::openSerial(Side side) {
    SideState& s = state(side);
    const PortSettings& cfg = settings(side);
    QString error; // the driver's texts are not shown: the side has its own message
    if (!s.port.OpenPort(comDeviceName(cfg.portNumber), cfg.baudRate, cfg.parityLetter(),
                         cfg.dataBitCount(), cfg.stopBitCount(), error, false, false,
                         kSerialQueueSize))
        return false;
    s.serialOpen = true;
    s.port.SetControlLines(true, cfg.dtr, false, false);
    s.port.SetControlLines(false, false, true, cfg.rts);
    s.port.StartWatch(this);
    applyAuto(side);
    return true;
}

void Relay::closeBackEnds(Side side) {
    SideState& s = state(side);
    if (s.serialOpen)
        s.port.ClosePort(); // stops the watcher first
    s.serialOpen = false;
    closeVirtual(side);
}

void Relay::stop(Side side) {
    SideState& s = state(side);
    const bool wasStarted = s.started;
    s.started = false;
    closeBackEnds(side);
    if (wasStarted)
        m_frontEnd.sideStateChanged(side);
}

void Relay::applyDtr(Side side) {
    if (serialOpen(side))
        state(side).port.SetControlLines(true, settings(side).dtr, false, false);
}

void Relay::applyRts(Side side) {
    if (serialOpen(side))
        state(side).port.SetControlLines(false, false, true, settings(side).rts);
}

void Relay::applyAuto(Side side) {
    if (!serialOpen(side))
        return;
    const bool on = settings(side).autoHandshake;
    state(side).port.SetHandshake(true, on, true, on);
    if (on) {
        mirrorCts();
        mirrorDsr();
    }
}

bool Relay::mirroringActive() const {
    return m_a.serialOpen && m_b.serialOpen && m_params.sideA.autoHandshake &&
           m_params.sideB.autoHandshake;
}

void Relay::mirrorCts() {
    if (!mirroringActive())
        return;
    for (Side from : {Side::A, Side::B}) {
        bool cts = false, dsr = false, ring = false, rlsd = false;
        if (!state(from).port.GetModemStatus(cts, dsr, ring, rlsd))
            continue;
        state(other(from)).port.SetControlLines(false, false, true, cts);
        m_frontEnd.showControlLine(other(from), FrontEnd::Line::Rts, cts);
    }
}

void Relay::mirrorDsr() {
    if (!mirroringActive())
        return;
    for (Side from : {Side::A, Side::B}) {
        bool cts = false, dsr = false, ring = false, rlsd = false;
        if (!state(from).port.GetModemStatus(cts, dsr, ring, rlsd))
            continue;
        state(other(from)).port.SetControlLines(true, dsr, false, false);
        m_frontEnd.showControlLine(other(from), FrontEnd::Line::Dtr, dsr);
    }
}

void Relay::onCommEvent(CSerialPort& port, CommEvent event) {
    switch (event) {
    case CommEvent::RxChar:
        receive();
        break;
    case CommEvent::Cts:
        mirrorCts();
        break;
    case CommEvent::Dsr:
        mirrorDsr();
        break;
    case CommEvent::DeviceGone:
        sideGone(&port == &m_a.port ? Side::A : Side::B);
        break;
    default:
        break;
    }
}

void Relay::sideGone(Side side) {
    if (!started(side))
        return;
    if (side == Side::A && !m_pendingA.isEmpty())
        flushA(); // what was read before the device went still goes on
    stop(side);
    m_frontEnd.showMessage(
        QStringLiteral("The device of %1 is gone !\n%1 has been stopped.").arg(sideName(side)));
}

int Relay::readSide(Side side) {
    SideState& s = state(side);
    const int waiting = s.serialOpen ? s.port.GetInputCount() : -1;
    int count = 0;
    if (waiting <= 0 || !s.port.ReadPort(waiting, count, 1) || count <= 0)
        return 0;
    m_rateCount += count;
    if (settings(side).localEcho)
        s.port.WritePort(s.port.rxBuffer(), count, m_writeError);
    return count;
}

void Relay::receive() {
    if (m_a.started) {
        if (const int count = readSide(Side::A); count > 0) {
            // Pending A holds at most kPendingA bytes: what is held goes on before a block
            // that would not fit, so nothing is dropped and nothing written past its end.
            if (m_pendingA.size() + count > kPendingA)
                flushA();
            m_pendingA.append(m_a.port.rxBuffer(), count);
            m_idleCount = 0;
            flushA();
        } else if (!m_pendingA.isEmpty()) {
            if (m_idleCount > kIdleRelease)
                flushA();
            else
                ++m_idleCount;
        }
    }
    if (m_b.started) {
        if (const int count = readSide(Side::B); count > 0)
            flushB(m_b.port.rxBuffer(), count);
    }
}

// The road of a block received on side A: relay to side B, then the display (which hands
// it on to the log). Bytes go on unchanged and in order.
void Relay::flushA() {
    const int count = int(m_pendingA.size());
    if (count > 0) {
        if (m_b.started)
            relayTo(Side::B, m_pendingA.constData(), count);
        m_display.show(Side::A, m_pendingA.constData(), count);
    }
    m_pendingA.clear();
    m_idleCount = 0;
}

// The short road of a block received on side B: relay to side A, display.
void Relay::flushB(const char* data, int count) {
    if (m_a.started)
        relayTo(Side::A, data, count);
    m_display.show(Side::B, data, count);
}

// Every open back end of a side gets the block; a failed write loses it for that back end
// only and the traffic goes on.
void Relay::relayTo(Side side, const char* data, int count) {
    SideState& s = state(side);
    if (s.serialOpen)
        s.port.WritePort(data, count, m_writeError);
    if (s.virtualOpen)
        writeVirtual(side, data, count);
}

Relay::RateTick Relay::tickRate() {
    static constexpr int kWarnAbove = 200;
    const int count = m_rateCount;
    m_rateCount = 0;
    RateTick tick{QStringLiteral("%1 c/s").arg(count), count > kWarnAbove, QString()};
    if (tick.tooHigh && m_display.enabled()) {
        m_rateWarningShown = !m_rateWarningShown;
        if (m_rateWarningShown)
            tick.infoLine = QStringLiteral("Characters per second too high! Risk of data loss! "
                                           "Disable output fields!!!");
    } else {
        m_rateWarningShown = false;
    }
    return tick;
}
