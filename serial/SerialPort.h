#pragma once

#include "base/LineEvents.h"
#include "base/OutputQueue.h"
#include "base/SerialLine.h"
#include "serial/CommWatcher.h"
#include "serial/SerialDevice.h"

#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// The driver of one serial port: opens and configures it exclusively, reads what the device
// holds into its receive buffer, writes without ever waiting (what the device does not take
// at once waits in a bounded output queue and follows when it can take data), drives DTR and
// RTS, reads the modem status lines and runs the watcher thread that reports line events.
// Operations return false (or -1 for a count) on failure; open and write explain a
// failure in German. All operations run on one thread, the one that opened the port and
// started the watch (the engine's thread), whose event loop writes the queue.
class SerialPort {
public:
    using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(int fd)>;

    // What the output queue has to tell; `bytes` counts the bytes concerned.
    struct OutputReport {
        enum class Kind {
            Stalled,   // the device took nothing for kStallMs, or a block did not fit
            Dropped,   // blocks that did not fit were dropped (told once the queue ran empty)
            Discarded, // the port closed with bytes the device had not taken
            Failed,    // a write failed; what waited was discarded (told once per open)
        };
        Kind kind;
        qint64 bytes;
        QString cause; // Stalled: the line that holds the output back ("CTS off"), or empty;
                       // Failed: the system's reason
    };
    using OutputListener = std::function<void(const OutputReport&)>;

    static constexpr int kRxBufferSize = 65536;
    static constexpr int kMinBaudRate = 75;
    static constexpr int kOpenReadTimeoutMs = 100;
    static constexpr qint64 kMaxQueued = 16 << 20;
    // A device that takes nothing for this long while bytes wait for it is told once.
    static constexpr int kStallMs = 2000;
    // Closing the port gives the device this long to take what waits (in the port's queue and
    // in the driver's), or less when it takes nothing for kCloseIdleMs; the rest is discarded,
    // so a close never waits for the driver's own closing wait.
    static constexpr int kCloseFlushMs = 500;
    static constexpr int kCloseIdleMs = 100;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // How the next open wraps its descriptor; an empty factory restores the real device.
    void setDeviceFactory(DeviceFactory factory);

    // The outcome of an open.
    struct OpenResult {
        enum class Kind {
            Opened,
            AlreadyOpen,
            BadParameters,   // no name, or a line no port has
            Missing,         // no device there: no such port, or a path that leads to none
            Unavailable,     // refused or held by another program
            NotATerminal,    // the device is no tty
            NotConfigurable, // the device refused the raw settings
            RateRefused      // the device does not take the rate (or rounds it too far)
        };
        Kind kind = Kind::Opened;
        QString text; // the port's own message
        // What the system said, for the user: the device path (with the target of a ports
        // folder entry) and the system's error text, and for a busy device the programs that
        // hold it where they can be seen. Empty after a successful open.
        QString cause;
        explicit operator bool() const { return kind == Kind::Opened; }
    };
    // `deviceName` is "\\.\COM<n>", "COM<n>" or a device path; the line's parity is one of
    // N, E, O, M, S in either case. Checks the parameters, opens and locks the device, then
    // sets it raw at the line; the outcome is also kept (lastOpen()).
    const OpenResult& open(const QString& deviceName, const SerialLine& line,
                           bool ctsHandshake = false, bool dsrHandshake = false);
    void close();
    const OpenResult& lastOpen() const { return m_lastOpen; }

    // Reads up to `count` bytes (at most the receive buffer's size) into rxBuffer() from
    // index 0: what waits in one request, then further requests that each wait at most the
    // read timeout until `count` bytes came. Line events are taken out (see lineEvents()).
    bool read(int count, int& outCount, int timeoutMs);
    // Reads what waits, up to the receive buffer's size, into rxBuffer() in one request
    // without waiting: the count read, 0 when nothing waits, -1 when the port is closed or
    // the device failed (gone). A read that brought only line events counts 0 bytes.
    int readAvailable();
    const char* rxBuffer() const { return m_rxData; }
    // The line events of the last read, at their places in rxBuffer(), in order. On a device
    // whose driver reports them (it counts line events: UARTs and USB adapters, not
    // pseudo-terminals), breaks and bytes with framing or parity errors are marked in the
    // stream by the driver and taken out here; bytes lost to overruns are told before the
    // block in which the driver's count grew.
    const std::vector<LineEvent>& lineEvents() const { return m_lineEvents; }

    // Writes what the device takes now and queues the rest behind what waits already. A block
    // that does not fit into the queue is dropped whole (false, with the count in the text);
    // a failed write discards what waits (false, with the system's reason).
    bool write(const char* data, int count, QString& errorText);
    // Bytes taken by write that the device has not taken yet; read from any thread.
    qint64 queuedBytes() const { return m_output.size(); }
    // Receives what the output queue has to tell, on the port's thread.
    void setOutputListener(OutputListener listener) { m_outputListener = std::move(listener); }
    // A handshake line changed: the output may go on.
    void resumeOutput() { writeQueued(); }
    // Bytes waiting to be read; -1 when closed or on error.
    int inputCount();
    // Sets rate, data bits, parity and stop bits of the open port. A rate the device does not
    // take (or rounds by more than 3 %) fails, and the port keeps its line. `took` is the line
    // the port has afterwards: the rate as the device reports it.
    bool setLine(const SerialLine& wanted, SerialLine& took, QString& errorText);
    // Where the UART makes its rate from a clock by an integer divisor (8250-class ports, as
    // TIOCGSERIAL tells), the rate it really makes for `asked`; 0 when unknown.
    int madeRate(int asked);
    // Sends a break while `on`.
    bool setBreak(bool on);
    // Sends a break of `ms` milliseconds once the bytes handed over before it have gone out
    // (or a second has passed), without waiting: bytes handed over meanwhile follow it. A
    // break asked for while one is on its way is part of that one.
    void sendBreak(int ms);
    bool breakPending() const { return m_breakPhase != BreakPhase::None; }
    // Drops what the port has received and not been read, and what waits to be sent (the
    // output queue with it).
    bool purge(bool received, bool unsent);
    bool setControlLines(bool setDtr, bool dtrOn, bool setRts, bool rtsOn);
    // CTS and DSR output handshake: writes are held back while the line is off.
    bool setHandshake(bool setDsr, bool dsrOn, bool setCts, bool ctsOn);
    bool setReadTimeout(int ms);
    bool modemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd);
    // Every modem line as SerialDevice::ModemBit values, the DTR and RTS driven included;
    // false when the port is closed or its device has no modem lines.
    bool modemBits(int& bits);

    bool startWatch(CommEventSink* owner);
    bool stopWatch();

    bool isOpen() const { return m_open; }
    QString portName() const { return m_portName; }
    // A watcher was started and not stopped (its thread may have ended on DeviceGone).
    bool isWatching() const { return m_watcher != nullptr; }
    // The watcher's thread is alive.
    bool isWatcherThreadRunning() const;

private:
    void releaseDevice();
    // Takes the driver's marks out of `count` bytes read at m_rxBuffer + kReadAt: the data
    // count, with m_rxData and m_lineEvents set.
    int takeMarks(int count);
    // Bytes written to the device that its driver has not sent yet (TIOCOUTQ); 0 when unknown.
    int heldByDriver() const;
    // The handshake line that holds the output back ("CTS off", "DSR off"), or empty.
    QString outputHeldBy();
    // Writes what the device takes now, unless a handshake line holds the output back: the
    // count written, or -1 with errno set when the device failed.
    qint64 writeSome(const char* data, qint64 count);
    // Writes from the queue what the device takes now; a failed write discards the queue.
    void writeQueued();
    // Gives the device up to kCloseFlushMs to take what waits, then discards the rest.
    void flushForClose();
    void armOutput();
    // The queued bytes that may be written now: those before a pending break, none during it.
    qint64 writableQueued() const;
    // The steps of open().
    const OpenResult& failOpen(OpenResult::Kind kind, const QString& text,
                               const QString& cause = {});
    bool checkParameters(const QString& deviceName, const SerialLine& line);
    int lockDevice(const QString& deviceName, QString& path);
    bool configure(int fd, const QString& deviceName, const QString& path, SerialLine line);
    void stepBreak();
    void report(OutputReport::Kind kind, qint64 bytes, const QString& cause = {});
    void reportDropped();
    void reportFailure(qint64 lost, int error);

    DeviceFactory m_deviceFactory;
    std::unique_ptr<SerialDevice> m_device;
    std::unique_ptr<CommWatcher> m_watcher;
    QString m_portName;
    OpenResult m_lastOpen;
    bool m_open = false;
    bool m_hasModemLines = false;
    bool m_lowLatencySet = false; // the driver's low-latency flag was set by the open
    bool m_ctsHandshake = false;
    bool m_dsrHandshake = false;
    int m_readTimeoutMs = kOpenReadTimeoutMs;
    OutputQueue m_output{kMaxQueued};
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_stallTimer;                                  // runs while bytes wait
    std::chrono::steady_clock::time_point m_lastProgress; // bytes began to wait or were taken
    bool m_stallTold = false;                             // since the queue was last empty
    qint64 m_droppedBytes = 0;  // of blocks that did not fit, not told yet
    bool m_failureTold = false; // since the port was opened
    bool m_marked = false;      // the driver marks line events in the stream (PARMRK)
    bool m_parityOn = false;
    LineMarkDecoder m_marks;
    SerialDevice::Counters m_counted; // the driver's counts at the last look
    std::vector<LineEvent> m_lineEvents;
    OutputListener m_outputListener;
    enum class BreakPhase { None, Draining, On };
    BreakPhase m_breakPhase = BreakPhase::None;
    qint64 m_beforeBreak = 0; // queued bytes that go out before the break
    int m_breakMs = 0;
    std::chrono::steady_clock::time_point m_breakDeadline;
    QTimer m_breakTimer;
    // Reads land at an aligned place with room for kCarry bytes before it, where decoding may
    // begin to write the data.
    static constexpr int kReadAt = 16;
    static_assert(kReadAt >= LineMarkDecoder::kCarry);
    alignas(64) char m_rxBuffer[kReadAt + kRxBufferSize] = {};
    const char* m_rxData = m_rxBuffer + kReadAt;
};
