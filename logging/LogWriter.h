#pragma once

#include "base/LineFile.h"
#include "logging/FileRing.h"
#include "logging/LogConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>

class Notices;
struct SymbolTables;

// Writes the traffic into a log file while logging runs, in one of three layouts: one line
// per byte with the delay since the previous block, the raw bytes, or rows of an ASCII and a
// hex part grouped into paragraphs with headers. The file is opened, appended to and closed
// for every block, so that it is complete on disk at any moment.
//
// Rows of the "Complex Output" layout are built in a grid of kRowColumns characters: the
// ASCII part from column 0, the hex part from the hex start. Nothing is ever placed outside
// the grid and no byte is left out of a row:
//   - A byte whose texts do not fit into the rest of the row (long symbols, many bytes per
//     row with symbols) ends the row early and begins the next one; only a single symbol
//     longer than its whole part is cut at the part's end.
//   - The ASCII part ends one column before the hex start, so the hex part never overwrites
//     ASCII symbols and at least one blank separates the two.
//   - A zero byte is written as the character 127, as the display shows control bytes, so
//     the row goes on behind it.
//
// A log file that cannot be created at the start is reported in the file layer's German text
// through the message sink. Once logging runs, the first block that cannot be put into the
// file whole (the file cannot be opened again, a write or the close fails) ends logging: a log
// with a hole would pass for a complete one. The sink is then told that logging stopped (its
// indicator goes, Notices::loggingStateChanged) and which file failed and the system's reason
// (Notices::fileWriteFailed, see OutputFile::failureText); nothing is written after that.
//
// With a ring rule in the configuration at the start, the log goes into a ring of numbered
// files (see FileRing), each beginning with the log's header. A file ends only after a line
// end: the rows and lines of the log are never split, and in the raw layout the line of the
// traffic under way is finished first (a "line" of more than kLongestRawLine bytes, as binary
// traffic has, ends the file at the start of the next block instead). A file of the row layout
// that begins within a paragraph repeats the paragraph's header, so that it reads on its own.
class LogWriter {
public:
    using MsClock = std::function<qint64()>;       // a monotonic millisecond clock
    using LocalClock = std::function<QDateTime()>; // the local date and time

    static constexpr int kRowColumns = 255;
    static constexpr const char* kWebAddress = "https://brevant.example.org";
    static constexpr qsizetype kLongestRawLine = 4096;

    LogWriter();

    // Clocks other than the system's (tests).
    void setClocks(MsClock msClock, LocalClock localClock);
    // The user named in the header line "created : ... by <user>".
    void setUserName(const QString& name) { m_userName = name; }
    // Where the writer and its file layer report (the engine's Notices); none: nothing is told.
    void setMessageSink(Notices* sink);

    // Creates the file (an existing one is emptied) and writes the header; the identifier
    // line only for a non-empty identifier. False when the file cannot be created or its
    // header cannot be written (both told through the message sink). With an active ring
    // rule in the configuration the first numbered file named after `path` is created; a
    // `path` that cannot name numbered files fails with failureCause() (not told).
    bool startLog(const QString& path, const QString& identifier);
    // Why the last startLog() refused the name; empty when it did not.
    const QString& failureCause() const { return m_failureCause; }
    // Logging runs into a ring of numbered files, and the ring.
    bool ringActive() const { return m_active && m_ring.active(); }
    const FileRing& ring() const { return m_ring; }
    // With a ring: begins its next file now; a row under way goes on there. False when the
    // file could not be created (logging ended, told).
    bool startNextFile();
    // Without a ring, after a log rotation moved or removed the file: begins a new file with
    // the header under the log's name. Logging opens its file by name for each block, so what
    // was logged after the move went into a new file under the name, without the header: it
    // follows the new header, and nothing is lost. While the file under the name is still
    // the one logging created, nothing changes. False when the new file could not be created
    // (logging ended, told).
    bool followMovedFile();
    // Writes a row that is not complete yet and ends logging. False when that failed (told
    // through the message sink).
    bool stopLog();
    // Formats a block of one side by the layout of the configuration, while logging runs and
    // the configuration is enabled. `startsFrame`: the block begins a frame, which begins a
    // row of the "Complex Output" layout.
    void logBlock(const char* data, int count, bool sideA, bool startsFrame = false);
    // What happened on a line besides its bytes (a break, a byte with an error), on a line of
    // its own in every layout, marked as the log's own: "! Comport A: Break". In the raw
    // layout it stands between line ends, so the bytes around it stay as they were.
    void logNote(bool sideA, const QString& text);

    // The port label of each side, given when the side starts ("COM3:", "Terminal", ...).
    void setLabelA(const QString& label) { m_labelA = label; }
    void setLabelB(const QString& label) { m_labelB = label; }
    // Takes a copy of the configuration from the next block on (a row being built goes on)
    // and keeps a reference to the symbol tables, which must outlive the writer.
    void setConfig(const LogConfig& config, const SymbolTables& symbols);

    bool active() const { return m_active; }
    // The absolute name logging was started with, and the file written now (the same
    // without a ring).
    const QString& path() const { return m_basePath; }
    const QString& filePath() const { return m_path; }
    const LogConfig& config() const { return m_config; }

private:
    void logSingleHex(const unsigned char* bytes, int count, bool sideA);
    void logComplex(const unsigned char* bytes, int count, bool sideA, bool startsFrame);
    void startParagraph(bool sideA);
    void placeByte(unsigned char value);
    void flushRow();
    void clearRow();
    // Writes the bytes of a symbol from column `column` on, not beyond `limit`; the column
    // after the last byte written.
    int putSymbol(int column, const QString& symbol, int limit);
    // Opens the file to append a block; false (logging ended, told) when it cannot.
    bool reopen();
    // Writes into the open file, unless an earlier write of this operation failed; into a
    // ring, what the current file cannot take goes into the next one, cut after a line end.
    void put(const char* data, qsizetype count);
    void putLine(const QString& text);
    // Writes into the open file without a look at the ring; the line with its line end.
    void writeRaw(const char* data, qsizetype count);
    void writeRawLine(const QString& text);
    void writeHeader();
    QString paragraphHeader(bool sideA) const;
    // Closes the current file of the ring and creates the next with its header; false (the
    // failure noted for endOperation) when that failed.
    bool nextFile();
    // Notes the first failure of the file layer in this operation.
    void noteFailure();
    // Closes the file after an operation. False when the file layer reported a failure
    // during it: logging has ended then, and the message sink was told.
    bool endOperation();

    LineFile m_file;
    QString m_path;     // the file written now
    QString m_basePath; // the name logging was started with
    // The file startLog() created under m_basePath (device and inode), to tell it from one
    // that took its name later.
    quint64 m_createdDevice = 0, m_createdInode = 0;
    QString m_identifier;
    QString m_failureCause;
    FileRing m_ring;
    bool m_fileEmpty = true;    // the current file holds nothing but its header
    bool m_writingRow = false;  // flushRow() writes a row: a new file repeats the header
    qsizetype m_lineLength = 0; // bytes written since the last line end
    QString m_userName;
    LogConfig m_config;
    const SymbolTables* m_symbols = nullptr;
    MsClock m_msClock;
    LocalClock m_localClock;
    Notices* m_sink = nullptr;
    bool m_operationFailed = false; // the file layer reported a failure in this operation
    int m_operationError = 0;       // the system's error number of that failure

    std::atomic<bool> m_active{false}; // read by the front end's thread too
    bool m_lastSide = true;            // true: Comport A
    bool m_hasLastSide = false;
    int m_rowCount = 0;
    int m_asciiColumn = 0;
    int m_hexColumn = 0;
    QByteArray m_row;       // kRowColumns characters in Windows-1252
    QByteArray m_rowPrefix; // the paragraph header in single-line mode
    QByteArray m_out;       // what one block writes
    qint64 m_previousTime = 0;
    QString m_labelA, m_labelB;
};
