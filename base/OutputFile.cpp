#include "base/OutputFile.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_waitsEnded{false};
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void endWaits() {
    g_waitsEnded.store(true);
}

bool waitsEnded() {
    return g_waitsEnded.load();
}

int openRetrying(const QString& path, int flags) {
    constexpr useconds_t kReaderLookUs = 50000;
    const QByteArray native = QFile::encodeName(path);
    const bool mayWait = !(flags & O_NONBLOCK);
    const bool writeOnly = (flags & O_ACCMODE) == O_WRONLY;
    for (;;) {
        // A fifo without a reader is looked at again every 50 ms instead of waiting in the
        // open, so that the end of the program (endWaits, whichever thread the signal reached)
        // cuts the wait short; once the program is ending no open waits at all. The descriptor
        // then blocks as asked.
        const bool tryOnly = mayWait && (writeOnly || waitsEnded());
        const int fd = ::open(native.constData(), tryOnly ? flags | O_NONBLOCK : flags, 0666);
        if (fd >= 0) {
            if (tryOnly)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (waitsEnded() || !((errno == ENXIO && writeOnly && mayWait) || errno == EINTR))
            return -1;
        if (errno == ENXIO)
            ::usleep(kReaderLookUs);
    }
}

int writeFully(int fd, const char* data, qint64 count, qint64& done) {
    done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

OutputFile::OutputFile(QString kind, QString ended)
    : m_kind(std::move(kind)), m_ended(std::move(ended)) {}

OutputFile::~OutputFile() {
    if (isOpen())
        ::close(m_fd); // the owner closes, and tells, before it goes
}

QString OutputFile::failureText(const QString& kind, const QString& path, int error,
                                const QString& ended) {
    QString text = QStringLiteral("Writing the %1 '%2' failed: %3.")
                       .arg(kind, QDir::toNativeSeparators(path), qt_error_string(error));
    if (!ended.isEmpty())
        text += QLatin1Char('\n') + ended;
    return text;
}

bool OutputFile::create(const QString& path) {
    close();
    m_path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    m_failure.clear();
    m_error = 0;
    m_written = 0;
    const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    m_fd = fd;
    return true;
}

void OutputFile::fail(int error) {
    m_error = error;
    m_failure = failureText(m_kind, m_path, error, m_ended);
}

bool OutputFile::write(const void* data, qint64 count) {
    if (!isOpen())
        return false;
    qint64 done = 0;
    const int error = writeFully(m_fd, static_cast<const char*>(data), count, done);
    m_written += done;
    if (error) {
        fail(error);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (!isOpen())
        return true;
    const int result = ::close(m_fd);
    m_fd = -1;
    // After EINTR the descriptor is released on Linux; only real errors are reported.
    if (result != 0 && errno != EINTR) {
        fail(errno);
        return false;
    }
    return true;
}
