// Setting the line of a side's COM port while it runs, for whoever asks: a program on the
// other side's virtual port, a network peer.
#include "engine/Relay.h"

bool Relay::setLine(Side target, const SerialLine& wanted, SerialLine& took) {
    SideState& s = state(target);
    if (!s.serialOpen)
        return false;
    QString error;
    if (!s.port.setLine(wanted, took, error)) {
        // A program retrying the same rate hears no more of it than the first time.
        if (s.refusedRate != wanted.baudRate) {
            s.refusedRate = wanted.baudRate;
            m_notices.showMessage(error);
        }
        return false;
    }
    s.refusedRate = 0;
    s.line = took;
    settings(target).takeLine(took);
    applyFrameRules(); // a pause in character times follows the rate
    m_notices.showLineSettings(target, took);
    return true;
}
