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

struct StandardRate {
    int rate;
    unsigned code;
};

// The rates the kernel has a B constant for, from the lowest one a port accepts.
constexpr StandardRate kStandardRates[] = {
    {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

// Sets input and output rate: a standard rate by its B constant, any other by BOTHER. The
// input rate field stays 0, which makes the input rate follow the output rate.
void setRate(termios2& t, int rate) {
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    unsigned code = BOTHER;
    for (const StandardRate& standard : kStandardRates) {
        if (standard.rate == rate)
            code = standard.code;
    }
    t.c_cflag |= code;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
}

// The output rate a device reports.
std::int64_t reportedRate(const termios2& t) {
    const unsigned code = t.c_cflag & CBAUD;
    if (code != BOTHER) {
        for (const StandardRate& standard : kStandardRates) {
            if (standard.code == code)
                return standard.rate;
        }
    }
    return t.c_ospeed;
}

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
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (dataBits == 7 ? CS7 : CS8);
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (parityLetter.at(0).toLatin1()) {
    case 'E':
        t.c_cflag |= PARENB;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
    case 'M': // stick parity: the parity bit is always 1
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 'S': // stick parity: the parity bit is always 0
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    setRate(t, 9600);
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
    setRate(t, baudRate);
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
