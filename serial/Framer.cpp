/*
 * Cuts a side's byte stream into frames. feed() first closes a pause frame when the block came
 * after the pause, then puts any held delimiter bytes in front of the block, and feedBlock() walks
 * the block from one boundary to the next. nextBoundary() says where the open frame ends.
 * handOut() adds bytes to m_frame, passes pieces on and cuts at kMaxFrame. close() passes on the
 * whole frame and remembers a cut, so the next frame's first piece carries afterCut. searchFrom()
 * and heldTail() decide which bytes are held for a delimiter that begins frames.
 */
#include "serial/Framer.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstring>
#include <utility>

void Framer::setRule(const FrameRule& rule, qint64 gapUs) {
    m_rule = rule;
    // The old rule's open frame and held bytes go without any output, so the new rule starts on a
    // clean stream.
    m_gapUs = std::max<qint64>(1, gapUs);
    m_frame.truncate(0);
    m_held.clear();
    m_open = false;
    m_afterCut = false;
}

void Framer::feed(const char* data, int count, qint64 stampUs, Output& out) {
    if (count <= 0)
        return;
    // fromRawData wraps the caller's bytes without copying them, so the Frame's bytes are valid
    // only during the frameEnded call.
    if (!active()) {
        // Without a rule every block is a frame of its own.
        const QByteArray bytes = QByteArray::fromRawData(data, count);
        out.framePiece({data, count, true, false, stampUs});
        out.frameEnded({bytes, stampUs, false});
        m_lastUs = stampUs;
        return;
    }
    // For example, with a gap of 3646 µs, a last byte at 10000 and a block at 14000: 4000 ≥ 3646,
    // so the old frame ends before the block opens a new one.
    if (m_rule.kind == FrameRule::Kind::Gap && m_open && stampUs - m_lastUs >= m_gapUs)
        close(out, false);
    if (m_held.isEmpty()) {
        feedBlock(data, count, stampUs, out);
        return;
    }
    // m_joined is a member, so its buffer is reused from one block to the next. m_held is emptied
    // first because feedBlock may hold a new tail.
    m_joined = m_held;
    m_joined.append(data, count);
    m_held.clear();
    feedBlock(m_joined.constData(), int(m_joined.size()), stampUs, out);
}

void Framer::feedBlock(const char* data, int count, qint64 stampUs, Output& out) {
    const bool starts = m_rule.kind == FrameRule::Kind::Delimiter && m_rule.delimiterStarts;
    while (count > 0) {
        int take = count;
        bool endsAfter = false;
        const int boundary = nextBoundary(data, count);
        if (starts) {
            // After close() no frame is open, so on the next pass searchFrom() skips this
            // delimiter and the search finds the one after it, not this one again.
            if (boundary == 0) { // the delimiter that begins the next frame
                close(out, false);
                continue;
            }
            if (boundary > 0) {
                take = boundary;
                endsAfter = true;
            } else {
                // The bytes that may begin a delimiter wait for the next block.
                const int tail = heldTail(data, count, searchFrom(data, count));
                if (tail > 0) {
                    m_held = QByteArray(data + count - tail, tail);
                    m_heldUs = stampUs;
                    count -= tail;
                }
                take = count;
            }
        } else if (boundary >= 0 && boundary <= count) {
            take = boundary;
            endsAfter = true;
        }
        handOut(data, take, stampUs, out, endsAfter);
        if (endsAfter)
            close(out, false);
        data += take;
        count -= take;
    }
}

int Framer::nextBoundary(const char* data, int count) const {
    const QByteArrayView block(data, count);
    const QByteArray& delimiter = m_rule.delimiter;
    const int d = int(delimiter.size());
    switch (m_rule.kind) {
    case FrameRule::Kind::Length:
        return m_rule.length - int(m_frame.size());
    case FrameRule::Kind::Delimiter:
        if (m_rule.delimiterStarts) {
            const qsizetype at = block.indexOf(delimiter, searchFrom(data, count));
            return at < 0 ? -1 : int(at);
        }
        // A delimiter whose first bytes ended the open frame's bytes so far.
        for (int end = 0; end < std::min(d - 1, count); ++end) {
            const int before = d - 1 - end; // delimiter bytes in the frame
            if (m_frame.size() >= before &&
                std::memcmp(m_frame.constData() + m_frame.size() - before, delimiter.constData(),
                            size_t(before)) == 0 &&
                std::memcmp(data, delimiter.constData() + before, size_t(end + 1)) == 0)
                return end + 1;
        }
        if (const qsizetype at = block.indexOf(delimiter); at >= 0)
            return int(at) + d;
        return -1;
    case FrameRule::Kind::Gap:
    case FrameRule::Kind::None:
        break;
    }
    return -1;
}

int Framer::searchFrom(const char* data, int count) const {
    if (m_open)
        return 0;
    // A frame begins here, with its delimiter (the next one comes after it, not inside it) or
    // with bytes before the first delimiter.
    const QByteArray& delimiter = m_rule.delimiter;
    const QByteArrayView block(data, count);
    if (block.startsWith(delimiter))
        return int(delimiter.size());
    // Too short to tell: all of it may begin the delimiter.
    return count < delimiter.size() && delimiter.startsWith(block) ? 0 : 1;
}

int Framer::heldTail(const char* data, int count, int from) const {
    const QByteArray& delimiter = m_rule.delimiter;
    // The longest candidate is tried first, up to one byte short of the delimiter and not before
    // `from`. A block that ends in 0D holds 1 byte for 0D0A.
    for (int k = std::min<int>(int(delimiter.size()) - 1, count - from); k > 0; --k) {
        if (std::memcmp(data + count - k, delimiter.constData(), size_t(k)) == 0)
            return k;
    }
    return 0;
}

void Framer::handOut(const char* data, int count, qint64 stampUs, Output& out, bool endsAfter) {
    while (count > 0) {
        bool startsFrame = false;
        bool afterCut = false;
        if (!m_open) {
            m_open = true;
            m_firstUs = stampUs;
            startsFrame = true;
            afterCut = std::exchange(m_afterCut, false);
        }
        // Takes only what fits below kMaxFrame, so a frame is never longer than that.
        const int take = std::min<int>(count, FrameRule::kMaxFrame - int(m_frame.size()));
        m_frame.append(data, take);
        m_lastUs = stampUs;
        out.framePiece({data, take, startsFrame, afterCut, stampUs});
        data += take;
        count -= take;
        // A frame that reached the longest is cut, unless the rule ends it right there.
        if (m_frame.size() >= FrameRule::kMaxFrame && (count > 0 || !endsAfter))
            close(out, true);
    }
}

void Framer::close(Output& out, bool cut) {
    if (!m_open)
        return;
    // The Frame refers to m_frame, which is emptied right after, so output must copy it within
    // this call if it needs it later.
    out.frameEnded({m_frame, m_firstUs, cut});
    m_frame.truncate(0);
    m_open = false;
    m_afterCut = cut;
}

void Framer::releaseHeld(Output& out) {
    if (m_held.isEmpty())
        return;
    // m_held is emptied before handOut, so the bytes cannot be handed out twice.
    const QByteArray held = std::exchange(m_held, QByteArray());
    handOut(held.constData(), int(held.size()), m_heldUs, out, false);
}

void Framer::endFrame(Output& out) {
    // Held bytes go first, so they end up in the frame that closes.
    releaseHeld(out);
    close(out, false);
}
