/*
 * Buffers bytes waiting to go out. append() refuses what room() cannot take, consume() moves
 * m_start past bytes already taken and compacts the storage, and m_size is updated after each
 * change with the count of bytes not yet consumed.
 */
#include "serial/OutputQueue.h"

#include <algorithm>

bool OutputQueue::append(const char* data, qint64 count) {
    if (count > room())
        return false;
    if (count > 0) {
        m_bytes.append(data, qsizetype(count));
        m_size.store(m_bytes.size() - m_start, std::memory_order_relaxed);
    }
    return true;
}

void OutputQueue::consume(qint64 count) {
    m_start += qsizetype(std::clamp<qint64>(count, 0, size()));
    if (m_start == m_bytes.size()) {
        clear();
        return;
    }
    // Compacts only once more than half the storage is consumed, so the cost of remove() is spread
    // over many calls.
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
