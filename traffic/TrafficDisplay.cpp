/*
 * Counts the bytes and line events of each side in 64-bit counters and forwards blocks, frames and
 * marks to a BlockSink, but only while enabled. The sink is either a formatter owned here or one
 * supplied by the caller. Counting and the totals go on even while the display is disabled.
 */
#include "traffic/TrafficDisplay.h"

#include "base/TextNumbers.h"
#include "traffic/TrafficFormatter.h"

#include <algorithm>

// m_ownFormatter is declared before m_blocks, so it is built first and m_blocks can bind to it.
TrafficDisplay::TrafficDisplay(const DisplaySettings& display, DisplaySink& sink)
    : m_display(display), m_ownFormatter(std::make_unique<TrafficFormatter>(display, sink)),
      m_blocks(*m_ownFormatter) {}

TrafficDisplay::TrafficDisplay(const DisplaySettings& display, BlockSink& blocks)
    : m_display(display), m_blocks(blocks) {}

TrafficDisplay::~TrafficDisplay() = default;

int TrafficDisplay::column() const {
    return m_ownFormatter ? m_ownFormatter->column() : 0;
}

void TrafficDisplay::show(Side side, const char* data, int count) {
    if (count <= 0 || data == nullptr)
        return;
    // The counter grows before the enabled check, so bytes are counted even while nothing is
    // shown.
    m_counter[index(side)] += count;
    // The time the block is shown is its time stamp: it was read a moment ago.
    if (enabled())
        m_blocks.showBlockAt(side, data, count, monotonicMs());
    // Totals go out for every non-empty block, enabled or not.
    m_blocks.showTotals(m_counter[0], m_counter[1]);
}

void TrafficDisplay::startFrame(Side side, const FrameStart& start) {
    if (enabled())
        m_blocks.startFrame(side, start);
}

void TrafficDisplay::markBadFrame(Side side, int length, const QString& text) {
    if (enabled())
        m_blocks.markBadFrame(side, length, text);
}

void TrafficDisplay::markLineEvent(Side side, const LineEvent& event) {
    ++m_lineEvents[index(side)];
    if (enabled())
        m_blocks.markLineEvent(side, event);
}

void TrafficDisplay::markNote(Side side, const QString& text) {
    if (enabled())
        m_blocks.markNote(side, text);
}

void TrafficDisplay::clear() {
    m_counter[0] = m_counter[1] = 0;
    m_lineEvents[0] = m_lineEvents[1] = 0;
    m_blocks.clearBlocks();
    m_blocks.showTotals(0, 0);
}

// For example, "  300" reads as 300, is capped at kMaxRowWidth + 1 and gives kMaxRowWidth. "-5",
// "0" and "abc" all give kMinRowWidth. The field then shows the clamped number.
int TrafficDisplay::takeRowWidth(const QString& fieldText, QString& shownText) {
    // Saturates, so a number of any length stays in range; no digits read as 0.
    const qint64 value =
        leadingDecimal(fieldText, {LeadingBlanks::spaces, true, qint64(kMaxRowWidth) + 1});
    int width = int(value);
    if (value < kMinRowWidth)
        width = kMinRowWidth;
    else if (value > kMaxRowWidth)
        width = kMaxRowWidth;
    shownText = QString::number(width);
    return width;
}
