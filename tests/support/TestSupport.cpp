/*
 * Provides a pseudo-terminal pair that plays a serial device, plus timing helpers for tests.
 * PtyPair makes the slave raw once, then writes and reads its master without blocking. Between
 * tries it serves the main thread's event loop, so a relay running there keeps moving bytes.
 * waitUntil and spin pump events until a condition holds or time runs out. sendUntilHalted and
 * waitUntilStalled together show when a line stops taking data, and pattern makes reproducible
 * bytes.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A test that talks to a device end on the main thread must keep the relay (which also runs
// there) going; on other threads there is nothing to serve.
void serveEventsOnMainThread() {
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

} // namespace

PtyPair::PtyPair() {
    // Neither end goes to the programs a test starts: a slave they inherited would make them
    // holders of the device.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A constructed PtyPair holds an open master and slave; any failing step throws instead.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
    m_keepSlave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_keepSlave < 0)
        throw std::runtime_error("cannot open the pseudo-terminal slave");
    termios t{};
    tcgetattr(m_keepSlave, &t);
    // Raw mode turns off echo, CR/LF translation and line buffering, so bytes cross unchanged.
    cfmakeraw(&t);
    tcsetattr(m_keepSlave, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    if (m_keepSlave >= 0)
        ::close(m_keepSlave);
    closeMaster();
}

void PtyPair::releaseSlave() {
    if (m_keepSlave >= 0)
        ::close(m_keepSlave);
    // Resetting to -1 makes a second call and the destructor skip the close.
    m_keepSlave = -1;
}

void PtyPair::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPair::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
            serveEventsOnMainThread();
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error("write to pty master failed");
        }
    }
}

QByteArray PtyPair::read(int count, int timeoutMs) {
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    char buf[4096];
    // The timeout counts from the start, not from the last byte, so a slow trickle can return
    // fewer than `count` bytes.
    while (out.size() < count && timer.elapsed() < timeoutMs) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            // Never asks for more than remains, so no byte beyond `count` is taken from the
            // master.
            ssize_t n = ::read(m_master, buf, std::min<size_t>(sizeof buf, count - out.size()));
            if (n > 0)
                out.append(buf, n);
        }
        serveEventsOnMainThread();
    }
    return out;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Each turn serves events for up to 5 ms, then sleeps 1 ms before checking again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    // A condition that never holds makes waitUntil run the whole `ms`.
    waitUntil([] { return false; }, ms);
}

QByteArray pattern(int size, int seed) {
    QByteArray out(size, '\0');
    // Each step is a 32-bit xorshift whose low byte is one output byte, so equal size and seed
    // give equal data.
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xFF);
    }
    return out;
}

void sendUntilHalted(PtyPair& pty, const std::atomic<bool>& halt, std::atomic<qint64>& written) {
    const QByteArray data = pattern(4096, 9);
    while (!halt) {
        pollfd p{pty.master(), POLLOUT, 0};
        // The 20 ms poll lets the loop see `halt` at least that often, even when nobody reads.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLOUT))
            continue;
        // Non-blocking: a line that took only part of it waits for the next turn.
        const int flags = ::fcntl(pty.master(), F_GETFL);
        ::fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = ::write(pty.master(), data.constData(), size_t(data.size()));
        ::fcntl(pty.master(), F_SETFL, flags);
        // Only bytes the line took are counted; a refused write leaves `written` unchanged.
        if (n > 0)
            written += n;
    }
}

bool waitUntilStalled(const std::atomic<qint64>& written, int quietMs, int timeoutMs) {
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    qint64 last = written;
    while (total.elapsed() < timeoutMs) {
        spin(20);
        if (written != last) {
            last = written;
            quiet.restart();
        } else if (last > 0 && quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

} // namespace testsupport
