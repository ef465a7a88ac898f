#pragma once

#include "base/OutputQueue.h"
#include "base/SerialLine.h"
#include "serial/DeviceHolders.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;
struct termios; // not included here: it clashes with the kernel's termios2 header

// A virtual serial port on a pseudo-terminal. createPort("COM7") makes a pty, sets its slave
// raw and links it as COM7 in the ports folder, so that another program opens
// <ports folder>/COM7 as it would open a serial port. The control keeps a descriptor of the
// slave open itself: the master then never falls into the hangup state when a peer closes
// (which would make every poll return at once), and bytes written while no peer has the
// port open wait in the pty for the next opener.
//
// Runs on the thread that created it (the main thread); dataReceived is emitted there.
//
// Written bytes go straight into the pty while it takes them; the rest waits in a queue of
// the control (at most kMaxQueued bytes) and follows as soon as the peer reads, whether or
// not a peer has the port open at the moment. Bytes that do not fit into the queue are
// dropped: writeBytes then returns less than it was given. Nothing ever blocks.
//
// dataReceived(n) announces n bytes from the peer. The next announcement comes only after
// readBytes was called, so a receiver that takes nothing (or none at all) leaves the bytes
// in the pty, where they hold the peer back, instead of being called again and again.
//
// When the last peer closes, the control undoes what the peer may have left behind for the
// next one: the exclusive flag (TIOCEXCL outlives its setter on a pty), another line
// discipline and the line settings, except the line itself (rate, stop bits, parity), which
// stays as a serial port keeps it. If the pty cannot be brought back (its slave was hung up),
// the control makes a new pty, gives it that line and points the link to it.
//
// lineChanged(line) tells that the peer set another line (see SerialLine: a pty shows rate,
// stop bits and odd, mark or space parity; data bits and even parity do not reach it). The
// master runs in packet mode and the slave's settings carry EXTPROC, so every tcsetattr of
// the peer leaves a status on the master, and the control looks at the line then. A peer
// that clears EXTPROC is seen once more and then only through its data: the line is also
// looked at before each read of the peer's bytes, so a new line is told before the bytes
// written after it are handed on. The kernel gives a status before the data that waits, so
// bytes written before a change and not read yet go on after it, as a UART's unsent bytes
// go out with a line set at once (TCSANOW).
class VirtualPortControl : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxQueued = 16 << 20;

    explicit VirtualPortControl(QObject* parent = nullptr);
    ~VirtualPortControl() override; // removes the port, whoever holds it

    // Makes the port `name` (a file name: no '/', not "." or ".."). False when the name is
    // unusable, the ports folder cannot be made, the pty cannot be made, or the folder
    // already holds an entry of that name that is not a dangling link (a live port of
    // another program, or a user's mapping of a device): such an entry is left alone. A
    // dangling link (left by a program that ended without removing it) is replaced. Called
    // again with the name of the port the control already holds, it keeps that port (and
    // the peer that may have it open); with another name the old port is removed first.
    bool createPort(const QString& name);
    // A second attempt, for the case that another program placed or removed the entry
    // between the look at the ports folder and the link.
    bool createPortFallback(const QString& name);
    // Accepted and without effect: the pty carries no setting that these could choose.
    bool configureFlag(bool) { return true; }
    bool configureValues(int, int, int, int) { return true; }
    // Removes the link and closes the pty. False while another process (or another
    // descriptor of this one) holds the slave open. True when there is no port.
    bool deletePort();
    // The programs holding the slave open, as "name (PID n)", several joined by ", ";
    // "an unknown program" when the holder cannot be seen (another user's process).
    QString portOwnerName();
    // Queues the bytes for the peer; the number taken (less than `count` when the queue is
    // full, 0 when there is no port).
    int writeBytes(const char* data, int count);
    // Reads up to *count waiting bytes into `buffer` without waiting; returns the number read
    // and stores it in *count. A read stops short at a line change that comes in after bytes
    // it read already: those were written before the change and go on first.
    int readBytes(char* buffer, int* count);

    // Why the last createPort failed, as the user can check it: the entry that is in the way
    // and what it leads to, or the system's error.
    const QString& failureCause() const { return m_failure; }

    bool hasPort() const { return m_master >= 0; }
    // The line last told by lineChanged, or the one the pty was made with.
    const SerialLine& line() const { return m_line; }
    // Sets the line the port's programs find (and find again after the last of them left).
    // False when the pseudo-terminal refuses it.
    bool setLine(const SerialLine& line);
    const QString& linkPath() const { return m_linkPath; }
    const QString& slavePath() const { return m_slavePath; }
    // Bytes taken by writeBytes that the pty has not accepted yet.
    qint64 queuedBytes() const { return m_queue.size(); }

signals:
    void dataReceived(int count);
    void lineChanged(const SerialLine& line);

private:
    struct Pty {
        int master = -1;
        int slave = -1; // our own descriptor of the slave
        int inotify = -1;
        QString slavePath;
        dev_t device = 0;
    };

    bool makePty(Pty& pty);
    static void closePty(Pty& pty);
    void attach(const Pty& pty);
    void detach();
    void release();
    bool placeLink(const QString& path);
    bool linkIsOurs() const;
    void onReadable();
    // Reads the status packets that wait on the master (a data packet that comes in between
    // is kept for readBytes); false when nothing could be read at all.
    bool readStatus();
    void checkLine();
    // Sets the line last told on our slave: the peer that opens next finds it in effect.
    void keepLine();
    void onWritable();
    void onInotify();
    void readInotify();
    void restoreAfterPeers();
    void recreate();
    void armRead();
    void writeQueue();
    bool heldByOthers();
    QList<DeviceHolders::Holder> holders() const;

    int m_master = -1;
    int m_slave = -1;
    int m_inotify = -1;
    dev_t m_device = 0;
    QString m_name, m_linkPath, m_slavePath;
    std::unique_ptr<termios> m_raw;  // the line settings made when the pty was made
    int m_peerOpens = 0;             // open descriptions of the slave besides ours, from inotify
    bool m_restorePending = false;   // the last peer closed since the pty was last restored
    SerialLine m_line;               // as last told
    bool m_lineCheckPending = false; // a read stopped at a line change not looked at yet
    std::unique_ptr<QSocketNotifier> m_readNotifier, m_writeNotifier, m_inotifyNotifier;
    OutputQueue m_queue{kMaxQueued}; // bytes for the peer
    QByteArray m_carried;            // bytes from the peer rescued out of a pty that was replaced
    QString m_failure;
};
