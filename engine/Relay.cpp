#include "engine/Relay.h"

#include "logging/LogWriter.h"
#include "logging/SerialRecorder.h"
#include "serial/PortResolver.h"
#include "settings/ParameterFile.h"
#include "traffic/TrafficDisplay.h"

#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cstdlib>

namespace {

QString withCause(const QString& message, const QString& cause) {
    return cause.isEmpty() ? message : message + QLatin1Char('\n') + cause;
}

} // namespace

Relay::Relay(Parameters& params, Notices& notices, TrafficDisplay& display)
    : m_params(params), m_notices(notices), m_display(display) {
    m_pendingA.reserve(2 * kPendingA);
    for (Side side : {Side::A, Side::B}) {
        state(side).port.setOutputListener(
            [this, side](const SerialPort::OutputReport& report) { tellOutput(side, report); });
    }
    m_pulse.setLinesChanged([this] { reportLines(Side::A); });
    m_releaseTimer.setSingleShot(true);
    QObject::connect(&m_releaseTimer, &QTimer::timeout, &m_releaseTimer, [this] {
        if (m_a.started && !m_pendingA.isEmpty())
            releaseA();
    });
    m_lineEventsTimer.setSingleShot(true);
    QObject::connect(&m_lineEventsTimer, &QTimer::timeout, &m_lineEventsTimer, [this] {
        m_notices.showLineEvents(m_display.lineEvents(Side::A), m_display.lineEvents(Side::B));
    });
    m_frameTimer.setSingleShot(true);
    QObject::connect(&m_frameTimer, &QTimer::timeout, &m_frameTimer,
                     [this] { checkQuietFrames(); });
}

Relay::~Relay() {
    // The front end may be going already: held bytes are not shown any more, and nobody is
    // left to answer whether a held virtual port may stay: the ports go with their controls.
    m_pendingA.clear();
    m_a.virtualOpen = m_b.virtualOpen = false;
    // Watchers hand their events to this object: end them before it goes.
    stop(Side::A);
    stop(Side::B);
}

Relay::SideState::SideState(Relay& relay, Side side)
    : serialBackEnd([this](const char* data, int count) {
          QString error; // the port tells its listener what went wrong
          port.write(data, count, error);
      }),
      virtualBackEnd(
          [&relay, side](const char* data, int count) { relay.writeVirtual(side, data, count); }),
      networkBackEnd(
          [&relay](const char* data, int count) { relay.m_network.sendBlock(data, count); }),
      awayBackEnd([this](const char* data, int count) {
          awayDropped += count - awayQueue.appendSome(data, count);
      }),
      returnWatch([&relay, side] { relay.tryDeviceReturn(side); }) {}

void Relay::detach(SideState& s, SideBackEnd& backEnd) {
    s.open.erase(std::remove(s.open.begin(), s.open.end(), &backEnd), s.open.end());
}

PortSettings& Relay::settings(Side side) {
    return side == Side::A ? m_params.sideA : m_params.sideB;
}

bool Relay::start(Side side) {
    SideState& s = state(side);
    if (s.started)
        return true;
    const PortSettings& cfg = settings(side);
    if (!cfg.useSerial && !cfg.useNetwork && !cfg.useVirtual) {
        m_notices.showMessage(QStringLiteral(
            "You have to select at least one communication type (Serial / Ethernet / Virtual)"));
        return false;
    }
    if (!m_network.checkStart(side))
        return false;
    if ((cfg.useSerial || cfg.useVirtual) && cfg.portNumber < 1) {
        // A fresh start with no adapter to choose leaves the list without a choice.
        m_notices.deviceFailed(QStringLiteral("Unable to open the port !!!\nNo port is chosen "
                                              "for %1: pick one in its list.")
                                   .arg(sideName(side)));
        return false;
    }
    if (side == Side::A && cfg.useNetwork && m_terminalMode) {
        m_notices.showMessage(QStringLiteral(
            "You want to open a network connection.\nClose terminal window first, because "
            "network connection\nwill not be connected immediately and data cannot be "
            "processed !"));
        return false;
    }
    if (cfg.useNetwork) {
        if (!m_network.open(side)) // the link showed why
            return false;
        attach(s, s.networkBackEnd);
    }
    // Each failure names its cause, as the system gave it, on the line right below the
    // message.
    const QString unableText = QStringLiteral("Unable to open the port !!!\nMaybe it is in use !");
    if (cfg.useSerial && !openSerial(side)) {
        const SerialPort::OpenResult& failure = s.port.lastOpen();
        const QString cause = failure.cause;
        // A refused rate or a device that does not exist is no sign of a port in use.
        QString message = unableText;
        if (failure.kind == SerialPort::OpenResult::Kind::RateRefused)
            message = QStringLiteral("Unable to open the port !!!");
        else if (failure.kind == SerialPort::OpenResult::Kind::Missing)
            message = QStringLiteral("Unable to open the port !!!\nThe device does not exist !");
        closeBackEnds(side);
        m_notices.deviceFailed(withCause(message, cause));
        return false;
    }
    if (cfg.useVirtual && !openVirtual(side)) {
        const QString cause = s.virtualPort.failureCause();
        closeBackEnds(side);
        m_notices.deviceFailed(withCause(unableText, cause) +
                               QStringLiteral("\n\nEnsure, that the ports folder exists and "
                                              "can be written!"));
        return false;
    }
    s.started = true;
    applyFrameRules();
    if (side == Side::A) {
        m_pendingA.clear();
        m_exchange.reset();
        m_trigger.reset();
        m_idleCount = 0;
    }
    m_notices.sideStateChanged(side);
    if (m_sideState)
        m_sideState(side);
    return true;
}

bool Relay::openSerial(Side side, const QString& path) {
    SideState& s = state(side);
    const PortSettings& cfg = settings(side);
    // The port's own texts are not shown: the side has its own message.
    if (!s.port.open(path.isEmpty() ? comDeviceName(cfg.portNumber) : path, cfg.line()))
        return false;
    // Where the port number leads now; a device that vanishes is waited for there, even when
    // the ports folder entry goes meanwhile (the port number would lead elsewhere then).
    if (path.isEmpty())
        s.devicePath = PortResolver::resolveDevice(comDeviceName(cfg.portNumber));
    s.deviceNode = QFileInfo(s.devicePath).canonicalFilePath();
    if (s.deviceNode.isEmpty())
        s.deviceNode = s.devicePath;
    s.deviceFolders = DeviceReturnWatch::foldersOnTheWay(s.devicePath);
    s.serialOpen = true;
    s.line = cfg.line();
    s.configuredParity = cfg.parityLetter().at(0).toLatin1();
    s.refusedRate = 0;
    attach(s, s.serialBackEnd);
    s.port.setControlLines(true, cfg.dtr, false, false);
    s.port.setControlLines(false, false, true, cfg.rts);
    s.port.startWatch(this);
    applyAuto(side);
    reportLines(side);
    tellMadeRate(side);
    return true;
}

// A UART that divides its clock by an integer may make another rate than the one asked for,
// and its driver reports the one asked for: more than 2 % off garbles the line.
void Relay::tellMadeRate(Side side) {
    const int asked = settings(side).baudRate;
    const int made = state(side).port.madeRate(asked);
    if (made <= 0 || std::llabs(qint64(made) - asked) * 50 <= asked)
        return;
    const QLocale numbers(QLocale::English);
    const QString device =
        QFileInfo(QFileInfo(PortResolver::resolveDevice(comDeviceName(settings(side).portNumber)))
                      .canonicalFilePath())
            .fileName();
    const qint64 off = (std::llabs(qint64(made) - asked) * 100 + asked / 2) / asked;
    m_notices.showMessage(QStringLiteral("%1 makes %2 baud for %3 asked (%4 % off)")
                              .arg(device, numbers.toString(made), numbers.toString(asked))
                              .arg(off));
}

bool Relay::startTerminal() {
    if (m_b.started)
        return m_terminalMode;
    if (m_network.isOpen(Side::A) && !m_network.connected() && !m_network.connecting()) {
        m_notices.showMessage(QStringLiteral(
            "Before opening terminal window ensure that Comport A is connected via network "
            "!\nOtherwise the data, received by the terminal window cannot be processed to "
            "Comport A !"));
        return false;
    }
    m_terminalMode = true;
    attach(m_b, m_terminal);
    m_b.started = true;
    m_notices.sideStateChanged(Side::B);
    if (m_sideState)
        m_sideState(Side::B);
    return true;
}

void Relay::terminalInput(QByteArrayView bytes, QByteArrayView echo) {
    if (!m_b.started || !m_terminalMode)
        return;
    m_terminal.capture(echo);
    for (qsizetype done = 0; done < bytes.size(); done += kPendingB) {
        const int count = int(std::min<qsizetype>(kPendingB, bytes.size() - done));
        flushB(bytes.data() + done, count);
    }
}

void Relay::reportLines(Side side) {
    SideState& s = state(side);
    if (!s.serialOpen && m_network.isOpen(side) && m_network.protocol() == NetworkProtocol::Rfc2217)
        return; // the panel shows the remote port's lines, as its server reports them
    LineStates now;
    if (s.serialOpen) {
        now.kind = s.port.modemBits(now.bits) ? LineStates::Kind::Known : LineStates::Kind::Unknown;
    }
    if (now == s.lines)
        return;
    s.lines = now;
    m_notices.showLineStates(side, now);
    if (now.kind == LineStates::Kind::Known && m_network.isOpen(other(side)))
        m_network.servedLinesChanged(now.bits);
}

// What the port was given, rather than what it reads back: a pty drops parity and data bits,
// and a change of one value must not undo another.
SerialLine Relay::servedLine(Side served) {
    return serialOpen(served) ? state(served).line : settings(served).line();
}

// A network client sets the line of the served side: its port takes it at once; a side not
// open keeps it in its settings for its next start. The panel shows what the side has now.
SerialLine Relay::setServedLine(Side served, const SerialLine& wanted) {
    SerialLine took = wanted;
    if (serialOpen(served)) {
        if (!setLine(served, wanted, took))
            took = state(served).line;
    } else {
        settings(served).takeLine(took);
        m_notices.showLineSettings(served, took);
    }
    return took;
}

bool Relay::servedOutput(Side served, ComPortHost::Output which) {
    switch (which) {
    case ComPortHost::Output::Dtr:
        return settings(served).dtr;
    case ComPortHost::Output::Rts:
        return settings(served).rts;
    case ComPortHost::Output::Break:
        return state(served).breakOn;
    default:
        return state(served).hardwareFlow;
    }
}

bool Relay::setServedOutput(Side served, ComPortHost::Output which, bool on) {
    SideState& s = state(served);
    switch (which) {
    case ComPortHost::Output::Dtr:
    case ComPortHost::Output::Rts: {
        const bool dtr = which == ComPortHost::Output::Dtr;
        (dtr ? settings(served).dtr : settings(served).rts) = on;
        dtr ? applyDtr(served) : applyRts(served);
        m_notices.showControlLine(served, dtr ? Notices::Line::Dtr : Notices::Line::Rts, on);
        break;
    }
    case ComPortHost::Output::Break:
        s.breakOn = on && s.serialOpen && s.port.setBreak(true);
        if (!on && s.serialOpen)
            s.port.setBreak(false);
        break;
    case ComPortHost::Output::HardwareFlow:
        if (s.serialOpen && s.port.setHandshake(false, false, true, on))
            s.hardwareFlow = on;
        break;
    }
    return servedOutput(served, which);
}

void Relay::purgeServed(Side served, bool received, bool unsent) {
    if (serialOpen(served))
        port(served).purge(received, unsent);
}

int Relay::servedModemBits(Side served) {
    int bits = 0;
    return serialOpen(served) && port(served).modemBits(bits) ? bits : -1;
}

void Relay::remoteModemLines(Side side, int modemBits) {
    SideState& s = state(side);
    if (s.serialOpen)
        return; // the panel shows the side's own port
    s.lines = {LineStates::Kind::Known, modemBits};
    m_notices.showLineStates(side, s.lines);
}

void Relay::closeBackEnds(Side side) {
    SideState& s = state(side);
    if (m_network.isOpen(side))
        m_network.close(side);
    detach(s, s.networkBackEnd);
    if (s.serialOpen)
        s.port.close(); // stops the watcher first
    s.serialOpen = false;
    s.breakOn = s.hardwareFlow = false;
    detach(s, s.serialBackEnd);
    endDeviceAway(side);
    reportLines(side);
    closeVirtual(side);
}

void Relay::stop(Side side) {
    SideState& s = state(side);
    const bool wasStarted = s.started;
    if (side == Side::A && wasStarted) {
        if (!m_pendingA.isEmpty())
            releaseA(); // what eXchange held was received: it still goes on
        m_pulse.cancel();
    }
    if (framer(side).unfinished())
        framer(side).endFrame(frameOutput(side));
    s.started = false;
    if (side == Side::B && m_terminalMode) {
        detach(s, m_terminal);
        m_terminal.stopDownload();
        m_terminalMode = false;
    }
    closeBackEnds(side);
    if (wasStarted) {
        m_notices.sideStateChanged(side);
        if (m_sideState)
            m_sideState(side);
    }
}

void Relay::applyDtr(Side side) {
    if (serialOpen(side))
        state(side).port.setControlLines(true, settings(side).dtr, false, false);
    else if (m_network.isOpen(side))
        m_network.sendControlLine(true, settings(side).dtr);
    reportLines(side);
}

void Relay::applyRts(Side side) {
    if (serialOpen(side))
        state(side).port.setControlLines(false, false, true, settings(side).rts);
    else if (m_network.isOpen(side))
        m_network.sendControlLine(false, settings(side).rts);
    reportLines(side);
}

void Relay::applyAuto(Side side) {
    if (!serialOpen(side))
        return;
    const bool on = settings(side).autoHandshake;
    state(side).port.setHandshake(true, on, true, on);
    if (on) {
        mirrorCts();
        mirrorDsr();
        reportLines();
    }
}

bool Relay::mirroringActive() const {
    return m_a.serialOpen && m_b.serialOpen && m_params.sideA.autoHandshake &&
           m_params.sideB.autoHandshake;
}

void Relay::mirrorCts() {
    mirror(Notices::Line::Rts);
}

void Relay::mirrorDsr() {
    mirror(Notices::Line::Dtr);
}

// Each port's CTS drives the other's RTS, its DSR the other's DTR: A to B first, then B to A,
// because a line event does not say which port saw the change.
void Relay::mirror(Notices::Line output) {
    if (!mirroringActive())
        return;
    const bool dtr = output == Notices::Line::Dtr;
    for (Side from : {Side::A, Side::B}) {
        bool cts = false, dsr = false, ring = false, rlsd = false;
        if (!state(from).port.modemStatus(cts, dsr, ring, rlsd))
            continue;
        const bool on = dtr ? dsr : cts;
        state(other(from)).port.setControlLines(dtr, on, !dtr, on);
        m_notices.showControlLine(other(from), output, on);
    }
}

void Relay::onCommEvent(SerialPort& port, CommEvent event) {
    switch (event) {
    case CommEvent::RxChar:
        if (&port == &m_a.port) {
            receiveA();
        } else {
            receiveB();
            countIdleA();
        }
        break;
    case CommEvent::Cts:
        port.resumeOutput(); // an output handshake may let the bytes go on
        mirrorCts();
        reportLines(); // mirroring may have switched the other port's RTS
        break;
    case CommEvent::Dsr:
        port.resumeOutput();
        mirrorDsr();
        reportLines();
        break;
    case CommEvent::Ring:
    case CommEvent::Rlsd:
        reportLines(&port == &m_a.port ? Side::A : Side::B);
        break;
    case CommEvent::DeviceGone:
        sideGone(&port == &m_a.port ? Side::A : Side::B);
        break;
    default:
        break;
    }
}

// What a side's COM port has to tell about the bytes relayed to it. A device that does not
// take data never holds the relay: its bytes wait in the port's bounded queue, and beyond
// that they are dropped for this port alone.
void Relay::tellOutput(Side side, const SerialPort::OutputReport& report) {
    using Kind = SerialPort::OutputReport::Kind;
    const QString port =
        QStringLiteral("%1 of %2").arg(comPortName(settings(side).portNumber), sideName(side));
    const QString bytes = QString::number(report.bytes);
    const QString queue = QString::number(SerialPort::kMaxQueued >> 20);
    switch (report.kind) {
    case Kind::Stalled:
        m_notices.showMessage(
            QStringLiteral("%1 does not take the data%2 !\n%3 bytes wait for it; up to %4 MiB "
                           "are kept, what does not fit is dropped.")
                .arg(port,
                     report.cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(report.cause),
                     bytes, queue));
        break;
    case Kind::Dropped:
        m_notices.showMessage(QStringLiteral("%1 did not take the data: %2 bytes that did not fit "
                                             "into its output queue (%3 MiB) were dropped.")
                                  .arg(port, bytes, queue));
        break;
    case Kind::Discarded:
        m_notices.showMessage(
            QStringLiteral("%1 did not take %2 bytes before it was closed; they were discarded.")
                .arg(port, bytes));
        break;
    case Kind::Failed:
        m_notices.showMessage(QStringLiteral("Writing to %1 failed: %2\n%3 bytes were discarded.")
                                  .arg(port, report.cause, bytes));
        break;
    }
}

void Relay::sideGone(Side side) {
    if (!started(side))
        return;
    if (side == Side::A && !m_pendingA.isEmpty())
        releaseA(); // what was read before the device went still goes on
    if (m_params.network.reconnect && state(side).serialOpen) {
        deviceAway(side);
        return;
    }
    stop(side);
    m_notices.showMessage(
        QStringLiteral("The device of %1 is gone !\n%1 has been stopped.").arg(sideName(side)));
}

void Relay::deviceAway(Side side) {
    SideState& s = state(side);
    if (framer(side).unfinished())
        framer(side).endFrame(frameOutput(side)); // the device's last frame ends with it
    s.port.close();                               // what waited for the device is told as discarded
    s.serialOpen = false;
    s.breakOn = s.hardwareFlow = false;
    detach(s, s.serialBackEnd);
    attach(s, s.awayBackEnd);
    s.deviceAway = true;
    reportLines(side);
    deviceNote(side, QStringLiteral("gone"));
    m_notices.showDeviceWaiting(side,
                                QStringLiteral("Waiting for %1 to come back…").arg(s.deviceNode));
    s.returnWatch.start(s.deviceFolders);
}

void Relay::tryDeviceReturn(Side side) {
    SideState& s = state(side);
    if (!s.deviceAway || !s.started || !openSerial(side, s.devicePath))
        return; // not back yet (a node may appear before udev lets it be opened)
    s.deviceAway = false;
    s.returnWatch.stop();
    detach(s, s.awayBackEnd);
    deviceNote(side, QStringLiteral("back"));
    m_notices.showDeviceWaiting(side, {});
    if (!s.awayQueue.isEmpty()) {
        QString error; // the port tells its listener what went wrong
        s.port.write(s.awayQueue.front(), int(s.awayQueue.size()), error);
        s.awayQueue.clear();
    }
    if (s.awayDropped > 0)
        tellOutput(side, {SerialPort::OutputReport::Kind::Dropped, s.awayDropped, {}});
    s.awayDropped = 0;
}

void Relay::endDeviceAway(Side side) {
    SideState& s = state(side);
    if (!s.deviceAway)
        return;
    s.deviceAway = false;
    s.returnWatch.stop();
    detach(s, s.awayBackEnd);
    if (const qint64 lost = s.awayQueue.size() + s.awayDropped; lost > 0)
        tellOutput(side, {SerialPort::OutputReport::Kind::Discarded, lost, {}});
    s.awayQueue.clear();
    s.awayDropped = 0;
    m_notices.showDeviceWaiting(side, {});
}

void Relay::deviceNote(Side side, const QString& what) {
    const SideState& s = state(side);
    const QString text = QStringLiteral("%1 (%2) %3")
                             .arg(comPortName(settings(side).portNumber), s.deviceNode, what);
    m_display.markNote(side, text);
    if (logged(side))
        m_log->logNote(side == Side::A, text);
    if (m_capture)
        m_capture->writeNote(side, monotonicUs(), text);
}

int Relay::readSide(Side side) {
    SideState& s = state(side);
    const int count = s.serialOpen ? s.port.readAvailable() : 0;
    if (count <= 0)
        return 0; // a failed read: the watch reports the vanished device
    m_rateCount.fetch_add(count, std::memory_order_relaxed);
    if (settings(side).localEcho) {
        QString error; // told by the port's listener
        s.port.write(s.port.rxBuffer(), count, error);
    }
    return count;
}

void Relay::receive() {
    receiveA();
    receiveB();
}

// One read per receive event: bytes left in the port bring the event again, so both sides
// take their turns while both devices keep sending.
void Relay::receiveA() {
    if (!m_a.started || m_receiving)
        return;
    m_receiving = true;
    const int count = readSide(Side::A);
    if (count > 0 || !m_a.port.lineEvents().empty())
        takeRead(Side::A, m_a.port.rxBuffer(), count);
    else
        countIdleA();
    m_receiving = false;
}

void Relay::receiveB() {
    if (!m_b.started || m_receiving)
        return;
    m_receiving = true;
    if (const int count = readSide(Side::B); count > 0 || !m_b.port.lineEvents().empty())
        takeRead(Side::B, m_b.port.rxBuffer(), count);
    m_receiving = false;
}

void Relay::take(Side side, const char* data, int count) {
    if (count <= 0)
        return;
    if (side == Side::A)
        takeA(data, count);
    else
        flushB(data, count);
}

void Relay::takeRead(Side side, const char* data, int count) {
    const std::vector<LineEvent>& events = state(side).port.lineEvents();
    int done = 0;
    for (const LineEvent& event : events) {
        // A byte with an error goes on as received; its mark follows it.
        const int end = std::min(count, event.offset + event.length());
        take(side, data + done, end - done);
        done = std::max(done, end);
        if (!state(side).started)
            return; // the side stopped on the way
        lineEvent(side, event);
    }
    take(side, data + done, count - done);
}

void Relay::lineEvent(Side side, const LineEvent& event) {
    if (side == Side::A && !m_pendingA.isEmpty())
        releaseA(); // the event stands after what came before it
    if (framer(side).unfinished())
        framer(side).endFrame(frameOutput(side)); // the event follows the frame it ended
    m_display.markLineEvent(side, event);
    // A line full of errors tells its counts a few times a second.
    if (!m_lineEventsTimer.isActive())
        m_lineEventsTimer.start(kLineEventsTellMs);
    if (logged(side))
        m_log->logNote(side == Side::A, event.text());
    if (m_capture)
        m_capture->writeLineEvent(side, monotonicUs(), event);
    const Side target = other(side);
    if (m_network.isOpen(target))
        m_network.servedLineEvent(event); // a COM port client of the side's port
    if (event.kind != LineEvent::Kind::Break || !state(target).started)
        return;
    SideState& t = state(target);
    if (t.serialOpen) {
        const int bitsPerCharacter = 2 + t.line.dataBits + (t.line.parity == 'N' ? 0 : 1);
        const int ms = (kBreakCharacters * bitsPerCharacter * 1000 + t.line.baudRate - 1) /
                       std::max(1, t.line.baudRate);
        t.port.sendBreak(ms);
    }
    if (m_network.isOpen(target)) {
        m_network.sendBreak(true); // a COM port server's port sends it
        m_network.sendBreak(false);
    }
}

void Relay::countIdleA() {
    if (!m_a.started || m_pendingA.isEmpty())
        return;
    if (m_idleCount > kIdleRelease)
        releaseA();
    else
        ++m_idleCount;
}

// A block received on side A joins what eXchange holds; eXchange makes its replacements
// and what it no longer needs goes on. Held bytes wait for the rest of their match until side
// A stays silent (see releaseDelayMs and kIdleRelease).
void Relay::takeA(const char* data, int count) {
    // Pending A holds the held bytes (at most ExchangeStream::kMaxHeld) and one block: a
    // block that would not fit beside them passes them on first, so nothing is dropped.
    if (m_pendingA.size() + count > kPendingA + ExchangeStream::kMaxHeld)
        releaseA();
    m_pendingA.append(data, count);
    m_idleCount = 0;
    // eXchange takes the block a slice at a time, so what one pass makes stays bounded.
    do
        flushA(int(m_exchange.applyExchange(m_params.exchange, m_pendingA)));
    while (m_pendingA.size() > m_exchange.held());
    if (m_pendingA.isEmpty())
        m_releaseTimer.stop();
    else
        m_releaseTimer.start(releaseDelayMs());
}

// Passes on everything held: a match still unfinished is no match.
void Relay::releaseA() {
    m_releaseTimer.stop();
    m_exchange.release(m_params.exchange, m_pendingA);
    flushA(int(m_pendingA.size()));
}

int Relay::releaseDelayMs() const {
    // Four characters of up to 12 bits at side A's rate.
    return std::max(kReleaseMs, 4 * 12 * 1000 / std::max(m_params.sideA.baudRate, 1));
}

// The road of the first `count` bytes of pending A: the recorder, relay to side B, the
// trigger, the display and the log, then the trigger's mark and its switching off of the
// display (the log goes on). Bytes go on in order.
void Relay::flushA(int count) {
    if (count > 0) {
        const char* data = m_pendingA.constData();
        if (m_recorder)
            m_recorder->recordBytes(data, count);
        if (m_b.started)
            relayTo(Side::B, data, count);
        const TriggerResult trigger = matchTrigger(data, count);
        showAndLog(Side::A, data, count);
        if (trigger.hit && m_display.enabled()) {
            m_notices.markTriggerHit(HitMark{m_params.trigger.patternLength(), trigger.afterCount});
        }
        if (trigger.deactivate) {
            m_display.setEnabled(false);
            m_notices.displaySwitchedOff();
        }
        m_pendingA.remove(0, count);
    }
    m_idleCount = 0;
}

// The trigger watches what goes on; a hit pulses the output line of port A when asked.
TriggerResult Relay::matchTrigger(const char* data, int count) {
    const TriggerSettings& settings = m_params.trigger;
    if (!settings.active || settings.patternLength() < 1)
        return {};
    const TriggerResult result = m_trigger.matchTrigger(settings, data, count);
    if (result.hit) {
        m_notices.showTriggerState(QLatin1String(kTriggeredLabel));
        if (settings.outputActive)
            m_pulse.start(settings);
    } else if (result.waiting) {
        m_notices.showTriggerState(QLatin1String(kWaitingLabel));
    }
    return result;
}

// A block from the network peer: side A's joins pending A as a block read from its port
// does, side B's takes the short road.
void Relay::networkBlock(Side side, const char* data, int count) {
    if (side == Side::A)
        takeA(data, count);
    else
        flushB(data, count);
}

// The short road of a block received on side B: relay to side A, display, log.
void Relay::flushB(const char* data, int count) {
    if (m_a.started)
        relayTo(Side::A, data, count);
    showAndLog(Side::B, data, count);
}

void Relay::showAndLog(Side side, const char* data, int count) {
    if (count <= 0)
        return;
    const Side otherSide = side == Side::A ? Side::B : Side::A;
    Framer& other = framer(otherSide);
    if (other.unfinished())
        other.endFrame(frameOutput(otherSide)); // a frame ends where the other side sends
    Framer& cutter = framer(side);
    if (!cutter.active() && !m_capture) {
        if (other.active())
            m_lastByteUs = monotonicUs(); // the pause before the other side's next frame
        showPiece(side, data, count, false);
        return;
    }
    cutter.feed(data, count, monotonicUs(), frameOutput(side));
    if (cutter.unfinished())
        armFrameTimer();
}

bool Relay::logged(Side side) const {
    return m_log && m_log->active() && (side == Side::A ? m_params.log.logA : m_params.log.logB);
}

void Relay::showPiece(Side side, const char* data, int count, bool startsFrame) {
    m_display.show(side, data, count);
    if (logged(side))
        m_log->logBlock(data, count, side == Side::A, startsFrame);
}

// Every open back end of a side gets the block; a failed write loses it for that back end
// only and the traffic goes on.
void Relay::relayTo(Side side, const char* data, int count) {
    for (SideBackEnd* backEnd : state(side).open)
        backEnd->send(data, count);
}

Relay::RateTick Relay::tickRate(bool displayBehind) {
    static constexpr int kWarnAbove = 200;
    const int count = m_rateCount.exchange(0, std::memory_order_relaxed);
    RateTick tick{QStringLiteral("%1 c/s").arg(count), count > kWarnAbove, QString()};
    if (displayBehind && m_display.enabled()) {
        m_rateWarningShown = !m_rateWarningShown;
        if (m_rateWarningShown)
            tick.infoLine = QStringLiteral("Characters per second too high! Risk of data loss! "
                                           "Disable output fields!!!");
    } else {
        m_rateWarningShown = false;
    }
    return tick;
}
