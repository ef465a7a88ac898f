#pragma once

#include "base/LineEvents.h"
#include "base/Side.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>

// The beginning of a frame, as the display stage hands it on.
struct FrameStart {
    qint64 stampUs = 0;    // monotonicUs of the read that brought its first byte
    qint64 pauseUs = -1;   // quiet time on the line before it (since the last byte of either
                           // side), -1 for the first byte since the start
    bool afterCut = false; // goes on where a frame was cut at its longest
};

// Where the display stage puts what it builds: the main window's views, the headless front
// end, or a test.
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    // One call per shown block: the texts to append to the ASCII and the Hex view in the
    // side's colour. Row breaks are "\n" inside the texts.
    virtual void showTraffic(Side side, const QString& ascii, const QString& hex) = 0;
    // "Total : ComA = %1, ComB = %2" (see totalsText).
    virtual void showTotals(qint64 counterA, qint64 counterB) = 0;
    // "Clear": empty both views.
    virtual void clearTraffic() = 0;
    // The blocks that waited together have all been shown (a front end may write them out
    // at once).
    virtual void endOfBatch() {}
};

// Where the display stage hands the blocks to show: the raw bytes of each side in the order
// they went by. Built into view texts by a TrafficFormatter (the window, the tests) or into
// rows by a RowWriter (brevant-relay); an EngineOutbox carries them from the engine's thread
// to the front end's.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual void showBlock(Side side, const char* data, int count) = 0;
    // The same with the engine's time stamp of the block (monotonicMs when the display stage
    // took it); a sink that keeps no time just shows the block.
    virtual void showBlockAt(Side side, const char* data, int count, qint64 /*stampMs*/) {
        showBlock(side, data, count);
    }
    // Bytes that went by while the front end could not keep up: not shown.
    virtual void skipBlock(int count) = 0;
    // With a frame rule on the side: the next block of `side` begins a frame, which begins a
    // row. A sink that knows no frames ignores it.
    virtual void startFrame(Side /*side*/, const FrameStart& /*start*/) {}
    // The frame of `side` that ended with the last `length` bytes of that side failed its
    // check; `text` says how ("CRC expected 0x1234, got 0xABCD").
    virtual void markBadFrame(Side /*side*/, int /*length*/, const QString& /*text*/) {}
    // A line event of `side` (a break, a byte with a framing or parity error, an overrun) at the
    // end of what was handed over of that side: a byte with an error is its last byte
    // (event.length() bytes).
    virtual void markLineEvent(Side /*side*/, const LineEvent& /*event*/) {}
    // What happened to the side's device at the end of what was handed over of that side
    // ("COM33 (/dev/ttyUSB0) gone"), marked where it stands in the traffic.
    virtual void markNote(Side /*side*/, const QString& /*text*/) {}
    // "Clear": empty what shows the traffic.
    virtual void clearBlocks() = 0;
    // The byte counters of both sides.
    virtual void showTotals(qint64 counterA, qint64 counterB) = 0;
    // The blocks that waited together have all been handed over.
    virtual void endOfBatch() {}
};

// The engine's clock for the time stamps of the traffic: milliseconds of a monotonic clock.
qint64 monotonicMs();
// The same clock in microseconds.
qint64 monotonicUs();

// Where whole frames go (a capture file), each once it ended: its first byte's time
// (monotonicUs) and its bytes. Without a frame rule every block as read is a frame. `cut`: the
// frame reached the longest frame and was cut there.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void writeFrame(Side side, qint64 stampUs, const char* data, int count, bool cut) = 0;
    // A line event of `side` at `stampUs`, after the frames before it.
    virtual void writeLineEvent(Side /*side*/, qint64 /*stampUs*/, const LineEvent& /*event*/) {}
    // A note on the side's device (see BlockSink::markNote) at `stampUs`.
    virtual void writeNote(Side /*side*/, qint64 /*stampUs*/, const QString& /*text*/) {}
};

// The status text of the byte counters.
QString totalsText(qint64 counterA, qint64 counterB);

// The row width of the views and rows: the bytes of one row.
inline constexpr int kMinRowWidth = 1;
inline constexpr int kMaxRowWidth = 128;
inline int rowWidthIn(int bytesPerRow) {
    return std::clamp(bytesPerRow, kMinRowWidth, kMaxRowWidth);
}
