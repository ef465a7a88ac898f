#pragma once

#include <atomic>
#include <memory>
#include <thread>

class CSerialPort;
class SerialDevice;
class QObject;

// What the watcher of a port reports, in the order in which the events of one wake-up are
// handed over. DeviceGone means the device vanished (unplugged, pty master closed); it is
// the last event of a watcher.
enum class CommEvent { Break, Cts, Dsr, Err, Ring, Rlsd, RxChar, RxFlag, TxEmpty, DeviceGone };

// The window message value of an event: 0x83E8 (Break) up to 0x83F0 (TxEmpty), then
// 0x83F1 for DeviceGone.
int commEventMessage(CommEvent event);

// Receives the events of watched ports, always on the thread that called StartWatch.
class CommEventSink {
public:
    virtual ~CommEventSink() = default;
    virtual void onCommEvent(CSerialPort& port, CommEvent event) = 0;
};

// The watcher thread of one open port. It waits with poll() on the port and on a wake-up
// descriptor, and hands each event to the thread that started it, waiting until that thread
// has run the sink for it. It never reads or writes data itself. Where the device has modem
// lines they are re-read every 5 ms; without them (ptys) the thread sleeps until something
// happens on the port.
class CommWatcher {
public:
    // `port`, `device` and `sink` must outlive the watcher; the port stops it before it
    // closes the device.
    CommWatcher(CSerialPort& port, SerialDevice& device, CommEventSink& sink);
    ~CommWatcher();
    CommWatcher(const CommWatcher&) = delete;
    CommWatcher& operator=(const CommWatcher&) = delete;

    // Starts the thread; false when no thread could be started.
    bool start();
    // Ends the thread and joins it. A hand-off that the starting thread has not served yet
    // is dropped, so this returns promptly even when called from inside the sink.
    void stop();
    // The thread is alive (it ends by itself after DeviceGone).
    bool threadRunning() const { return m_thread.joinable() && !m_ended.load(); }

private:
    struct HandOff;

    void run(bool pollModemLines, int modemBits);
    // False when the watcher is to end instead.
    bool handOver(CommEvent event);
    bool stopRequested() const;

    SerialDevice& m_device;
    std::shared_ptr<HandOff> m_state;
    QObject* m_receiver = nullptr; // lives in the starting thread; queued calls target it
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_ended{false};
};
