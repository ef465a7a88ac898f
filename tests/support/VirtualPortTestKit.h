#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace virtualtest {

// Points the ports folder to `path` for the guard's lifetime.
class PortsFolder {
public:
    explicit PortsFolder(const QString& path)
        : m_had(qEnvironmentVariableIsSet("BREVANT_PORTS")), m_old(qgetenv("BREVANT_PORTS")) {
        qputenv("BREVANT_PORTS", QFile::encodeName(path));
    }
    ~PortsFolder() {
        if (m_had)
            qputenv("BREVANT_PORTS", m_old);
        else
            qunsetenv("BREVANT_PORTS");
    }
    PortsFolder(const PortsFolder&) = delete;
    PortsFolder& operator=(const PortsFolder&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// The program on the far end of a virtual port, played by the test: it opens the port's
// link as an application opens a serial port. Reads and writes serve the Qt event loop
// while they wait, so the control on the main thread keeps working.
class Peer {
public:
    explicit Peer(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Writes everything; false when the port stops taking bytes for `timeoutMs`.
    bool write(const QByteArray& bytes, int timeoutMs = 10000) {
        qsizetype done = 0;
        QElapsedTimer idle;
        idle.start();
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                idle.restart();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (idle.elapsed() > timeoutMs)
                return false;
            wait(POLLOUT);
        }
        return true;
    }
    // Reads until `count` bytes came or nothing came for `timeoutMs`.
    QByteArray read(qsizetype count, int timeoutMs = 3000) {
        QByteArray out;
        char buffer[65536];
        QElapsedTimer idle;
        idle.start();
        while (out.size() < count && idle.elapsed() < timeoutMs) {
            const ssize_t n =
                ::read(m_fd, buffer,
                       size_t(std::min<qsizetype>(qsizetype(sizeof buffer), count - out.size())));
            if (n > 0) {
                out.append(buffer, n);
                idle.restart();
            } else {
                wait(POLLIN);
            }
        }
        return out;
    }

private:
    void wait(short events) {
        pollfd p{m_fd, events, 0};
        ::poll(&p, 1, 2);
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents();
    }

    int m_fd = -1;
};

// Runs `step` in a child process as the user nobody, to whom TIOCEXCL applies (the tests
// run as root, who ignores it). The child only makes system calls. Its result: 0 or errno.
template <typename Step> int asNobody(Step step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(126);
        ::_exit(step());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// Opens `path` as nobody and closes it again; 0 or the errno of the open.
inline int nobodyOpens(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    return asNobody([&] {
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY);
        return fd < 0 ? errno : 0;
    });
}

// A process that holds `path` open on its standard input until it is killed.
class Holder {
public:
    explicit Holder(const QString& path) {
        m_process.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("exec sleep 60 < \"$0\""), path});
        m_process.waitForStarted();
    }
    ~Holder() { stop(); }
    qint64 pid() const { return m_process.processId(); }
    // True once the process runs `sleep` with the port open.
    bool holds() const {
        char target[4096];
        const QByteArray fd0 = "/proc/" + QByteArray::number(pid()) + "/fd/0";
        const ssize_t n = ::readlink(fd0.constData(), target, sizeof target);
        const QByteArray comm = [&] {
            QFile f("/proc/" + QByteArray::number(pid()) + "/comm");
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }();
        return n > 0 && QByteArray(target, n).startsWith("/dev/pts/") && comm == "sleep";
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

} // namespace virtualtest
