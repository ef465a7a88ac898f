#pragma once

#include "serial/CommWatcher.h"
#include "serial/SerialDevice.h"
#include "serial/SerialLine.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

// The driver of one serial port: opens and configures it exclusively, reads what the device
// holds into its receive buffer, writes with a bounded wait, drives DTR and RTS, reads the
// modem status lines and runs the watcher thread that reports line events. Operations return
// false (or -1 for a count) on failure; OpenPort and WritePort explain a failure in German.
// All operations run on one thread, the one that started the watch (the engine's thread).
class CSerialPort {
public:
    using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(int fd)>;

    static constexpr int kRxBufferSize = 65536;
    static constexpr int kMinBaudRate = 75;
    static constexpr int kOpenReadTimeoutMs = 100;
    static constexpr int kWriteWaitPerByteMs = 100;

    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // How the next OpenPort wraps its descriptor; an empty factory restores the real device.
    void setDeviceFactory(DeviceFactory factory);

    // `deviceName` is "\\.\COM<n>", "COM<n>" or a device path. Parity is one of N, E, O,
    // M, S in either case. The queue size is accepted for its callers; the kernel's tty
    // buffers have a fixed size.
    bool OpenPort(const QString& deviceName, int baudRate, const QString& parity, int dataBits,
                  int stopBits, QString& errorText, bool ctsHandshake, bool dsrHandshake,
                  int queueSize);
    void ClosePort();
    // What the system said about the last failed OpenPort, for the user: the device path
    // (with the target of a ports folder entry) and the system's error text, and for a busy
    // device the programs that hold it where they can be seen. Empty after a successful one.
    const QString& openFailureCause() const { return m_openCause; }

    // Reads up to `count` bytes (at most the receive buffer's size) into rxBuffer() from
    // index 0: what waits in one request, then further requests that each wait at most the
    // read timeout until `count` bytes came.
    bool ReadPort(int count, int& outCount, int timeoutMs);
    // Reads what waits, up to the receive buffer's size, into rxBuffer() in one request
    // without waiting: the count read, 0 when nothing waits, -1 when the port is closed or
    // the device failed (gone).
    int ReadAvailable();
    const char* rxBuffer() const { return m_rxBuffer; }

    bool WritePort(const char* data, int count, QString& errorText);
    // May be called from any thread: a write that waits for the device ends now with what it
    // wrote so far (a short count), and so does every further write until the port is closed
    // or opened again. A stop must never wait for a device that does not read.
    void AbortWrite();
    // Bytes waiting to be read; -1 when closed or on error.
    int GetInputCount();
    // Sets rate, data bits, parity and stop bits of the open port. A rate the device does not
    // take (or rounds by more than 3 %) fails, and the port keeps its line. `took` is the line
    // the port has afterwards: the rate as the device reports it.
    bool SetLine(const SerialLine& wanted, SerialLine& took, QString& errorText);
    // Sends a break while `on`.
    bool SetBreak(bool on);
    // Drops what the port has received and not been read, and what waits to be sent.
    bool Purge(bool received, bool unsent);
    bool SetControlLines(bool setDtr, bool dtrOn, bool setRts, bool rtsOn);
    // CTS and DSR output handshake: writes are held back while the line is off.
    bool SetHandshake(bool setDsr, bool dsrOn, bool setCts, bool ctsOn);
    bool SetReadTimeout(int ms);
    bool GetModemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd);
    // Every modem line as SerialDevice::ModemBit values, the DTR and RTS driven included;
    // false when the port is closed or its device has no modem lines.
    bool GetModemBits(int& bits);

    bool StartWatch(CommEventSink* owner);
    bool StopWatch();

    bool isOpen() const { return m_open; }
    QString portName() const { return m_portName; }
    // A watcher was started and not stopped (its thread may have ended on DeviceGone).
    bool isWatching() const { return m_watcher != nullptr; }
    // The watcher's thread is alive.
    bool isWatcherThreadRunning() const;

private:
    void releaseDevice();
    void clearAbort();
    // Waits up to `ms` for the device to take bytes (or, with `forDevice` false, only for
    // the time or an abort).
    void waitForRoom(int ms, bool forDevice);
    bool outputHeld();

    DeviceFactory m_deviceFactory;
    std::unique_ptr<SerialDevice> m_device;
    std::unique_ptr<CommWatcher> m_watcher;
    QString m_portName;
    QString m_openCause;
    bool m_open = false;
    bool m_hasModemLines = false;
    bool m_ctsHandshake = false;
    bool m_dsrHandshake = false;
    int m_readTimeoutMs = kOpenReadTimeoutMs;
    int m_lastReadCount = 0;
    std::atomic<bool> m_abortWrite{false};
    int m_abortFd = -1; // readable once a write is to end
    char m_rxBuffer[kRxBufferSize] = {};
};
