/*
 * Keeps the traffic of both sides in a bounded store of fixed-size byte chunks, addressed by
 * offsets that keep growing for the whole run, with the stored range being m_begin..m_end. On top
 * of the bytes it keeps rows (one length byte and one flag byte each, plus one start offset per
 * kGroup rows), blocks of one side and time stamp, and trigger marks, bad-frame runs, frame rows
 * and line marks, each sorted by offset or row. append extends all of these, and trim or dropRows
 * discards the oldest rows together with whatever lies before them. Row texts are made by running
 * a TrafficFormatter into a Collector, and find looks for byte patterns starting from the
 * pattern's rarest byte.
 */
#include "traffic/TrafficModel.h"

#include "manipulation/ExchangeSet.h"

#include "base/TextNumbers.h"
#include <QDateTime>

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// These are flat per-record costs for usedBytes. A row costs one length byte and one flag byte,
// and a bad run costs a fixed estimate whatever its text.
constexpr qint64 kRowRecord = 2 * sizeof(quint8); // length and flags
constexpr qint64 kMarkRecord = 2 * sizeof(qint64);
constexpr qint64 kBadRecord = 64; // a bad frame's run and its text

int sideIndex(Side side) {
    return side == Side::A ? 0 : 1;
}

} // namespace

// textsOf empties ascii and hex before each call, so the Collector holds only the last formatted
// piece.
void TrafficModel::Collector::showTraffic(Side, const QString& a, const QString& h) {
    // The formatter breaks rows at the width in force now; the model's rows are already cut.
    ascii += a;
    hex += h;
    ascii.remove(QLatin1Char('\n'));
    hex.remove(QLatin1Char('\n'));
}

// m_clockOffset is the gap between the wall clock and the monotonic clock at construction.
// clockText adds it to turn monotonic stamps into times of day.
TrafficModel::TrafficModel(const DisplaySettings& display, const LogConfig& log)
    : m_display(display), m_log(log),
      m_clockOffset(QDateTime::currentMSecsSinceEpoch() - monotonicMs()),
      m_formatter(std::make_unique<TrafficFormatter>(display, m_collector)) {}

TrafficModel::~TrafficModel() = default;

// This is an estimate: it counts the stored bytes m_end - m_begin rather than the capacity of the
// chunks, plus the flat record costs.
qint64 TrafficModel::usedBytes() const {
    return (m_end - m_begin) + qint64(m_blocks.size() * sizeof(Block)) +
           qint64(m_rowLengths.size()) * kRowRecord +
           qint64(m_groupStarts.size() * sizeof(qint64)) + qint64(m_marks.size()) * kMarkRecord +
           qint64(m_frames.size() * sizeof(FrameRow)) + qint64(m_bad.size()) * kBadRecord;
}

void TrafficModel::setBound(qint64 bytes) {
    // A bound below 1024 bytes is raised to 1024, and the new bound takes effect at once.
    m_bound = std::max<qint64>(bytes, 1024);
    trim();
}

void TrafficModel::setKeepClassicRows(bool on) {
    m_classicRows = on;
    trim();
}

// A group start is recorded at every row number divisible by kGroup. rowStart then adds at most
// kGroup - 1 row lengths to a group's start.
void TrafficModel::beginRow(qint64 offset, quint8 flags) {
    if (endRow() % kGroup == 0)
        m_groupStarts.push_back(offset);
    m_rowLengths.push_back(0);
    m_rowFlags.push_back(flags);
    m_needRow = false;
}

void TrafficModel::append(Side side, const char* data, int count, qint64 stampMs) {
    if (count <= 0 || data == nullptr)
        return;
    // Successive appends of the same side with the same stamp extend the last block instead of
    // adding one.
    if (m_blocks.empty() || m_blocks.back().side != side || m_blocks.back().stampMs != stampMs)
        m_blocks.push_back({m_end, stampMs, side});
    for (int i = 0; i < count;) {
        // Every chunk but the last is exactly kChunk bytes, so an offset maps to a chunk by
        // division. m_chunkBase is the offset of the first chunk's byte 0 and is set only when the
        // store is empty.
        if (m_chunks.empty() || m_chunks.back().size() == kChunk) {
            if (m_chunks.empty())
                m_chunkBase = m_end;
            if (m_spareChunk.capacity() >= kChunk) {
                m_chunks.push_back(std::exchange(m_spareChunk, QByteArray()));
            } else {
                m_chunks.emplace_back();
                m_chunks.back().reserve(kChunk);
            }
        }
        QByteArray& chunk = m_chunks.back();
        const int take = int(std::min<qint64>(count - i, kChunk - chunk.size()));
        chunk.append(data + i, take);
        i += take;
    }
    // Rows break after the width in force, and at the next byte when the row already reached
    // a newly lowered width. Unless rows are kept as the classic display kept them, a row
    // also ends where the other side's bytes or a frame begin.
    const bool apart = !m_classicRows;
    // A pending frame is consumed even with classic rows, where it then marks nothing.
    bool frame = std::exchange(m_framePending[sideIndex(side)], false) && apart;
    // The very first row needs no break. Any later change of side, or a new frame, closes the
    // current row early and restarts the column.
    if (apart && rowCount() > 0 && (side != m_rowSide || frame)) {
        m_needRow = true;
        m_column = 0;
    }
    // m_inFrame is cleared on a change of side, so only rows of the same side can be flagged as
    // continued.
    if (side != m_rowSide)
        m_inFrame = false;
    m_rowSide = side;
    const int width = rowWidthIn(m_display.bytesPerRow);
    for (int i = 0; i < count;) {
        if (m_needRow) {
            quint8 flags = 0;
            if (frame) {
                const FrameStart& start = m_pendingFrame[sideIndex(side)];
                flags = kFrameRow | (start.afterCut ? kAfterCut : 0);
                m_frames.push_back({endRow(), start.stampUs, start.pauseUs});
                m_inFrame = true;
                frame = false;
            } else if (m_inFrame) {
                flags = kContinued;
            }
            beginRow(m_end + i, flags);
        }
        // With width 16, column 10 and 20 bytes, the first take is 6, which ends the row, and the
        // second is 14. If the width was lowered to 8 while the column is 10, max(1, ...) takes
        // one byte, the column becomes 11 and is at least 8, so the row ends there.
        const int take = std::min(count - i, std::max(1, width - m_column));
        // Row lengths are stored in one byte each.
        m_rowLengths.back() = quint8(m_rowLengths.back() + take);
        m_column += take;
        i += take;
        if (m_column >= width) {
            m_column = 0;
            m_needRow = true;
        }
    }
    m_end += count;
    trim();
}

// Only recorded here; the next append of this side turns it into a frame row.
void TrafficModel::startFrame(Side side, const FrameStart& start) {
    m_framePending[sideIndex(side)] = true;
    m_pendingFrame[sideIndex(side)] = start;
}

// Skipped bytes are not stored and m_end stays put; only the column moves. With width 16 and
// column 10, skipping 20 bytes gives 30, which ends a row, and leaves column 14, so the next
// stored row takes only 2 bytes.
void TrafficModel::skip(int count) {
    if (count <= 0)
        return;
    const int width = rowWidthIn(m_display.bytesPerRow);
    const qint64 column = qint64(m_column) + count;
    if (column >= width)
        m_needRow = true; // a row ended among the skipped bytes
    m_column = int(column % width);
}

// m_needRow is set so that the next append opens a new row.
void TrafficModel::clear() {
    m_chunks.clear();
    m_blocks.clear();
    m_rowLengths.clear();
    m_rowFlags.clear();
    m_groupStarts.clear();
    m_marks.clear();
    m_frames.clear();
    m_bad.clear();
    m_lineMarks.clear();
    m_chunkBase = m_begin = m_end = 0;
    m_groupBase = m_firstRow = 0;
    m_column = 0;
    m_needRow = true;
    m_inFrame = false;
    m_framePending[0] = m_framePending[1] = false;
}

// Walks the blocks newest first. It passes over the newest `after` bytes of `side`, then collects
// up to `length` bytes, and returns the runs oldest first. For example, with blocks A [0,10), B
// [10,20) and A [20,25), length 8 and after 2, the result is [5,10) and [20,23).
std::vector<std::pair<qint64, qint64>> TrafficModel::lastBytesOf(Side side, qint64 length,
                                                                 qint64 after) const {
    std::vector<std::pair<qint64, qint64>> runs; // newest first
    for (std::size_t b = m_blocks.size(); b-- > 0 && length > 0;) {
        const Block& block = m_blocks[b];
        if (block.side != side)
            continue;
        const qint64 start = std::max(block.start, m_begin);
        qint64 end = b + 1 < m_blocks.size() ? m_blocks[b + 1].start : m_end;
        const qint64 passed = std::min(after, end - start);
        after -= passed;
        end -= passed;
        const qint64 take = std::min(length, end - start);
        if (take > 0) {
            runs.emplace_back(end - take, end);
            length -= take;
        }
        // A block that began before m_begin is the oldest that still has bytes, so the walk stops
        // there.
        if (block.start < m_begin)
            break;
    }
    std::reverse(runs.begin(), runs.end());
    return runs;
}

// Runs arrive in ascending order. A run that overlaps or touches the last mark widens it, which
// keeps m_marks sorted and disjoint.
void TrafficModel::markHit(int hitBytes, int afterBytes) {
    for (const auto& run : lastBytesOf(Side::A, hitBytes, afterBytes)) {
        if (!m_marks.empty() && m_marks.back().second >= run.first)
            m_marks.back().second = std::max(m_marks.back().second, run.second);
        else
            m_marks.push_back(run);
    }
}

void TrafficModel::markBadFrame(Side side, int length, const QString& text) {
    for (const auto& [from, to] : lastBytesOf(side, length, 0)) {
        // Each run is inserted after every run with the same start, which keeps m_bad sorted by
        // start.
        const auto at = std::upper_bound(m_bad.begin(), m_bad.end(), from,
                                         [](qint64 o, const BadRun& r) { return o < r.from; });
        m_bad.insert(at, BadRun{from, to, text});
    }
}

// An event that covers bytes is shown as a bad run over its last bytes. Otherwise it becomes a
// zero-width mark at the current end.
void TrafficModel::markLineEvent(Side side, const LineEvent& event) {
    if (event.length() > 0)
        markBadFrame(side, event.length(), event.text());
    else
        m_lineMarks.push_back(LineMark{m_end, side, event.text()});
}

void TrafficModel::markNote(Side side, const QString& text) {
    m_lineMarks.push_back(LineMark{m_end, side, text});
}

// Returns character positions in the row's hex or ASCII text. A mark inside the row gives the
// first character of its byte. A mark at the row's end gives the end of the last byte, or 0 for an
// empty row.
std::vector<qsizetype> TrafficModel::lineEventsIn(qint64 row, bool hex) const {
    std::vector<qsizetype> at;
    if (m_lineMarks.empty() || row < m_firstRow || row >= endRow())
        return at;
    const qint64 from = rowStart(row), to = rowEnd(row);
    const Side side = rowSide(row);
    const auto first = std::lower_bound(m_lineMarks.begin(), m_lineMarks.end(), from,
                                        [](const LineMark& m, qint64 o) { return m.offset < o; });
    for (auto it = first; it != m_lineMarks.end() && it->offset <= to; ++it) {
        // A mark at a row's end belongs to that row only when no row of its side follows.
        if (it->side != side || (it->offset == to && to < m_end && sideAt(to) == side))
            continue;
        at.push_back(it->offset < to ? charsOfByte(it->offset, hex).first
                                     : (from < to ? charsOfByte(to - 1, hex).second : 0));
    }
    return at;
}

// Joins, one per line, the texts of all marks at exactly this offset that belong to the side of
// the byte there.
QString TrafficModel::lineEventTextBefore(qint64 offset) const {
    QStringList texts;
    const auto first = std::lower_bound(m_lineMarks.begin(), m_lineMarks.end(), offset,
                                        [](const LineMark& m, qint64 o) { return m.offset < o; });
    for (auto it = first; it != m_lineMarks.end() && it->offset == offset; ++it) {
        if (it->side == sideAt(offset))
            texts << it->text;
    }
    return texts.join(QLatin1Char('\n'));
}

// In classic mode, reaching kClassicRows lines drops one batch of kClassicTrimBy rows. Each
// further full batch over the limit drops one more batch.
void TrafficModel::trim() {
    if (m_classicRows) {
        // As the classic display counted lines: an ended last row leaves an empty line.
        const qint64 lines = rowCount() + (lastRowEnded() ? 1 : 0);
        if (lines >= kClassicRows)
            dropRows(qsizetype(((lines - kClassicRows) / kClassicTrimBy + 1) * kClassicTrimBy));
    }
    const qint64 used = usedBytes();
    if (used <= m_bound)
        return;
    // Down to 15/16 of the bound, so that a steady stream does not trim for every block.
    qint64 excess = used - (m_bound - m_bound / 16);
    qsizetype rows = 0;
    while (excess > 0 && rows + 1 < rowCount()) {
        excess -= rowLength(m_firstRow + rows) + kRowRecord;
        ++rows;
    }
    dropRows(rows);
}

// Only whole groups of row records are erased. The records from the start of m_firstRow's group
// stay, so rowStart can still add up from the group's start offset.
void TrafficModel::dropRows(qsizetype rows) {
    rows = std::min(rows, qsizetype(rowCount()) - 1); // the newest row stays
    if (rows <= 0)
        return;
    m_firstRow += rows;
    m_begin = rowStart(m_firstRow);
    // Whole groups before the oldest row go.
    const qint64 groups = m_firstRow / kGroup - m_groupBase;
    m_rowLengths.erase(m_rowLengths.begin(), m_rowLengths.begin() + groups * kGroup);
    m_rowFlags.erase(m_rowFlags.begin(), m_rowFlags.begin() + groups * kGroup);
    m_groupStarts.erase(m_groupStarts.begin(), m_groupStarts.begin() + groups);
    m_groupBase += groups;
    // A chunk goes only when all of it lies before m_begin, and the last chunk always stays. Each
    // freed chunk replaces the spare one.
    while (m_chunks.size() > 1 && m_chunkBase + kChunk <= m_begin) {
        // The oldest chunk takes the newest bytes next: memory handed back and asked for
        // again would be cleared and mapped anew, page by page, for every 64 KiB of traffic.
        m_spareChunk = std::move(m_chunks.front());
        m_spareChunk.resize(0);
        m_chunks.pop_front();
        m_chunkBase += kChunk;
    }
    // The block covering m_begin stays; a block goes only when the next one starts at or before
    // m_begin.
    while (m_blocks.size() > 1 && m_blocks[1].start <= m_begin)
        m_blocks.pop_front();
    while (!m_marks.empty() && m_marks.front().second <= m_begin)
        m_marks.pop_front();
    while (!m_frames.empty() && m_frames.front().row < m_firstRow)
        m_frames.pop_front();
    while (!m_bad.empty() && m_bad.front().to <= m_begin)
        m_bad.pop_front();
    // Marks exactly at m_begin stay because the test is strict, while marks and bad runs that end
    // at m_begin go.
    while (!m_lineMarks.empty() && m_lineMarks.front().offset < m_begin)
        m_lineMarks.pop_front();
}

// The row must lie in a group whose records are still held, which means row >= m_groupBase *
// kGroup.
qint64 TrafficModel::rowStart(qint64 row) const {
    const qint64 group = row / kGroup;
    qint64 start = m_groupStarts[std::size_t(group - m_groupBase)];
    for (qint64 r = group * kGroup; r < row; ++r)
        start += rowLength(r);
    return start;
}

qint64 TrafficModel::rowEnd(qint64 row) const {
    return rowStart(row) + rowLength(row);
}

// upper_bound finds the first group starting after the offset, so the group before it holds the
// offset, and rows are then walked from that group's start. An offset past the end gives the last
// row, and the result is never below m_firstRow.
qint64 TrafficModel::rowOf(qint64 offset) const {
    if (rowCount() == 0)
        return m_firstRow;
    const auto group = std::upper_bound(m_groupStarts.begin(), m_groupStarts.end(), offset);
    qint64 row =
        (m_groupBase + std::max<qint64>(0, qint64(group - m_groupStarts.begin()) - 1)) * kGroup;
    qint64 start = m_groupStarts[std::size_t(row / kGroup - m_groupBase)];
    while (row + 1 < endRow() && start + rowLength(row) <= offset)
        start += rowLength(row++);
    return std::max(row, m_firstRow);
}

// Expects an offset inside the stored range.
char TrafficModel::byteAt(qint64 offset) const {
    const qint64 at = offset - m_chunkBase;
    return m_chunks[std::size_t(at / kChunk)].at(qsizetype(at % kChunk));
}

// Gives one line of hex per frame. For example, rows 3..6 with a frame beginning at row 5 give the
// bytes of rows 3..4 on one line and rows 5..6 on the next.
QString TrafficModel::hexOfRows(qint64 first, qint64 last) const {
    QStringList lines;
    qint64 from = rowStart(first);
    for (qint64 row = first + 1; row <= last + 1; ++row) {
        const bool frameBegins = row <= last && (rowKind(row) == RowKind::Frame ||
                                                 rowKind(row) == RowKind::FrameAfterCut);
        if (row > last || frameBegins) {
            const qint64 to = row > last ? rowEnd(last) : rowStart(row);
            lines << hexText(bytes(from, to), HexGaps::between);
            from = to;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The range is clipped to the stored bytes and copied chunk by chunk, at most up to each chunk's
// end at a time.
QByteArray TrafficModel::bytes(qint64 from, qint64 to) const {
    from = std::max(from, m_begin);
    to = std::min(to, m_end);
    QByteArray out;
    if (to <= from)
        return out;
    out.reserve(qsizetype(to - from));
    while (from < to) {
        const qint64 at = from - m_chunkBase;
        const QByteArray& chunk = m_chunks[std::size_t(at / kChunk)];
        const qint64 inChunk = at % kChunk;
        const qint64 take = std::min(to - from, kChunk - inChunk);
        out.append(chunk.constData() + inChunk, qsizetype(take));
        from += take;
    }
    return out;
}

// Returns the last block starting at or before the offset; an offset before the first block gives
// 0.
std::size_t TrafficModel::blockIndex(qint64 offset) const {
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                                     [](qint64 o, const Block& b) { return o < b.start; });
    return std::size_t(std::max<qint64>(0, qint64(it - m_blocks.begin()) - 1));
}

Side TrafficModel::sideAt(qint64 offset) const {
    return m_blocks.empty() ? Side::A : m_blocks[blockIndex(offset)].side;
}

qint64 TrafficModel::stampAt(qint64 offset) const {
    return m_blocks.empty() ? 0 : m_blocks[blockIndex(offset)].stampMs;
}

// Marks are sorted and disjoint, so only the last mark starting at or before the offset can
// contain it.
bool TrafficModel::markedAt(qint64 offset) const {
    const auto it =
        std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                         [](qint64 o, const std::pair<qint64, qint64>& m) { return o < m.first; });
    return it != m_marks.begin() && offset < std::prev(it)->second;
}

QString TrafficModel::badFrameText(qint64 offset) const {
    const auto it = std::upper_bound(m_bad.begin(), m_bad.end(), offset,
                                     [](qint64 o, const BadRun& r) { return o < r.from; });
    return it != m_bad.begin() && offset < std::prev(it)->to ? std::prev(it)->text : QString();
}

// A trigger's mark shows over a bad frame's colour.
template <class F> void TrafficModel::forEachRun(qint64 from, qint64 to, F&& run) const {
    // Splits [from, to) at block borders and at the edges of marks and bad runs. It calls `run`
    // once for each piece of a single side and colour: a mark wins over a bad run, which wins over
    // the side's colour. The three cursors only move forward, so a row is walked once.
    std::size_t block = blockIndex(from);
    auto mark = std::partition_point(m_marks.begin(), m_marks.end(),
                                     [from](const auto& m) { return m.second <= from; });
    auto bad = std::partition_point(m_bad.begin(), m_bad.end(),
                                    [from](const BadRun& b) { return b.to <= from; });
    for (qint64 pos = from; pos < to;) {
        while (block + 1 < m_blocks.size() && m_blocks[block + 1].start <= pos)
            ++block;
        while (mark != m_marks.end() && mark->second <= pos)
            ++mark;
        while (bad != m_bad.end() && bad->to <= pos)
            ++bad;
        qint64 end = to;
        if (block + 1 < m_blocks.size())
            end = std::min(end, m_blocks[block + 1].start);
        const bool marked = mark != m_marks.end() && mark->first <= pos;
        // Inside a mark the piece ends at the mark's end; before a mark it ends where the mark
        // begins.
        if (mark != m_marks.end())
            end = std::min(end, marked ? mark->second : mark->first);
        const bool inBad = bad != m_bad.end() && bad->from <= pos;
        if (bad != m_bad.end())
            end = std::min(end, inBad ? bad->to : bad->from);
        const Side side = m_blocks[block].side;
        Colour colour = side == Side::A ? Colour::SideA : Colour::SideB;
        if (marked)
            colour = Colour::Mark;
        else if (inBad)
            colour = Colour::Bad;
        run(pos, end, side, colour);
        pos = end;
    }
}

// The formatter is shared and works with the current symbol settings. The row breaks it inserts
// are removed by the Collector, so its running column does not affect the text.
void TrafficModel::textsOf(qint64 from, qint64 to, Side side, QString& ascii, QString& hex) const {
    const QByteArray data = bytes(from, to);
    m_collector.ascii.clear();
    m_collector.hex.clear();
    m_formatter->showBlock(side, data.constData(), int(data.size()));
    ascii = m_collector.ascii;
    hex = m_collector.hex;
}

// Each run records its start and length in the row text and its colour, for both views.
TrafficModel::RowText TrafficModel::rowText(qint64 row) const {
    RowText text;
    if (row < firstRow() || row >= endRow())
        return text;
    QString ascii, hex;
    forEachRun(rowStart(row), rowEnd(row), [&](qint64 from, qint64 to, Side side, Colour colour) {
        textsOf(from, to, side, ascii, hex);
        text.asciiRuns.push_back({text.ascii.size(), ascii.size(), colour});
        text.hexRuns.push_back({text.hex.size(), hex.size(), colour});
        text.ascii += ascii;
        text.hex += hex;
    });
    return text;
}

// Symbols can vary in length, so each byte from the row's start is formatted on its own. The
// result is the [start, end) character span of the byte, and the cost grows with its column.
std::pair<qsizetype, qsizetype> TrafficModel::charsOfByte(qint64 offset, bool hex) const {
    if (offset < m_begin || offset >= m_end)
        return {0, 0};
    qsizetype at = 0;
    QString ascii, hexText;
    for (qint64 b = rowStart(rowOf(offset)); b <= offset; ++b) {
        textsOf(b, b + 1, sideAt(b), ascii, hexText);
        const qsizetype length = hex ? hexText.size() : ascii.size();
        if (b == offset)
            return {at, at + length};
        at += length;
    }
    return {0, 0};
}

// The inverse of charsOfByte: it returns the byte whose text holds character `index`, or -1 past
// the row's text.
qint64 TrafficModel::byteAtChar(qint64 row, bool hex, qsizetype index) const {
    if (row < firstRow() || row >= endRow() || index < 0)
        return -1;
    qsizetype at = 0;
    QString ascii, hexText;
    for (qint64 b = rowStart(row); b < rowEnd(row); ++b) {
        textsOf(b, b + 1, sideAt(b), ascii, hexText);
        at += hex ? hexText.size() : ascii.size();
        if (index < at)
            return b;
    }
    return -1;
}

// Formatted by hand: QDateTime's text costs a time zone look-up per row drawn. The zone's
// offset is looked up once per quarter of an hour of the clock.
QString TrafficModel::clockText(qint64 stampMs) const {
    // The zone offset is cached for a quarter-hour window aligned on wall time. For example, wall
    // 1,000,000 ms gives the window [900,000, 1,800,000); the double modulo keeps the window right
    // for negative times.
    constexpr qint64 kZoneCheck = 15 * 60 * 1000;
    constexpr qint64 kDay = 24 * 3600 * 1000;
    const qint64 wall = stampMs + m_clockOffset;
    if (wall < m_zoneFrom || wall >= m_zoneTo) {
        m_zoneOffsetMs = qint64(QDateTime::fromMSecsSinceEpoch(wall).offsetFromUtc()) * 1000;
        m_zoneFrom = wall - ((wall % kZoneCheck) + kZoneCheck) % kZoneCheck;
        m_zoneTo = m_zoneFrom + kZoneCheck;
    }
    // The time of day is in ms, kept in 0..kDay - 1 even for negative sums.
    const qint64 ms = ((wall + m_zoneOffsetMs) % kDay + kDay) % kDay;
    const int parts[4] = {int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                          int(ms % 1000)};
    // The text is pre-filled as 12 colons. Each two-digit part skips one colon, and the
    // milliseconds turn the colon before them into a dot. For example, 45,296,789 ms gives
    // "12:34:56.789".
    QString text(12, QLatin1Char(':'));
    QChar* out = text.data();
    for (int p = 0; p < 4; ++p) {
        if (p == 3) {
            out[-1] = QLatin1Char('.');
            *out++ = QLatin1Char(char('0' + parts[p] / 100));
            *out++ = QLatin1Char(char('0' + parts[p] / 10 % 10));
            *out++ = QLatin1Char(char('0' + parts[p] % 10));
        } else {
            *out++ = QLatin1Char(char('0' + parts[p] / 10));
            *out++ = QLatin1Char(char('0' + parts[p] % 10));
            ++out;
        }
    }
    return text;
}

// The continued flag takes priority over the frame flags.
TrafficModel::RowKind TrafficModel::rowKind(qint64 row) const {
    if (row < firstRow() || row >= endRow())
        return RowKind::Plain;
    const quint8 flags = rowFlags(row);
    if (flags & kContinued)
        return RowKind::Continued;
    if (flags & kFrameRow)
        return flags & kAfterCut ? RowKind::FrameAfterCut : RowKind::Frame;
    return RowKind::Plain;
}

// Frame rows use their frame's microsecond stamp. Other rows use the millisecond stamp of their
// first byte's block. m_frames is in row order, so it can be searched by binary search.
qint64 TrafficModel::rowStampUs(qint64 row) const {
    if (row < firstRow() || row >= endRow())
        return 0;
    if (rowFlags(row) & kFrameRow) {
        const auto frame = std::partition_point(m_frames.begin(), m_frames.end(),
                                                [row](const FrameRow& f) { return f.row < row; });
        if (frame != m_frames.end() && frame->row == row)
            return frame->stampUs;
    }
    return stampAt(rowStart(row)) * 1000;
}

namespace {

// For example, 1,234,567 µs gives " +1.235"; negative spans show as " +0.000".
QString secondsText(qint64 us) {
    return QStringLiteral(" +%1").arg(double(std::max<qint64>(0, us)) / 1e6, 0, 'f', 3);
}

} // namespace

// A continued row shows only the mark, and a frame after a cut shows the mark and the clock. A
// frame with a known pause adds the pause, and a plain row adds the time since the stamp of the
// row before.
QString TrafficModel::rowStampText(qint64 row) const {
    if (row < firstRow() || row >= endRow())
        return QString();
    const quint8 flags = rowFlags(row);
    if (flags & kContinued)
        return QString(QChar(kContinuedMark));
    const qint64 stampUs = rowStampUs(row);
    const QString clock = clockText(stampUs / 1000);
    if (flags & kFrameRow) {
        if (flags & kAfterCut)
            return QChar(kContinuedMark) + QLatin1Char(' ') + clock;
        const auto frame = std::partition_point(m_frames.begin(), m_frames.end(),
                                                [row](const FrameRow& f) { return f.row < row; });
        return frame != m_frames.end() && frame->pauseUs >= 0 ? clock + secondsText(frame->pauseUs)
                                                              : clock;
    }
    return row > firstRow() ? clock + secondsText(stampUs - rowStampUs(row - 1)) : clock;
}

// A blank name gives just the letter; otherwise it is the letter, a blank and the trimmed name.
QString TrafficModel::sideLabel(Side side) const {
    const QString& name = side == Side::A ? m_log.nameA : m_log.nameB;
    const QString letter = side == Side::A ? QStringLiteral("A") : QStringLiteral("B");
    return name.trimmed().isEmpty() ? letter : letter + QLatin1Char(' ') + name.trimmed();
}

// Only in hex mode do bytes equal to '?' in the parsed sequence become wildcards.
TrafficModel::Pattern TrafficModel::parsePattern(const QString& text, bool hex) {
    Pattern pattern;
    pattern.bytes = parseSequence(text, !hex);
    pattern.wild.fill(0, pattern.bytes.size());
    if (hex) {
        for (qsizetype i = 0; i < pattern.bytes.size(); ++i)
            pattern.wild[i] = pattern.bytes[i] == '?' ? 1 : 0;
    }
    return pattern;
}

bool TrafficModel::matchesAt(const Pattern& pattern, qint64 at) const {
    for (qsizetype i = 0; i < pattern.bytes.size(); ++i) {
        if (!pattern.wild[i] && byteAt(at + i) != pattern.bytes[i])
            return false;
    }
    return true;
}

// Returns the first non-wild position whose byte is least frequent in the sample, or -1 when every
// byte is wild. With fewer than three chunks the same chunk is counted more than once, which does
// not change the order.
qsizetype TrafficModel::rarestByte(const Pattern& pattern) const {
    // How often each byte value occurs in a sample of the store: the oldest, a middle and the
    // newest chunk, at most kSample bytes of each.
    constexpr qsizetype kSample = 16 * 1024;
    quint32 counts[256] = {};
    if (!m_chunks.empty()) {
        for (std::size_t c : {std::size_t(0), m_chunks.size() / 2, m_chunks.size() - 1}) {
            const QByteArray& chunk = m_chunks[c];
            const qsizetype n = std::min(chunk.size(), kSample);
            for (qsizetype i = 0; i < n; ++i)
                ++counts[quint8(chunk[i])];
        }
    }
    qsizetype key = -1;
    for (qsizetype i = 0; i < pattern.bytes.size(); ++i) {
        if (!pattern.wild[i] &&
            (key < 0 || counts[quint8(pattern.bytes[i])] < counts[quint8(pattern.bytes[key])]))
            key = i;
    }
    return key;
}

// The rarest byte that must be equal is looked for with memchr (memrchr going back) through
// the store's chunks; only where it is found is the whole pattern compared.
qint64 TrafficModel::find(const Pattern& pattern, qint64 from, bool forward) const {
    // Forward, this finds the first match starting at or after `from`; backward, the last match
    // starting before `from`. A return of -1 means no match.
    const qint64 n = pattern.bytes.size();
    if (n == 0 || m_end - m_begin < n)
        return -1;
    const qint64 last = m_end - n; // the last start that fits
    const qsizetype key = rarestByte(pattern);
    if (key < 0) { // every byte is wild: any place fits
        if (forward)
            return std::max(from, m_begin) <= last ? std::max(from, m_begin) : -1;
        return std::min(from - 1, last) >= m_begin ? std::min(from - 1, last) : -1;
    }
    const char wanted = pattern.bytes[key];
    if (forward) {
        // Candidates' key bytes lie in [lo, hi].
        qint64 pos = std::max(from, m_begin) + key;
        const qint64 hi = last + key;
        while (pos <= hi) {
            const qint64 at = pos - m_chunkBase;
            const QByteArray& chunk = m_chunks[std::size_t(at / kChunk)];
            const qint64 inChunk = at % kChunk;
            // The span ends at the chunk's filled end or at hi, whichever comes first; the last
            // chunk may hold fewer than kChunk bytes.
            const qint64 span = std::min<qint64>(chunk.size() - inChunk, hi - pos + 1);
            const char* begin = chunk.constData() + inChunk;
            const auto* hit =
                static_cast<const char*>(std::memchr(begin, wanted, std::size_t(span)));
            if (hit == nullptr) {
                pos += span;
                continue;
            }
            pos += hit - begin;
            if (matchesAt(pattern, pos - key))
                return pos - key;
            // A key byte that did not lead to a full match is passed over, and the scan goes on
            // after it.
            ++pos;
        }
        return -1;
    }
    // Backward candidates start at most at from - 1 and no later than the last start that fits.
    qint64 pos = std::min(from - 1, last) + key; // candidates' key bytes in [lo, pos]
    const qint64 lo = m_begin + key;
    while (pos >= lo) {
        const qint64 at = pos - m_chunkBase;
        const QByteArray& chunk = m_chunks[std::size_t(at / kChunk)];
        const qint64 inChunk = at % kChunk;
        // The span reaches back to the chunk's first byte or to lo, whichever is nearer.
        const qint64 span = std::min<qint64>(inChunk + 1, pos - lo + 1);
        const char* begin = chunk.constData() + inChunk - span + 1;
        const auto* hit = static_cast<const char*>(memrchr(begin, wanted, std::size_t(span)));
        if (hit == nullptr) {
            pos -= span;
            continue;
        }
        pos -= (begin + span - 1) - hit;
        if (matchesAt(pattern, pos - key))
            return pos - key;
        --pos;
    }
    return -1;
}
