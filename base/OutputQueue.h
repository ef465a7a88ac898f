#pragma once

#include <QByteArray>
#include <atomic>

// Bytes taken for a descriptor that has not accepted them yet, up to a bound. Written bytes
// leave from the front; the buffer is compacted in large steps, so each byte is moved at most
// once more after it was queued. One thread uses the queue; size() may be read from any.
class OutputQueue {
public:
    explicit OutputQueue(qint64 limit) : m_limit(limit) {}

    qint64 size() const { return m_size.load(std::memory_order_relaxed); }
    bool isEmpty() const { return size() == 0; }
    qint64 limit() const { return m_limit; }
    qint64 room() const { return m_limit - size(); }

    // Appends the whole block when it fits beside what waits; false, with nothing taken, when
    // it does not.
    bool append(const char* data, qint64 count);
    // Appends as much of the block as fits; the number taken.
    qint64 appendSome(const char* data, qint64 count);
    // Puts `bytes` before what waits, whatever the bound (bytes taken back from a device).
    void prepend(const QByteArray& bytes);
    const char* front() const { return m_bytes.constData() + m_start; }
    // Drops `count` written bytes from the front.
    void consume(qint64 count);
    void clear();

private:
    static constexpr qsizetype kKeptCapacity = 1 << 20;

    QByteArray m_bytes;
    qsizetype m_start = 0;
    qint64 m_limit;
    std::atomic<qint64> m_size{0}; // m_bytes.size() - m_start
};
