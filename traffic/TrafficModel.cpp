#include "traffic/TrafficModel.h"

#include "manipulation/ExchangeSet.h"
#include "settings/ParameterFile.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 kRowRecord = sizeof(quint8);
constexpr qint64 kMarkRecord = 2 * sizeof(qint64);

} // namespace

void TrafficModel::Collector::showTraffic(Side, const QString& a, const QString& h) {
    // The formatter breaks rows at the width in force now; the model's rows are already cut.
    for (QChar c : a) {
        if (c != QLatin1Char('\n'))
            ascii += c;
    }
    for (QChar c : h) {
        if (c != QLatin1Char('\n'))
            hex += c;
    }
}

TrafficModel::TrafficModel(const Parameters& params)
    : m_params(params), m_clockOffset(QDateTime::currentMSecsSinceEpoch() - monotonicMs()),
      m_formatter(std::make_unique<TrafficFormatter>(params, m_collector)) {}

TrafficModel::~TrafficModel() = default;

qint64 TrafficModel::usedBytes() const {
    return (m_end - m_begin) + qint64(m_blocks.size() * sizeof(Block)) +
           qint64(m_rowLengths.size()) * kRowRecord +
           qint64(m_groupStarts.size() * sizeof(qint64)) + qint64(m_marks.size()) * kMarkRecord;
}

void TrafficModel::setBound(qint64 bytes) {
    m_bound = std::max<qint64>(bytes, 1024);
    trim();
}

void TrafficModel::setKeepClassicRows(bool on) {
    m_classicRows = on;
    trim();
}

void TrafficModel::append(Side side, const char* data, int count, qint64 stampMs) {
    if (count <= 0 || data == nullptr)
        return;
    if (m_blocks.empty() || m_blocks.back().side != side || m_blocks.back().stampMs != stampMs)
        m_blocks.push_back({m_end, stampMs, side});
    for (int i = 0; i < count;) {
        if (m_chunks.empty() || m_chunks.back().size() == kChunk) {
            if (m_chunks.empty())
                m_chunkBase = m_end;
            m_chunks.emplace_back();
            m_chunks.back().reserve(kChunk);
        }
        QByteArray& chunk = m_chunks.back();
        const int take = int(std::min<qint64>(count - i, kChunk - chunk.size()));
        chunk.append(data + i, take);
        i += take;
    }
    // Rows break as the views' texts do: after the width in force, and at the next byte when
    // the row already reached a newly lowered width.
    const int width = rowWidthIn(m_params.bytesPerRow);
    for (int i = 0; i < count;) {
        if (m_needRow) {
            if (endRow() % kGroup == 0)
                m_groupStarts.push_back(m_end + i);
            m_rowLengths.push_back(0);
            m_needRow = false;
        }
        const int take = std::min(count - i, std::max(1, width - m_column));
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

void TrafficModel::skip(int count) {
    if (count <= 0)
        return;
    const int width = rowWidthIn(m_params.bytesPerRow);
    const qint64 column = qint64(m_column) + count;
    if (column >= width)
        m_needRow = true; // a row ended among the skipped bytes
    m_column = int(column % width);
}

void TrafficModel::clear() {
    m_chunks.clear();
    m_blocks.clear();
    m_rowLengths.clear();
    m_groupStarts.clear();
    m_marks.clear();
    m_chunkBase = m_begin = m_end = 0;
    m_groupBase = m_firstRow = 0;
    m_column = 0;
    m_needRow = true;
}

void TrafficModel::markHit(int hitBytes, int afterBytes) {
    std::vector<std::pair<qint64, qint64>> runs; // newest first
    qint64 left = afterBytes;
    qint64 hit = hitBytes;
    for (std::size_t b = m_blocks.size(); b-- > 0 && hit > 0;) {
        const Block& block = m_blocks[b];
        if (block.side != Side::A)
            continue;
        const qint64 start = std::max(block.start, m_begin);
        qint64 end = b + 1 < m_blocks.size() ? m_blocks[b + 1].start : m_end;
        const qint64 passed = std::min(left, end - start);
        left -= passed;
        end -= passed;
        const qint64 take = std::min(hit, end - start);
        if (take > 0) {
            runs.emplace_back(end - take, end);
            hit -= take;
        }
        if (block.start < m_begin)
            break;
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (!m_marks.empty() && m_marks.back().second >= run->first)
            m_marks.back().second = std::max(m_marks.back().second, run->second);
        else
            m_marks.push_back(*run);
    }
}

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

void TrafficModel::dropRows(qsizetype rows) {
    rows = std::min(rows, qsizetype(rowCount()) - 1); // the newest row stays
    if (rows <= 0)
        return;
    m_firstRow += rows;
    m_begin = rowStart(m_firstRow);
    // Whole groups before the oldest row go.
    const qint64 groups = m_firstRow / kGroup - m_groupBase;
    m_rowLengths.erase(m_rowLengths.begin(), m_rowLengths.begin() + groups * kGroup);
    m_groupStarts.erase(m_groupStarts.begin(), m_groupStarts.begin() + groups);
    m_groupBase += groups;
    while (m_chunks.size() > 1 && m_chunkBase + kChunk <= m_begin) {
        m_chunks.pop_front();
        m_chunkBase += kChunk;
    }
    while (m_blocks.size() > 1 && m_blocks[1].start <= m_begin)
        m_blocks.pop_front();
    while (!m_marks.empty() && m_marks.front().second <= m_begin)
        m_marks.pop_front();
}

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

char TrafficModel::byteAt(qint64 offset) const {
    const qint64 at = offset - m_chunkBase;
    return m_chunks[std::size_t(at / kChunk)].at(qsizetype(at % kChunk));
}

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

bool TrafficModel::markedAt(qint64 offset) const {
    const auto it =
        std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                         [](qint64 o, const std::pair<qint64, qint64>& m) { return o < m.first; });
    return it != m_marks.begin() && offset < std::prev(it)->second;
}

template <class F> void TrafficModel::forEachRun(qint64 from, qint64 to, F&& run) const {
    std::size_t block = blockIndex(from);
    auto mark = std::partition_point(m_marks.begin(), m_marks.end(),
                                     [from](const auto& m) { return m.second <= from; });
    for (qint64 pos = from; pos < to;) {
        while (block + 1 < m_blocks.size() && m_blocks[block + 1].start <= pos)
            ++block;
        while (mark != m_marks.end() && mark->second <= pos)
            ++mark;
        qint64 end = to;
        if (block + 1 < m_blocks.size())
            end = std::min(end, m_blocks[block + 1].start);
        const bool marked = mark != m_marks.end() && mark->first <= pos;
        if (mark != m_marks.end())
            end = std::min(end, marked ? mark->second : mark->first);
        const Side side = m_blocks[block].side;
        run(pos, end, side,
            marked ? Colour::Mark : (side == Side::A ? Colour::SideA : Colour::SideB));
        pos = end;
    }
}

void TrafficModel::textsOf(qint64 from, qint64 to, Side side, QString& ascii, QString& hex) const {
    const QByteArray data = bytes(from, to);
    m_collector.ascii.clear();
    m_collector.hex.clear();
    m_formatter->showBlock(side, data.constData(), int(data.size()));
    ascii = m_collector.ascii;
    hex = m_collector.hex;
}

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

QString TrafficModel::clockText(qint64 stampMs) const {
    return QDateTime::fromMSecsSinceEpoch(stampMs + m_clockOffset)
        .toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString TrafficModel::rowStampText(qint64 row) const {
    if (row < firstRow() || row >= endRow())
        return QString();
    const qint64 stamp = stampAt(rowStart(row));
    QString text = clockText(stamp);
    if (row > firstRow()) {
        const qint64 diff = stamp - stampAt(rowStart(row - 1));
        text += QStringLiteral(" +%1").arg(double(diff) / 1000.0, 0, 'f', 3);
    }
    return text;
}

TrafficModel::Pattern TrafficModel::parsePattern(const QString& text, bool hex) {
    Pattern pattern;
    pattern.bytes = ParseSequence(text, !hex);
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

qint64 TrafficModel::find(const Pattern& pattern, qint64 from, bool forward) const {
    const qint64 n = pattern.bytes.size();
    if (n == 0 || m_end - m_begin < n)
        return -1;
    // The first byte that must be equal is searched chunk by chunk with memchr; only where it
    // is found is the whole pattern compared.
    qsizetype key = 0;
    while (key < n && pattern.wild[key])
        ++key;
    const qint64 last = m_end - n; // the last start that fits
    if (forward) {
        for (qint64 at = std::max(from, m_begin); at <= last;) {
            if (key < n) {
                const qint64 pos = at + key - m_chunkBase;
                const QByteArray& chunk = m_chunks[std::size_t(pos / kChunk)];
                const qint64 inChunk = pos % kChunk;
                const char* begin = chunk.constData() + inChunk;
                const char* hit = static_cast<const char*>(
                    std::memchr(begin, pattern.bytes[key], std::size_t(chunk.size() - inChunk)));
                if (hit == nullptr) {
                    at += chunk.size() - inChunk;
                    continue;
                }
                at += hit - begin;
                if (at > last)
                    break;
            }
            if (matchesAt(pattern, at))
                return at;
            ++at;
        }
        return -1;
    }
    for (qint64 at = std::min(from - 1, last); at >= m_begin; --at) {
        if (matchesAt(pattern, at))
            return at;
    }
    return -1;
}
