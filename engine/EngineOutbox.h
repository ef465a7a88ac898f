#pragma once

#include "base/Notices.h"
#include "traffic/TrafficDisplay.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The way from the engine's thread to the front end's: the notices of the data path and the
// raw blocks of the display stage travel in one queue, in the order they were made, and are
// delivered on the front end's thread: what comes after a quiet spell at once, a steady stream
// in batches an interval apart (setDrainInterval). The engine never waits for the front end to
// show something, with one exception it is built for: a front end that must not lose a row
// (brevant-relay writing its rows) has the engine wait while more than the bound of display
// bytes wait (a slow disk may hold the relay).
//
// A front end that cannot keep up (a window) loses the oldest waiting blocks instead: they
// would scroll out of sight before they could be seen. Their bytes still move the row on, and
// the totals count them; nothing is ever dropped from a log (the log writer takes every block
// on the engine's thread).
class EngineOutbox : public ForwardingNotices, public BlockSink {
public:
    enum class Overflow { DropOldest, Wait };
    static constexpr int kDrainIntervalMs = 30;

    // Lives on the front end's thread: notices go to `target`, blocks, totals and the end of
    // each batch to `blocks`.
    EngineOutbox(Notices& target, BlockSink& blocks, Overflow overflow, qint64 boundBytes);
    ~EngineOutbox() override;
    EngineOutbox(const EngineOutbox&) = delete;
    EngineOutbox& operator=(const EngineOutbox&) = delete;

    // ---- any thread ----
    // Every notice waits in the queue as a call to make on the target (ForwardingNotices);
    // the terminal's bytes wait with the display's blocks and count towards the same bound.
    void terminalReceived(const QByteArray& bytes) override;

    // ---- the display stage, on the engine's thread ----
    void showBlock(Side side, const char* data, int count) override;
    void showBlockAt(Side side, const char* data, int count, qint64 stampMs) override;
    void skipBlock(int count) override;
    void startFrame(Side side, const FrameStart& start) override;
    void markBadFrame(Side side, int length, const QString& text) override;
    void markLineEvent(Side side, const LineEvent& event) override;
    void markNote(Side side, const QString& text) override;
    void clearBlocks() override;
    // Only the last counters are kept: the front end shows them once per batch.
    void showTotals(qint64 counterA, qint64 counterB) override;

    // ---- the front end's thread ----
    // Delivers what waits now. A message box opened by a notice serves events: a drain
    // asked for meanwhile returns at once, and what came in the meantime follows.
    void drain();
    // Called while the front end waits for a command: with Overflow::Wait the engine may be
    // waiting for room in the queue, so what waits is delivered.
    void relieve();
    // From now on the engine waits for nothing (the program ends).
    void close();

    // The least time between two deliveries (kDrainIntervalMs at first). A window sets a
    // longer one: every batch costs it a draw, and rows that fly by are read no better faster.
    void setDrainInterval(int ms);

    // Display bytes dropped because the front end could not keep up.
    qint64 droppedBytes() const;

private:
    struct Entry {
        enum class Kind {
            Block,
            Skip,
            FrameStart,
            BadFrame,
            LineEvent,
            Note,
            Clear,
            Notice,
            Terminal,
            TerminalDropped
        };
        explicit Entry(Kind k, Side s = Side::A) : kind(k), side(s) {}
        Kind kind;
        Side side;
        QByteArray bytes;
        int count = 0;
        qint64 stampMs = 0;
        FrameStart frame;
        ::LineEvent event;
        QString text;
        std::function<void(Notices&)> notice;
    };
    // Queues a notice.
    void forward(Call deliver) override;
    // Queues an entry that holds no display bytes.
    void queueMark(Entry entry);
    // Under the lock: makes room for `count` bytes as the overflow policy says.
    void makeRoomLocked(std::unique_lock<std::mutex>& lock, qint64 count);
    // Queues an entry of bytes (a display block, the terminal's bytes) within the bound.
    void queueBytes(Entry entry);
    // Under the lock: wakes the front end's thread unless a wake is on its way.
    void wakeLocked();
    void dropOldestLocked(qint64 room);
    void scheduleDrain();

    Notices& m_target;
    BlockSink& m_blocks;
    const Overflow m_overflow;
    const qint64 m_bound;

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Entry> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_dropped = 0;
    qint64 m_totals[2] = {0, 0};
    bool m_totalsChanged = false;
    // The front end looks at the queue soon without being woken: a wake is on its way, or its
    // timer runs (for an interval after each delivery).
    bool m_wakePosted = false;
    bool m_closed = false;

    // Front end's thread only.
    QObject m_context; // queued wake-ups die with it
    QTimer m_timer;
    QElapsedTimer m_sinceDrain;
    int m_interval = kDrainIntervalMs;
    bool m_draining = false;
};
