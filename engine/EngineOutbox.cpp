/*
 * Carries notices and display blocks from the engine's thread to the front end's through one
 * mutex-guarded deque, in the order they were made. Producers append entries and call wakeLocked,
 * which posts at most one queued scheduleDrain to m_context's thread. drain swaps the whole queue
 * out under the lock, delivers it outside the lock, then arms the timer, so entries arriving
 * within the interval wait for the next batch. Only Block and Terminal entries count toward the
 * bound; when it would be exceeded, the overflow policy either blocks the producer on m_room or
 * turns the oldest blocks into skips.
 */
#include "engine/EngineOutbox.h"

#include "manipulation/Trigger.h"

#include <algorithm>
#include <utility>

EngineOutbox::EngineOutbox(Notices& target, BlockSink& blocks, Overflow overflow, qint64 boundBytes)
    : m_target(target), m_blocks(blocks), m_overflow(overflow), m_bound(boundBytes) {
    // Single-shot: drain re-arms it after each delivery, and the connection through m_context
    // makes its timeouts run on that object's thread.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { drain(); });
    // The clock runs from construction, so a first wake after the interval has passed drains at
    // once.
    m_sinceDrain.start();
}

EngineOutbox::~EngineOutbox() {
    // Ends any wait in makeRoomLocked, since the predicate there accepts m_closed.
    close();
}

void EngineOutbox::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_room.notify_all();
}

qint64 EngineOutbox::droppedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void EngineOutbox::wakeLocked() {
    // m_wakePosted stays true until a drain finds nothing to deliver, so while the timer runs no
    // further wake is posted.
    if (m_wakePosted)
        return;
    m_wakePosted = true;
    QMetaObject::invokeMethod(
        &m_context, [this] { scheduleDrain(); }, Qt::QueuedConnection);
}

void EngineOutbox::forward(Call deliver) {
    std::lock_guard lock(m_mutex);
    Entry entry(Entry::Kind::Notice);
    entry.notice = std::move(deliver);
    m_queue.push_back(std::move(entry));
    wakeLocked();
}

void EngineOutbox::terminalReceived(const QByteArray& bytes) {
    Entry entry(Entry::Kind::Terminal, Side::B);
    entry.bytes = bytes;
    // Terminal bytes count toward the same bound as display blocks and may be dropped like them.
    entry.count = int(bytes.size());
    queueBytes(std::move(entry));
}

void EngineOutbox::queueBytes(Entry entry) {
    std::unique_lock lock(m_mutex);
    // With Overflow::Wait the lock is released while waiting, so m_queuedBytes is raised only
    // after room was made.
    makeRoomLocked(lock, entry.count);
    m_queuedBytes += entry.count;
    m_queue.push_back(std::move(entry));
    wakeLocked();
}

// Turns the oldest waiting blocks into skips until `room` more bytes fit below the bound
// (down to half of it, so that this does not run for every block of a steady stream).
void EngineOutbox::dropOldestLocked(qint64 room) {
    // With a bound of 4194304 and room 1000 the target is min(2097152, 4193304) = 2097152, so
    // bytes are shed down to half the bound; if room exceeds the bound the target is negative and
    // every waiting block is dropped.
    const qint64 target = std::min(m_bound / 2, m_bound - room);
    for (Entry& entry : m_queue) {
        if (m_queuedBytes <= target)
            break;
        // Entries already skipped and entries whose bytes are not counted in m_queuedBytes are
        // passed over.
        if (entry.kind == Entry::Kind::Block)
            entry.kind = Entry::Kind::Skip; // the row still moves on
        else if (entry.kind == Entry::Kind::Terminal)
            entry.kind = Entry::Kind::TerminalDropped;
        else
            continue;
        // The count stays, so the Skip still moves the row on by that many bytes.
        entry.bytes = QByteArray();
        m_queuedBytes -= entry.count;
        m_dropped += entry.count;
    }
}

void EngineOutbox::makeRoomLocked(std::unique_lock<std::mutex>& lock, qint64 count) {
    if (m_queuedBytes + count <= m_bound)
        return;
    if (m_overflow == Overflow::Wait) {
        wakeLocked();
        // An empty queue also ends the wait, so a single block larger than the bound still gets
        // through.
        m_room.wait(lock, [&] {
            return m_closed || m_queuedBytes == 0 || m_queuedBytes + count <= m_bound;
        });
    } else {
        dropOldestLocked(count);
    }
}

void EngineOutbox::showBlock(Side side, const char* data, int count) {
    showBlockAt(side, data, count, monotonicMs());
}

void EngineOutbox::showBlockAt(Side side, const char* data, int count, qint64 stampMs) {
    Entry entry(Entry::Kind::Block, side);
    entry.bytes = QByteArray(data, count);
    entry.count = count;
    entry.stampMs = stampMs;
    queueBytes(std::move(entry));
}

// Marks are never dropped and never wait for room.
void EngineOutbox::queueMark(Entry entry) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(entry));
    wakeLocked();
}

void EngineOutbox::skipBlock(int count) {
    Entry entry(Entry::Kind::Skip);
    entry.count = count;
    queueMark(std::move(entry));
}

void EngineOutbox::startFrame(Side side, const FrameStart& start) {
    Entry entry(Entry::Kind::FrameStart, side);
    entry.frame = start;
    queueMark(std::move(entry));
}

void EngineOutbox::markBadFrame(Side side, int length, const QString& text) {
    Entry entry(Entry::Kind::BadFrame, side);
    entry.count = length;
    entry.text = text;
    queueMark(std::move(entry));
}

void EngineOutbox::markLineEvent(Side side, const LineEvent& event) {
    Entry entry(Entry::Kind::LineEvent, side);
    entry.event = event;
    queueMark(std::move(entry));
}

void EngineOutbox::markNote(Side side, const QString& text) {
    Entry entry(Entry::Kind::Note, side);
    entry.text = text;
    queueMark(std::move(entry));
}

// Only the latest counters are kept; earlier ones are overwritten before delivery.
void EngineOutbox::showTotals(qint64 counterA, qint64 counterB) {
    std::lock_guard lock(m_mutex);
    m_totals[0] = counterA;
    m_totals[1] = counterB;
    m_totalsChanged = true;
    wakeLocked();
}

void EngineOutbox::clearBlocks() {
    std::lock_guard lock(m_mutex);
    // What waits would only be cleared away: it is not shown at all.
    for (Entry& entry : m_queue) {
        // Only Block entries are discarded; terminal bytes and marks stay. The lowered byte count
        // lets a waiting producer go on.
        if (entry.kind == Entry::Kind::Block) {
            entry.kind = Entry::Kind::Skip;
            entry.bytes = QByteArray();
            m_queuedBytes -= entry.count;
        }
    }
    m_room.notify_all();
    m_queue.emplace_back(Entry::Kind::Clear);
    wakeLocked();
}

void EngineOutbox::scheduleDrain() {
    // With an interval of 30 ms, 12 ms since the last delivery starts the timer for 18 ms; 40 ms
    // drains at once.
    const qint64 since = m_sinceDrain.elapsed();
    if (since >= m_interval)
        drain();
    else if (!m_timer.isActive())
        m_timer.start(int(m_interval - since));
}

void EngineOutbox::setDrainInterval(int ms) {
    // A negative value becomes 0, so every wake drains at once.
    m_interval = std::max(0, ms);
}

void EngineOutbox::relieve() {
    // Only a Wait outbox can hold the engine's thread, so only it needs draining while the front
    // end waits.
    if (m_overflow == Overflow::Wait)
        drain();
}

void EngineOutbox::drain() {
    // A message box opened by a notice runs an event loop that can call drain again; the inner
    // call returns and the timer picks up the rest.
    if (m_draining)
        return;
    m_draining = true;
    m_timer.stop();
    std::deque<Entry> batch;
    qint64 totals[2];
    bool totalsChanged;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock lets delivery run without holding it, so producers are not held
        // up while the front end draws.
        batch.swap(m_queue);
        m_queuedBytes = 0;
        totals[0] = m_totals[0];
        totals[1] = m_totals[1];
        totalsChanged = std::exchange(m_totalsChanged, false);
        m_room.notify_all();
        // Nothing was waiting: clearing m_wakePosted makes the next entry post a fresh wake, and
        // the timer is not re-armed.
        if (batch.empty() && !totalsChanged) {
            // Quiet for an interval: what comes next wakes the front end at once.
            m_wakePosted = false;
            m_draining = false;
            return;
        }
    }
    for (Entry& entry : batch) {
        switch (entry.kind) {
        case Entry::Kind::Block:
            m_blocks.showBlockAt(entry.side, entry.bytes.constData(), entry.count, entry.stampMs);
            break;
        case Entry::Kind::Skip:
            m_blocks.skipBlock(entry.count);
            break;
        case Entry::Kind::FrameStart:
            m_blocks.startFrame(entry.side, entry.frame);
            break;
        case Entry::Kind::BadFrame:
            m_blocks.markBadFrame(entry.side, entry.count, entry.text);
            break;
        case Entry::Kind::LineEvent:
            m_blocks.markLineEvent(entry.side, entry.event);
            break;
        case Entry::Kind::Note:
            m_blocks.markNote(entry.side, entry.text);
            break;
        case Entry::Kind::Clear:
            m_blocks.clearBlocks();
            break;
        case Entry::Kind::Notice:
            entry.notice(m_target);
            break;
        case Entry::Kind::Terminal:
            m_target.terminalReceived(entry.bytes);
            break;
        case Entry::Kind::TerminalDropped:
            // Dropped terminal bytes are not delivered.
            break;
        }
    }
    // Totals follow the batch's blocks, once per batch.
    if (totalsChanged)
        m_blocks.showTotals(totals[0], totals[1]);
    m_blocks.endOfBatch();
    m_sinceDrain.restart();
    m_draining = false;
    // The engine does not wake the front end for what comes within the interval: the timer
    // takes it then (also what came while a notice's message box was open).
    m_timer.start(m_interval);
}
