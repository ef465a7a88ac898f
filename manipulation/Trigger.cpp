/*
 * Finds the trigger pattern in the stream of Comport A across block boundaries, counts the bytes
 * after a hit against the postscaler, and drives the output pulse on a control line. matchTrigger
 * joins the bytes of a begun match with each new block and keeps only a tail that could still grow
 * into a hit. TriggerPulse remembers the line and level it set, so that end() restores that same
 * line.
 */
#include "manipulation/Trigger.h"

#include "base/TextNumbers.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <climits>
#include <cstring>

TriggerResult TriggerMatcher::matchTrigger(const TriggerSettings& settings, const char* block,
                                           int count) {
    TriggerResult result;
    const qsizetype length = settings.patternLength();
    result.patternLength = int(length);
    if (length < 1 || count <= 0 || block == nullptr)
        return result;

    // The bytes to scan: the begun match of earlier blocks, then this block.
    const char* bytes = block;
    qsizetype n = count;
    if (!m_collected.isEmpty()) {
        m_joined.clear();
        m_joined.append(m_collected);
        m_joined.append(block, count);
        bytes = m_joined.constData();
        n = m_joined.size();
    }

    const char* const pattern = settings.pattern.constData();
    qsizetype hitAt = -1, begunAt = -1;
    // memchr jumps to the next candidate first byte. After a partial match fails, the scan resumes
    // one byte behind that candidate, so overlapping starts are not missed.
    for (qsizetype i = 0; i < n; ++i) {
        const void* first = std::memchr(bytes + i, pattern[0], size_t(n - i));
        if (!first)
            break;
        i = static_cast<const char*>(first) - bytes;
        qsizetype j = 1;
        while (j < length && i + j < n && bytes[i + j] == pattern[j])
            ++j;
        if (j == length) {
            hitAt = i;
            break;
        }
        if (i + j == n) {
            // Everything up to the end matched. A hit cannot begin behind i: fewer bytes
            // than the pattern are left.
            begunAt = i;
            break;
        }
    }
    if (begunAt >= 0)
        m_collected = QByteArray(bytes + begunAt, n - begunAt);
    else
        m_collected.clear();

    if (hitAt >= 0) {
        result.hit = true;
        // Counted over the joined bytes. With 3 kept bytes, a 5-byte block and a 4-byte pattern
        // that hits at 2, 8 - 6 = 2 bytes follow.
        result.afterCount = int(n - (hitAt + length));
        m_postCount = result.afterCount;
        m_counting = true;
        return result;
    }
    if (m_counting) {
        // A block with a hit restarts the count instead. For example, with postscaler 10 and 4
        // bytes after the hit, blocks of 3 and then 5 bring the count to 7 and then 12, which
        // reports waiting.
        m_postCount += count;
        if (m_postCount >= settings.postscaler) {
            m_postCount = 0;
            m_counting = false;
            result.waiting = true;
            result.deactivate = settings.autoDeactivate;
        }
    }
    return result;
}

int parsePostscaler(const QString& text) {
    return leadingInt(text);
}

TriggerPulse::TriggerPulse(SerialPort& port) : m_port(port) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end a pulse early
    // The timer is the lambda's context object, so the connection ends with the timer.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { end(); });
}

void TriggerPulse::start(const TriggerSettings& settings) {
    if (m_timer.isActive() && (m_dtr != settings.useDtr || m_rts != settings.useRts))
        end(); // the settings changed during a pulse: its line goes back first
    m_dtr = settings.useDtr;
    m_rts = settings.useRts;
    m_levelHigh = settings.levelHigh;
    m_port.setControlLines(m_dtr, m_levelHigh, m_rts, m_levelHigh);
    // Restarting a running timer starts the duration anew, and a negative duration counts as 0.
    m_timer.start(std::max(settings.durationMs, 0));
    if (m_linesChanged)
        m_linesChanged();
}

void TriggerPulse::end() {
    m_timer.stop();
    m_port.setControlLines(m_dtr, !m_levelHigh, m_rts, !m_levelHigh);
    if (m_linesChanged)
        m_linesChanged();
}
