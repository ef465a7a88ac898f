/*
 * Implements the bounded queue over one QByteArray whose live bytes start at m_start. Every change
 * ends by storing the live count into m_size, so size(), room() and the bound checked in append
 * and appendSome see it at once.
 */
#include "base/OutputQueue.h"

#include <algorithm>

bool OutputQueue::append(const char* data, qint64 count) {
    if (count > room())
        return false;
    appendSome(data, count);
    return true;
}

qint64 OutputQueue::appendSome(const char* data, qint64 count) {
    // Clamped at zero too, so a negative count, or a negative room() after a prepend past the
    // bound, takes nothing. For example, with limit 100 and 90 waiting, an offer of 30 takes 10.
    const qint64 taken = std::max<qint64>(std::min(count, room()), 0);
    if (taken > 0) {
        m_bytes.append(data, qsizetype(taken));
        m_size.store(m_bytes.size() - m_start, std::memory_order_relaxed);
    }
    return taken;
}

void OutputQueue::prepend(const QByteArray& bytes) {
    // Rebuilds the array with the consumed front dropped, so m_start can go back to 0. The bound
    // is not checked here, so size() may then exceed limit().
    m_bytes = bytes + m_bytes.mid(m_start);
    m_start = 0;
    m_size.store(m_bytes.size(), std::memory_order_relaxed);
}

void OutputQueue::consume(qint64 count) {
    m_start += qsizetype(std::clamp<qint64>(count, 0, size()));
    if (m_start == m_bytes.size()) {
        // A small buffer is kept for the next wait: a device that is often briefly full then
        // costs no allocation per block. A large one goes.
        if (m_bytes.capacity() > kKeptCapacity)
            m_bytes.clear();
        else
            m_bytes.resize(0);
        m_start = 0;
        m_size.store(0, std::memory_order_relaxed);
        return;
    }
    // Compacts only when more than half the array is already consumed. With 1000 bytes and m_start
    // 600, the 600 go and the 400 left move once.
    if (m_start > m_bytes.size() / 2) {
        m_bytes.remove(0, m_start);
        m_start = 0;
    }
    m_size.store(m_bytes.size() - m_start, std::memory_order_relaxed);
}

void OutputQueue::clear() {
    m_bytes.clear();
    m_start = 0;
    m_size.store(0, std::memory_order_relaxed);
}
