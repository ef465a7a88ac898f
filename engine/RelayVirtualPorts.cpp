// The virtual-port back end of the relay: opening and closing a side's virtual port, the
// bytes its program writes, and the blocks relayed to it.
#include "engine/Relay.h"

#include "settings/ParameterFile.h"

#include <algorithm>

bool Relay::openVirtual(Side side) {
    SideState& s = state(side);
    if (!s.virtualPort.open(QStringLiteral("COM%1").arg(settings(side).portNumber),
                            settings(other(side)).line()))
        return false;
    s.virtualOpen = true;
    attach(s, s.virtualBackEnd);
    s.virtualLossShown = false;
    s.virtualPort.setDataHandler([this, side](int count) { virtualReceived(side, count); });
    s.virtualPort.setLineHandler(
        [this, side](const SerialLine& line) { virtualLineChanged(side, line); });
    return true;
}

void Relay::closeVirtual(Side side) {
    SideState& s = state(side);
    if (!s.virtualOpen)
        return;
    // Nothing is read from a port that stays: what its program writes waits in the port.
    s.virtualPort.setDataHandler({});
    s.virtualPort.setLineHandler({});
    s.virtualOpen = false; // the side stops whether or not the port can go
    detach(s, s.virtualBackEnd);
    if (!s.virtualPort.close())
        m_notices.virtualPortHeld(side, s.virtualPort.inUseQuestion());
}

bool Relay::closeHeldVirtual(Side side) {
    SideState& s = state(side);
    if (s.virtualOpen || !s.virtualPort.isOpen())
        return true;
    return s.virtualPort.close();
}

// The bytes of a side's program pass in blocks of at most the pending size, each taking the
// road of a block from that side's COM port (on side A behind what eXchange holds), so a
// large report loses nothing and writes nothing past the pending bytes.
void Relay::virtualReceived(Side side, int count) {
    if (!started(side))
        return; // the bytes wait in the port
    if (side == Side::A) {
        while (count > 0 && m_a.started) {
            char block[kPendingA];
            const int got = m_a.virtualPort.read(block, std::min(count, kPendingA));
            if (got <= 0)
                break;
            count -= got;
            takeA(block, got);
        }
    } else {
        while (count > 0 && m_b.started) {
            const int got = m_b.virtualPort.read(count);
            if (got <= 0)
                break;
            count -= got;
            flushB(m_b.virtualPort.rxBuffer(), got);
        }
    }
}

// A program that does not read lets the port's queue fill up; what does not fit is lost for
// this back end, and the user hears of it once per start of the side.
void Relay::writeVirtual(Side side, const char* data, int count) {
    SideState& s = state(side);
    if (s.virtualPort.write(data, count) || s.virtualLossShown)
        return;
    s.virtualLossShown = true;
    m_notices.showMessage(
        QStringLiteral("The program using the virtual port %1 does not take the data !\n"
                       "Data that did not fit into the port's buffer (%2 MiB) was dropped.")
            .arg(s.virtualPort.portName())
            .arg(VirtualPortControl::kMaxQueued >> 20));
}

// What the pty does not carry stays: the data bits the port has, and for a line without odd,
// mark or space parity (none and even look alike there) the parity the COM port was opened
// with. A rate of 0 (a program hanging up the line) is no line to pass on.
void Relay::virtualLineChanged(Side side, const SerialLine& seen) {
    const Side target = other(side);
    SideState& t = state(target);
    if (!settings(side).passSettings || !started(target) || seen.baudRate <= 0)
        return;
    // A pseudo-terminal keeps the rate, the stop bits and odd, mark or space parity; the rest
    // stays as the target side has it.
    const SerialLine configured = settings(target).line();
    SerialLine wanted = t.serialOpen ? t.line : configured;
    wanted.baudRate = seen.baudRate;
    wanted.stopBits = seen.stopBits;
    wanted.parity = QByteArrayView("OMS").contains(seen.parity)
                        ? seen.parity
                        : (t.serialOpen ? t.configuredParity : configured.parity);
    if (t.serialOpen) {
        SerialLine took;
        setLine(target, wanted, took);
    }
    // An RFC 2217 device server the target side is a client of sets its port alike.
    if (m_network.isOpen(target))
        m_network.sendLine(wanted);
}
