/*
 * Cuts a byte stream into frames of a type byte, a two-byte length and a payload, keeping a
 * half-read header or payload across calls. feed first gathers the three header bytes, then stores
 * payload only for type 0 and passes it to deliver when the frame ends or kMaxBlock bytes have
 * gathered. Payload of other types is counted off unstored. reset drops the state of the frame
 * begun.
 */
#include "network/FrameDecoder.h"

#include <algorithm>

void FrameDecoder::reset() {
    m_headerCount = 0;
    m_remaining = 0;
    m_payload.resize(0);
}

qsizetype FrameDecoder::feed(const char* data, qsizetype size, bool stopAfterEmpty,
                             Handler& handler) {
    qsizetype at = 0;
    while (at < size) {
        if (m_headerCount < kHeaderSize) {
            const qsizetype n = std::min<qsizetype>(kHeaderSize - m_headerCount, size - at);
            std::copy(data + at, data + at + n, m_header + m_headerCount);
            m_headerCount += int(n);
            at += n;
            if (m_headerCount < kHeaderSize)
                break; // the rest of the header comes with a later call
            // Most significant byte first: header bytes 0x01 0x2C give 1 * 256 + 44 = 300.
            m_remaining = m_header[1] * 256 + m_header[2];
            if (m_header[0] != 0)
                handler.unknownFrame(m_header[0], m_remaining);
            if (m_remaining == 0) {
                m_headerCount = 0; // an empty frame carries nothing
                if (stopAfterEmpty)
                    break;
                continue;
            }
            if (m_header[0] == 0 && m_remaining > kMaxBlock)
                handler.overlongFrame(m_remaining);
            continue;
        }
        const qsizetype n = std::min<qsizetype>(
            {qsizetype(m_remaining), size - at, qsizetype(kMaxBlock - m_payload.size())});
        if (m_header[0] == 0)
            m_payload.append(data + at, n);
        at += n;
        m_remaining -= int(n);
        if (m_remaining == 0)
            m_headerCount = 0;
        // For a skipped frame m_payload stays empty, so deliver returns true and decoding goes on.
        if ((m_remaining == 0 || m_payload.size() == kMaxBlock) && !deliver(handler))
            break;
    }
    return at;
}

bool FrameDecoder::deliver(Handler& handler) {
    if (m_payload.isEmpty())
        return true;
    const bool goOn = handler.framePayload(m_payload.constData(), int(m_payload.size()));
    m_payload.resize(0); // keeps its capacity
    return goOn;
}
