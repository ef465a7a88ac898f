#pragma once

#include "base/BlockSinks.h"
#include "serial/PortSettings.h"
#include "traffic/DisplaySettings.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>

class TrafficFormatter;

// The display stage of the data path: counts the bytes of each side and passes the block on
// to be shown, to a BlockSink: inline to a formatter of its own, or to an EngineOutbox that takes
// the raw block to the front end's thread (the data path never waits for the views).
//
// Counters are 64-bit: at the rates of local ports and pseudo-terminals a 32-bit count
// would overflow within a minute.
class TrafficDisplay {
public:
    // Shows the blocks at once through a formatter of its own. Keeps references to both: the
    // row width, the symbol tables and their switches are read from `params` for every
    // block, so changes take effect with the next block.
    TrafficDisplay(const DisplaySettings& display, DisplaySink& sink);
    // Hands the blocks to `blocks`.
    TrafficDisplay(const DisplaySettings& display, BlockSink& blocks);
    ~TrafficDisplay();

    // Shows `count` bytes of `side` (nothing for a count of 0 or less). While the display is
    // disabled nothing is shown, but the side's counter grows and the totals are shown.
    void show(Side side, const char* data, int count);

    // A frame of `side` begins with the next block; its bad check. Passed on while enabled.
    void startFrame(Side side, const FrameStart& start);
    void markBadFrame(Side side, int length, const QString& text);
    // A line event at the end of what was shown of `side`: counted, passed on while enabled.
    void markLineEvent(Side side, const LineEvent& event);
    // A note on the side's device at the end of what was shown of `side`: passed on while
    // enabled.
    void markNote(Side side, const QString& text);
    // The line events of a side since the last clear.
    qint64 lineEvents(Side side) const { return m_lineEvents[index(side)]; }

    // Empties the views, starts a new row, sets both counters to 0 and shows the totals.
    void clear();

    // Read from any thread; set on the engine's.
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }

    qint64 counter(Side side) const { return m_counter[index(side)]; }
    // Bytes in the current row, shared by both sides (with a formatter of its own).
    int column() const;

    // Takes what the user typed into the row width field: leading blanks and a sign are
    // allowed and the leading digits count; no number, 0 or less gives 1, above 128 gives
    // 128. Returns the width and sets `shownText` to what the field must show.
    static int takeRowWidth(const QString& fieldText, QString& shownText);

private:
    static int index(Side side) { return side == Side::A ? 0 : 1; }

    const DisplaySettings& m_display;
    std::unique_ptr<TrafficFormatter> m_ownFormatter;
    BlockSink& m_blocks;
    std::atomic<bool> m_enabled{true};
    qint64 m_counter[2] = {0, 0};
    qint64 m_lineEvents[2] = {0, 0};
};
