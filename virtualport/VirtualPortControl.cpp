#include "virtualport/VirtualPortControl.h"

#include "serial/DeviceHolders.h"
#include "serial/PortResolver.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool usableName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// An entry of the ports folder that a port may not replace: what it is and, for a link, where
// it leads and who holds that device.
QString existingEntryText(const QString& path, bool isLink) {
    if (!isLink)
        return QStringLiteral("%1 already exists and is no link").arg(path);
    const QString target = QFile::symLinkTarget(path);
    QString text = QStringLiteral("%1 already exists and points to %2").arg(path, target);
    struct stat device {};
    if (::stat(nativePath(path).constData(), &device) == 0 && S_ISCHR(device.st_mode)) {
        const QString holders = DeviceHolders::describe(DeviceHolders::holdersOf(device.st_rdev));
        if (!holders.isEmpty())
            text += QStringLiteral(", held by %1").arg(holders);
    }
    return text;
}

// One packet of a master in packet mode: its header (TIOCPKT_DATA, or the status bits of a
// status packet, which carries no data) into `header`, its data into `buffer`. The bytes
// read with the header, as read(2) counts them.
ssize_t readPacket(int master, char& header, char* buffer, size_t size) {
    iovec parts[2] = {{&header, 1}, {buffer, size}};
    ssize_t n;
    do
        n = ::readv(master, parts, 2);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

VirtualPortControl::VirtualPortControl(QObject* parent) : QObject(parent) {}

VirtualPortControl::~VirtualPortControl() {
    release();
}

bool VirtualPortControl::createPort(const QString& name) {
    m_failure.clear();
    if (!usableName(name)) {
        m_failure = QStringLiteral("'%1' cannot name a port").arg(name);
        return false;
    }
    if (hasPort()) {
        if (name == m_name && (linkIsOurs() || placeLink(m_linkPath))) {
            armRead();
            return true;
        }
        release();
    }
    const QString folder = PortResolver::portsFolder();
    if (!QDir().mkpath(folder)) {
        m_failure = QStringLiteral("The ports folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString path = folder + QLatin1Char('/') + name;
    Pty pty;
    if (!makePty(pty)) {
        m_failure = QStringLiteral("No pseudo-terminal can be made: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    attach(pty);
    readLine(m_master, m_line, true);
    m_lineCheckPending = false;
    m_name = name;
    if (!placeLink(path)) {
        release();
        return false;
    }
    return true;
}

bool VirtualPortControl::createPortFallback(const QString& name) {
    return createPort(name);
}

bool VirtualPortControl::makePty(Pty& pty) {
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[PATH_MAX];
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 ||
        ::ptsname_r(pty.master, name, sizeof name) != 0) {
        closePty(pty);
        return false;
    }
    pty.slavePath = QFile::decodeName(name);
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    termios raw{};
    if (pty.slave < 0 || ::fstat(pty.slave, &info) != 0 || ::tcgetattr(pty.slave, &raw) != 0) {
        closePty(pty);
        return false;
    }
    pty.device = info.st_rdev;
    // A peer that does not set the line up itself would otherwise get echo, line editing
    // and CR/LF translation: raw bytes both ways. EXTPROC (no effect on raw bytes) makes
    // each change of the settings leave a status packet on the master.
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_lflag |= EXTPROC;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    const int packetMode = 1;
    if (::tcsetattr(pty.slave, TCSANOW, &raw) != 0 ||
        ::ioctl(pty.master, TIOCPKT, &packetMode) != 0) {
        closePty(pty);
        return false;
    }
    // Opens and closes of the slave by others; ours happened before the watch.
    pty.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pty.inotify < 0 ||
        ::inotify_add_watch(pty.inotify, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        closePty(pty);
        return false;
    }
    m_raw = std::make_unique<termios>(raw);
    return true;
}

void VirtualPortControl::closePty(Pty& pty) {
    for (int* fd : {&pty.inotify, &pty.slave, &pty.master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void VirtualPortControl::attach(const Pty& pty) {
    m_master = pty.master;
    m_slave = pty.slave;
    m_inotify = pty.inotify;
    m_slavePath = pty.slavePath;
    m_device = pty.device;
    m_peerOpens = 0;
    m_restorePending = false;
    m_readNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            &VirtualPortControl::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(queuedBytes() > 0);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            &VirtualPortControl::onWritable);
    m_inotifyNotifier = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
    connect(m_inotifyNotifier.get(), &QSocketNotifier::activated, this,
            &VirtualPortControl::onInotify);
}

// Closes the pty without touching the link or the queue.
void VirtualPortControl::detach() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_inotifyNotifier.reset();
    Pty pty{m_master, m_slave, m_inotify, m_slavePath, m_device};
    closePty(pty);
    m_master = m_slave = m_inotify = -1;
    m_slavePath.clear();
    m_device = 0;
    m_peerOpens = 0;
}

void VirtualPortControl::release() {
    if (!hasPort())
        return;
    if (linkIsOurs())
        ::unlink(nativePath(m_linkPath).constData());
    detach();
    m_name.clear();
    m_linkPath.clear();
    m_queue.clear();
    m_carried.clear();
}

bool VirtualPortControl::linkIsOurs() const {
    if (m_linkPath.isEmpty())
        return false;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(nativePath(m_linkPath).constData(), target, sizeof target - 1);
    return n > 0 && QFile::decodeName(QByteArray(target, n)) == m_slavePath;
}

// Links `path` to the slave. An entry there is taken over only when it is a dangling link;
// a link to an existing file (another program's port, a user's device) and anything that
// is not a link stay as they are.
bool VirtualPortControl::placeLink(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat entry {};
    if (::lstat(native.constData(), &entry) == 0) {
        struct stat target {};
        if (!S_ISLNK(entry.st_mode) || ::stat(native.constData(), &target) == 0 ||
            errno != ENOENT) {
            m_failure = existingEntryText(path, S_ISLNK(entry.st_mode));
            return false;
        }
        ::unlink(native.constData());
    }
    if (::symlink(nativePath(m_slavePath).constData(), native.constData()) != 0) {
        m_failure =
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_linkPath = path;
    return true;
}

void VirtualPortControl::armRead() {
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    if (m_lineCheckPending)
        QTimer::singleShot(0, this, [this] {
            if (m_lineCheckPending)
                checkLine();
        });
    if (!m_carried.isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (hasPort() && !m_carried.isEmpty() && m_readNotifier &&
                m_readNotifier->isEnabled()) {
                m_readNotifier->setEnabled(false);
                emit dataReceived(int(m_carried.size()));
            }
        });
}

void VirtualPortControl::onReadable() {
    int waiting = 0;
    if (::ioctl(m_master, FIONREAD, &waiting) != 0)
        waiting = 0;
    if (waiting == 0 && m_carried.isEmpty()) {
        // No data: status packets of the peer's settings, or a pty in a state we did not
        // expect (our slave descriptor normally keeps the hangup away). Replace that
        // instead of spinning.
        if (!readStatus()) {
            pollfd state{m_master, POLLIN, 0};
            if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
                recreate();
            return;
        }
        if (m_carried.isEmpty())
            return;
    }
    // A peer that cleared EXTPROC changes its line unannounced: the line in effect now is
    // told before its bytes.
    checkLine();
    m_readNotifier->setEnabled(false); // until the receiver reads
    emit dataReceived(int(std::min<qint64>(qint64(waiting) + m_carried.size(), INT_MAX)));
}

bool VirtualPortControl::readStatus() {
    bool any = false;
    char header = 0;
    char buffer[4096];
    for (ssize_t n; (n = readPacket(m_master, header, buffer, sizeof buffer)) > 0;) {
        any = true;
        if (header == TIOCPKT_DATA) {
            // Came in after the look at the count: one packet at most, the rest waits in the
            // pty and holds the peer back as before.
            m_carried.append(buffer, n - 1);
            break;
        }
        if (header & TIOCPKT_IOCTL)
            checkLine();
    }
    return any;
}

void VirtualPortControl::checkLine() {
    m_lineCheckPending = false;
    SerialLine line;
    if (!hasPort() || !readLine(m_master, line, true) || line == m_line)
        return;
    m_line = line;
    emit lineChanged(line);
}

bool VirtualPortControl::setLine(const SerialLine& line) {
    if (!hasPort() || !writeLine(m_slave, line))
        return false;
    // What the pseudo-terminal keeps of it (it reads as 8 data bits, see lineOf).
    readLine(m_master, m_line, true);
    return true;
}

void VirtualPortControl::keepLine() {
    writeLine(m_slave, m_line);
}

int VirtualPortControl::readBytes(char* buffer, int* count) {
    int got = 0;
    if (buffer && count && *count > 0 && hasPort()) {
        const int wanted = *count;
        if (!m_carried.isEmpty()) {
            got = int(std::min<qsizetype>(wanted, m_carried.size()));
            std::copy_n(m_carried.constData(), got, buffer);
            m_carried.remove(0, got);
        }
        checkLine();
        while (got < wanted) {
            char header = 0;
            const ssize_t n = readPacket(m_master, header, buffer + got, size_t(wanted - got));
            if (n <= 0)
                break;
            if (header == TIOCPKT_DATA) {
                got += int(n - 1);
            } else if (header & TIOCPKT_IOCTL) {
                // The bytes read so far were written before the change: they go first.
                if (got > 0) {
                    m_lineCheckPending = true;
                    break;
                }
                checkLine();
            }
        }
    }
    if (count)
        *count = got;
    armRead();
    return got;
}

int VirtualPortControl::writeBytes(const char* data, int count) {
    if (!hasPort() || !data || count <= 0)
        return 0;
    int taken = 0;
    if (queuedBytes() == 0) {
        // The usual case: the pty takes the block at once.
        while (taken < count) {
            const ssize_t n = ::write(m_master, data + taken, size_t(count - taken));
            if (n > 0)
                taken += int(n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
    }
    if (const qint64 queued = m_queue.appendSome(data + taken, count - taken); queued > 0) {
        taken += int(queued);
        m_writeNotifier->setEnabled(true);
    }
    return taken;
}

void VirtualPortControl::onWritable() {
    writeQueue();
}

void VirtualPortControl::writeQueue() {
    while (!m_queue.isEmpty()) {
        const ssize_t n = ::write(m_master, m_queue.front(), size_t(m_queue.size()));
        if (n > 0) {
            m_queue.consume(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN)
                recreate(); // the pty broke; the queue goes to the new one
            break;
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(queuedBytes() > 0);
}

void VirtualPortControl::readInotify() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_peerOpens;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                m_peerOpens = std::max(m_peerOpens - 1, 0);
                m_restorePending = m_restorePending || m_peerOpens == 0;
            }
            if (event->mask & IN_Q_OVERFLOW)
                m_peerOpens = int(holders().size()); // the best count left
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

void VirtualPortControl::onInotify() {
    readInotify();
    // A peer that opened again at once meets the pty as the last one left it.
    if (m_restorePending && m_peerOpens == 0) {
        m_restorePending = false;
        restoreAfterPeers();
    }
}

// The last peer has gone: what it set on the slave would meet the next one. TIOCEXCL in
// particular outlives its setter and makes every further open by a normal user fail.
void VirtualPortControl::restoreAfterPeers() {
    const int plain = N_TTY;
    int discipline = N_TTY;
    const bool ok = ::ioctl(m_slave, TIOCNXCL) == 0 &&
                    ::ioctl(m_slave, TIOCGETD, &discipline) == 0 &&
                    (discipline == plain || ::ioctl(m_slave, TIOCSETD, &plain) == 0) &&
                    ::tcsetattr(m_slave, TCSANOW, m_raw.get()) == 0;
    if (!ok)
        recreate(); // our own descriptor was hung up: this pty is no use any more
    else
        keepLine();
}

// Replaces an unusable pty by a new one under the same link. Bytes the old slave still
// held for the peer go back to the front of the queue, bytes the peer had written are kept
// for readBytes.
void VirtualPortControl::recreate() {
    Pty fresh;
    if (!makePty(fresh)) {
        // Nothing to move to: stop listening to the broken pty rather than spin on it.
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        return;
    }
    char buffer[4096];
    QByteArray unsent;
    for (ssize_t n; (n = ::read(m_slave, buffer, sizeof buffer)) > 0;)
        unsent.append(buffer, n);
    char header = 0;
    for (ssize_t n; (n = readPacket(m_master, header, buffer, sizeof buffer)) > 0;) {
        if (header == TIOCPKT_DATA)
            m_carried.append(buffer, n - 1);
    }
    m_queue.prepend(unsent);

    // The new link replaces the old one in one step, so a peer never finds no link at all.
    const QString link = m_linkPath;
    const bool linked = linkIsOurs();
    detach();
    attach(fresh);
    keepLine();
    if (linked) {
        const QByteArray temporary = nativePath(link + QStringLiteral(".new"));
        ::unlink(temporary.constData());
        if (::symlink(nativePath(m_slavePath).constData(), temporary.constData()) != 0 ||
            ::rename(temporary.constData(), nativePath(link).constData()) != 0)
            ::unlink(temporary.constData());
    }
    writeQueue();
    armRead();
}

bool VirtualPortControl::heldByOthers() {
    readInotify();
    return m_peerOpens > 0 || !holders().isEmpty();
}

bool VirtualPortControl::deletePort() {
    if (!hasPort())
        return true;
    if (heldByOthers())
        return false;
    release();
    return true;
}

QList<DeviceHolders::Holder> VirtualPortControl::holders() const {
    if (!hasPort())
        return {};
    return DeviceHolders::holdersOf(m_device, m_slave);
}

QString VirtualPortControl::portOwnerName() {
    const QString names = DeviceHolders::describe(holders());
    if (names.isEmpty() && hasPort()) {
        readInotify();
        if (m_peerOpens > 0)
            return QStringLiteral("an unknown program");
    }
    return names;
}
