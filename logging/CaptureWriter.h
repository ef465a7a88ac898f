#pragma once

#include "base/BlockSinks.h"
#include "base/Notices.h"
#include "logging/FileRing.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <atomic>

// A capture for Wireshark: every frame of both sides as a packet of a pcapng file.
//
// The file holds a section header, one interface per side ("Comport A", "Comport B", with
// the side's device in the interface's description, time stamps in microseconds) and one
// enhanced packet per frame, marked inbound on the side that received it. The link type is
// Wireshark's exported PDUs (252): each packet begins with a tag that names the dissector
// for the bytes ("data", "mbrtu" for Modbus RTU, or any name Wireshark knows), so Wireshark
// decodes the frames with it.
//
// Written on the thread that relays (the engine's), into a buffer that goes out when it holds
// kFlushBytes, and otherwise: into a regular file when a frame comes a second after the last
// write and once a second by a timer of that thread; to a reader that watches live (a pipe, a
// fifo, a socket, standard output on a terminal) kLiveFlushMs after the first frame that
// waits, so that each frame reaches it at once, however few come, in a write per frame at
// most and one per kLiveFlushMs under load. A write that fails (a full disk, a fifo whose reader
// went away) ends the capture: the failure handler hears which file and why, and nothing is written
// after it. A write to a pipe whose reader is gone fails with EPIPE and never raises SIGPIPE.
//
// With a ring rule the capture goes into a ring of numbered regular files (see FileRing): each
// is a pcapng file of its own, with the header and both interfaces, and the next begins before
// a packet that would take the current one beyond its size or after its time, so that no
// packet is split. The switch happens in the write of that packet, on the same thread, after
// everything before it went out: no packet is lost or comes out of order.
class CaptureWriter : public FrameSink {
public:
    CaptureWriter();
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Protocol names Wireshark knows well for serial lines.
    static constexpr const char* kDefaultProtocol = "data";
    static constexpr const char* kModbusRtu = "mbrtu";
    static constexpr int kMaxProtocolLength = 64;
    // A dissector name: 1..64 printable ASCII characters, no blanks. False with `error`.
    static bool validProtocol(const QString& name, QString* error = nullptr);

    // Creates `path` ("-": standard output) and writes the header and both interfaces, each
    // described by its text ("COM1: /dev/ttyUSB0 115200 8N1"). A fifo that no program reads
    // yet is waited for only with `waitForReader`; otherwise it fails. False, with
    // failureCause() saying why, when the file cannot be created or the protocol is invalid.
    // With an active `ring` the packets go into numbered files named after `path` instead,
    // which must be a regular file's name (not "-", a fifo or a device).
    bool open(const QString& path, const QString& protocol, const QString& descriptionA,
              const QString& descriptionB, bool waitForReader = false,
              const RingRule& ring = RingRule());
    // Takes a descriptor already open for writing (a fifo opened by the caller); it is closed
    // with the capture. `name` names it in messages.
    bool openDescriptor(int fd, const QString& name, const QString& protocol,
                        const QString& descriptionA, const QString& descriptionB);
    // Writes what is buffered and closes the file; false when that failed (told through the
    // message sink).
    bool close();
    bool active() const { return m_fd >= 0; }
    // The same, readable from any thread.
    bool running() const { return m_running.load(); }
    // The file written now (with a ring: the current numbered file).
    const QString& path() const { return m_path; }
    // Written into a ring of numbered files, and the ring.
    bool ringActive() const { return m_ring.active(); }
    const FileRing& ring() const { return m_ring; }
    // A clock for the ring other than the system's (tests).
    void setRingClock(FileRing::Clock clock) { m_ring.setClock(std::move(clock)); }
    // With a ring: ends the current file and begins the next one now (after the log files
    // were rotated). False when that failed (told through the message sink, the capture ended).
    bool startNextFile();
    // Written to something that reads it live (not a regular file).
    bool live() const { return m_live; }
    // The file's name leads elsewhere, or nowhere, now: a log rotation moved it away.
    bool fileMoved() const;
    const QString& protocol() const { return m_protocol; }
    // Why open() failed.
    const QString& failureCause() const { return m_failureCause; }
    // Where a write that fails is told, once: the capture's indicator goes, and
    // fileWriteFailed says "Writing the capture file '<path>' failed: <reason>.\nCapture
    // stopped."; the capture has ended then.
    void setMessageSink(Notices* sink) { m_sink = sink; }
    // Frames written since open().
    qint64 frames() const { return m_frames; }

    // FrameSink: one packet. Its time is the wall-clock time of `stampUs` (monotonicUs()); a
    // frame `cut` at the longest frame carries the comment "Frame cut at 65536 bytes".
    void writeFrame(Side side, qint64 stampUs, const char* data, int count, bool cut) override;
    // A packet of no bytes whose comment names the event ("Break", "Parity error (0x41 as
    // received)") and whose flags carry an error bit: a break as a symbol error, a framing
    // error as an unaligned frame, a parity error as a CRC error, an overrun as a packet too
    // short.
    void writeLineEvent(Side side, qint64 stampUs, const LineEvent& event) override;
    // An empty packet of the side whose comment is the note.
    void writeNote(Side side, qint64 stampUs, const QString& text) override;
    // Writes what is buffered; false when the write failed (told, the capture ended).
    bool flush();

    static constexpr int kFlushBytes = 64 * 1024;
    static constexpr qint64 kFlushIntervalUs = 1000000;
    static constexpr int kLiveFlushMs = 10;

private:
    void writePacket(Side side, qint64 stampUs, const char* data, int count,
                     const QByteArray& comment, quint32 flags);
    bool begin(const QString& protocol, const QString& descriptionA, const QString& descriptionB);
    // Puts the section header and both interfaces into the buffer.
    void putHeader();
    // Opens the ring's next file; -1 with errno set when it cannot be created.
    int createRingFile();
    // Writes what is buffered into the current file, closes it and opens the ring's next file
    // with its header. False when that failed (told, the capture ended).
    bool nextFile();
    // Takes `fd` as the file written now, named `name`.
    void attach(int fd, const QString& name);
    void fail(int error);
    bool writeAll(const char* data, qint64 count);

    int m_fd = -1;
    bool m_pipe = false; // a fifo or socket: a write may meet EPIPE
    bool m_live = false; // not a regular file: somebody reads as it is written
    QString m_path;
    QString m_protocol;
    QString m_failureCause;
    QByteArray m_buffer;
    QByteArray m_tag;          // the exported-PDU tags that begin every packet
    qint64 m_wallOffsetUs = 0; // wall-clock minus monotonic microseconds, taken at open
    qint64 m_lastFlushUs = 0;
    qint64 m_frames = 0;
    qint64 m_fileFrames = 0;                // packets in the current file
    QString m_descriptionA, m_descriptionB; // repeated in every file of a ring
    FileRing m_ring;
    QTimer m_timer;
    Notices* m_sink = nullptr;
    std::atomic<bool> m_running{false};
    // Tells the sink that the capture ended at a failed write.
    void tellFailure(int error);
};
