#include "serial/OutputQueue.h"

#include <algorithm>

bool OutputQueue::append(const char* data, qint64 count) {
    if (count > room())
        return false;
    appendSome(data, count);
    return true;
}

qint64 OutputQueue::appendSome(const char* data, qint64 count) {
    const qint64 taken = std::clamp<qint64>(room(), 0, std::max<qint64>(count, 0));
    if (taken > 0)
        m_bytes.append(data, qsizetype(taken));
    return taken;
}

void OutputQueue::consume(qint64 count) {
    m_start += qsizetype(std::clamp<qint64>(count, 0, size()));
    if (m_start == m_bytes.size()) {
        clear();
    } else if (m_start > m_bytes.size() / 2) {
        m_bytes.remove(0, m_start);
        m_start = 0;
    }
}

void OutputQueue::clear() {
    m_bytes.clear();
    m_start = 0;
}
