// The virtual-port back end of the relay: opening and closing a side's virtual port, the
// bytes its program writes, and the blocks relayed to it.
#include "traffic/Relay.h"

#include "settings/ParameterFile.h"

#include <algorithm>

bool Relay::openVirtual(Side side) {
    SideState& s = state(side);
    if (!s.virtualPort.Open(QStringLiteral("COM%1").arg(settings(side).portNumber)))
        return false;
    s.virtualOpen = true;
    s.virtualLossShown = false;
    s.virtualPort.setDataHandler([this, side](int count) { virtualReceived(side, count); });
    return true;
}

void Relay::closeVirtual(Side side) {
    SideState& s = state(side);
    if (!s.virtualOpen)
        return;
    // While the user is asked whether a held port may stay, nothing is read from it: what
    // its program writes waits in the port.
    s.virtualPort.setDataHandler({});
    s.virtualPort.Close(m_frontEnd); // the side stops whatever the answer
    s.virtualOpen = false;
}

// Side A's bytes go behind the bytes already pending (which eXchange may hold back), and
// only as many as fit: those go on before the rest is read, so a large report loses nothing
// and writes nothing past the pending bytes. Side B's bytes pass in blocks of the pending
// size.
void Relay::virtualReceived(Side side, int count) {
    if (!started(side))
        return; // the bytes wait in the port
    if (side == Side::A) {
        while (count > 0 && m_a.started) {
            if (m_pendingA.size() >= kPendingA)
                flushA();
            const int before = int(m_pendingA.size());
            const int wanted = std::min(count, kPendingA - before);
            m_pendingA.resize(before + wanted);
            const int got = m_a.virtualPort.read(m_pendingA.data() + before, wanted);
            m_pendingA.resize(before + got);
            if (got <= 0)
                break;
            count -= got;
            m_idleCount = 0;
            // The same road as a block from side A's COM port.
            flushA();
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
    m_frontEnd.showMessage(
        QStringLiteral("The program using the virtual port %1 does not take the data !\n"
                       "Data that did not fit into the port's buffer (%2 MiB) was dropped.")
            .arg(s.virtualPort.portName())
            .arg(VirtualPortControl::kMaxQueued >> 20));
}
