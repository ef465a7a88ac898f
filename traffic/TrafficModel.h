#pragma once

#include "base/BlockSinks.h"
#include "logging/LogConfig.h"
#include "serial/PortSettings.h"
#include "traffic/DisplaySettings.h"
#include "traffic/TrafficFormatter.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

// The traffic the window shows, kept as the blocks the display stage handed over (side,
// bytes, the engine's time stamp) in a store of bounded size. A row holds the bytes of one
// side: it ends after the row width in force when the bytes came, where the other side's
// bytes begin, and where a frame begins. With "keep 100 rows" rows break as the classic
// display broke them: after the row width only, shared by both sides. Only where the rows
// start is kept; their texts are made on demand by a TrafficFormatter, so a view pays for the
// rows it draws, however much traffic is kept.
//
// Every byte has an offset that counts the bytes kept since the last clear; rows have
// numbers counted the same way. Dropping the oldest rows keeps the numbers of the others.
class TrafficModel {
public:
    static constexpr qint64 kDefaultBound = qint64(64) << 20;
    // "keep 100 rows": at this many rows the oldest kClassicTrimBy go.
    static constexpr int kClassicRows = 100;
    static constexpr int kClassicTrimBy = 10;

    // Row width, symbols and their switches are read from `params` (the front end's copy).
    TrafficModel(const DisplaySettings& display, const LogConfig& log);
    ~TrafficModel();

    // ---- what the display stage hands over ----
    // `stampMs` is the engine's monotonic clock (monotonicMs) when the block was shown.
    void append(Side side, const char* data, int count, qint64 stampMs);
    // Bytes not kept (the front end could not keep up): the row goes on as if they had been.
    void skip(int count);
    void clear();
    // A trigger hit: the `hitBytes` bytes of side A before the last `afterBytes` bytes of
    // side A are marked (bytes of side B in between are passed over).
    void markHit(int hitBytes, int afterBytes);
    // The next bytes of `side` begin a frame: they begin a row, which shows the frame's time
    // and the pause before it; the rows it wraps into are marked as its continuation.
    void startFrame(Side side, const FrameStart& start);
    // The frame of `side` that ended with the last `length` bytes of that side failed its
    // check: its bytes show in a colour of their own and tell `text` when hovered.
    void markBadFrame(Side side, int length, const QString& text);
    // A line event of `side` where its bytes have come to: a byte received with an error (the
    // last byte of that side) shows as a bad frame's byte does and tells the event when
    // hovered; a break or an overrun stands between two bytes (see lineEventsIn).
    void markLineEvent(Side side, const LineEvent& event);
    // A note on the side's device (it went, it came back) stands where its bytes have come to,
    // as a break does.
    void markNote(Side side, const QString& text);

    // ---- bounds ----
    // Bytes of traffic (with what the model keeps about them) kept at most; the oldest whole
    // rows go first.
    void setBound(qint64 bytes);
    qint64 bound() const { return m_bound; }
    // With `on`, at most about kClassicRows rows are kept, as the classic display did.
    void setKeepClassicRows(bool on);
    bool keepClassicRows() const { return m_classicRows; }
    // What the store takes now, in the measure of the bound.
    qint64 usedBytes() const;

    // ---- rows ----
    qint64 firstRow() const { return m_firstRow; }
    qint64 endRow() const { return m_groupBase * kGroup + qint64(m_rowLengths.size()); }
    qint64 rowCount() const { return endRow() - m_firstRow; }
    // The last row is complete: the next byte starts a new one.
    bool lastRowEnded() const { return m_needRow && rowCount() > 0; }
    // Bytes [rowStart, rowEnd) of a row.
    qint64 rowStart(qint64 row) const;
    qint64 rowEnd(qint64 row) const;
    // The row that holds byte `offset` (firstRow() for offsets before the store).
    qint64 rowOf(qint64 offset) const;

    // What a row shows: the texts of both views and their coloured runs.
    enum class Colour { SideA, SideB, Mark, Bad };
    struct Run {
        qsizetype start = 0, length = 0;
        Colour colour = Colour::SideA;
        bool operator==(const Run&) const = default;
    };
    struct RowText {
        QString ascii, hex;
        std::vector<Run> asciiRuns, hexRuns;
    };
    RowText rowText(qint64 row) const;
    // How a row came to begin.
    enum class RowKind {
        Plain,         // after the row width, a change of side or a clear (no frames)
        Frame,         // the first row of a frame
        FrameAfterCut, // the first row of a frame that goes on where one was cut at its longest
        Continued,     // a further row of a frame that wrapped at the row width
    };
    RowKind rowKind(qint64 row) const;
    Side rowSide(qint64 row) const { return sideAt(rowStart(row)); }
    // The byte whose text covers character `index` of a row's text in the ASCII (or the Hex)
    // view, or -1.
    qint64 byteAtChar(qint64 row, bool hex, qsizetype index) const;
    // Where byte `offset`'s text lies in its row's text: [start, end) in the chosen view.
    std::pair<qsizetype, qsizetype> charsOfByte(qint64 offset, bool hex) const;

    // ---- bytes ----
    qint64 beginOffset() const { return m_begin; }
    qint64 endOffset() const { return m_end; }
    Side sideAt(qint64 offset) const;
    // The engine's time stamp of the block that holds `offset`.
    qint64 stampAt(qint64 offset) const;
    bool markedAt(qint64 offset) const;
    // What the check of the bad frame that holds `offset` said; empty for any other byte.
    QString badFrameText(qint64 offset) const;
    // The breaks and overruns that stand in a row: the character (in the chosen view) before
    // which each stands, as many as its row's text is long when it stands at its end.
    std::vector<qsizetype> lineEventsIn(qint64 row, bool hex) const;
    // What stands right before byte `offset` (breaks, overruns), one per line; empty if none.
    QString lineEventTextBefore(qint64 offset) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    // The hex of the bytes of rows `first` to `last`, a line for each frame among them (one
    // line without frames), bytes apart by blanks.
    QString hexOfRows(qint64 first, qint64 last) const;

    // "hh:mm:ss.mmm" of a monotonic stamp in local time.
    QString clockText(qint64 stampMs) const;
    // A row's time: the clock of its first byte and the difference to the previous row's,
    // "hh:mm:ss.mmm +1.234" (no difference for the oldest row). The first row of a frame
    // shows the time of the read of the frame's first byte and the pause before the frame
    // (none for the first frame); its further rows show kContinuedMark, and the first row of
    // a frame that goes on after a cut kContinuedMark before its time.
    QString rowStampText(qint64 row) const;
    static constexpr char16_t kContinuedMark = u'\u21B3'; // "↳"
    // The monotonic time of a row in microseconds: the frame's for a frame's first row, else
    // the engine's stamp of its first byte.
    qint64 rowStampUs(qint64 row) const;
    // The side column: "A" or "B", and the side's name of the log settings where one is set.
    QString sideLabel(Side side) const;

    // ---- find ----
    // Bytes to look for; a wild byte matches any byte.
    struct Pattern {
        QByteArray bytes;
        QByteArray wild; // one flag byte per pattern byte
        bool isEmpty() const { return bytes.isEmpty(); }
    };
    // Text mode: the characters in Windows-1252. Hex mode: digit pairs as eXchange reads
    // them, and "3F" matches any byte.
    static Pattern parsePattern(const QString& text, bool hex);
    // The first match starting at or after `from` (forward) or the last one starting before
    // `from` (backward), across rows and sides; -1 if there is none.
    qint64 find(const Pattern& pattern, qint64 from, bool forward) const;

private:
    struct Block {
        qint64 start;
        qint64 stampMs;
        Side side;
    };
    // The first row of a frame.
    struct FrameRow {
        qint64 row;
        qint64 stampUs;
        qint64 pauseUs;
    };
    // The bytes [from, to) of a frame that failed its check.
    struct BadRun {
        qint64 from, to;
        QString text;
    };
    // A break or an overrun: it stands before byte `offset` of its side.
    struct LineMark {
        qint64 offset;
        Side side;
        QString text;
    };
    // Row flags, one byte per row beside its length.
    enum RowFlag : quint8 { kFrameRow = 1, kAfterCut = 2, kContinued = 4 };
    static constexpr qint64 kChunk = 64 * 1024;
    // Rows are kept as their lengths (a row holds at most 128 bytes), with the offset of
    // every kGroup-th row for finding a row's start.
    static constexpr qint64 kGroup = 256;
    int rowLength(qint64 row) const {
        return m_rowLengths[std::size_t(row - m_groupBase * kGroup)];
    }
    quint8 rowFlags(qint64 row) const {
        return m_rowFlags[std::size_t(row - m_groupBase * kGroup)];
    }
    // Begins a row at byte `offset` with `flags`.
    void beginRow(qint64 offset, quint8 flags);
    // The runs of the bytes of `side` among the last `length` bytes of that side, passing over
    // the last `after` bytes of that side and over the other side's bytes; oldest first.
    std::vector<std::pair<qint64, qint64>> lastBytesOf(Side side, qint64 length,
                                                       qint64 after) const;
    char byteAt(qint64 offset) const;
    bool matchesAt(const Pattern& pattern, qint64 at) const;
    // The pattern's byte that must be equal and is the rarest in the store; -1 if all are wild.
    qsizetype rarestByte(const Pattern& pattern) const;
    std::size_t blockIndex(qint64 offset) const;
    void trim();
    void dropRows(qsizetype rows);
    // Runs of one side and one marking inside [from, to), calling `run(from, to, colour)`.
    template <class F> void forEachRun(qint64 from, qint64 to, F&& run) const;
    // The texts of bytes [from, to) of one colour, without row breaks.
    void textsOf(qint64 from, qint64 to, Side side, QString& ascii, QString& hex) const;

    const DisplaySettings& m_display;
    const LogConfig& m_log; // the sides' names
    qint64 m_bound = kDefaultBound;
    bool m_classicRows = false;

    std::deque<QByteArray> m_chunks; // m_chunks[i] holds bytes from m_chunkBase + i * kChunk
    QByteArray m_spareChunk;         // the last chunk dropped, kept to be filled again
    qint64 m_chunkBase = 0;
    qint64 m_begin = 0; // oldest kept byte
    qint64 m_end = 0;   // one past the newest
    std::deque<Block> m_blocks;
    std::deque<quint8> m_rowLengths;  // rows from m_groupBase * kGroup on
    std::deque<quint8> m_rowFlags;    // RowFlag bits of the same rows
    std::deque<qint64> m_groupStarts; // first byte of rows m_groupBase * kGroup, ... + kGroup, ...
    qint64 m_groupBase = 0;
    qint64 m_firstRow = 0; // the oldest kept row (rows of its group before it are gone)
    std::deque<std::pair<qint64, qint64>> m_marks; // marked bytes [first, second), in order
    std::deque<FrameRow> m_frames;                 // frames' first rows, in order
    std::deque<BadRun> m_bad;                      // bytes of bad frames, in order
    std::deque<LineMark> m_lineMarks;              // breaks and overruns, in order
    int m_column = 0;                              // bytes in the current row
    bool m_needRow = true;                         // the next byte starts a row
    Side m_rowSide = Side::A;                      // the side of the current row
    bool m_inFrame = false;                        // the current row belongs to a frame
    bool m_framePending[2] = {false, false};       // a frame of side A / B begins next
    FrameStart m_pendingFrame[2];
    qint64 m_clockOffset; // wall clock minus monotonic clock, ms
    // The local time's offset from UTC, valid for wall clock times [from, to).
    mutable qint64 m_zoneOffsetMs = 0, m_zoneFrom = 0, m_zoneTo = 0;

    // Makes the texts of the rows. Its sink collects them; row breaks are taken out.
    class Collector : public DisplaySink {
    public:
        void showTraffic(Side, const QString& ascii, const QString& hex) override;
        void showTotals(qint64, qint64) override {}
        void clearTraffic() override {}
        QString ascii, hex;
    };
    mutable Collector m_collector;
    mutable std::unique_ptr<TrafficFormatter> m_formatter;
};
