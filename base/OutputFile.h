#pragma once

#include <QString>
#include <QtGlobal>

// open(2) of `path` with `flags` (and mode 0666 less the umask for a new file), tried again
// when a signal interrupted it, unless the program is ending (see endWaits); the descriptor,
// or -1 with errno set (EINTR for an open the end cut short).
int openRetrying(const QString& path, int flags);
// The program is ending (a front end's handler of SIGTERM or SIGINT calls this; it is safe in
// a signal handler): an open that waits (a fifo without a reader or writer) gives up at the
// signal instead of waiting on.
void endWaits();
bool waitsEnded();
// Writes all `count` bytes to `fd`, again after a signal; `done` counts what went out. 0, or
// the system's error of the write that failed (a write that takes nothing counts as ENOSPC,
// a full medium, rather than looping for ever).
int writeFully(int fd, const char* data, qint64 count, qint64& done);

// A file the program writes while traffic runs (the recorder file, the terminal's download
// capture, a capture): what it is given is written whole, or the file ends. The first write
// that fails closes the file, and failure() then says which file failed and why, in the
// system's words (strerror), for Notices::fileWriteFailed. A file that ends that way is never
// written again, so it never holds a hole that passes for complete traffic.
//
// Lengths and offsets are 64 bits. Writes go straight to the system (no buffer of its own),
// so that what a write call accepted is in the file when it returns.
class OutputFile {
public:
    // `kind` names the file in the message ("recorder file"), `ended` says what stopped with
    // it ("Recording stopped.").
    OutputFile(QString kind, QString ended);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path` for writing; an existing file is emptied. A file still open is closed
    // first (as close() does). False, with the system's error in error(), when it cannot be
    // created; that is no write failure (the commands tell it in their own words).
    bool create(const QString& path);
    // Writes all `count` bytes. False when the file is not open, or when a write failed: the
    // file has been closed then and failure() tells it.
    bool write(const void* data, qint64 count);
    // Closes the file. False when the system reported an error while closing (what was
    // written may be lost); failure() tells it.
    bool close();

    bool isOpen() const { return m_fd >= 0; }
    // The absolute path of the file last created.
    const QString& path() const { return m_path; }
    // Bytes written since create().
    qint64 written() const { return m_written; }
    // The system's error number of the last failure (create, write or close), 0 for none.
    int error() const { return m_error; }
    // After a failed write or close: "Writing the <kind> '<path>' failed: <reason>.\n<ended>";
    // empty otherwise.
    const QString& failure() const { return m_failure; }

    // The message of a failed write: which file, why (the system's text of `error`), and what
    // stopped with it. For writers that keep a file layer of their own (the log writer).
    static QString failureText(const QString& kind, const QString& path, int error,
                               const QString& ended);

private:
    void fail(int error);

    const QString m_kind;
    const QString m_ended;
    QString m_path;
    QString m_failure;
    int m_fd = -1;
    int m_error = 0;
    qint64 m_written = 0;
};
