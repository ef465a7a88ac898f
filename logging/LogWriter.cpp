/*
 * Formats the traffic into a log file in one of three layouts, and keeps the file closed between
 * operations. Each public call reopens the file with reopen, writes through put or writeRaw, and
 * closes it in endOperation. endOperation turns the first failure noted during that call into the
 * end of logging and a notice to the sink. put is the one path that consults the file ring: it
 * cuts data after line ends and calls nextFile when the current file is full or due by time. The
 * row layout builds each row in m_row through placeByte and writes it with flushRow. m_lineLength,
 * m_fileEmpty and m_writingRow carry state from put and flushRow into nextFile.
 */
#include "logging/LogWriter.h"

#include "BrevantVersion.h"
#include "base/Cp1252.h"
#include "base/Notices.h"
#include "base/OutputFile.h"
#include "base/SymbolTables.h"
#include "base/TextNumbers.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

namespace {

// What a zero byte becomes inside a row.
constexpr char kZeroByte = char(127);

// The Windows-1252 byte of one character; '?' where the code page has none.
char cp1252Byte(char16_t c) {
    // Code points below 0x80 and from 0xA0 to 0xFF have the same value as their Windows-1252 byte,
    // so only the remaining characters need the table search below.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // Any other character is searched among the 32 bytes 0x80..0x9F by comparing the character
    // cp1252Char gives for each of them.
    for (int b = 0x80; b < 0xA0; ++b) {
        if (cp1252Char(quint8(b)).unicode() == c)
            return char(b);
    }
    // Characters with no byte in the code page, including a lone surrogate, become '?', so every
    // character still takes exactly one byte.
    return '?';
}

// Visits the Windows-1252 bytes of a text: one per character, one '?' per surrogate pair.
template <class F> void forEachByte(const QString& text, F&& f) {
    // The callback returns false to stop the walk early, which putSymbol uses to stop at its
    // column limit. For example, "a" followed by one surrogate pair yields the bytes 'a' and '?'.
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            if (!f('?'))
                return;
            continue;
        }
        if (!f(cp1252Byte(c)))
            return;
    }
}

// Counts the bytes forEachByte would give, which is the number of row columns a symbol takes. For
// example, "AB" plus one surrogate pair gives 3.
int byteLength(const QString& text) {
    int length = 0;
    forEachByte(text, [&](char) {
        ++length;
        return true;
    });
    return length;
}

// The length of `data` up to and including its first line end; all of it without one.
qsizetype throughFirstLineEnd(const char* data, qsizetype count) {
    // For "ab\ncd" with count 5, memchr finds the line end at offset 2, and the result is 3.
    const void* end = std::memchr(data, '\n', size_t(count));
    return end ? static_cast<const char*>(end) - data + 1 : count;
}

// The length of `data` up to and including its last line end within `limit`; 0 without one.
qsizetype throughLastLineEnd(const char* data, qsizetype limit) {
    // Scans backwards from `limit`, which must not exceed the bytes at `data`. For "ab\ncd\nef"
    // with limit 7 the result is 6; with limit 2 it is 0.
    for (qsizetype i = limit; i > 0; --i)
        if (data[i - 1] == '\n')
            return i;
    return 0;
}

// A monotonic clock, so the delays between blocks do not jump when the wall clock is set.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The row grid starts as kRowColumns blanks, so placeByte can write any column without growing the
// array.
LogWriter::LogWriter()
    : m_msClock(steadyMs), m_localClock([] { return QDateTime::currentDateTime(); }),
      m_row(kRowColumns, ' ') {
    // A failure of the file layer shows in its result; the first of an operation decides what
    // happens (see endOperation), once the file is closed again. Only a file that cannot be
    // created is told in the file layer's own words (see startLog).
    m_file.setShowErrors(false);
}

void LogWriter::setMessageSink(Notices* sink) {
    m_sink = sink;
    // The file layer reports to the same sink, so the creation error startLog lets it show arrives
    // at the same place as the writer's own notices.
    m_file.setMessageSink(sink);
}

void LogWriter::setClocks(MsClock msClock, LocalClock localClock) {
    m_msClock = std::move(msClock);
    m_localClock = std::move(localClock);
    // The ring is handed the same local clock, so clocks replaced in tests drive the ring's timing
    // as well as the headers.
    m_ring.setClock(m_localClock);
}

void LogWriter::setConfig(const LogConfig& config, const SymbolTables& symbols) {
    m_config = config;
    // The configuration is copied, but the symbol tables are only pointed to; placeByte reads them
    // for every byte.
    m_symbols = &symbols;
}

void LogWriter::writeRaw(const char* data, qsizetype count) {
    // After the first failure of an operation nothing more is written, so no bytes land in the
    // file behind a gap.
    if (m_operationFailed)
        return;
    // Only bytes the file layer accepted are added to the ring's count for the current file.
    if (!m_file.writeBlock(data, qint32(count)))
        noteFailure();
    else
        m_ring.add(count);
}

// Worked case: room 100 and 150 bytes at a line start, with line ends after bytes 40 and 90, write
// 90 bytes. The remaining 60 then exceed the room of 10 and contain no line end within it, so the
// file is not empty, nextFile runs, and the 60 bytes go into the new file.
void LogWriter::put(const char* data, qsizetype count) {
    while (count > 0 && !m_operationFailed) {
        qsizetype take = count;
        if (m_ring.active()) {
            // A file ends only at a line end: the line under way is finished first.
            const bool atLineStart = m_lineLength == 0 || m_lineLength >= kLongestRawLine;
            const qint64 room = m_ring.room();
            const bool timeUp = m_ring.dueByTime();
            if ((timeUp || count > room) && !atLineStart) {
                // Mid-line, the data up to the first line end is written even past the room or the
                // time limit; data without any line end is written whole.
                take = throughFirstLineEnd(data, count);
            } else if (timeUp) {
                // When the time is up at a line start, nothing is written here; the new file is
                // begun first.
                take = 0;
            } else if (count > room) {
                // The whole lines that still fit; a line longer than a whole file fills
                // a file that holds nothing else.
                take = throughLastLineEnd(data, qsizetype(room));
                // A file holding only its header gets the first line whole even when it is longer
                // than the room, because a fresh file would have no more room; without this, put
                // would create new files without end.
                if (take == 0 && m_fileEmpty)
                    take = throughFirstLineEnd(data, count);
            }
            if (take == 0) {
                // A false result means the failure is already noted; the rest of the data is
                // dropped, and endOperation ends logging.
                if (!nextFile())
                    return;
                // The same data is tried again against the new file's room.
                continue;
            }
        }
        writeRaw(data, take);
        const qsizetype lastEnd = throughLastLineEnd(data, take);
        // Bytes after the last line end of this chunk, or the old length grown by the chunk. For
        // example, "ab\ncd" gives 2, and a following "ef" gives 4.
        m_lineLength = lastEnd > 0 ? take - lastEnd : m_lineLength + take;
        m_fileEmpty = false;
        data += take;
        count -= take;
    }
}

void LogWriter::putLine(const QString& text) {
    // Goes through put, so a note or a paragraph header is also subject to the ring's rules.
    const QByteArray bytes = toCp1252(text) + LineFile::kLineEnd;
    put(bytes.constData(), bytes.size());
}

// The header goes through writeRaw, so it can never itself cause a change of file, and it does not
// change m_lineLength.
void LogWriter::writeHeader() {
    QStringList lines;
    lines << QStringLiteral("Logfile Brevant Version %1").arg(QLatin1String(kVersion));
    lines << QStringLiteral("More information can be found at : ") + QLatin1String(kWebAddress);
    if (!m_identifier.isEmpty())
        lines << QStringLiteral("Identifier : ") + m_identifier;
    // The quoted parts of the format string are literal text; the unquoted letters are replaced by
    // the local date and time.
    lines << m_localClock().toString(QStringLiteral("'created : 'dd.MM.yyyy HH:mm:ss' by '")) +
                 m_userName;
    lines << QStringLiteral("Remember to use a non-proportional characterset to view "
                            "correctly !");
    // The empty string yields a blank line between the header and the traffic.
    lines << QString();
    for (const QString& line : lines)
        writeRawLine(line);
}

void LogWriter::writeRawLine(const QString& text) {
    const QByteArray bytes = toCp1252(text) + LineFile::kLineEnd;
    writeRaw(bytes.constData(), bytes.size());
}

bool LogWriter::nextFile() {
    // A file that cannot be closed leaves m_path on the old file; the failure is only noted here
    // and is reported by endOperation.
    if (m_file.isOpen() && !m_file.close()) {
        noteFailure();
        return false;
    }
    m_path = m_ring.next();
    // The create-write mode empties a file that already exists under the ring's next name.
    if (!m_file.openFile(m_path, LineFile::kModeCreateWrite)) {
        noteFailure();
        return false;
    }
    writeHeader();
    // A row of the row layout that goes on a paragraph begun in the previous file.
    if (m_writingRow && m_config.layout == LogConfig::Complex && !m_config.singleLine &&
        m_hasLastSide) {
        if (const QString header = paragraphHeader(m_lastSide); !header.isEmpty())
            writeRawLine(header);
    }
    m_ring.prune();
    // The header does not count as content, so the first over-long line may still fill this file
    // whole.
    m_fileEmpty = true;
    // Also false when a header write failed, because writeRaw only notes the failure.
    return !m_operationFailed;
}

bool LogWriter::startNextFile() {
    if (!ringActive())
        return false;
    // The file is closed between operations, so nextFile finds nothing to close and opens the next
    // file. endOperation then closes it and reports any failure from either step.
    m_operationFailed = false;
    nextFile(); // a failure is told by endOperation
    return endOperation();
}

void LogWriter::noteFailure() {
    // Only the first failure is kept, so the message names the original error rather than one that
    // followed from it.
    if (m_operationFailed)
        return;
    m_operationFailed = true;
    m_operationError = m_file.lastSystemError();
}

bool LogWriter::reopen() {
    m_operationFailed = false;
    // The append mode plus seekEnd puts the block after what is already there, including bytes
    // another process wrote under the name.
    if (m_file.openFile(m_path, LineFile::kModeCreateAppend) && m_file.seekEnd())
        return true;
    noteFailure();
    // A file that cannot be opened ends logging at once; callers simply return.
    endOperation();
    return false;
}

bool LogWriter::endOperation() {
    // The file is closed even after a failure, so no handle stays open between operations.
    if (!m_file.close()) // a failure to close counts as well
        noteFailure();
    if (!m_operationFailed)
        return true;
    // The flag is cleared so that a later startLog begins without a failure left over.
    m_operationFailed = false;
    m_active = false;
    m_ring.stop();
    // A row under way is dropped, since there is no file left to finish it in.
    clearRow();
    if (m_sink) {
        m_sink->showIndicator(Notices::Indicator::Logging, false);
        m_sink->loggingStateChanged();
        m_sink->fileWriteFailed(OutputFile::failureText(QStringLiteral("log file"), m_path,
                                                        m_operationError ? m_operationError : EIO,
                                                        QStringLiteral("Logging stopped.")));
    }
    return false;
}

bool LogWriter::startLog(const QString& path, const QString& identifier) {
    m_basePath = QFileInfo(path).absoluteFilePath();
    m_identifier = identifier;
    // Every field a previous log could have left behind is reset before anything else can fail.
    m_failureCause.clear();
    m_active = false;
    m_operationFailed = false;
    m_ring.stop();
    m_path = m_basePath;
    if (m_config.ring.active()) {
        if (!m_ring.start(m_basePath, m_config.ring)) {
            // A ring that refuses the name is not reported through the sink; the caller reads
            // failureCause.
            m_failureCause = m_ring.failureCause();
            return false;
        }
        m_path = m_ring.next();
    }
    // Errors are shown only around this one call; every other failure goes through noteFailure and
    // endOperation.
    m_file.setShowErrors(true); // a file that cannot be created is told in the file layer's words
    const bool created = m_file.openFile(m_path, LineFile::kModeCreateWrite);
    m_file.setShowErrors(false);
    if (!created) {
        m_ring.stop();
        return false;
    }
    m_active = true;
    // The created file's device and inode are recorded for followMovedFile.
    struct stat made {};
    if (::stat(QFile::encodeName(m_path).constData(), &made) == 0) {
        m_createdDevice = made.st_dev;
        m_createdInode = made.st_ino;
    }
    clearRow();
    m_hasLastSide = false;
    m_lineLength = 0;
    writeHeader();
    // Set after the header, because writeHeader bypasses put and does not touch this flag.
    m_fileEmpty = true;
    // The first block's delay is measured from the start of logging.
    m_previousTime = m_msClock();
    // Closes the new file; false when the header could not be written, and logging has then ended
    // and been reported.
    return endOperation();
}

bool LogWriter::followMovedFile() {
    // With a ring, the file names are the ring's business, and the current state is returned
    // unchanged.
    if (!m_active || m_ring.active())
        return m_active;
    const QByteArray name = QFile::encodeName(m_basePath);
    struct stat now {};
    // The same device and inode mean the file under the name is still the one startLog created. A
    // failed stat (the file was removed) falls through to the restart.
    if (::stat(name.constData(), &now) == 0 && quint64(now.st_dev) == m_createdDevice &&
        quint64(now.st_ino) == m_createdInode)
        return true; // not moved: the log goes on
    // stopLog appends through reopen, which creates or appends to whatever file now carries the
    // name.
    stopLog(); // a row under way ends in the file under the name, with what came since the move
    QByteArray since;
    QFile later(m_basePath);
    // These bytes are the traffic logged since the move, without a header; startLog empties the
    // file, so they are read before it runs.
    if (later.open(QIODevice::ReadOnly))
        since = later.readAll();
    if (!startLog(m_basePath, m_identifier))
        return false;
    // With nothing saved, the result is whether startLog left logging running; a failed reopen has
    // already ended logging and reported it.
    if (since.isEmpty() || !reopen())
        return m_active;
    // writeRaw rather than put, since no ring is active on this path.
    writeRaw(since.constData(), since.size());
    return endOperation();
}

bool LogWriter::stopLog() {
    bool written = true;
    // Only a row under way needs writing; finished rows are already in the file.
    if (m_active && m_rowCount > 0) {
        written = reopen();
        if (written) {
            flushRow();
            written = endOperation();
        }
    }
    clearRow();
    // Logging ends whether or not the last row was written.
    m_active = false;
    m_ring.stop();
    return written;
}

void LogWriter::logBlock(const char* data, int count, bool sideA, bool startsFrame) {
    // A paused log (not enabled) skips the block without touching the file.
    if (!m_active || !m_config.enabled || data == nullptr || count <= 0)
        return;
    // Each block is one operation: reopen, format, then endOperation closes the file.
    if (!reopen())
        return; // logging has ended
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    switch (m_config.layout) {
    case LogConfig::SingleHex:
        logSingleHex(bytes, count, sideA);
        break;
    case LogConfig::PlainAscii:
        put(data, count);
        break;
    // The row layout, and any layout value other than the two above.
    default:
        logComplex(bytes, count, sideA, startsFrame);
        break;
    }
    endOperation();
}

void LogWriter::logNote(bool sideA, const QString& text) {
    if (!m_active || !m_config.enabled || !reopen())
        return;
    // In the raw layout a line end is put first, so the note starts on a line of its own.
    if (m_config.layout == LogConfig::PlainAscii)
        put(LineFile::kLineEnd, 2);
    else if (m_config.layout != LogConfig::SingleHex)
        flushRow(); // the next block begins a new row
    putLine(QStringLiteral("! Comport %1: %2").arg(sideA ? 'A' : 'B').arg(text));
    endOperation();
}

// One line per byte: two hex digits, the side and the delay since the previous block, which
// only the first byte of a block carries. The lines of a block are written at once.
void LogWriter::logSingleHex(const unsigned char* bytes, int count, bool sideA) {
    // The delay runs from the end of the previous block, because m_previousTime is taken after the
    // put below. Three bytes give three lines, and only the first carries the delay; the others
    // carry 0.
    const qint64 delay = m_msClock() - m_previousTime;
    m_out.resize(0);
    const char* side = sideA ? "\tA\t" : "\tB\t";
    for (int i = 0; i < count; ++i) {
        // kHexPairs holds the two hex digits of each byte value.
        m_out.append(kHexPairs[bytes[i]].data(), 2);
        m_out += side;
        m_out += QByteArray::number(i == 0 ? delay : 0);
        m_out += LineFile::kLineEnd;
    }
    put(m_out.constData(), m_out.size());
    m_previousTime = m_msClock();
}

// The time is taken at the start of the block, unlike logSingleHex, which takes it after writing.
void LogWriter::logComplex(const unsigned char* bytes, int count, bool sideA, bool startsFrame) {
    const qint64 blockTime = m_msClock();
    const qint64 delay = blockTime - m_previousTime;
    m_previousTime = blockTime;
    const LogConfig& c = m_config;
    bool paragraph;
    // The checks run in order: a timeout first, then a change of side, else a new paragraph only
    // when no row is under way. For example, with timeoutMs 100 a delay of 250 starts a paragraph
    // even on the same side.
    if (c.paragraphAfterTimeout && delay > c.timeoutMs)
        paragraph = true;
    else if (c.paragraph && (!m_hasLastSide || m_lastSide != sideA))
        paragraph = true;
    else
        paragraph = m_rowCount == 0;
    if (paragraph)
        startParagraph(sideA);
    else if (startsFrame)
        flushRow();
    m_lastSide = sideA;
    m_hasLastSide = true;
    for (int i = 0; i < count; ++i)
        placeByte(bytes[i]);
}

void LogWriter::startParagraph(bool sideA) {
    // The row under way is flushed first, so a header never lands inside a row.
    flushRow();
    const QString header = paragraphHeader(sideA);
    if (m_config.singleLine)
        m_rowPrefix = toCp1252(header + QLatin1Char(' '));
    else
        putLine(header);
}

QString LogWriter::paragraphHeader(bool sideA) const {
    const LogConfig& c = m_config;
    QString header;
    if (c.timestamp) {
        const QDateTime now = m_localClock();
        header = now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        if (c.milliseconds)
            header += QStringLiteral(":%1").arg(now.time().msec(), 3, 10, QLatin1Char('0'));
    }
    if (c.addPortNames) {
        if (!header.isEmpty())
            header += QStringLiteral("     ");
        header += sideA ? QStringLiteral("Comport A") : QStringLiteral("Comport B");
        const QString& label =
            c.usePortNumber ? (sideA ? m_labelA : m_labelB) : (sideA ? c.nameA : c.nameB);
        if (!label.isEmpty())
            header += QStringLiteral(" ('") + label + QStringLiteral("')");
    }
    return header;
}

int LogWriter::putSymbol(int column, const QString& symbol, int limit) {
    forEachByte(symbol, [&](char b) {
        if (column >= limit)
            return false;
        // A zero byte would end the text when it is shown, so it becomes byte 127.
        m_row[column++] = b == 0 ? kZeroByte : b;
        return true;
    });
    return column;
}

void LogWriter::placeByte(unsigned char value) {
    const LogConfig& c = m_config;
    // Default tables are used when setConfig has not been called yet.
    static const SymbolTables defaults;
    const SymbolTables& symbols = m_symbols ? *m_symbols : defaults;
    const bool ascii = c.content != LogConfig::HexOnly;
    const bool hex = c.content != LogConfig::AsciiOnly;
    const bool asciiSymbols = ascii && c.asciiSymbols;
    const bool hexSymbols = hex && c.hexSymbols;
    const int perRow = std::clamp(c.bytesPerRow, 1, 48);
    // Example: 16 bytes per row with ASCII symbols gives a hex start of 58 and an ASCII limit of
    // 57; without symbols it gives 26 and 25. In hex-only mode the hex part starts at column 0.
    const int hexStart = !ascii ? 0 : (c.asciiSymbols ? 3 * perRow + 10 : perRow + 10);
    const int asciiLimit = hex ? hexStart - 1 : kRowColumns;
    const QString& asciiSymbol = symbols.ascii[value];
    const QString& hexSymbol = symbols.hex[value];

    auto fits = [&] {
        if (ascii) {
            const int end = asciiSymbols ? m_asciiColumn + byteLength(asciiSymbol) : m_rowCount + 1;
            if (end > asciiLimit)
                return false;
        }
        if (hex) {
            const int end = hexSymbols ? hexStart + m_hexColumn + byteLength(hexSymbol)
                                       : hexStart + 3 * m_rowCount + 2;
            if (end > kRowColumns)
                return false;
        }
        return true;
    };
    // Only a row that already holds bytes is ended early; the first byte of a row is always
    // placed, cut by putSymbol if it is longer than its part.
    if (m_rowCount > 0 && !fits())
        flushRow(); // the byte begins the next row

    if (ascii) {
        if (asciiSymbols) {
            m_asciiColumn = putSymbol(m_asciiColumn, asciiSymbol, asciiLimit);
        } else if (m_rowCount < asciiLimit) {
            m_row[m_rowCount] = value == 0 ? kZeroByte : char(value);
        }
    }
    if (hex) {
        if (hexSymbols) {
            // m_hexColumn is relative to the hex start and skips one extra column, which leaves a
            // blank after each hex symbol.
            m_hexColumn = putSymbol(hexStart + m_hexColumn, hexSymbol, kRowColumns) - hexStart + 1;
        } else if (const int column = hexStart + 3 * m_rowCount; column + 1 < kRowColumns) {
            putHexByte(quint8(value), m_row.data() + column);
        }
    }
    if (++m_rowCount >= perRow)
        flushRow();
}

void LogWriter::flushRow() {
    if (m_rowCount == 0)
        return;
    // Trailing blanks are trimmed, so a short row ends at its last character.
    qsizetype end = m_row.size();
    while (end > 0 && m_row[end - 1] == ' ')
        --end;
    m_out.resize(0);
    if (m_config.singleLine)
        m_out += m_rowPrefix;
    m_out.append(m_row.constData(), end);
    m_out += LineFile::kLineEnd;
    // Set around put, so that a change of file inside it repeats the paragraph header.
    m_writingRow = true;
    put(m_out.constData(), m_out.size());
    m_writingRow = false;
    clearRow();
}

void LogWriter::clearRow() {
    // fill with a size also restores the grid to kRowColumns characters.
    m_row.fill(' ', kRowColumns);
    m_rowCount = 0;
    m_asciiColumn = 0;
    m_hexColumn = 0;
}
