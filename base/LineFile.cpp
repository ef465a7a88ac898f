/*
 * Wraps a POSIX file descriptor with error reporting and the program's line-based text format. A
 * failed system call becomes a Cause through causeFromErrno (or openCause when opening) and is
 * stored with its errno. report then builds the German message, which is shown only when
 * showErrors is on and a sink is set. How lines are read depends on the file kind that fstat finds
 * at open: regular files are read in growing chunks and the surplus is given back by seeking,
 * other files byte by byte.
 */
#include "base/LineFile.h"

#include "base/Cp1252.h"
#include "base/Notices.h"
#include "base/OutputFile.h"
#include "base/TextNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString absolutePath(const QString& path) {
    // Resolves against the current folder: "a/../b.txt" in /home/x becomes /home/x/b.txt.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

// ENOENT means a missing file, or a missing folder on the way to it; the two have their own
// causes.
LineFile::Cause openCause(int error, const QString& fullPath) {
    if (error == ENOENT) {
        // A missing parent folder, or no known path, gives badPath rather than fileNotFound.
        if (fullPath.isEmpty() || !QFileInfo(QFileInfo(fullPath).absolutePath()).isDir())
            return LineFile::Cause::badPath;
        return LineFile::Cause::fileNotFound;
    }
    return LineFile::causeFromErrno(error);
}

} // namespace

LineFile::~LineFile() {
    close();
}

QString LineFile::causeText(Cause cause) {
    switch (cause) {
    case Cause::none:
        return QStringLiteral("Kein Fehler");
    case Cause::genericException:
        return QStringLiteral("Unbekannter Fehler");
    case Cause::fileNotFound:
        return QStringLiteral("Datei nicht gefunden");
    case Cause::badPath:
        return QStringLiteral("Ungültiger Pfad");
    case Cause::tooManyOpenFiles:
        return QStringLiteral("Zu viele offene Dateien");
    case Cause::accessDenied:
        return QStringLiteral("Zugriff verweigert");
    case Cause::invalidFile:
        return QStringLiteral("Ungültiger File-Handler");
    case Cause::removeCurrentDir:
        return QStringLiteral("Aktuelles Verzeichnis kann nicht gelöscht werden");
    case Cause::directoryFull:
        return QStringLiteral("Keine weiteren Directory-Einträge möglich");
    case Cause::badSeek:
        return QStringLiteral("File-Pointer kann nicht gesetzt werden");
    case Cause::hardIO:
        return QStringLiteral("Hardware Fehler");
    case Cause::sharingViolation:
        return QStringLiteral("SHARE-Verletzung");
    case Cause::lockViolation:
        return QStringLiteral("Gelockte Datei erneut gelockt");
    case Cause::diskFull:
        return QStringLiteral("Speichermedium voll");
    case Cause::endOfFile:
        return QStringLiteral("Datei-Ende erreicht");
    }
    return QString();
}

LineFile::Cause LineFile::causeFromErrno(int error, bool seeking) {
    switch (error) {
    case ENOENT:
        return Cause::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return Cause::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return Cause::accessDenied;
    case EMFILE:
    case ENFILE:
        return Cause::tooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
        return Cause::diskFull;
    case EBADF:
        return Cause::invalidFile;
    case EIO:
        return Cause::hardIO;
    case ESPIPE:
    case EINVAL:
        // EINVAL and ESPIPE mean an unsettable position only when lseek reports them; elsewhere
        // they map to the generic cause.
        return seeking ? Cause::badSeek : Cause::genericException;
    default:
        return Cause::genericException;
    }
}

void LineFile::show(const QString& message) {
    if (m_showErrors && m_sink)
        m_sink->showMessage(message);
}

void LineFile::report(Cause cause, const QString& path) {
    m_lastCause = cause;
    show(QStringLiteral("'") + causeText(cause) + QStringLiteral("' beim Zugriff auf die Datei '") +
         path + QStringLiteral("'"));
}

void LineFile::reportFileError(Cause cause) {
    reportCause(cause, 0);
}

void LineFile::reportSystemError(int error, bool seeking) {
    reportCause(causeFromErrno(error, seeking), error);
}

void LineFile::reportCause(Cause cause, int error) {
    m_lastError = error; // with the cause, before the message goes out
    report(cause, m_fullPath);
}

bool LineFile::openFile(const QString& path, unsigned mode) {
    if (isOpen())
        close();
    // An empty path leaves m_fullPath empty, which openCause then treats as badPath.
    m_fullPath = path.isEmpty() ? QString() : absolutePath(path);

    int flags = O_CLOEXEC;
    // Only the low two bits pick the access mode; the value 3 falls to read-only, like 0.
    switch (mode & 0x3) {
    case modeWrite:
        flags |= O_WRONLY;
        break;
    case modeReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    if (mode & modeCreate) {
        flags |= O_CREAT;
        // kModeCreateWrite (0x1001) truncates, while kModeCreateAppend (0x3001) keeps the content;
        // O_APPEND is not set, so the position still starts at 0.
        if (!(mode & modeNoTruncate))
            flags |= O_TRUNC;
    }

    const int fd = openRetrying(path, flags);
    if (fd < 0) {
        // errno is saved at once, because openCause queries QFileInfo, which may change it.
        const int error = errno;
        reportCause(openCause(error, m_fullPath), error);
        return false;
    }
    struct stat st {};
    // If fstat fails, st stays zeroed: the file is accepted and m_regular becomes false, so
    // readLine reads it byte by byte.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd); // a folder opened for reading is no file to read
        reportCause(Cause::accessDenied, EISDIR);
        return false;
    }
    m_fd = fd;
    m_regular = S_ISREG(st.st_mode);
    return true;
}

bool LineFile::close() {
    if (!isOpen())
        return true;
    const int result = ::close(m_fd);
    // The descriptor is forgotten before the result is checked, so the object is closed even on
    // failure.
    m_fd = -1;
    // After EINTR the descriptor is released on Linux; only real errors are reported.
    if (result != 0 && errno != EINTR) {
        reportSystemError(errno);
        return false;
    }
    return true;
}

bool LineFile::seekTo(qint64 offset, int whence) {
    if (!isOpen())
        return false;
    static_assert(sizeof(off_t) >= sizeof(qint64), "file offsets must hold 64 bits");
    if (::lseek(m_fd, off_t(offset), whence) < 0) {
        reportSystemError(errno, true);
        return false;
    }
    return true;
}

bool LineFile::seek(qint64 offset) {
    return seekTo(offset, SEEK_SET);
}

qint64 LineFile::nextData(qint64 from) {
    if (!isOpen())
        return -1;
    const off_t at = ::lseek(m_fd, off_t(from), SEEK_DATA);
    if (at >= 0)
        return qint64(at);
    // With a 60-byte file that is a hole to its end, from 10 gives 60 and from 100 gives 100.
    if (errno == ENXIO) // no data from `from` to the end
        return qMax(from, Length());
    if (errno == EINVAL && from >= 0)
        return from; // the system cannot tell: take everything for data
    reportSystemError(errno, true);
    return -1;
}

qint64 LineFile::position() {
    if (!isOpen())
        return -1;
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0) {
        reportSystemError(errno, true);
        return -1;
    }
    return qint64(at);
}

bool LineFile::rewind() {
    return seekTo(0, SEEK_SET);
}

bool LineFile::seekEnd() {
    return seekTo(0, SEEK_END);
}

bool LineFile::exists(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    // ENOENT and ENOTDIR mean the path does not exist. Only other errors, such as EACCES, are
    // reported, naming the queried path rather than the open file.
    if (const int error = errno; error != ENOENT && error != ENOTDIR) {
        m_lastError = error;
        report(causeFromErrno(error), absolutePath(path));
    }
    return false;
}

qint64 LineFile::Length() {
    if (!isOpen())
        return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        reportSystemError(errno);
        return -1;
    }
    return qint64(st.st_size);
}

qint32 LineFile::readSome(void* buffer, qint32 count) {
    ssize_t n;
    // Reads interrupted by a signal are retried. A short read is returned as it is, and 0 means
    // end of file or an error already reported.
    do {
        n = ::read(m_fd, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        reportSystemError(errno);
        return 0;
    }
    return qint32(n);
}

qint32 LineFile::readBlock(void* buffer, qint32 count) {
    // A null buffer or a count of 0 or less reads nothing and reports nothing.
    if (!isOpen() || buffer == nullptr || count <= 0)
        return 0;
    return readSome(buffer, count);
}

bool LineFile::writeBlock(const void* buffer, qint32 count) {
    // A count of 0 succeeds without a write call; only then may the buffer be null.
    if (!isOpen() || count < 0 || (buffer == nullptr && count > 0))
        return false;
    const char* data = static_cast<const char*>(buffer);
    qint32 done = 0;
    // write may store fewer bytes than asked, so the loop goes on from where it stopped until all
    // `count` bytes are out.
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reportSystemError(errno);
            return false;
        }
        done += qint32(n);
    }
    return true;
}

QByteArray LineFile::readLine(bool lfOnly, qsizetype maxBytes) {
    QByteArray line;
    if (!isOpen())
        return line;
    auto endsLine = [&](qsizetype i) {
        // Without lfOnly, an LF ends the line only right after a CR; a CR from an earlier chunk
        // counts, since `line` holds everything read so far.
        return line[i] == '\n' && (lfOnly || (i > 0 && line[i - 1] == '\r'));
    };
    if (!m_regular) {
        // Pipes and devices cannot step back, so they are read one byte at a time.
        char c;
        while ((maxBytes < 0 || line.size() < maxBytes) && readSome(&c, 1) == 1) {
            line.append(c);
            if (endsLine(line.size() - 1))
                break;
        }
        return line;
    }
    // Regular files are read in chunks that grow with the line (so a long line costs few reads
    // and at most about twice its size); whatever was read beyond the terminator is given back
    // by moving the file position to just behind it.
    constexpr qint32 kChunk = 256;
    constexpr qint32 kLargestChunk = 1 << 24;
    while (maxBytes < 0 || line.size() < maxBytes) {
        // The chunk equals the bytes held so far, clamped to 256 bytes..16 MiB, so successive
        // reads are 256, 256, 512, 1024 and so on, roughly doubling the line each time.
        qint32 want = qint32(std::clamp<qsizetype>(line.size(), kChunk, kLargestChunk));
        if (maxBytes >= 0)
            want = qint32(qMin<qsizetype>(want, maxBytes - line.size()));
        const qsizetype start = line.size();
        line.resize(start + want);
        const qint32 got = readSome(line.data() + start, want);
        line.resize(start + got);
        if (got == 0)
            break;
        // Only the new bytes are searched, but endsLine may look back one byte before `start` for
        // the CR.
        for (qsizetype i = start; i < line.size(); ++i) {
            const void* lf = std::memchr(line.constData() + i, '\n', size_t(line.size() - i));
            if (!lf)
                break;
            i = static_cast<const char*>(lf) - line.constData();
            if (endsLine(i)) {
                const qsizetype surplus = line.size() - (i + 1);
                line.truncate(i + 1);
                // With 256 bytes read and the LF at index 9, 246 bytes are surplus, so the
                // position moves back 246 to just behind the LF.
                if (surplus > 0)
                    seekTo(-surplus, SEEK_CUR);
                // The buffer is squeezed when its capacity exceeds the line by more than a
                // quarter, since growing chunks can leave it much larger.
                if (line.capacity() > line.size() + line.size() / 4)
                    line.squeeze();
                return line;
            }
        }
    }
    return line;
}

bool LineFile::readText(QString& out) {
    if (!isOpen())
        return false;
    QByteArray line = readLine(true);
    // Fewer than two bytes means end of file or a bare LF; a one-byte last line without a
    // terminator is refused as well.
    if (line.size() < 2)
        return false;
    // LF is removed before CR so that both LF and CR LF endings go; a lone CR at the end of the
    // file goes too.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    out = fromCp1252(line);
    return true;
}

bool LineFile::readInt(qint32& out) {
    if (!isOpen())
        return false;
    // Here only CR LF ends the line, so a lone LF stays inside the bytes parsed.
    const QByteArray line = readLine(false);
    if (line.isEmpty())
        return false;
    out = leadingInt(line);
    return true;
}

bool LineFile::readIntInRange(qint32& out, qint32 minimum, qint32 maximum, qint32 fallback,
                              const QString& name, bool warn) {
    qint32 value = 0;
    if (!readInt(value))
        return false;
    // An out-of-range value still returns true, with `fallback` in `out`; only a failed read
    // returns false.
    if (value < minimum || value > maximum) {
        if (warn) {
            show(QStringLiteral("Der Wert '%1' liegt außerhalb des Wertebereiches !\n"
                                "Minimum = %2   Maximum = %3\n"
                                "Eingelesener Wert = %4 gesetzt auf %5 !")
                     .arg(name)
                     .arg(minimum)
                     .arg(maximum)
                     .arg(value)
                     .arg(fallback));
        }
        value = fallback;
    }
    out = value;
    return true;
}

bool LineFile::readBool(bool& out) {
    if (!isOpen())
        return false;
    QByteArray line = readLine(false);
    // The last two bytes are dropped, so "1\r\n" gives "1". Any other remaining text returns false
    // and leaves `out` unchanged.
    if (line.size() < 3)
        return false;
    line.chop(2);
    if (line == "0") {
        out = false;
        return true;
    }
    if (line == "1") {
        out = true;
        return true;
    }
    return false;
}

bool LineFile::writeText(const QString& text) {
    if (!isOpen())
        return false;
    const QByteArray bytes = toCp1252(text);
    return writeBlock(bytes.constData(), qint32(bytes.size()));
}

bool LineFile::writeLine(const QString& text) {
    if (!isOpen())
        return false;
    // The line end is appended to the encoded bytes, so text and terminator go out in one
    // writeBlock.
    const QByteArray bytes = toCp1252(text) + kLineEnd;
    return writeBlock(bytes.constData(), qint32(bytes.size()));
}

bool LineFile::writeRawLine(QByteArrayView bytes) {
    // Bytes and line end are written in two calls; when the first fails, the second is skipped.
    return isOpen() && writeBlock(bytes.data(), qint32(bytes.size())) &&
           writeBlock(kLineEnd, qint32(std::strlen(kLineEnd)));
}

bool LineFile::writeInt(qint32 value) {
    return writeLine(QString::number(value));
}

bool LineFile::writeBool(bool value) {
    return writeLine(value ? QStringLiteral("1") : QStringLiteral("0"));
}
