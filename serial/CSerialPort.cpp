#include "serial/CSerialPort.h"

#include "serial/DeviceHolders.h"
#include "serial/PortResolver.h"

#include <QFile>
#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A device may round a rate to what its clock divides to; more than 3 % off is a refusal.
bool rateAccepted(std::int64_t reported, int requested) {
    return std::llabs(reported - requested) * 100 <= std::int64_t(requested) * 3;
}

QString handleText(const QString& name) {
    return QStringLiteral("Handle für '%1' konnte nicht erzeugt werden !!!\n"
                          "Vermutlich ist der Port in Gebrauch !")
        .arg(name);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A device as the user can look it up: an entry of the ports folder with where it leads.
QString shownPath(const QString& path) {
    const QString target = QFile::symLinkTarget(path);
    return target.isEmpty() ? path : QStringLiteral("%1 -> %2").arg(path, target);
}

// "<device>: <system error>", and for a busy device the programs that hold it.
QString deviceCause(const QString& path, int error, int fd = -1) {
    QString cause = QStringLiteral("%1: %2").arg(shownPath(path), errnoText(error));
    if (error != EBUSY)
        return cause;
    struct stat device {};
    const bool found = fd >= 0 ? ::fstat(fd, &device) == 0
                               : ::stat(QFile::encodeName(path).constData(), &device) == 0;
    if (found && S_ISCHR(device.st_mode)) {
        const QString holders =
            DeviceHolders::describe(DeviceHolders::holdersOf(device.st_rdev, fd));
        if (!holders.isEmpty())
            cause += QStringLiteral("\nIt is held by %1.").arg(holders);
    }
    return cause;
}

} // namespace

CSerialPort::CSerialPort() : m_abortFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSerialPort::~CSerialPort() {
    ClosePort();
    if (m_abortFd >= 0)
        ::close(m_abortFd);
}

void CSerialPort::AbortWrite() {
    m_abortWrite = true;
    const std::uint64_t one = 1;
    if (m_abortFd >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_abortFd, &one, sizeof one);
}

void CSerialPort::clearAbort() {
    m_abortWrite = false;
    std::uint64_t count = 0;
    if (m_abortFd >= 0) [[maybe_unused]]
        ssize_t n = ::read(m_abortFd, &count, sizeof count);
}

void CSerialPort::waitForRoom(int ms, bool forDevice) {
    pollfd fds[2] = {{m_abortFd, POLLIN, 0}, {m_device->fd(), POLLOUT, 0}};
    ::poll(fds, forDevice ? 2 : 1, ms);
}

void CSerialPort::setDeviceFactory(DeviceFactory factory) {
    m_deviceFactory = std::move(factory);
}

bool CSerialPort::OpenPort(const QString& deviceName, int baudRate, const QString& parity,
                           int dataBits, int stopBits, QString& errorText, bool ctsHandshake,
                           bool dsrHandshake, int /*queueSize*/) {
    errorText.clear();
    m_openCause.clear();
    if (m_open) {
        errorText =
            QStringLiteral("Schnittstelle '%1' ist bereits initialisert !!!").arg(deviceName);
        return false;
    }
    const QString parityLetter = parity.toUpper();
    m_portName = deviceName;

    static const QStringList parities{"N", "E", "O", "M", "S"};
    if (deviceName.isEmpty() || baudRate < kMinBaudRate || (dataBits != 7 && dataBits != 8) ||
        (stopBits != 1 && stopBits != 2) || !parities.contains(parityLetter)) {
        errorText = QStringLiteral("Fehlerhafter Parameter in ('%1',%2,%3,%4,%5)")
                        .arg(deviceName, QString::number(baudRate), parityLetter,
                             QString::number(dataBits), QString::number(stopBits));
        return false;
    }

    // Exclusive as a serial port is on other systems: the advisory lock keeps out every
    // program that locks too (root included), TIOCEXCL every further non-root opener. The
    // lock comes first so that a port held by someone else is left untouched.
    const QString path = PortResolver::resolveDevice(deviceName);
    if (path.isEmpty()) {
        const QString name = QStringLiteral("COM%1").arg(PortResolver::portNumberOf(deviceName));
        m_openCause = QStringLiteral("%1: no such port; link a device as %1 in %2")
                          .arg(name, PortResolver::portsFolder());
        errorText = handleText(deviceName);
        return false;
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_openCause = deviceCause(path, errno);
        errorText = handleText(deviceName);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another program locked the device: for the user it is busy.
        m_openCause = deviceCause(path, errno == EWOULDBLOCK ? EBUSY : errno, fd);
        ::close(fd);
        errorText = handleText(deviceName);
        return false;
    }
    ::ioctl(fd, TIOCEXCL); // fails on what is no tty; the next step reports that
    m_device = m_deviceFactory ? m_deviceFactory(fd) : std::make_unique<SerialDevice>(fd);
    if (!m_device) {
        ::close(fd);
        errorText = handleText(deviceName);
        return false;
    }

    termios2 t{};
    if (!m_device->getAttributes(t)) {
        // Not a tty: nothing is kept open for a later ClosePort.
        m_openCause = deviceCause(path, errno);
        releaseDevice();
        errorText =
            QStringLiteral("Status für '%1' konnte nicht übernommen werden !!!\n").arg(deviceName);
        return false;
    }

    // Raw bytes both ways: no echo, no line editing or signals, no CR/LF mapping, no
    // software flow control, no parity checking that would alter received bytes. Hardware
    // flow control stays off in the kernel; the output handshake is done in WritePort.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                   IXOFF | IXANY | IMAXBEL | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    SerialLine line{9600, dataBits, parityLetter.at(0).toLatin1(), stopBits};
    applyLine(t, line);
    if (!m_device->setAttributes(t)) {
        m_openCause = deviceCause(path, errno);
        releaseDevice();
        errorText =
            QStringLiteral("Device-Control Block für '%1' konnte nicht verbunden werden !!!")
                .arg(deviceName);
        return false;
    }

    m_readTimeoutMs = kOpenReadTimeoutMs;
    m_ctsHandshake = ctsHandshake;
    m_dsrHandshake = dsrHandshake;
    m_hasModemLines = m_device->hasModemLines();
    m_lastReadCount = 0;
    clearAbort();
    m_open = true;

    // A rate the device refuses, or rounds to something else, would leave the port running
    // at a rate nobody asked for: that is a failed open.
    line.baudRate = baudRate;
    applyLine(t, line);
    termios2 reported{};
    if (!m_device->setAttributes(t) || !m_device->getAttributes(reported) ||
        !rateAccepted(reportedRate(reported), baudRate)) {
        errorText = QStringLiteral("Baudrate %1 für '%2' wird nicht unterstützt !!!")
                        .arg(QString::number(baudRate), deviceName);
        m_openCause = QStringLiteral("%1: the device does not take %2 baud")
                          .arg(shownPath(path), QString::number(baudRate));
        ClosePort();
        return false;
    }
    return true;
}

bool CSerialPort::SetLine(const SerialLine& wanted, SerialLine& took, QString& errorText) {
    errorText.clear();
    termios2 before{};
    if (!m_open || !m_device->getAttributes(before)) {
        errorText = QStringLiteral("%1 is not open").arg(m_portName);
        return false;
    }
    took = lineOf(before);
    if (!wanted.valid()) {
        errorText = QStringLiteral("%1 cannot be set on %2").arg(wanted.text(), m_portName);
        return false;
    }
    termios2 t = before;
    applyLine(t, wanted);
    termios2 reported{};
    if (!m_device->setAttributes(t) || !m_device->getAttributes(reported) ||
        !rateAccepted(reportedRate(reported), wanted.baudRate)) {
        m_device->setAttributes(before); // the port keeps the line it had
        errorText = QStringLiteral("Baudrate %1 für '%2' wird nicht unterstützt !!!")
                        .arg(QString::number(wanted.baudRate), m_portName);
        return false;
    }
    // The framing is what was set: a pseudo-terminal drops data bits and parity (it has no
    // line to frame), a UART takes them as they are.
    took = wanted;
    took.baudRate = int(reportedRate(reported));
    return true;
}

bool CSerialPort::SetBreak(bool on) {
    return m_open && ::ioctl(m_device->fd(), on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool CSerialPort::Purge(bool received, bool unsent) {
    if (!m_open || !(received || unsent))
        return m_open;
    const int which = received && unsent ? TCIOFLUSH : received ? TCIFLUSH : TCOFLUSH;
    return ::ioctl(m_device->fd(), TCFLSH, which) == 0;
}

void CSerialPort::releaseDevice() {
    ::ioctl(m_device->fd(), TIOCNXCL); // the flag would outlive the descriptor on a pty
    m_device.reset();
}

void CSerialPort::ClosePort() {
    if (m_watcher)
        StopWatch();
    if (!m_device)
        return;
    releaseDevice();
    m_portName.clear();
    m_open = false;
    clearAbort();
    m_lastReadCount = 0;
}

bool CSerialPort::ReadPort(int count, int& outCount, int timeoutMs) {
    outCount = 0;
    if (!m_open || !SetReadTimeout(timeoutMs))
        return false;
    if (count <= 0)
        return true;
    count = std::min(count, kRxBufferSize);
    m_lastReadCount = 0;
    int position = 0;
    while (position < count) {
        // Read first: the caller asks for what the device holds, so waiting comes into play
        // only when a request finds nothing.
        const int request = count - position;
        ssize_t n = m_device->read(m_rxBuffer + position, size_t(request));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd readable{m_device->fd(), POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&readable, 1, m_readTimeoutMs);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0 || !(readable.revents & POLLIN))
                break;
            n = m_device->read(m_rxBuffer + position, size_t(request));
        }
        if (n <= 0)
            break;
        position += int(n);
        m_lastReadCount = position;
    }
    outCount = position;
    return position > 0;
}

int CSerialPort::ReadAvailable() {
    if (!m_open)
        return -1;
    ssize_t n;
    do {
        n = m_device->read(m_rxBuffer, size_t(kRxBufferSize));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    if (n == 0)
        return -1; // end of file: the device hung up
    m_lastReadCount = int(n);
    return int(n);
}

bool CSerialPort::outputHeld() {
    if (!m_hasModemLines || (!m_ctsHandshake && !m_dsrHandshake))
        return false;
    int bits = 0;
    if (!m_device->modemBits(bits))
        return false; // the write itself reports a vanished device
    return (m_ctsHandshake && !(bits & SerialDevice::Cts)) ||
           (m_dsrHandshake && !(bits & SerialDevice::Dsr));
}

bool CSerialPort::WritePort(const char* data, int count, QString& errorText) {
    errorText.clear();
    if (!m_open) {
        errorText = QStringLiteral("Schnittstelle '%1' ist nicht initialisert !!!").arg(m_portName);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(std::int64_t(std::max(count, 0)) * kWriteWaitPerByteMs);
    auto remainingMs = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return int(std::clamp<std::int64_t>(left.count(), 0, 60000));
    };

    int written = 0;
    while (written < count && !m_abortWrite) {
        // With an output handshake the bytes wait while the line is off. Bytes the kernel
        // queue has already taken still go out when the line drops, since kernel flow control
        // (CRTSCTS) would take RTS away from the program.
        if (outputHeld()) {
            const int left = remainingMs();
            if (left == 0)
                break;
            waitForRoom(std::min(left, 5), false);
            continue;
        }
        const ssize_t n = m_device->write(data + written, size_t(count - written));
        if (n > 0) {
            written += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            errorText = QStringLiteral("Fehler '%1' beim Zugriff auf '%2'")
                            .arg(errnoText(errno), m_portName);
            return false;
        }
        const int left = remainingMs();
        if (left == 0)
            break;
        // Short waits while a handshake line is watched, so that its drop is seen.
        waitForRoom((m_ctsHandshake || m_dsrHandshake) ? std::min(left, 5) : left, true);
    }
    if (written < count) {
        errorText = QStringLiteral("Es konnten %1 von %2 über %3 versandt werden !!!")
                        .arg(QString::number(written), QString::number(count), m_portName);
        return false;
    }
    return true;
}

int CSerialPort::GetInputCount() {
    if (!m_open)
        return -1;
    int waiting = 0;
    if (::ioctl(m_device->fd(), FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

bool CSerialPort::SetControlLines(bool setDtr, bool dtrOn, bool setRts, bool rtsOn) {
    if (!m_open)
        return false;
    int on = 0;
    int off = 0;
    if (setDtr)
        (dtrOn ? on : off) |= SerialDevice::Dtr;
    if (setRts)
        (rtsOn ? on : off) |= SerialDevice::Rts;
    bool ok = true;
    if (on)
        ok = m_device->setModemBits(on) && ok;
    if (off)
        ok = m_device->clearModemBits(off) && ok;
    return ok;
}

bool CSerialPort::SetHandshake(bool setDsr, bool dsrOn, bool setCts, bool ctsOn) {
    if (!m_open)
        return false;
    if (setDsr)
        m_dsrHandshake = dsrOn;
    if (setCts)
        m_ctsHandshake = ctsOn;
    return true;
}

bool CSerialPort::SetReadTimeout(int ms) {
    if (!m_open || ms < 0)
        return false;
    m_readTimeoutMs = ms;
    return true;
}

bool CSerialPort::GetModemBits(int& bits) {
    return m_open && m_hasModemLines && m_device->modemBits(bits);
}

bool CSerialPort::GetModemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd) {
    if (!m_open)
        return false;
    int bits = 0;
    if (!m_device->modemBits(bits))
        return false;
    cts = bits & SerialDevice::Cts;
    dsr = bits & SerialDevice::Dsr;
    ring = bits & SerialDevice::Ri;
    rlsd = bits & SerialDevice::Dcd;
    return true;
}

bool CSerialPort::StartWatch(CommEventSink* owner) {
    if (!m_open || !owner || m_watcher)
        return false;
    auto watcher = std::make_unique<CommWatcher>(*this, *m_device, *owner);
    if (!watcher->start())
        return false;
    m_watcher = std::move(watcher);
    return true;
}

bool CSerialPort::StopWatch() {
    if (!m_watcher)
        return false;
    m_watcher->stop();
    m_watcher.reset();
    return true;
}

bool CSerialPort::isWatcherThreadRunning() const {
    return m_watcher && m_watcher->threadRunning();
}
