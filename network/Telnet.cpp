/*
 * Encodes and decodes the Telnet byte stream. appendEscaped doubles each IAC byte so that data can
 * be sent inside the stream. Decoder::feed runs a byte-at-a-time state machine that survives
 * across calls, buffering plain data in m_data and sub-negotiation payloads in m_sub. Before it
 * reports a command, a negotiation, a sub-negotiation or a problem, it hands any buffered data to
 * the handler first, and it flushes again at the end of every feed, so the handler sees events in
 * stream order and no data waits for the next call.
 */
#include "network/Telnet.h"

#include <algorithm>
#include <cstring>

namespace telnet {

namespace {

// The next IAC in [at, end), or end.
const char* nextIac(const char* at, const char* end) {
    // memchr compares against the value converted to unsigned char, so IAC (255) matches the byte
    // 0xFF even where char is signed.
    const void* iac = std::memchr(at, IAC, size_t(end - at));
    return iac ? static_cast<const char*>(iac) : end;
}

} // namespace

void appendEscaped(QByteArray& out, QByteArrayView data) {
    const char* at = data.data();
    const char* const end = at + data.size();
    while (at < end) {
        const char* iac = nextIac(at, end);
        if (iac == end) {
            out.append(at, end - at);
            break;
        }
        // Example: "a\xFFb" appends "a\xFF", then a second \xFF, then on the next pass "b", giving
        // "a\xFF\xFFb".
        out.append(at, iac + 1 - at).append(char(IAC)); // the run with its IAC doubled
        at = iac + 1;
    }
}

// m_verb and m_subOption are left as they are, since each is written before it is read again.
void Decoder::reset() {
    m_state = State::Data;
    m_sub.clear();
    m_subCut = false;
    m_data.clear();
}

void Decoder::flushData(Handler& handler) {
    if (m_data.isEmpty())
        return;
    handler.telnetData(m_data.constData(), int(m_data.size()));
    // Empties the buffer but keeps the space reserved in the constructor, so later appends do not
    // reallocate.
    m_data.resize(0);
}

// Data is split at kMaxData. Example: with 10000 bytes held and 500 arriving, 240 are appended,
// the full 10240 are handed on, and the remaining 260 start the next piece.
void Decoder::addData(const char* data, qsizetype size, Handler& handler) {
    while (size > 0) {
        const qsizetype n = std::min<qsizetype>(size, kMaxData - m_data.size());
        m_data.append(data, n);
        data += n;
        size -= n;
        if (m_data.size() == kMaxData)
            flushData(handler);
    }
}

void Decoder::feed(const char* data, qsizetype size, Handler& handler) {
    const char* at = data;
    const char* const end = data + size;
    while (at < end) {
        const quint8 byte = quint8(*at);
        switch (m_state) {
        case State::Data: {
            // The plain run up to the next IAC goes on in one piece.
            const char* stop = nextIac(at, end);
            // Runs with no IAC in them are copied in bulk instead of byte by byte, and the loop
            // then continues without the ++at at the bottom because `at` has already moved.
            addData(at, stop - at, handler);
            at = stop;
            if (at < end) {
                m_state = State::Command;
                ++at;
            }
            continue;
        }
        case State::Command:
            if (byte == IAC) {
                addData(at, 1, handler); // a doubled IAC is one data byte
                m_state = State::Data;
            } else if (byte >= WILL && byte <= DONT) {
                m_verb = byte;
                m_state = State::Verb;
            } else if (byte == SB) {
                m_state = State::SubOption;
            } else {
                // The data held so far is handed on first, so the command follows it in order.
                flushData(handler);
                if (byte != SE) // an SE outside a sub-negotiation ends nothing
                    handler.telnetCommand(byte);
                m_state = State::Data;
            }
            break;
        case State::Verb:
            flushData(handler);
            handler.telnetNegotiation(m_verb, byte);
            m_state = State::Data;
            break;
        case State::SubOption:
            m_subOption = byte;
            m_sub.clear();
            m_subCut = false;
            m_state = State::Sub;
            break;
        case State::Sub: {
            const char* stop = nextIac(at, end);
            // room can be 0 once the payload is full. From then on nothing more is kept, but
            // m_subCut remembers the loss until the sub-negotiation ends.
            const qsizetype room = kMaxSubnegotiation - m_sub.size();
            const qsizetype n = stop - at;
            m_sub.append(at, std::min(n, room));
            m_subCut = m_subCut || n > room;
            at = stop;
            if (at < end) {
                m_state = State::SubCommand;
                ++at;
            }
            continue;
        }
        case State::SubCommand:
            if (byte == IAC) {
                if (m_sub.size() < kMaxSubnegotiation)
                    m_sub.append(char(IAC));
                else
                    m_subCut = true;
                m_state = State::Sub;
                break;
            }
            flushData(handler);
            // A cut payload is reported once, when its sub-negotiation ends, and before the
            // payload or the next problem.
            if (m_subCut)
                handler.telnetProblem(Problem::LongSubnegotiation);
            if (byte == SE) {
                handler.telnetSubnegotiation(m_subOption, m_sub);
                m_state = State::Data;
            } else {
                // The peer began a command inside the sub-negotiation: it is taken as cut off,
                // and the byte read as the command after IAC.
                handler.telnetProblem(Problem::UnterminatedSubnegotiation);
                m_state = State::Command;
                m_sub.clear();
                // `at` is not advanced, so the same byte is read again in the Command state.
                // Example: IAC SB 1 'x' IAC WILL 3 reports UnterminatedSubnegotiation, drops "x",
                // and then reports the negotiation WILL 3.
                continue;
            }
            m_sub.clear();
            break;
        }
        ++at;
    }
    flushData(handler); // what is pending comes after it in the stream
}

} // namespace telnet
