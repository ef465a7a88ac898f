/*
 * Writes serial traffic as a pcapng stream: a section header and one interface block per side,
 * then one enhanced packet block for each frame, line event or note. Every packet starts with
 * exported-PDU tags naming the dissector, so a reader decodes its bytes with the chosen protocol.
 * open chooses the destination (numbered ring files, standard output, or a path that may be a
 * fifo), attach records whether it is a pipe or not a regular file, and begin builds the tag,
 * queues the headers and sets up the flush timer. Packets gather in m_buffer and go out by size,
 * elapsed time or timer; any failed write ends the capture and tells the sink.
 */
#include "logging/CaptureWriter.h"

#include "BrevantVersion.h"
#include "base/OutputFile.h"
#include "serial/FrameRule.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// pcapng block types and option codes.
constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescription = 1;
constexpr quint32 kEnhancedPacket = 6;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
constexpr quint16 kOptEnd = 0;
constexpr quint16 kOptComment = 1;
constexpr quint16 kShbUserApplication = 4;
constexpr quint16 kIfName = 2;
constexpr quint16 kIfDescription = 3;
constexpr quint16 kIfTsResol = 9;
constexpr quint16 kEpbFlags = 2;
constexpr quint32 kEpbInbound = 1; // direction bits 0-1: 01 inbound
// Wireshark's exported PDUs, and the tag that names the dissector of the bytes.
constexpr quint16 kLinkTypeUpperPdu = 252;
constexpr quint16 kExpPduDissectorName = 12;
constexpr quint16 kExpPduEnd = 0;

const QString kKind = QStringLiteral("capture file");
const QString kEnded = QStringLiteral("Capture stopped.");

// Rounds up to a multiple of 4, the alignment of pcapng fields: 5 gives 8, 8 stays 8, 0 stays 0.
int padded(int n) {
    return (n + 3) & ~3;
}

// Little-endian (host order on the machines this runs on, and said so by the byte-order
// magic) numbers and options of pcapng.
void put16(QByteArray& out, quint16 v) {
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void put32(QByteArray& out, quint32 v) {
    out.append(reinterpret_cast<const char*>(&v), 4);
}
// The length is that of the unpadded value; a 5-byte value takes 4 + 5 + 3 = 12 bytes.
void putOption(QByteArray& out, quint16 code, const QByteArray& value) {
    put16(out, code);
    put16(out, quint16(value.size()));
    out.append(value);
    out.append(padded(int(value.size())) - int(value.size()), '\0');
}
// A block of `type` whose body is `body` (a multiple of 4 bytes long).
void putBlock(QByteArray& out, quint32 type, const QByteArray& body) {
    // The total counts type, both length fields and the body, so a 20-byte body gives 32; pcapng
    // repeats it at the end of the block.
    const quint32 total = quint32(body.size()) + 12;
    put32(out, type);
    put32(out, total);
    out.append(body);
    put32(out, total);
}

QByteArray interfaceBlock(Side side, const QString& description) {
    QByteArray body;
    // The two sides differ only in name and description; packets refer to them by order, 0 for A
    // and 1 for B, as putHeader writes them.
    put16(body, kLinkTypeUpperPdu);
    put16(body, 0); // reserved
    put32(body, 0); // no snapshot length
    putOption(body, kIfName, sideName(side).toUtf8());
    if (!description.isEmpty())
        putOption(body, kIfDescription, description.toUtf8());
    putOption(body, kIfTsResol, QByteArray(1, char(6))); // 10^-6 s
    putOption(body, kOptEnd, {});
    return body;
}

qint64 wallClockUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

CaptureWriter::CaptureWriter() {
    // The timer only flushes; with nothing buffered it writes nothing.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (!m_buffer.isEmpty())
            flush();
    });
}

CaptureWriter::~CaptureWriter() {
    close();
}

// The first problem found wins: empty, then longer than kMaxProtocolLength, then any character
// outside 0x21..0x7E, so "mbrtu" passes and "my proto" fails on its blank.
bool CaptureWriter::validProtocol(const QString& name, QString* error) {
    QString problem;
    if (name.isEmpty())
        problem = QStringLiteral("The protocol name is empty.");
    else if (name.size() > kMaxProtocolLength)
        problem = QStringLiteral("The protocol name is longer than %1 characters.")
                      .arg(kMaxProtocolLength);
    else
        for (QChar c : name)
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) {
                problem = QStringLiteral("The protocol name '%1' holds a character that is not "
                                         "printable ASCII or a blank.")
                              .arg(name);
                break;
            }
    // On success error gets an empty string, which the dialog uses to clear its problem text.
    if (error)
        *error = problem;
    return problem.isEmpty();
}

bool CaptureWriter::open(const QString& path, const QString& protocol, const QString& descriptionA,
                         const QString& descriptionB, bool waitForReader, const RingRule& ring) {
    // Any running capture is closed first, so a writer holds at most one descriptor.
    close();
    m_failureCause.clear();
    if (!validProtocol(protocol, &m_failureCause))
        return false;
    if (ring.active()) {
        // Standard output cannot be split into files, so a ring with "-" is refused before the
        // ring starts.
        if (path == QLatin1String("-")) {
            m_failureCause = QStringLiteral("A capture to standard output cannot go into "
                                            "numbered files.");
            return false;
        }
        if (!m_ring.start(path, ring)) {
            m_failureCause = m_ring.failureCause();
            return false;
        }
        // On failure the ring is stopped again, so a refused open leaves no started ring behind.
        const int fd = createRingFile();
        if (fd < 0) {
            m_failureCause =
                QStringLiteral("Cannot create the capture file '%1': %2.")
                    .arg(QDir::toNativeSeparators(m_ring.files().last()), qt_error_string(errno));
            m_ring.stop();
            return false;
        }
        attach(fd, m_ring.files().last());
        return begin(protocol, descriptionA, descriptionB);
    }
    if (path == QLatin1String("-")) {
        // A close-on-exec copy of descriptor 1, so closing the capture later closes the copy and
        // leaves standard output open.
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            m_failureCause = QStringLiteral("Cannot write the capture to standard output: %1.")
                                 .arg(qt_error_string(errno));
            return false;
        }
        return openDescriptor(fd, QStringLiteral("standard output"), protocol, descriptionA,
                              descriptionB);
    }
    // Used for the name and messages only; the open below gets path as given.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // Without a reader a fifo cannot be opened for writing without waiting: O_NONBLOCK tells
    // it (ENXIO) instead of holding the thread that relays.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (!waitForReader)
        flags |= O_NONBLOCK;
    const int fd = openRetrying(path, flags);
    if (fd < 0) {
        // errno is kept at once because building the message may change it.
        const int error = errno;
        m_failureCause =
            error == ENXIO
                ? QStringLiteral("Cannot create the capture file '%1': no program reads the fifo.")
                      .arg(QDir::toNativeSeparators(absolute))
                : QStringLiteral("Cannot create the capture file '%1': %2.")
                      .arg(QDir::toNativeSeparators(absolute), qt_error_string(error));
        return false;
    }
    // Writes wait for the file (or the fifo's reader) as the log's do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return openDescriptor(fd, absolute, protocol, descriptionA, descriptionB);
}

bool CaptureWriter::openDescriptor(int fd, const QString& name, const QString& protocol,
                                   const QString& descriptionA, const QString& descriptionB) {
    // The descriptor belongs to the writer from here on; it is closed even when the protocol is
    // refused.
    close();
    m_failureCause.clear();
    if (!validProtocol(protocol, &m_failureCause)) {
        ::close(fd);
        return false;
    }
    attach(fd, name);
    return begin(protocol, descriptionA, descriptionB);
}

void CaptureWriter::attach(int fd, const QString& name) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // A fifo or socket enables the SIGPIPE handling of writeAll; anything not a regular file is
    // live and flushes by a short one-shot timer. If fstat fails both stay false.
    m_pipe = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    m_live = known && !S_ISREG(st.st_mode);
    m_fd = fd;
    m_path = name;
}

int CaptureWriter::createRingFile() {
    return openRetrying(m_ring.next(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
}

bool CaptureWriter::begin(const QString& protocol, const QString& descriptionA,
                          const QString& descriptionB) {
    m_protocol = protocol;
    m_descriptionA = descriptionA;
    m_descriptionB = descriptionB;
    m_frames = 0;
    m_fileFrames = 0;
    m_buffer.clear();
    // Room for a full buffer plus the longest frame and block overhead, so appends between flushes
    // seldom reallocate.
    m_buffer.reserve(kFlushBytes + FrameRule::kMaxFrame + 256);
    // The tags before every packet's bytes: the dissector's name, padded with NULs to a
    // multiple of 4 (the padding counted in the tag's length), then the end of the tags.
    const QByteArray name = protocol.toLatin1();
    // For "mbrtu" (5 bytes) nameLength is 8, so the tag is 2+2 bytes, 5 name bytes, 3 NULs and the
    // 4-byte end tag: 16 bytes.
    const int nameLength = padded(int(name.size()));
    m_tag.clear();
    // Exported-PDU tags are big-endian, unlike the little-endian blocks around them.
    auto bigEndian16 = [this](quint16 v) {
        m_tag.append(char(v >> 8));
        m_tag.append(char(v & 0xFF));
    };
    bigEndian16(kExpPduDissectorName);
    bigEndian16(quint16(nameLength));
    m_tag.append(name);
    m_tag.append(nameLength - int(name.size()), '\0');
    bigEndian16(kExpPduEnd);
    bigEndian16(0);

    putHeader();
    // Taken once per capture, the offset turns monotonic stamps into wall time, so every later
    // stamp uses the same offset.
    m_wallOffsetUs = wallClockUs() - monotonicUs();
    // The headers go out now, so a destination that cannot be written fails open instead of the
    // first frame.
    if (!flush())
        return false;
    // A live reader's timer starts with the first frame that waits; a file's runs throughout.
    m_timer.setSingleShot(m_live);
    // A live reader gets kLiveFlushMs; a file gets kFlushIntervalUs turned into milliseconds.
    m_timer.setInterval(m_live ? kLiveFlushMs : int(kFlushIntervalUs / 1000));
    if (!m_live)
        m_timer.start();
    m_running = true;
    return true;
}

void CaptureWriter::putHeader() {
    // The header bytes are counted into the ring so they add to the current file's size.
    const qsizetype before = m_buffer.size();
    QByteArray header;
    put32(header, kByteOrderMagic);
    put16(header, 1); // version 1.0
    put16(header, 0);
    put32(header, 0xFFFFFFFF); // section length not given
    put32(header, 0xFFFFFFFF);
    putOption(header, kShbUserApplication, QByteArray("Brevant ") + kVersion);
    putOption(header, kOptEnd, {});
    putBlock(m_buffer, kSectionHeader, header);
    putBlock(m_buffer, kInterfaceDescription, interfaceBlock(Side::A, m_descriptionA));
    putBlock(m_buffer, kInterfaceDescription, interfaceBlock(Side::B, m_descriptionB));
    m_ring.add(m_buffer.size() - before);
}

// Compares device and inode of the open descriptor with those the path names now; a missing path
// or another file there means moved. Without an open file it answers false.
bool CaptureWriter::fileMoved() const {
    struct stat written {
    }, named{};
    if (m_fd < 0 || ::fstat(m_fd, &written) != 0)
        return false;
    return ::stat(QFile::encodeName(m_path).constData(), &named) != 0 ||
           named.st_dev != written.st_dev || named.st_ino != written.st_ino;
}

bool CaptureWriter::startNextFile() {
    // Only a running ring capture switches; a single file or a stopped capture returns false at
    // once.
    return m_fd >= 0 && m_ring.active() && nextFile();
}

// Everything of the current file goes out before it is closed; the packet that asked for the
// switch is the first of the next file.
bool CaptureWriter::nextFile() {
    if (!flush())
        return false; // the capture ended at the failed write (told)
    const int old = m_fd;
    // The field is cleared before the close, so when the next file cannot be made no write goes to
    // the old descriptor.
    m_fd = -1;
    // EINTR counts as success, as close() below explains.
    int error = ::close(old) != 0 && errno != EINTR ? errno : 0;
    if (!error) {
        const int fd = createRingFile();
        if (fd >= 0) {
            m_fd = fd;
            m_path = m_ring.files().last();
            m_fileFrames = 0;
            // Each file starts with its own section and interface blocks so it can be opened
            // alone; prune runs only once the new file exists.
            putHeader();
            m_ring.prune();
            return true;
        }
        error = errno;
        m_path = m_ring.files().last(); // the message names the file that could not be created
    }
    // A failed switch ends the whole capture: buffered data is dropped and the sink told with the
    // saved error.
    m_timer.stop();
    m_buffer.clear();
    m_ring.stop();
    tellFailure(error);
    return false;
}

void CaptureWriter::writeFrame(Side side, qint64 stampUs, const char* data, int count, bool cut) {
    // An empty frame writes no packet at all.
    if (count <= 0)
        return;
    // A frame cut at the longest frame says so in a comment; the rest follows as the next.
    static const QByteArray kCutComment =
        QByteArrayLiteral("Frame cut at ") + QByteArray::number(FrameRule::kMaxFrame) + " bytes";
    writePacket(side, stampUs, data, count, cut ? kCutComment : QByteArray(), kEpbInbound);
}

void CaptureWriter::writeLineEvent(Side side, qint64 stampUs, const LineEvent& event) {
    // The link-layer error bits of epb_flags (bits 24..31).
    constexpr quint32 kSymbolError = 1u << 31, kUnalignedFrame = 1u << 28,
                      kPacketTooShort = 1u << 26, kCrcError = 1u << 24;
    // Each line event kind sets one link-layer error bit; the packet has no bytes, only the event
    // text as a comment.
    quint32 error = 0;
    switch (event.kind) {
    case LineEvent::Kind::Break:
        error = kSymbolError;
        break;
    case LineEvent::Kind::Framing:
        error = kUnalignedFrame;
        break;
    case LineEvent::Kind::Parity:
        error = kCrcError;
        break;
    case LineEvent::Kind::Overrun:
        error = kPacketTooShort;
        break;
    }
    writePacket(side, stampUs, nullptr, 0, event.text().toUtf8(), kEpbInbound | error);
}

void CaptureWriter::writeNote(Side side, qint64 stampUs, const QString& text) {
    writePacket(side, stampUs, nullptr, 0, text.toUtf8(), kEpbInbound);
}

void CaptureWriter::writePacket(Side side, qint64 stampUs, const char* data, int count,
                                const QByteArray& comment, quint32 flags) {
    if (m_fd < 0)
        return;
    // The monotonic stamp shifted by begin's offset, written below as high and low 32-bit halves.
    const quint64 wallUs = quint64(stampUs + m_wallOffsetUs);
    const int packetLength = int(m_tag.size()) + count;
    const int commentLength = comment.isEmpty() ? 0 : 4 + padded(int(comment.size()));
    // Twenty bytes hold interface id, two stamp halves and two lengths. A 16-byte tag and 3 data
    // bytes give packetLength 19, padded to 20; with no comment the body is 20+20+8+4 = 52 and the
    // block 64.
    const int bodyLength = 20 + padded(packetLength) + commentLength + 8 /*flags*/ + 4 /*end*/;
    const quint32 total = quint32(bodyLength + 12);
    // The whole block's size decides whether a new file is due, so a packet never spans two files;
    // if the switch fails the packet is dropped.
    if (m_ring.active() && m_ring.due(total, m_fileFrames == 0) && !nextFile())
        return;
    m_ring.add(total);
    ++m_fileFrames;
    put32(m_buffer, kEnhancedPacket);
    put32(m_buffer, total);
    put32(m_buffer, side == Side::A ? 0 : 1);
    put32(m_buffer, quint32(wallUs >> 32));
    put32(m_buffer, quint32(wallUs));
    // Captured and original lengths are equal, since nothing is shortened here; a cut frame is
    // marked only by its comment.
    put32(m_buffer, quint32(packetLength));
    put32(m_buffer, quint32(packetLength));
    m_buffer.append(m_tag);
    if (count > 0)
        m_buffer.append(data, count);
    m_buffer.append(padded(packetLength) - packetLength, '\0');
    if (!comment.isEmpty())
        putOption(m_buffer, kOptComment, comment);
    put16(m_buffer, kEpbFlags);
    put16(m_buffer, 4);
    put32(m_buffer, flags);
    put32(m_buffer, 0); // end of options
    put32(m_buffer, total);
    ++m_frames;
    // Flushes once the buffer reaches kFlushBytes or, for a regular file, kFlushIntervalUs after
    // the last flush; a live reader instead arms the one-shot timer so a lone packet still goes
    // out.
    if (m_buffer.size() >= kFlushBytes ||
        (!m_live && monotonicUs() - m_lastFlushUs >= kFlushIntervalUs))
        flush();
    else if (m_live && !m_timer.isActive())
        m_timer.start();
}

bool CaptureWriter::flush() {
    if (m_fd < 0)
        return false;
    // The time is taken even with an empty buffer, so the interval starts again from here.
    m_lastFlushUs = monotonicUs();
    if (m_buffer.isEmpty())
        return true;
    const bool ok = writeAll(m_buffer.constData(), m_buffer.size());
    // Cleared on failure too; the data of a failed write is not kept for another try.
    m_buffer.clear();
    return ok;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the program: the
// signal is blocked for this thread while it writes, and one it raised is taken back before
// it is unblocked, so only EPIPE is left.
bool CaptureWriter::writeAll(const char* data, qint64 count) {
    sigset_t pipeSet, old, pendingBefore;
    if (m_pipe) {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
        // The signals pending before the write are noted, so only a SIGPIPE raised by this write
        // is taken back.
        sigpending(&pendingBefore);
    }
    qint64 done = 0;
    const int error = writeFully(m_fd, data, count, done);
    if (m_pipe) {
        if (error == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
            static const timespec kNoWait{0, 0};
            // Takes the pending SIGPIPE without waiting, trying again only when interrupted, so it
            // is not delivered when the old mask returns.
            while (sigtimedwait(&pipeSet, nullptr, &kNoWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (error) {
        fail(error);
        return false;
    }
    return true;
}

void CaptureWriter::fail(int error) {
    ::close(m_fd);
    m_fd = -1;
    m_ring.stop();
    m_timer.stop();
    m_buffer.clear();
    tellFailure(error);
}

void CaptureWriter::tellFailure(int error) {
    m_running = false;
    // Without a sink a failure only stops the capture.
    if (!m_sink)
        return;
    m_sink->showIndicator(Notices::Indicator::Capture, false);
    m_sink->loggingStateChanged();
    const QString text = OutputFile::failureText(kKind, m_path, error, kEnded);
    // A pipe whose reader is gone is told apart from other failed writes.
    if (m_pipe && error == EPIPE)
        m_sink->captureReaderGone(text);
    else
        m_sink->fileWriteFailed(text);
}

bool CaptureWriter::close() {
    if (m_fd < 0)
        return true;
    m_timer.stop();
    // A failed flush has already closed the descriptor and told the sink through fail, so nothing
    // is closed twice.
    if (!flush())
        return false;
    const int fd = m_fd;
    m_fd = -1;
    // After EINTR the descriptor is released on Linux; only real errors are reported.
    m_running = false;
    m_ring.stop();
    if (::close(fd) != 0 && errno != EINTR) {
        tellFailure(errno);
        return false;
    }
    return true;
}
