/*
 * Formats line events as user text and strips the driver's PARMRK marks from received blocks with
 * a three-state machine that carries across block boundaries. Each mark becomes an event whose
 * offset counts decoded bytes.
 */
#include "base/LineEvents.h"

QString LineEvent::text() const {
    const QString received = QStringLiteral("0x%1 as received")
                                 .arg(QString::number(byte, 16).toUpper().rightJustified(2, '0'));
    switch (kind) {
    case Kind::Break:
        return QStringLiteral("Break");
    case Kind::Framing:
        return QStringLiteral("Framing error (%1)").arg(received);
    case Kind::Parity:
        return QStringLiteral("Parity error (%1)").arg(received);
    case Kind::Overrun:
        return QStringLiteral("Overrun: %1 bytes lost by the driver").arg(lost);
    }
    return {};
}

int LineMarkDecoder::decode(const char* in, int count, char* out, bool parityOn,
                            std::vector<LineEvent>& events) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        switch (m_state) {
        case State::Data:
            if (c == 0xFF)
                m_state = State::AfterFF;
            else
                out[written++] = char(c);
            break;
        case State::AfterFF:
            if (c == 0x00) {
                m_state = State::AfterFF00;
            } else {
                // FF FF is a data FF; anything else after FF is no mark the driver makes:
                // both bytes are data.
                out[written++] = char(0xFF);
                // FF FF writes one FF; FF 41 writes both FF and 41.
                if (c != 0xFF)
                    out[written++] = char(c);
                m_state = State::Data;
            }
            break;
        case State::AfterFF00:
            if (c == 0x00) {
                // The break stands before the byte at `written` and covers no data, so nothing is
                // written.
                events.push_back({LineEvent::Kind::Break, written, 0, 0});
            } else {
                // FF 00 41 gives one event at offset `written` with byte 0x41, and 0x41 is kept as
                // data.
                const auto kind = parityOn ? LineEvent::Kind::Parity : LineEvent::Kind::Framing;
                events.push_back({kind, written, c, 0});
                out[written++] = char(c);
            }
            m_state = State::Data;
            break;
        }
    }
    return written;
}
