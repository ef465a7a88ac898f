#pragma once

#include <QByteArray>
#include <QString>

class Notices;

// The file class of the program. No operation throws or aborts: every failure becomes a
// result value (false, 0, -1 or an empty line) and a German message naming the cause and the
// file. The message is shown through the message sink (the engine's Notices) while showErrors is
// on and a sink is set; it is dropped otherwise.
//
// On top of the byte operations it reads and writes the program's one-value-per-line text
// format: lines end with CR LF, numbers are decimal, flags are "0" or "1", texts are stored in
// Windows-1252. While no file is open every operation except openFile, Exists and the
// settings returns at once with its "closed" result and no message.
class LineFile {
public:
    // Reasons of a failure, in the numbering of the message table.
    enum class Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    // Open mode bits and the three combinations the program uses.
    static constexpr unsigned modeRead = 0x0000;
    static constexpr unsigned modeWrite = 0x0001;
    static constexpr unsigned modeReadWrite = 0x0002;
    static constexpr unsigned modeCreate = 0x1000;
    static constexpr unsigned modeNoTruncate = 0x2000;
    static constexpr unsigned kModeRead = modeRead;                      // 0
    static constexpr unsigned kModeCreateWrite = modeCreate | modeWrite; // 0x1001, truncates
    static constexpr unsigned kModeCreateAppend = modeCreate | modeNoTruncate | modeWrite; // 0x3001

    static constexpr const char* kLineEnd = "\r\n";

    LineFile() = default;
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Opens `path` (a file already open through this object is closed first). A folder is
    // refused with accessDenied.
    bool openFile(const QString& path, unsigned mode);
    // Closes the file; the object is closed afterwards in every case. False if the system
    // reported an error while closing (buffered data may be lost).
    bool close();
    bool rewind();
    bool seekEnd();
    // Moves to `offset` bytes from the beginning (64 bits: files beyond 4 GiB included).
    bool seek(qint64 offset);
    // The position from the beginning, or -1 when closed or on error.
    qint64 position();
    // Where the file next stores data at or after `from` (SEEK_DATA): the bytes from `from` up
    // to there are a hole and read as zeros. `from` itself when the system keeps no holes, the
    // length when nothing but a hole follows; -1 when closed or on error. The position is
    // left there (Seek before reading on).
    qint64 nextData(qint64 from);
    // True if `path` names an existing file or folder; works in either state. A path that
    // simply does not exist is no error; other failures of the query are reported.
    bool exists(const QString& path);
    // The file length in bytes (64 bits, so that a recording beyond 2 GiB is read whole), or -1
    // when closed or on error.
    qint64 Length();
    // Bytes read (fewer at the end of the file); 0 when closed or on error.
    qint32 readBlock(void* buffer, qint32 count);
    bool writeBlock(const void* buffer, qint32 count);

    // One line as raw bytes, terminator included. With `lfOnly` any LF ends the line;
    // otherwise only CR LF does and a lone LF is part of the line. At the end of the file the
    // bytes collected so far are returned. `maxBytes` >= 0 stops after that many bytes. The
    // file position is directly behind the last byte returned.
    QByteArray readLine(bool lfOnly, qsizetype maxBytes = -1);
    // A text value: the line up to (not including) its LF or CR LF, decoded from
    // Windows-1252. False for a line of fewer than two bytes (end of file, a lone LF).
    bool readText(QString& out);
    // A decimal number read like atoi (leading blanks, sign, digits; anything else gives 0;
    // values beyond the 32-bit range saturate). False only at the end of the file.
    bool readInt(qint32& out);
    // readInt, then a value outside minimum..maximum becomes `fallback`; with `warn` a range
    // message naming `name` is built (and shown if showErrors).
    bool readIntInRange(qint32& out, qint32 minimum, qint32 maximum, qint32 fallback,
                        const QString& name, bool warn);
    // A flag line: exactly "0" or "1" followed by two terminator bytes.
    bool readBool(bool& out);

    // Text is encoded to Windows-1252.
    bool writeText(const QString& text);
    bool writeLine(const QString& text);
    // Bytes as they are (already Windows-1252), then the line end.
    bool writeRawLine(QByteArrayView bytes);
    bool writeInt(qint32 value);
    bool writeBool(bool value);

    void setShowErrors(bool show) { m_showErrors = show; }
    bool showErrors() const { return m_showErrors; }
    // Shows every message while showErrors is on; none (the default): messages are dropped.
    void setMessageSink(Notices* sink) { m_sink = sink; }

    // Builds "'<cause text>' beim Zugriff auf die Datei '<full path>'" and shows it if
    // showErrors; also records the cause as lastCause().
    void reportFileError(Cause cause);

    bool isOpen() const { return m_fd >= 0; }
    // The absolute path of the file last opened (or tried) through this object.
    const QString& filePath() const { return m_fullPath; }
    // The cause of the most recent failure (none until one happened).
    Cause lastCause() const { return m_lastCause; }
    // The system's error number (errno) of the most recent failure; 0 when that failure had
    // none, or none happened.
    int lastSystemError() const { return m_lastError; }

    static QString causeText(Cause cause);
    // The cause of a failed system call. `seeking` marks lseek, where EINVAL and ESPIPE mean
    // the position cannot be set.
    static Cause causeFromErrno(int error, bool seeking = false);

private:
    void report(Cause cause, const QString& path);
    // Reports the failure of a system call that set `error` (errno).
    void reportSystemError(int error, bool seeking = false);
    // Reports `cause`, which `error` (errno, or 0 for none) led to.
    void reportCause(Cause cause, int error);
    void show(const QString& message);
    qint32 readSome(void* buffer, qint32 count);
    bool seekTo(qint64 offset, int whence);

    int m_fd = -1;
    bool m_regular = false; // regular files are read in chunks, others byte by byte
    bool m_showErrors = true;
    QString m_fullPath;
    Cause m_lastCause = Cause::none;
    int m_lastError = 0;
    Notices* m_sink = nullptr;
};
