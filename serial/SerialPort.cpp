#include "serial/SerialPort.h"

#include "serial/DeviceHolders.h"
#include "serial/PortResolver.h"

#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// "<device>: <system error>", and for a busy device the programs that hold it: the other
// programs, else this one (a port of its own has the device).
QString deviceCause(const QString& path, int error, int fd = -1) {
    QString cause = QStringLiteral("%1: %2").arg(shownPath(path), errnoText(error));
    if (error != EBUSY)
        return cause;
    struct stat device {};
    const bool found = fd >= 0 ? ::fstat(fd, &device) == 0
                               : ::stat(QFile::encodeName(path).constData(), &device) == 0;
    if (found && S_ISCHR(device.st_mode)) {
        QList<DeviceHolders::Holder> holders = DeviceHolders::otherHoldersOf(device.st_rdev);
        if (holders.isEmpty())
            holders = DeviceHolders::holdersOf(device.st_rdev, fd);
        if (!holders.isEmpty())
            cause += QStringLiteral("\nIt is held by %1.").arg(DeviceHolders::describe(holders));
    }
    return cause;
}

// "name (PID n)" of every other process that has the terminal device `fd` open; empty when
// none is seen or `fd` is no terminal (what else it is, the next step reports). The maker of a
// pseudo-terminal pair, which holds its master, does not count: it reads nothing from the slave.
QString otherHolders(int fd) {
    struct stat device {};
    if (!::isatty(fd) || ::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    return DeviceHolders::describe(DeviceHolders::otherUsersOf(device.st_rdev));
}

} // namespace

SerialPort::SerialPort() {
    // The timer is started once per wait and looks at the last progress when it fires, so a
    // device that takes data costs no timer restart per write.
    m_stallTimer.setSingleShot(true);
    QObject::connect(&m_stallTimer, &QTimer::timeout, &m_stallTimer, [this] {
        if (m_output.isEmpty() || m_stallTold)
            return;
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_lastProgress);
        if (quiet.count() < kStallMs) {
            m_stallTimer.start(int(kStallMs - quiet.count()));
            return;
        }
        m_stallTold = true;
        report(OutputReport::Kind::Stalled, m_output.size(), outputHeldBy());
    });
    m_breakTimer.setSingleShot(true);
    QObject::connect(&m_breakTimer, &QTimer::timeout, &m_breakTimer, [this] { stepBreak(); });
}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::report(OutputReport::Kind kind, qint64 bytes, const QString& cause) {
    if (m_outputListener)
        m_outputListener(OutputReport{kind, bytes, cause});
}

// A device that fails fails every write until it is closed: told once.
void SerialPort::reportFailure(qint64 lost, int error) {
    if (!std::exchange(m_failureTold, true))
        report(OutputReport::Kind::Failed, lost, errnoText(error));
}

void SerialPort::reportDropped() {
    if (m_droppedBytes > 0)
        report(OutputReport::Kind::Dropped, std::exchange(m_droppedBytes, 0));
}

void SerialPort::setDeviceFactory(DeviceFactory factory) {
    m_deviceFactory = std::move(factory);
}

const SerialPort::OpenResult& SerialPort::open(const QString& deviceName, const SerialLine& line,
                                               bool ctsHandshake, bool dsrHandshake) {
    m_lastOpen = {};
    if (m_open)
        return failOpen(
            OpenResult::Kind::AlreadyOpen,
            QStringLiteral("Schnittstelle '%1' ist bereits initialisert !!!").arg(deviceName));
    m_portName = deviceName;
    SerialLine asked = line;
    asked.parity = char(QChar::fromLatin1(line.parity).toUpper().toLatin1());
    if (!checkParameters(deviceName, asked))
        return m_lastOpen;
    QString path;
    const int fd = lockDevice(deviceName, path);
    if (fd < 0)
        return m_lastOpen;
    m_device = m_deviceFactory ? m_deviceFactory(fd) : std::make_unique<SerialDevice>(fd);
    if (!m_device) {
        ::close(fd);
        return failOpen(OpenResult::Kind::Unavailable, handleText(deviceName));
    }
    if (configure(fd, deviceName, path, asked)) {
        m_ctsHandshake = ctsHandshake;
        m_dsrHandshake = dsrHandshake;
    }
    return m_lastOpen;
}

const SerialPort::OpenResult& SerialPort::failOpen(OpenResult::Kind kind, const QString& text,
                                                   const QString& cause) {
    m_lastOpen = {kind, text, cause};
    return m_lastOpen;
}

bool SerialPort::checkParameters(const QString& deviceName, const SerialLine& line) {
    static const QByteArray parities("NEOMS");
    if (deviceName.isEmpty() || line.baudRate < kMinBaudRate ||
        (line.dataBits != 7 && line.dataBits != 8) || (line.stopBits != 1 && line.stopBits != 2) ||
        !parities.contains(line.parity)) {
        failOpen(OpenResult::Kind::BadParameters,
                 QStringLiteral("Fehlerhafter Parameter in ('%1',%2,%3,%4,%5)")
                     .arg(deviceName, QString::number(line.baudRate),
                          line.parity ? QString(QLatin1Char(line.parity)) : QString(),
                          QString::number(line.dataBits), QString::number(line.stopBits)));
        return false;
    }
    return true;
}

// Exclusive as a serial port is on other systems: the advisory lock keeps out every program
// that locks too (root included), TIOCEXCL every further non-root opener, and a program that
// has the device open without a lock makes it busy as well. The checks come first so that a
// port held by someone else is left untouched. The descriptor, or -1 (told).
int SerialPort::lockDevice(const QString& deviceName, QString& path) {
    const auto unavailable = [&](const QString& cause) {
        failOpen(OpenResult::Kind::Unavailable, handleText(deviceName), cause);
        return -1;
    };
    path = PortResolver::resolveDevice(deviceName);
    if (path.isEmpty()) {
        const QString name = QStringLiteral("COM%1").arg(PortResolver::portNumberOf(deviceName));
        failOpen(OpenResult::Kind::Missing, handleText(deviceName),
                 QStringLiteral("%1: no such port; link a device as %1 in %2")
                     .arg(name, PortResolver::portsFolder()));
        return -1;
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No node, or a node with no device behind it (a ttyS without a UART, an adapter
        // that went): the device does not exist.
        const int error = errno;
        const bool missing = error == ENOENT || error == ENXIO || error == ENODEV;
        failOpen(missing ? OpenResult::Kind::Missing : OpenResult::Kind::Unavailable,
                 handleText(deviceName), deviceCause(path, error));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another program locked the device: for the user it is busy.
        const QString cause = deviceCause(path, errno == EWOULDBLOCK ? EBUSY : errno, fd);
        ::close(fd);
        return unavailable(cause);
    }
    // A program that opened the device without locking it uses it just the same: the port
    // is busy. Descriptors of this process (the peer end of its own virtual ports) do not
    // count.
    if (const QString others = otherHolders(fd); !others.isEmpty()) {
        ::close(fd);
        return unavailable(QStringLiteral("%1: %2\nIt is held by %3.")
                               .arg(shownPath(path), errnoText(EBUSY), others));
    }
    ::ioctl(fd, TIOCEXCL); // fails on what is no tty; the configuration reports that
    // A USB adapter holds received bytes for its latency timer (16 ms by default) unless
    // asked to pass them on at once: frames cut by a pause need each read promptly. Drivers
    // without the setting (ptys) refuse it, which changes nothing. The flag comes back on close.
    m_lowLatencySet = false;
    if (serial_struct serial{};
        ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        m_lowLatencySet = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    return fd;
}

// Raw bytes both ways at `line`, the port open for reads and writes. False (told, the device
// released) when the device is no tty, refuses the settings or does not take the rate.
bool SerialPort::configure(int fd, const QString& deviceName, const QString& path,
                           SerialLine line) {
    termios2 t{};
    if (!m_device->getAttributes(t)) {
        // Not a tty: nothing is kept open for a later close.
        failOpen(
            OpenResult::Kind::NotATerminal,
            QStringLiteral("Status für '%1' konnte nicht übernommen werden !!!\n").arg(deviceName),
            deviceCause(path, errno));
        releaseDevice();
        return false;
    }

    // Raw bytes both ways: no echo, no line editing or signals, no CR/LF mapping, no
    // software flow control. Hardware flow control stays off in the kernel; the output
    // handshake is done in write. A driver that counts line events (a UART, a USB
    // adapter) is asked to mark breaks and bytes with framing or parity errors in the stream
    // (PARMRK with INPCK; a data 0xFF then comes doubled), which reads take out again; a
    // pseudo-terminal has no such events and keeps the kernel's fastest path.
    m_marked = m_device->counters(m_counted);
    m_marks.reset();
    m_lineEvents.clear();
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                   IXON | IXOFF | IXANY | IMAXBEL | INPCK);
    if (m_marked)
        t.c_iflag |= PARMRK | INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const int rate = line.baudRate;
    line.baudRate = 9600;
    applyLine(t, line);
    if (!m_device->setAttributes(t)) {
        failOpen(OpenResult::Kind::NotConfigurable,
                 QStringLiteral("Device-Control Block für '%1' konnte nicht verbunden werden !!!")
                     .arg(deviceName),
                 deviceCause(path, errno));
        releaseDevice();
        return false;
    }

    m_parityOn = line.parity != 'N';
    m_readTimeoutMs = kOpenReadTimeoutMs;
    m_hasModemLines = m_device->hasModemLines();
    m_failureTold = false;
    m_open = true;
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_writeNotifier.get(),
                     [this] { writeQueued(); });

    // A rate the device refuses, or rounds to something else, would leave the port running
    // at a rate nobody asked for: that is a failed open.
    line.baudRate = rate;
    applyLine(t, line);
    termios2 reported{};
    if (!m_device->setAttributes(t) || !m_device->getAttributes(reported) ||
        !rateAccepted(reportedRate(reported), rate)) {
        close();
        failOpen(OpenResult::Kind::RateRefused,
                 QStringLiteral("Baudrate %1 für '%2' wird nicht unterstützt !!!")
                     .arg(QString::number(rate), deviceName),
                 QStringLiteral("%1: the device does not take %2 baud")
                     .arg(shownPath(path), QString::number(rate)));
        return false;
    }
    return true;
}

bool SerialPort::setLine(const SerialLine& wanted, SerialLine& took, QString& errorText) {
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
    m_parityOn = wanted.parity != 'N';
    return true;
}

void SerialPort::sendBreak(int ms) {
    if (!m_open || m_breakPhase != BreakPhase::None)
        return;
    m_breakPhase = BreakPhase::Draining;
    m_beforeBreak = m_output.size();
    m_breakMs = std::max(1, ms);
    m_breakDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    stepBreak();
}

// Draining: the bytes before the break go out (the write notifier takes them), then the
// driver's; the break begins when both are out. On: the break ends and the bytes behind it go.
void SerialPort::stepBreak() {
    constexpr int kLookMs = 2;
    if (!m_open) {
        m_breakPhase = BreakPhase::None;
        return;
    }
    if (m_breakPhase == BreakPhase::Draining) {
        const bool waiting = m_beforeBreak > 0 || heldByDriver() > 0;
        if (waiting && std::chrono::steady_clock::now() < m_breakDeadline) {
            m_breakTimer.start(kLookMs);
            return;
        }
        m_beforeBreak = 0;
        m_breakPhase = BreakPhase::On;
        m_device->setBreak(true);
        armOutput();
        m_breakTimer.start(m_breakMs);
    } else if (m_breakPhase == BreakPhase::On) {
        m_device->setBreak(false);
        m_breakPhase = BreakPhase::None;
        writeQueued();
        armOutput();
    }
}

qint64 SerialPort::writableQueued() const {
    switch (m_breakPhase) {
    case BreakPhase::Draining:
        return m_beforeBreak;
    case BreakPhase::On:
        return 0;
    default:
        return m_output.size();
    }
}

int SerialPort::madeRate(int asked) {
    // The classic 8250 family divides its clock (baud base = clock / 16) by an integer; other
    // UARTs and USB adapters have fractional divisors and are left alone.
    constexpr int kFirst8250Type = 1, kLast8250Type = 4; // PORT_8250 .. PORT_16550A
    serial_struct serial{};
    if (!m_open || asked <= 0 || ::ioctl(m_device->fd(), TIOCGSERIAL, &serial) != 0 ||
        serial.type < kFirst8250Type || serial.type > kLast8250Type || serial.baud_base <= 0)
        return 0;
    const int divisor = std::max(1, int((serial.baud_base + asked / 2) / asked));
    return serial.baud_base / divisor;
}

bool SerialPort::setBreak(bool on) {
    return m_open && m_device->setBreak(on);
}

bool SerialPort::purge(bool received, bool unsent) {
    if (!m_open || !(received || unsent))
        return m_open;
    if (unsent) {
        m_output.clear();
        m_beforeBreak = 0;
        armOutput();
    }
    const int which = received && unsent ? TCIOFLUSH : received ? TCIFLUSH : TCOFLUSH;
    return ::ioctl(m_device->fd(), TCFLSH, which) == 0;
}

void SerialPort::releaseDevice() {
    ::ioctl(m_device->fd(), TIOCNXCL); // the flag would outlive the descriptor on a pty
    if (serial_struct serial{};
        m_lowLatencySet && ::ioctl(m_device->fd(), TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~ASYNC_LOW_LATENCY;
        ::ioctl(m_device->fd(), TIOCSSERIAL, &serial);
    }
    m_lowLatencySet = false;
    m_device.reset();
}

void SerialPort::close() {
    if (m_watcher)
        stopWatch();
    if (!m_device)
        return;
    if (std::exchange(m_breakPhase, BreakPhase::None) == BreakPhase::On)
        m_device->setBreak(false);
    m_breakTimer.stop();
    m_beforeBreak = 0;
    flushForClose();
    m_writeNotifier.reset();
    releaseDevice();
    m_portName.clear();
    m_open = false;
}

void SerialPort::flushForClose() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCloseFlushMs);
    while (!m_output.isEmpty() && outputHeldBy().isEmpty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // A device that finds no room for a while takes nothing more in time.
        pollfd writable{m_device->fd(), POLLOUT, 0};
        const int ready = ::poll(&writable, 1, int(std::min<qint64>(left, kCloseIdleMs)));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
        writeQueued();
    }
    // What the driver holds goes out within the same time, or is thrown away: the driver
    // would otherwise hold the close for its closing wait (30 s by default) when the device
    // takes nothing.
    int held = 0;
    int lastHeld = -1;
    Clock::time_point lastProgress = Clock::now();
    while ((held = heldByDriver()) > 0) {
        const Clock::time_point now = Clock::now();
        if (held != lastHeld)
            lastProgress = now;
        lastHeld = held;
        if (now >= deadline || now - lastProgress >= std::chrono::milliseconds(kCloseIdleMs))
            break;
        ::usleep(5000);
    }
    qint64 discarded = m_output.size();
    if (held > 0 && ::ioctl(m_device->fd(), TCFLSH, TCOFLUSH) == 0)
        discarded += held;
    reportDropped();
    if (discarded > 0)
        report(OutputReport::Kind::Discarded, discarded);
    m_output.clear();
    m_stallTimer.stop();
    m_stallTold = false;
}

bool SerialPort::read(int count, int& outCount, int timeoutMs) {
    outCount = 0;
    m_lineEvents.clear();
    if (!m_open || !setReadTimeout(timeoutMs))
        return false;
    if (count <= 0)
        return true;
    count = std::min(count, kRxBufferSize);
    char* const buffer = m_rxBuffer + kReadAt;
    int position = 0;
    while (position < count) {
        // Read first: the caller asks for what the device holds, so waiting comes into play
        // only when a request finds nothing.
        const int request = count - position;
        ssize_t n = m_device->read(buffer + position, size_t(request));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd readable{m_device->fd(), POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&readable, 1, m_readTimeoutMs);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0 || !(readable.revents & POLLIN))
                break;
            n = m_device->read(buffer + position, size_t(request));
        }
        if (n <= 0)
            break;
        position += int(n);
    }
    outCount = takeMarks(position);
    return outCount > 0;
}

int SerialPort::readAvailable() {
    m_lineEvents.clear();
    if (!m_open)
        return -1;
    ssize_t n;
    do {
        n = m_device->read(m_rxBuffer + kReadAt, size_t(kRxBufferSize));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    if (n == 0)
        return -1; // end of file: the device hung up
    return takeMarks(int(n));
}

int SerialPort::takeMarks(int count) {
    char* const read = m_rxBuffer + kReadAt;
    m_rxData = read;
    if (!m_marked || count <= 0)
        return count;
    // One look at the driver's counts serves the read: bytes lost to overruns since the last
    // look are told before the block, and the counts tell a framing error from a parity
    // error where the mark cannot. They grow before the bytes they concern can be read.
    SerialDevice::Counters now;
    const bool counted = m_device->counters(now);
    const SerialDevice::Counters before = counted ? std::exchange(m_counted, now) : m_counted;
    if (const qint64 lost =
            qint64(now.overrun - before.overrun) + qint64(now.bufferOverrun - before.bufferOverrun);
        counted && lost > 0)
        m_lineEvents.push_back({LineEvent::Kind::Overrun, 0, 0, int(lost)});
    if (m_marks.idle() && !std::memchr(read, 0xFF, size_t(count)))
        return count; // no mark: the bytes stay where they were read
    const std::size_t first = m_lineEvents.size();
    char* const decoded = read - LineMarkDecoder::kCarry;
    const int data = m_marks.decode(read, count, decoded, m_parityOn, m_lineEvents);
    m_rxData = decoded;
    const bool framing = now.framing != before.framing;
    const bool parity = now.parity != before.parity;
    if (counted && framing != parity) {
        for (std::size_t i = first; i < m_lineEvents.size(); ++i) {
            LineEvent& event = m_lineEvents[i];
            if (event.kind != LineEvent::Kind::Break)
                event.kind = parity ? LineEvent::Kind::Parity : LineEvent::Kind::Framing;
        }
    }
    return data;
}

int SerialPort::heldByDriver() const {
    int held = 0;
    return m_device && ::ioctl(m_device->fd(), TIOCOUTQ, &held) == 0 ? held : 0;
}

QString SerialPort::outputHeldBy() {
    if (!m_hasModemLines || (!m_ctsHandshake && !m_dsrHandshake))
        return {};
    int bits = 0;
    if (!m_device->modemBits(bits))
        return {}; // the write itself reports a vanished device
    if (m_ctsHandshake && !(bits & SerialDevice::Cts))
        return QStringLiteral("CTS off");
    if (m_dsrHandshake && !(bits & SerialDevice::Dsr))
        return QStringLiteral("DSR off");
    return {};
}

bool SerialPort::write(const char* data, int count, QString& errorText) {
    errorText.clear();
    if (!m_open) {
        errorText = QStringLiteral("Schnittstelle '%1' ist nicht initialisert !!!").arg(m_portName);
        return false;
    }
    // Bytes go in order: straight to the device while nothing waits, else behind what waits.
    qint64 done = 0;
    if (m_output.isEmpty() && m_breakPhase == BreakPhase::None) {
        done = writeSome(data, count);
        if (done < 0) {
            const int error = errno;
            reportFailure(count, error);
            errorText = QStringLiteral("Fehler '%1' beim Zugriff auf '%2'")
                            .arg(errnoText(error), m_portName);
            return false;
        }
    }
    if (done < count && !m_output.append(data + done, count - done)) {
        m_droppedBytes += count - done;
        if (!m_stallTold) {
            m_stallTold = true;
            report(OutputReport::Kind::Stalled, m_output.size(), outputHeldBy());
        }
        errorText = QStringLiteral("Es konnten %1 von %2 über %3 versandt werden !!!")
                        .arg(QString::number(done), QString::number(count), m_portName);
        return false;
    }
    if (done < count && m_output.size() == count - done) {
        m_lastProgress = std::chrono::steady_clock::now(); // the wait begins now
        armOutput();
    }
    return true;
}

// With an output handshake the bytes wait while the line is off. Bytes the kernel queue has
// already taken still go out when the line drops, since kernel flow control (CRTSCTS) would
// take RTS away from the program. The line's return is told by the watcher (resumeOutput).
qint64 SerialPort::writeSome(const char* data, qint64 count) {
    qint64 written = 0;
    while (written < count && outputHeldBy().isEmpty()) {
        const ssize_t n = m_device->write(data + written, size_t(count - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno != EAGAIN)
            return -1;
        else
            break;
    }
    return written;
}

void SerialPort::writeQueued() {
    const qint64 writable = writableQueued();
    if (!m_open || writable == 0)
        return;
    const qint64 written = writeSome(m_output.front(), writable);
    if (written < 0) {
        const int error = errno;
        const qint64 lost = m_output.size();
        m_output.clear();
        m_beforeBreak = 0;
        armOutput();
        reportFailure(lost, error);
        return;
    }
    m_output.consume(written);
    if (m_breakPhase == BreakPhase::Draining)
        m_beforeBreak -= written;
    if (written > 0)
        m_lastProgress = std::chrono::steady_clock::now();
    armOutput();
}

// The descriptor is watched for room while bytes wait and the device may take them; the stall
// timer runs while they wait (counting from m_lastProgress).
void SerialPort::armOutput() {
    const bool waiting = !m_output.isEmpty();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(writableQueued() > 0 && outputHeldBy().isEmpty());
    if (waiting) {
        if (!m_stallTimer.isActive() && !m_stallTold)
            m_stallTimer.start(kStallMs);
    } else {
        // The device took all that waited: a stall and the drops it caused are over.
        m_stallTimer.stop();
        m_stallTold = false;
        reportDropped();
    }
}

int SerialPort::inputCount() {
    if (!m_open)
        return -1;
    int waiting = 0;
    if (::ioctl(m_device->fd(), FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

bool SerialPort::setControlLines(bool setDtr, bool dtrOn, bool setRts, bool rtsOn) {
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

bool SerialPort::setHandshake(bool setDsr, bool dsrOn, bool setCts, bool ctsOn) {
    if (!m_open)
        return false;
    if (setDsr)
        m_dsrHandshake = dsrOn;
    if (setCts)
        m_ctsHandshake = ctsOn;
    writeQueued(); // a handshake switched off lets held bytes go
    return true;
}

bool SerialPort::setReadTimeout(int ms) {
    if (!m_open || ms < 0)
        return false;
    m_readTimeoutMs = ms;
    return true;
}

bool SerialPort::modemBits(int& bits) {
    return m_open && m_hasModemLines && m_device->modemBits(bits);
}

bool SerialPort::modemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd) {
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

bool SerialPort::startWatch(CommEventSink* owner) {
    if (!m_open || !owner || m_watcher)
        return false;
    auto watcher = std::make_unique<CommWatcher>(*this, *m_device, *owner);
    if (!watcher->start())
        return false;
    m_watcher = std::move(watcher);
    return true;
}

bool SerialPort::stopWatch() {
    if (!m_watcher)
        return false;
    m_watcher->stop();
    m_watcher.reset();
    return true;
}

bool SerialPort::isWatcherThreadRunning() const {
    return m_watcher && m_watcher->threadRunning();
}
